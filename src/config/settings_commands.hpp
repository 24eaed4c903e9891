#pragma once
// Bodies of the settings commands. Each reads or changes the record in SettingsState; every
// change writes the whole record to the settings file before the command answers.

#include "config/settings.hpp"
#include "core/states.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <string>

namespace pw::config {

// Synchronous (main thread).
Result<JsonText> get_install_path(SettingsState& state, const App& app);
Result<JsonText> get_saved_version(SettingsState& state);
Result<JsonText> save_install_path(const std::string& path, SettingsState& state, LogState& log, const App& app);
Result<JsonText> save_selected_version(const std::string& version, SettingsState& state, LogState& log,
                                       const App& app);
Result<JsonText> check_files_exist(const std::string& path);

// Asynchronous.
Result<JsonText> get_game_settings(SettingsState& state, LogState& log);
Result<JsonText> save_game_settings(const GameSettings& settings, const App& app, SettingsState& state, LogState& log);
Result<JsonText> get_keybindings(SettingsState& state, LogState& log);
Result<JsonText> save_keybindings(const KeyMap& keybindings, const App& app, SettingsState& state, LogState& log);
Result<JsonText> reset_keybindings(const App& app, SettingsState& state, LogState& log);
Result<JsonText> get_selected_system_preset(SettingsState& state);
Result<JsonText> save_selected_system_preset(const std::string& preset, const App& app, SettingsState& state,
                                             LogState& log);

}  // namespace pw::config
