// Game files (bodies in src/files): their rows of the command table.
#include "shell/table.hpp"

namespace pw::shell {

std::vector<Command> files_commands() {
    return {
        {"check_for_game_updates", kAsync, {{"state", K::SettingsState}, {"apiState", K::ApiState}, {"logState", K::LogState}, {"appHandle", K::AppHandle}, {"window", K::Window}},
         [](const Args&) { return not_available("check_for_game_updates"); }},
        {"start_download", kAsync, {{"version", K::Text}, {"installPath", K::Text}, {"baseUrl", K::Text}, {"window", K::Window}, {"downloadState", K::DownloadState}, {"apiState", K::ApiState}, {"logState", K::LogState}},
         [](const Args&) { return not_available("start_download"); }},
        {"update_tgmod", kAsync, {{"appHandle", K::AppHandle}, {"state", K::SettingsState}, {"apiState", K::ApiState}, {"logState", K::LogState}, {"window", K::Window}},
         [](const Args&) { return not_available("update_tgmod"); }},
        {"report_verification_failure", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}, {"instanceId", K::Text}},
         [](const Args&) { return not_available("report_verification_failure"); }},
        {"cancel_download", kSync, {{"state", K::DownloadState}, {"logState", K::LogState}},
         [](const Args&) { return not_available("cancel_download"); }},
    };
}

}  // namespace pw::shell
