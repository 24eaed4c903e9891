// Game configuration and launch (bodies in src/config): their rows of the command table.
#include "shell/table.hpp"

#include "config/keybindings.hpp"
#include "config/launch.hpp"
#include "config/presets.hpp"
#include "config/settings_commands.hpp"
#include "config/tamper.hpp"

namespace pw::shell {

std::vector<Command> config_commands() {
    return {
        {"get_install_path", kSync, {{"state", K::SettingsState}, {"appHandle", K::AppHandle}},
         [](const Args& a) { return config::get_install_path(*a.settings(0), a.app()); }},
        {"get_saved_version", kSync, {{"state", K::SettingsState}},
         [](const Args& a) { return config::get_saved_version(*a.settings(0)); }},
        {"save_install_path", kSync, {{"path", K::Text}, {"state", K::SettingsState}, {"logState", K::LogState}, {"appHandle", K::AppHandle}},
         [](const Args& a) { return config::save_install_path(a.text(0), *a.settings(1), *a.log(2), a.app()); }},
        {"save_selected_version", kSync, {{"version", K::Text}, {"state", K::SettingsState}, {"logState", K::LogState}, {"appHandle", K::AppHandle}},
         [](const Args& a) { return config::save_selected_version(a.text(0), *a.settings(1), *a.log(2), a.app()); }},
        {"check_files_exist", kSync, {{"path", K::Text}},
         [](const Args& a) { return config::check_files_exist(a.text(0)); }},
        {"get_game_settings", kAsync, {{"state", K::SettingsState}, {"logState", K::LogState}},
         [](const Args& a) { return config::get_game_settings(*a.settings(0), *a.log(1)); }},
        {"save_game_settings", kAsync, {{"settings", K::GameSettings}, {"appHandle", K::AppHandle}, {"state", K::SettingsState}, {"logState", K::LogState}},
         [](const Args& a) { return config::save_game_settings(a.game_settings(0), a.app(), *a.settings(2), *a.log(3)); }},
        {"get_keybindings", kAsync, {{"state", K::SettingsState}, {"logState", K::LogState}},
         [](const Args& a) { return config::get_keybindings(*a.settings(0), *a.log(1)); }},
        {"save_keybindings", kAsync, {{"keybindings", K::KeyMap}, {"appHandle", K::AppHandle}, {"state", K::SettingsState}, {"logState", K::LogState}},
         [](const Args& a) { return config::save_keybindings(a.key_map(0), a.app(), *a.settings(2), *a.log(3)); }},
        {"reset_keybindings", kAsync, {{"appHandle", K::AppHandle}, {"state", K::SettingsState}, {"logState", K::LogState}},
         [](const Args& a) { return config::reset_keybindings(a.app(), *a.settings(1), *a.log(2)); }},
        {"get_keybinding_info", kAsync, {},
         [](const Args&) { return config::get_keybinding_info(); }},
        {"get_system_presets", kAsync, {},
         [](const Args&) { return config::get_system_presets(); }},
        {"get_selected_system_preset", kAsync, {{"state", K::SettingsState}},
         [](const Args& a) { return config::get_selected_system_preset(*a.settings(0)); }},
        {"save_selected_system_preset", kAsync, {{"preset", K::Text}, {"appHandle", K::AppHandle}, {"state", K::SettingsState}, {"logState", K::LogState}},
         [](const Args& a) { return config::save_selected_system_preset(a.text(0), a.app(), *a.settings(2), *a.log(3)); }},
        {"launch_game", kAsync, {{"version", K::Text}, {"installPath", K::Text}, {"serverIp", K::Text}, {"serverPort", K::Port}, {"username", K::Text}, {"partyId", K::OptText}, {"classId", K::I32}, {"skinId", K::I32}, {"headId", K::I32}, {"mountId", K::I32}, {"contrailId", K::I32}, {"mapMarkerId", K::I32}, {"fillTeamWithBots", K::Bool}, {"fillTeamWithHumans", K::Bool}, {"isReconnect", K::Bool}, {"appHandle", K::AppHandle}, {"window", K::Window}, {"logState", K::LogState}, {"watcherState", K::WatcherState}},
         [](const Args& a) {
             config::LaunchRequest r{a.text(0), a.text(1), a.text(2), a.port(3), a.text(4), a.opt_text(5),
                                     a.i32(6), a.i32(7), a.i32(8), a.i32(9), a.i32(10), a.i32(11),
                                     a.flag(12), a.flag(13), a.flag(14)};
             return config::launch_game(r, a.app(), a.window(), a.log(17), a.watcher(18));
         }},
        {"confirm_verification_complete", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"watcherState", K::WatcherState}, {"username", K::Text}, {"instanceId", K::Text}},
         [](const Args& a) {
             return config::confirm_verification_complete(a.api(0), a.log(1), *a.watcher(2), a.text(3), a.text(4));
         }},
    };
}

}  // namespace pw::shell
