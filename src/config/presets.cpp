/*
 * Supplies the four graphics presets: their list for the settings screen, serialized to JSON in
 * list order, and the embedded RealmSystemSettings text for a preset id, taken from
 * presets_data::embedded by file name.
 */
#include "config/presets.hpp"

namespace pw::presets_data {
std::string_view embedded(std::string_view file_name);
}

namespace pw::config {

std::vector<SystemPreset> system_presets() {
    return {
        {"Low", "Low graphics & best performance", "low"},
        {"Medium", "Balanced graphics & performance", "medium"},
        {"High", "Higher quality graphics", "high"},
        {"Ultra", "Maximum visual fidelity", "ultra"},
    };
}

std::string_view select_preset_text(std::string_view id) {
    if (id == "low") return presets_data::embedded("low.ini");
    if (id == "medium") return presets_data::embedded("medium.ini");
    if (id == "high") return presets_data::embedded("high.ini");
    // Every id not matched above, including "default", falls through to the ultra text.
    return presets_data::embedded("ultra.ini");
}

Result<JsonText> get_system_presets() {
    OJson out = OJson::array();
    for (const auto& p : system_presets())
        out.push_back(OJson{{"name", p.name}, {"description", p.description}, {"folder_name", p.folder_name}});
    return to_text(out);
}

}  // namespace pw::config
