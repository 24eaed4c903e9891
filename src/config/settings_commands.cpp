/*
 * Implements the settings commands over the shared LauncherSettings record in SettingsState.
 * Readers lock the record, copy what they need and turn it into JSON, with fixed defaults for
 * unset fields. Writers go through change_and_save, which edits the record, saves the whole record
 * through save_launcher_settings and logs success while still holding the lock. A poisoned lock is
 * answered with a Lock error whose text depends on the command, except in the synchronous
 * install-path and version readers, which end the process instead.
 */
#include "config/settings_commands.hpp"

#include "config/keybindings.hpp"
#include "config/settings_file.hpp"
#include "config/settings_json.hpp"
#include "platform/dir.hpp"
#include "support/text.hpp"

#include <cstdlib>
#include <iostream>

namespace pw::config {

namespace {

// The texts of a poisoned settings lock differ between the commands.
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
// Used by the install-path and version savers; kFailedToLock goes with the system-preset commands
// and kPoisoned with the game-settings and keybinding commands.
constexpr const char* kLockError = "Lock error";
constexpr const char* kFailedToLock = "Failed to lock settings";

Err lock_error(const char* text) { return err(ErrKind::Lock, text); }

// The main thread cannot answer without the settings: a poisoned lock ends the process.
[[noreturn]] void settings_lock_lost() {
    // std::_Exit skips atexit handlers and stream flushing, so std::endl flushes the message
    // before the process ends.
    std::cerr << "settings lock poisoned: another task failed inside" << std::endl;
    std::_Exit(101);
}

// The saving commands' shape: change the record under the lock, save it whole, then write the
// success line (if any) while still holding the lock.
template <class Change>
Result<JsonText> change_and_save(SettingsState& state, LogState& log, const App& app, const char* poisoned_text,
                                 Change change, const char* success_line, JsonText result = json_null()) {
    auto lk = state.settings.lock();
    if (lk.poisoned()) return lock_error(poisoned_text);
    // The change is applied before the save: when saving fails, the error is returned but the
    // record in memory keeps the change.
    change(*lk);
    if (auto saved = save_launcher_settings(app, *lk); !saved) return std::move(saved).take_error();
    // Logging under the lock keeps the success lines in the same order as the saves.
    if (success_line) log.line(success_line);
    return result;
}

}  // namespace

Result<JsonText> get_install_path(SettingsState& state, const App& app) {
    std::optional<std::string> stored;
    {
        auto lk = state.settings.lock();
        if (lk.poisoned()) settings_lock_lost();
        // Only the stored value is copied under the lock; the default path, which asks the app for
        // the home folder, is worked out after the lock is released.
        stored = lk->install_path;
    }
    return json_string(stored ? *stored : lossy_text(default_install_path(app)));
}

Result<JsonText> get_saved_version(SettingsState& state) {
    auto lk = state.settings.lock();
    if (lk.poisoned()) settings_lock_lost();
    // An unset version reads as "latest", the same value the default record stores.
    return json_string(lk->selected_version.value_or("latest"));
}

Result<JsonText> save_install_path(const std::string& path, SettingsState& state, LogState& log, const App& app) {
    log.line("[Settings] Saving new install path: " + path);
    return change_and_save(state, log, app, kLockError, [&](LauncherSettings& s) { s.install_path = path; }, nullptr);
}

Result<JsonText> save_selected_version(const std::string& version, SettingsState& state, LogState& log,
                                       const App& app) {
    log.line("[Settings] Saving selected version: " + version);
    return change_and_save(state, log, app, kLockError, [&](LauncherSettings& s) { s.selected_version = version; },
                           nullptr);
}

Result<JsonText> check_files_exist(const std::string& path) {
    // The system reads a path up to its first NUL; a text holding one names no file at all.
    if (path.empty() || path.find('\0') != std::string::npos) return json_bool(false);
    return json_bool(platform::stat_path(path, true).ok());
}

Result<JsonText> get_game_settings(SettingsState& state, LogState& log) {
    log.line("[Settings] Reading game settings from launcher config...");
    GameSettings copy;
    {
        auto lk = state.settings.lock();
        if (lk.poisoned()) return lock_error(kPoisoned);
        // With no game_settings in the record the answer is a default-constructed GameSettings,
        // serialized with the same keys as a stored one.
        if (lk->game_settings) copy = *lk->game_settings;
    }
    return to_text(game_settings_json(copy));
}

Result<JsonText> save_game_settings(const GameSettings& settings, const App& app, SettingsState& state, LogState& log) {
    log.line("[Settings] Saving game settings to launcher config: " + debug_text(settings));
    return change_and_save(state, log, app, kPoisoned, [&](LauncherSettings& s) { s.game_settings = settings; },
                           "[Settings] Successfully saved settings to JSON.");
}

Result<JsonText> get_keybindings(SettingsState& state, LogState& log) {
    log.line("[Settings] Reading keybindings from launcher config...");
    std::optional<KeyMap> copy;
    {
        auto lk = state.settings.lock();
        if (lk.poisoned()) return lock_error(kPoisoned);
        // keybindings is itself optional, so both a missing game_settings and a null keybindings
        // leave copy empty and give the default map.
        if (lk->game_settings) copy = lk->game_settings->keybindings;
    }
    return to_text(key_map_json(copy ? *copy : default_keybindings()));
}

namespace {
void store_key_map(LauncherSettings& s, const KeyMap& m) {
    // Keybindings can be saved before any game settings exist, so an empty GameSettings is created
    // to hold them.
    if (!s.game_settings) s.game_settings = GameSettings{};
    s.game_settings->keybindings = m;
}
}  // namespace

Result<JsonText> save_keybindings(const KeyMap& keybindings, const App& app, SettingsState& state, LogState& log) {
    log.line("[Settings] Saving keybindings to launcher config");
    return change_and_save(state, log, app, kPoisoned, [&](LauncherSettings& s) { store_key_map(s, keybindings); },
                           "[Settings] Successfully saved keybindings");
}

Result<JsonText> reset_keybindings(const App& app, SettingsState& state, LogState& log) {
    log.line("[Settings] Resetting keybindings to defaults");
    const KeyMap defaults = default_keybindings();
    // The answer is the default map itself, serialized from the same copy that was stored.
    return change_and_save(state, log, app, kPoisoned, [&](LauncherSettings& s) { store_key_map(s, defaults); },
                           nullptr, to_text(key_map_json(defaults)));
}

Result<JsonText> get_selected_system_preset(SettingsState& state) {
    auto lk = state.settings.lock();
    if (lk.poisoned()) return lock_error(kFailedToLock);
    // An unset preset reads as "default", which select_preset_text maps to the ultra text.
    return json_string(lk->selected_system_preset.value_or("default"));
}

Result<JsonText> save_selected_system_preset(const std::string& preset, const App& app, SettingsState& state,
                                             LogState& log) {
    log.line("[Settings] Saving selected system preset: " + preset);
    return change_and_save(state, log, app, kFailedToLock,
                           [&](LauncherSettings& s) { s.selected_system_preset = preset; },
                           "[Settings] Successfully saved system preset selection");
}

}  // namespace pw::config
