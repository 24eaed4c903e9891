#include "config/settings_json.hpp"

#include "support/json_describe.hpp"
#include "support/text.hpp"

#include <array>

namespace pw::config {

namespace {

using jsonr::Node;
using jsonr::Pos;

// Where the reader stood when it refused a value: a scalar is read whole before it is judged,
// an array or object only peeked at.
Pos refusal_pos(const Node& n) { return (n.is_array() || n.is_object()) ? n.start : n.end; }

Err refuse(const Node& n, const char* expected) {
    return err(jsonr::at(jsontext::invalid_type(jsonr::unexpected(n), expected), refusal_pos(n)));
}

Result<std::optional<std::string>> read_text(const Node& n) {
    if (n.is_null()) return std::optional<std::string>{};
    if (n.is_string()) return std::optional<std::string>{n.s};
    return refuse(n, "a string");
}

Result<std::optional<KeyMap>> read_key_map(const Node& n) {
    if (n.is_null()) return std::optional<KeyMap>{};
    if (!n.is_object()) return refuse(n, "a map");
    KeyMap m;
    for (const auto& [command, key] : n.members) {
        if (!key.is_string()) return refuse(key, "a string");
        m[command] = key.s;  // a repeated command keeps the later key
    }
    return std::optional<KeyMap>{std::move(m)};
}

// One record's fields: JSON key and a reader that stores the node's value into the record.
template <class R>
struct Field {
    const char* key;
    Status (*read)(R&, const Node&);
};

template <class R, std::optional<std::string> R::*Member>
Status text_into(R& r, const Node& n) {
    auto t = read_text(n);
    if (!t) return std::move(t).take_error();
    r.*Member = std::move(*t);
    return {};
}

Status keys_into(GameSettings& g, const Node& n) {
    auto m = read_key_map(n);
    if (!m) return std::move(m).take_error();
    g.keybindings = std::move(*m);
    return {};
}

Status game_into(LauncherSettings& s, const Node& n) {
    if (n.is_null()) {
        s.game_settings.reset();
        return {};
    }
    auto g = read_game_settings(n);
    if (!g) return std::move(g).take_error();
    s.game_settings = std::move(*g);
    return {};
}

using GS = GameSettings;
using LS = LauncherSettings;

const std::array<Field<GS>, 11> kGameFields{{
    {"mouseSensitivity", text_into<GS, &GS::mouse_sensitivity>},
    {"bEnableMouseSmoothing", text_into<GS, &GS::b_enable_mouse_smoothing>},
    {"fScopeSensitivity", text_into<GS, &GS::f_scope_sensitivity>},
    {"fAdsSensitivity", text_into<GS, &GS::f_ads_sensitivity>},
    {"bEnableAimAssist", text_into<GS, &GS::b_enable_aim_assist>},
    {"keybindings", keys_into},
    {"masterVolume", text_into<GS, &GS::master_volume>},
    {"sfxVolume", text_into<GS, &GS::sfx_volume>},
    {"musicVolume", text_into<GS, &GS::music_volume>},
    {"voiceVolume", text_into<GS, &GS::voice_volume>},
    {"desiredAspectRatio", text_into<GS, &GS::desired_aspect_ratio>},
}};

const std::array<Field<LS>, 6> kLauncherFields{{
    {"install_path", text_into<LS, &LS::install_path>},
    {"selected_version", text_into<LS, &LS::selected_version>},
    {"linux_game_server_path", text_into<LS, &LS::linux_game_server_path>},
    {"linux_injector_path", text_into<LS, &LS::linux_injector_path>},
    {"game_settings", game_into},
    {"selected_system_preset", text_into<LS, &LS::selected_system_preset>},
}};

// The map form or the array form of a record with the given fields.
template <class R, std::size_t N>
Result<R> read_record(const Node& n, const std::array<Field<R>, N>& fields, const std::string& name) {
    R r;
    if (n.is_object()) {
        std::array<bool, N> seen{};
        for (std::size_t m = 0; m < n.members.size(); ++m) {
            const auto& [key, value] = n.members[m];
            for (std::size_t f = 0; f < N; ++f) {
                if (key != fields[f].key) continue;
                if (seen[f]) {
                    Pos p = m < n.key_end.size() ? n.key_end[m] : value.start;
                    return err(jsonr::at(jsontext::duplicate_field(key), p));
                }
                seen[f] = true;
                if (auto s = fields[f].read(r, value); !s) return std::move(s).take_error();
            }
        }
        return r;
    }
    if (n.is_array()) {
        for (std::size_t i = 0; i < N; ++i) {
            if (i >= n.items.size()) {
                return err(jsonr::at(
                    jsontext::invalid_length(n.items.size(), name + " with " + std::to_string(N) + " elements"),
                    n.end));
            }
            if (auto s = fields[i].read(r, n.items[i]); !s) return std::move(s).take_error();
        }
        if (n.items.size() > N) {
            // The reader stops at the first element too many.
            Pos p = n.items[N].start;
            p.column += 1;
            return err(jsonr::at("trailing characters", p));
        }
        return r;
    }
    return refuse(n, name.c_str());
}

void put_text(OJson& o, const char* key, const std::optional<std::string>& v) {
    if (v) o[key] = *v;
    else o[key] = nullptr;
}

std::string debug_opt(const std::optional<std::string>& v) {
    return v ? "Some(" + debug_quote(*v) + ")" : "None";
}

}  // namespace

OJson game_settings_json(const GameSettings& g) {
    OJson o = OJson::object();
    put_text(o, "mouseSensitivity", g.mouse_sensitivity);
    put_text(o, "bEnableMouseSmoothing", g.b_enable_mouse_smoothing);
    put_text(o, "fScopeSensitivity", g.f_scope_sensitivity);
    put_text(o, "fAdsSensitivity", g.f_ads_sensitivity);
    put_text(o, "bEnableAimAssist", g.b_enable_aim_assist);
    if (g.keybindings) {
        OJson m = OJson::object();
        for (const auto& [command, key] : *g.keybindings) m[command] = key;
        o["keybindings"] = std::move(m);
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

std::string launcher_settings_pretty(const LauncherSettings& s) { return launcher_settings_json(s).dump(2); }

Result<GameSettings> read_game_settings(const jsonr::Node& n) {
    return read_record<GameSettings>(n, kGameFields, "struct GameSettings");
}

Result<LauncherSettings> read_launcher_settings(const jsonr::Node& n) {
    return read_record<LauncherSettings>(n, kLauncherFields, "struct LauncherSettings");
}

Result<LauncherSettings> parse_launcher_settings(std::string_view text) {
    auto doc = jsonr::parse(text);
    if (!doc) return std::move(doc).take_error();
    return read_launcher_settings(*doc);
}

std::string debug_text(const GameSettings& g) {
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
