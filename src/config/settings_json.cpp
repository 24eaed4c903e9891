/*
 * Converts between the launcher settings records and JSON. The readers describe each record as a
 * table of Fields, one per key, and hand it to jsonr::read_struct, with nested readers for the
 * keybinding map and the game settings. The writers build OJson objects that always carry every
 * key, writing null for unset values, in the same order the readers list them.
 * parse_launcher_settings turns file text into a record, launcher_settings_pretty turns a record
 * back into file text, and debug_text renders a GameSettings for log lines.
 */
#include "config/settings_json.hpp"

#include "support/json_record.hpp"
#include "support/text.hpp"

namespace pw::config {

namespace {

using jsonr::Field;
using jsonr::Node;

Status read_key_map(const Node& n, std::optional<KeyMap>& out) {
    // A null map clears the field rather than failing, so keybindings stored as null load as no
    // keybindings.
    if (n.is_null()) {
        out.reset();
        return {};
    }
    KeyMap m;
    // Each member value must be a text; the first that is not stops the walk, and its error is
    // returned with out unchanged.
    auto s = jsonr::for_each_member(n, "a map", [&](const std::string& command, const Node& key) {
        return jsonr::read_string(key, m[command]);  // a repeated command keeps the later key
    });
    if (!s) return s;
    out = std::move(m);
    return {};
}

Status read_game_settings_into(const Node& n, GameSettings& g) {
    // Each Field binds a JSON key to the member it fills; keybindings needs its own reader since
    // its value is a map, not a text.
    const Field fields[] = {
        jsonr::opt_string_field("mouseSensitivity", g.mouse_sensitivity),
        jsonr::opt_string_field("bEnableMouseSmoothing", g.b_enable_mouse_smoothing),
        jsonr::opt_string_field("fScopeSensitivity", g.f_scope_sensitivity),
        jsonr::opt_string_field("fAdsSensitivity", g.f_ads_sensitivity),
        jsonr::opt_string_field("bEnableAimAssist", g.b_enable_aim_assist),
        {"keybindings", [&g](const Node& v) { return read_key_map(v, g.keybindings); }},
        jsonr::opt_string_field("masterVolume", g.master_volume),
        jsonr::opt_string_field("sfxVolume", g.sfx_volume),
        jsonr::opt_string_field("musicVolume", g.music_volume),
        jsonr::opt_string_field("voiceVolume", g.voice_volume),
        jsonr::opt_string_field("desiredAspectRatio", g.desired_aspect_ratio),
    };
    return jsonr::read_struct(n, fields, "GameSettings");
}

Status read_game_settings_field(const Node& n, std::optional<GameSettings>& out) {
    if (n.is_null()) {
        out.reset();
        return {};
    }
    GameSettings g;
    // The record is built in a local and moved into out only when every field reads, so a failure
    // leaves out untouched.
    if (auto s = read_game_settings_into(n, g); !s) return s;
    out = std::move(g);
    return {};
}

void put_text(OJson& o, const char* key, const std::optional<std::string>& v) {
    // An unset value is written as null rather than left out, so every key appears in the output.
    if (v) o[key] = *v;
    else o[key] = nullptr;
}

std::string debug_opt(const std::optional<std::string>& v) {
    return v ? "Some(" + debug_quote(*v) + ")" : "None";
}

}  // namespace

OJson key_map_json(const KeyMap& m) {
    // The map's commands are unique already: appended as they come, not looked up one by one
    // (a record's member lookup is a walk over the members before it).
    OJson o = OJson::object();
    auto& members = o.get_ref<OJson::object_t&>();
    members.reserve(m.size());
    for (const auto& [command, key] : m) members.emplace_back(command, key);
    return o;
}

OJson game_settings_json(const GameSettings& g) {
    OJson o = OJson::object();
    put_text(o, "mouseSensitivity", g.mouse_sensitivity);
    put_text(o, "bEnableMouseSmoothing", g.b_enable_mouse_smoothing);
    put_text(o, "fScopeSensitivity", g.f_scope_sensitivity);
    put_text(o, "fAdsSensitivity", g.f_ads_sensitivity);
    put_text(o, "bEnableAimAssist", g.b_enable_aim_assist);
    // A null keybindings stays null rather than becoming the defaults, so a later read still sees
    // it as unset.
    if (g.keybindings) {
        o["keybindings"] = key_map_json(*g.keybindings);
    } else {
        o["keybindings"] = nullptr;
    }
    put_text(o, "masterVolume", g.master_volume);
    put_text(o, "sfxVolume", g.sfx_volume);
    put_text(o, "musicVolume", g.music_volume);
    put_text(o, "voiceVolume", g.voice_volume);
    put_text(o, "desiredAspectRatio", g.desired_aspect_ratio);
    return o;
}

OJson launcher_settings_json(const LauncherSettings& s) {
    OJson o = OJson::object();
    put_text(o, "install_path", s.install_path);
    put_text(o, "selected_version", s.selected_version);
    put_text(o, "linux_game_server_path", s.linux_game_server_path);
    put_text(o, "linux_injector_path", s.linux_injector_path);
    if (s.game_settings) o["game_settings"] = game_settings_json(*s.game_settings);
    else o["game_settings"] = nullptr;
    put_text(o, "selected_system_preset", s.selected_system_preset);
    return o;
}

// Indented by two spaces; this is the exact text save_launcher_settings writes to the file.
std::string launcher_settings_pretty(const LauncherSettings& s) { return launcher_settings_json(s).dump(2); }

Result<GameSettings> read_game_settings(const jsonr::Node& n) {
    GameSettings g;
    if (auto s = read_game_settings_into(n, g); !s) return std::move(s).take_error();
    return g;
}

Result<LauncherSettings> read_launcher_settings(const jsonr::Node& n) {
    LauncherSettings r;
    const Field fields[] = {
        jsonr::opt_string_field("install_path", r.install_path),
        jsonr::opt_string_field("selected_version", r.selected_version),
        jsonr::opt_string_field("linux_game_server_path", r.linux_game_server_path),
        jsonr::opt_string_field("linux_injector_path", r.linux_injector_path),
        {"game_settings", [&r](const Node& v) { return read_game_settings_field(v, r.game_settings); }},
        jsonr::opt_string_field("selected_system_preset", r.selected_system_preset),
    };
    // On failure the partly filled record is dropped and only the error is returned.
    if (auto s = jsonr::read_struct(n, fields, "LauncherSettings"); !s) return std::move(s).take_error();
    return r;
}

Result<LauncherSettings> parse_launcher_settings(std::string_view text) {
    // Members the record does not know need only be well-formed: a huge number or a lone
    // surrogate there must not cost the player the settings they do hold.
    jsonr::ParseOptions options;
    options.values_checked_when_read = true;
    auto doc = jsonr::parse(text, options);
    if (!doc) return std::move(doc).take_error();
    return read_launcher_settings(*doc);
}

std::string debug_text(const GameSettings& g) {
    // Writes the keybinding map as Some({command: key, ...}) with both sides quoted by
    // debug_quote, in the map's iteration order, or None when unset.
    std::string keys = "None";
    if (g.keybindings) {
        keys = "Some({";
        bool first = true;
        for (const auto& [command, key] : *g.keybindings) {
            if (!first) keys += ", ";
            first = false;
            keys += debug_quote(command) + ": " + debug_quote(key);
        }
        keys += "})";
    }
    // Example: an unset mouse_sensitivity shows as None, and a set one of 15 shows as Some(...)
    // around the text quoted by debug_quote.
    return "GameSettings { mouse_sensitivity: " + debug_opt(g.mouse_sensitivity) +
           ", b_enable_mouse_smoothing: " + debug_opt(g.b_enable_mouse_smoothing) +
           ", f_scope_sensitivity: " + debug_opt(g.f_scope_sensitivity) +
           ", f_ads_sensitivity: " + debug_opt(g.f_ads_sensitivity) +
           ", b_enable_aim_assist: " + debug_opt(g.b_enable_aim_assist) + ", keybindings: " + keys +
           ", master_volume: " + debug_opt(g.master_volume) + ", sfx_volume: " + debug_opt(g.sfx_volume) +
           ", music_volume: " + debug_opt(g.music_volume) + ", voice_volume: " + debug_opt(g.voice_volume) +
           ", desired_aspect_ratio: " + debug_opt(g.desired_aspect_ratio) + " }";
}

}  // namespace pw::config
