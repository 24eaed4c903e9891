// Game configuration and launch (bodies in src/config): their rows of the command table.
#include "config/keybindings.hpp"
#include "config/launch.hpp"
#include "config/presets.hpp"
#include "config/settings_commands.hpp"
#include "config/tamper.hpp"
#include "shell/table.hpp"

namespace pw::shell {

std::vector<Command> config_commands() {
    return {
        row("get_install_path", kSync, arg<K::SettingsState>("state"), arg<K::AppHandle>("appHandle"))
            .to([](const std::shared_ptr<SettingsState>& state, App& app) {
                // The settings pointer is dereferenced before the call. The app handle follows it,
                // as in the key list.
                return config::get_install_path(*state, app);
            }),
        row("get_saved_version", kSync, arg<K::SettingsState>("state"))
            .to([](const std::shared_ptr<SettingsState>& state) { return config::get_saved_version(*state); }),
        row("save_install_path", kSync, arg<K::Text>("path"), arg<K::SettingsState>("state"),
            arg<K::LogState>("logState"), arg<K::AppHandle>("appHandle"))
            .to([](const std::string& path, const std::shared_ptr<SettingsState>& state,
                   const std::shared_ptr<LogState>& log,
                   App& app) { return config::save_install_path(path, *state, *log, app); }),
        row("save_selected_version", kSync, arg<K::Text>("version"), arg<K::SettingsState>("state"),
            arg<K::LogState>("logState"), arg<K::AppHandle>("appHandle"))
            .to([](const std::string& version, const std::shared_ptr<SettingsState>& state,
                   const std::shared_ptr<LogState>& log,
                   App& app) { return config::save_selected_version(version, *state, *log, app); }),
        row("check_files_exist", kSync, arg<K::Text>("path")).to([](const std::string& path) {
            // This row takes only the path key and no state, so the body works from the given text
            // alone.
            return config::check_files_exist(path);
        }),
        row("get_game_settings", kAsync, arg<K::SettingsState>("state"), arg<K::LogState>("logState"))
            .to_blocking([](const std::shared_ptr<SettingsState>& state, const std::shared_ptr<LogState>& log) {
                // This asynchronous read binds with to_blocking and hands both the settings and
                // the log state to the body by reference.
                return config::get_game_settings(*state, *log);
            }),
        row("save_game_settings", kAsync, arg<K::GameSettings>("settings"), arg<K::AppHandle>("appHandle"),
            arg<K::SettingsState>("state"), arg<K::LogState>("logState"))
            .to_blocking([](const config::GameSettings& settings, App& app, const std::shared_ptr<SettingsState>& state,
                   const std::shared_ptr<LogState>& log) {
                // The save rows put the new value first, then the app handle, settings and log.
                // The lambda passes them on unchanged in that order.
                return config::save_game_settings(settings, app, *state, *log);
            }),
        row("get_keybindings", kAsync, arg<K::SettingsState>("state"), arg<K::LogState>("logState"))
            .to_blocking([](const std::shared_ptr<SettingsState>& state, const std::shared_ptr<LogState>& log) {
                // The keybinding read mirrors get_game_settings: settings and log, dereferenced,
                // through to_blocking.
                return config::get_keybindings(*state, *log);
            }),
        row("save_keybindings", kAsync, arg<K::KeyMap>("keybindings"), arg<K::AppHandle>("appHandle"),
            arg<K::SettingsState>("state"), arg<K::LogState>("logState"))
            .to_blocking([](const config::KeyMap& keybindings, App& app, const std::shared_ptr<SettingsState>& state,
                   const std::shared_ptr<LogState>& log) {
                // The key map arrives already converted to config::KeyMap by the KeyMap kind, so
                // the body never sees raw JSON.
                return config::save_keybindings(keybindings, app, *state, *log);
            }),
        row("reset_keybindings", kAsync, arg<K::AppHandle>("appHandle"), arg<K::SettingsState>("state"),
            arg<K::LogState>("logState"))
            .to_blocking([](App& app, const std::shared_ptr<SettingsState>& state, const std::shared_ptr<LogState>& log) {
                // The reset carries no value, only the app handle, settings and log. It follows
                // the same to_blocking pattern as the saves.
                return config::reset_keybindings(app, *state, *log);
            }),
        row("get_keybinding_info", kAsync).to([]() { return config::get_keybinding_info(); }),
        row("get_system_presets", kAsync).to([]() { return config::get_system_presets(); }),
        row("get_selected_system_preset", kAsync, arg<K::SettingsState>("state"))
            .to_blocking([](const std::shared_ptr<SettingsState>& state) { return config::get_selected_system_preset(*state); }),
        row("save_selected_system_preset", kAsync, arg<K::Text>("preset"), arg<K::AppHandle>("appHandle"),
            arg<K::SettingsState>("state"), arg<K::LogState>("logState"))
            .to_blocking([](const std::string& preset, App& app, const std::shared_ptr<SettingsState>& state,
                   const std::shared_ptr<LogState>& log) {
                // The preset name arrives as plain text. Like the other saves, it is followed by
                // the app, the settings and the log.
                return config::save_selected_system_preset(preset, app, *state, *log);
            }),
        row("launch_game", kAsync, arg<K::Text>("version"), arg<K::Text>("installPath"), arg<K::Text>("serverIp"),
            arg<K::Port>("serverPort"), arg<K::Text>("username"), arg<K::OptText>("partyId"), arg<K::I32>("classId"),
            arg<K::I32>("skinId"), arg<K::I32>("headId"), arg<K::I32>("mountId"), arg<K::I32>("contrailId"),
            arg<K::I32>("mapMarkerId"), arg<K::Bool>("fillTeamWithBots"), arg<K::Bool>("fillTeamWithHumans"),
            arg<K::Bool>("isReconnect"), arg<K::AppHandle>("appHandle"), arg<K::Window>("window"),
            arg<K::LogState>("logState"), arg<K::WatcherState>("watcherState"))
            .to_blocking([](const std::string& version, const std::string& install_path, const std::string& server_ip,
                   std::uint16_t server_port, const std::string& username, const std::optional<std::string>& party_id,
                   std::int32_t class_id, std::int32_t skin_id, std::int32_t head_id, std::int32_t mount_id,
                   std::int32_t contrail_id, std::int32_t map_marker_id, bool fill_team_with_bots,
                   bool fill_team_with_humans, bool is_reconnect, App& app, platform::EventSink& window,
                   const std::shared_ptr<LogState>& log, const std::shared_ptr<FileWatcherState>& watcher) {
                // The braced list fills LaunchRequest by position, so these fifteen values must
                // match the struct's member order. Six int32 ids and three bools sit side by side,
                // and swapping two of them would still compile. The app, window, log and watcher
                // stay outside the request.
                config::LaunchRequest r{version,
                                        install_path,
                                        server_ip,
                                        server_port,
                                        username,
                                        party_id,
                                        class_id,
                                        skin_id,
                                        head_id,
                                        mount_id,
                                        contrail_id,
                                        map_marker_id,
                                        fill_team_with_bots,
                                        fill_team_with_humans,
                                        is_reconnect};
                // The log and watcher go on as shared pointers, not dereferenced, unlike the
                // settings-style rows above.
                return config::launch_game(r, app, window, log, watcher);
            }),
        row("confirm_verification_complete", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"),
            arg<K::WatcherState>("watcherState"), arg<K::Text>("username"), arg<K::Text>("instanceId"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::shared_ptr<FileWatcherState>& watcher, const std::string& username,
                   const std::string& instance_id) {
                // This asynchronous row binds with plain to rather than to_blocking. It
                // dereferences the API and watcher states but passes the log's shared pointer
                // itself.
                return config::confirm_verification_complete(*api, log, *watcher, username, instance_id);
            }),
    };
}

}  // namespace pw::shell
