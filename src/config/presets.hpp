#pragma once
// The four graphics presets: the list shown by the settings screen and the text of the game's
// RealmSystemSettings.ini for each (stored with LF line ends; the writer turns them into CR LF).

#include "support/json.hpp"
#include "support/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace pw::config {

struct SystemPreset {
    std::string name;
    std::string description;
    std::string folder_name;  // the preset id stored as selected_system_preset
    bool operator==(const SystemPreset&) const = default;
};

// Low, Medium, High, Ultra, in that order.
std::vector<SystemPreset> system_presets();

// The preset text for an id: exactly "low", "medium" or "high" pick theirs; any other id
// ("ultra", "default", "", "Ultra", " low") picks the ultra text.
std::string_view select_preset_text(std::string_view id);

// Command body: the list as [{"name","description","folder_name"}, ...], keys in that order.
Result<JsonText> get_system_presets();

}  // namespace pw::config
