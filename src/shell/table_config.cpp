// Game configuration and launch (bodies in src/config): their rows of the command table.
#include "shell/table.hpp"

#include "config/keybindings.hpp"
#include "config/launch.hpp"
#include "config/presets.hpp"
#include "config/tamper.hpp"

namespace pw::shell {

std::vector<Command> config_commands() {
    return {
        {"get_install_path", kSync, {{"state", K::SettingsState}, {"appHandle", K::AppHandle}},
         [](const Args&) { return not_available("get_install_path"); }},
        {"get_saved_version", kSync, {{"state", K::SettingsState}},
         [](const Args&) { return not_available("get_saved_version"); }},
        {"save_install_path", kSync, {{"path", K::Text}, {"state", K::SettingsState}, {"logState", K::LogState}, {"appHandle", K::AppHandle}},
         [](const Args&) { return not_available("save_install_path"); }},
        {"save_selected_version", kSync, {{"version", K::Text}, {"state", K::SettingsState}, {"logState", K::LogState}, {"appHandle", K::AppHandle}},
         [](const Args&) { return not_available("save_selected_version"); }},
        {"check_files_exist", kSync, {{"path", K::Text}},
         [](const Args&) { return not_available("check_files_exist"); }},
        {"get_game_settings", kAsync, {{"state", K::SettingsState}, {"logState", K::LogState}},
         [](const Args&) { return not_available("get_game_settings"); }},
        {"save_game_settings", kAsync, {{"settings", K::GameSettings}, {"appHandle", K::AppHandle}, {"state", K::SettingsState}, {"logState", K::LogState}},
         [](const Args&) { return not_available("save_game_settings"); }},
        {"get_keybindings", kAsync, {{"state", K::SettingsState}, {"logState", K::LogState}},
         [](const Args&) { return not_available("get_keybindings"); }},
        {"save_keybindings", kAsync, {{"keybindings", K::KeyMap}, {"appHandle", K::AppHandle}, {"state", K::SettingsState}, {"logState", K::LogState}},
         [](const Args&) { return not_available("save_keybindings"); }},
        {"reset_keybindings", kAsync, {{"appHandle", K::AppHandle}, {"state", K::SettingsState}, {"logState", K::LogState}},
         [](const Args&) { return not_available("reset_keybindings"); }},
        {"get_keybinding_info", kAsync, {},
         [](const Args&) { return config::get_keybinding_info(); }},
        {"get_system_presets", kAsync, {},
         [](const Args&) { return config::get_system_presets(); }},
        {"get_selected_system_preset", kAsync, {{"state", K::SettingsState}},
         [](const Args&) { return not_available("get_selected_system_preset"); }},
        {"save_selected_system_preset", kAsync, {{"preset", K::Text}, {"appHandle", K::AppHandle}, {"state", K::SettingsState}, {"logState", K::LogState}},
         [](const Args&) { return not_available("save_selected_system_preset"); }},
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
