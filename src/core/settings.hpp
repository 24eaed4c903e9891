#pragma once
// The launcher settings record and the game settings it carries, and the managed state that holds
// it. The readers, writers and the settings file live in src/config; the game-files and online
// commands read the record through this header alone, so they need nothing of src/config.

#include "support/guarded.hpp"

#include <map>
#include <optional>
#include <string>

namespace pw {
class App;
}

namespace pw::config {

// Game command name -> key name. The order of entries carries no meaning.
using KeyMap = std::map<std::string, std::string>;

struct GameSettings {
    std::optional<std::string> mouse_sensitivity;
    std::optional<std::string> b_enable_mouse_smoothing;
    std::optional<std::string> f_scope_sensitivity;
    std::optional<std::string> f_ads_sensitivity;
    std::optional<std::string> b_enable_aim_assist;
    std::optional<KeyMap> keybindings;
    std::optional<std::string> master_volume;
    std::optional<std::string> sfx_volume;
    std::optional<std::string> music_volume;
    std::optional<std::string> voice_volume;
    std::optional<std::string> desired_aspect_ratio;
    bool operator==(const GameSettings&) const = default;
};

struct LauncherSettings {
    std::optional<std::string> install_path;
    std::optional<std::string> selected_version;
    std::optional<std::string> linux_game_server_path;
    std::optional<std::string> linux_injector_path;
    std::optional<GameSettings> game_settings;
    std::optional<std::string> selected_system_preset;
    bool operator==(const LauncherSettings&) const = default;
};

// "Games/Pellwick" under the home folder, or "./Pellwick" when there is none. Creates nothing.
std::string default_install_path(const App& app);

}  // namespace pw::config

namespace pw {

// The managed launcher settings: filled at setup, written by the settings commands, read by
// the game-files and online commands.
struct SettingsState {
    Guarded<config::LauncherSettings> settings;
    explicit SettingsState(config::LauncherSettings s) : settings(std::move(s)) {}
};

}  // namespace pw
