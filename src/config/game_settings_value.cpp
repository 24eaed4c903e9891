/*
 * Reads the launcher's GameSettings record from a generic JSON value, either as an object keyed by
 * field names or as an 11-element array in field order. A table pairs each JSON key with a pointer
 * to a text member of GameSettings; one row has a null pointer and stands for the keybindings map.
 * set_field uses that pointer to choose the text parser or the map parser. A JSON null leaves a
 * field absent, and the first bad field ends the whole read with its error.
 */
#include "config/settings.hpp"
#include "support/json_describe.hpp"

#include <array>
#include <string_view>

namespace pw::config {

namespace {

using jsontext::invalid_type;
using jsontext::unexpected;

// Null gives an absent value rather than an error, and numbers or booleans are refused, so a
// volume must arrive as the string "0.5", not 0.5.
Result<std::optional<std::string>> text_field(const Json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    if (v.is_string()) return std::optional<std::string>{v.get<std::string>()};
    return err(invalid_type(unexpected(v), "a string"));
}

Result<std::optional<KeyMap>> map_field(const Json& v) {
    if (v.is_null()) return std::optional<KeyMap>{};
    auto m = key_map_from_value(v);
    if (!m) return std::move(m).take_error();
    return std::optional<KeyMap>{std::move(*m)};
}

// Field setters in declaration order, with their JSON keys.
struct FieldDef {
    std::string_view key;
    std::optional<std::string> GameSettings::*text;  // null for keybindings
};

// The row order is the array form's element order: element 5 is keybindings and element 10 is
// desiredAspectRatio.
const std::array<FieldDef, 11>& fields() {
    static const std::array<FieldDef, 11> f{{
        {"mouseSensitivity", &GameSettings::mouse_sensitivity},
        {"bEnableMouseSmoothing", &GameSettings::b_enable_mouse_smoothing},
        {"fScopeSensitivity", &GameSettings::f_scope_sensitivity},
        {"fAdsSensitivity", &GameSettings::f_ads_sensitivity},
        {"bEnableAimAssist", &GameSettings::b_enable_aim_assist},
        {"keybindings", nullptr},
        {"masterVolume", &GameSettings::master_volume},
        {"sfxVolume", &GameSettings::sfx_volume},
        {"musicVolume", &GameSettings::music_volume},
        {"voiceVolume", &GameSettings::voice_volume},
        {"desiredAspectRatio", &GameSettings::desired_aspect_ratio},
    }};
    return f;
}

Status set_field(GameSettings& gs, const FieldDef& f, const Json& v) {
    if (f.text) {
        auto t = text_field(v);
        if (!t) return std::move(t).take_error();
        gs.*(f.text) = std::move(*t);
    } else {
        auto m = map_field(v);
        if (!m) return std::move(m).take_error();
        gs.keybindings = std::move(*m);
    }
    return {};
}

}  // namespace

Result<KeyMap> key_map_from_value(const Json& v) {
    // Every member must be a string: one non-string value fails the whole map, and an empty object
    // gives an empty map.
    if (!v.is_object()) return err(invalid_type(unexpected(v), "a map"));
    KeyMap m;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (!it->is_string()) return err(invalid_type(unexpected(*it), "a string"));
        m[it.key()] = it->get<std::string>();
    }
    return m;
}

Result<GameSettings> game_settings_from_value(const Json& v) {
    GameSettings gs;
    if (v.is_object()) {
        // Members come in ascending key order, as the generic value keeps them.
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (const auto& f : fields()) {
                // Keys with no row are skipped, so unknown members are ignored and missing ones
                // keep the values of a default-constructed GameSettings.
                if (f.key != it.key()) continue;
                if (auto s = set_field(gs, f, *it); !s) return std::move(s).take_error();
            }
        }
        return gs;
    }
    if (v.is_array()) {
        const auto n = v.size();
        for (std::size_t i = 0; i < fields().size(); ++i) {
            // Too few elements fail at the first missing index; a 9-element array parses elements
            // 0 to 8, then fails at index 9 and reports length 9.
            if (i >= n) return err(jsontext::invalid_length(n, "struct GameSettings with 11 elements"));
            if (auto s = set_field(gs, fields()[i], v[i]); !s) return std::move(s).take_error();
        }
        // Excess length is checked only after all 11 fields have parsed, so a bad field is
        // reported before extra elements.
        if (n > fields().size()) return err(jsontext::invalid_length(n, "fewer elements in array"));
        return gs;
    }
    return err(invalid_type(unexpected(v), "struct GameSettings"));
}

}  // namespace pw::config
