// Game files (bodies in src/files): their rows of the command table.
#include "shell/table.hpp"

#include "files/commands.hpp"
#include "files/download.hpp"

namespace pw::shell {

std::vector<Command> files_commands() {
    return {
        {"check_for_game_updates", kAsync, {{"state", K::SettingsState}, {"apiState", K::ApiState}, {"logState", K::LogState}, {"appHandle", K::AppHandle}, {"window", K::Window}},
         [](const Args& a) { return files::check_for_game_updates(*a.settings(0), a.api(1), *a.log(2), a.app()); }},
        {"start_download", kAsync, {{"version", K::Text}, {"installPath", K::Text}, {"baseUrl", K::Text}, {"window", K::Window}, {"downloadState", K::DownloadState}, {"apiState", K::ApiState}, {"logState", K::LogState}},
         [](const Args& a) {
             return files::start_download(a.app(), a.window(), *a.download(4), a.api(5), a.log(6), a.text(0), a.text(1), a.text(2));
         }},
        {"update_tgmod", kAsync, {{"appHandle", K::AppHandle}, {"state", K::SettingsState}, {"apiState", K::ApiState}, {"logState", K::LogState}, {"window", K::Window}},
         [](const Args& a) { return files::update_tgmod(a.app(), *a.settings(1), a.api(2), *a.log(3)); }},
        {"report_verification_failure", kAsync, {{"apiState", K::ApiState}, {"logState", K::LogState}, {"username", K::Text}, {"instanceId", K::Text}},
         [](const Args& a) { return files::report_verification_failure(a.api(0), *a.log(1), a.text(2), a.text(3)); }},
        {"cancel_download", kSync, {{"state", K::DownloadState}, {"logState", K::LogState}},
         [](const Args& a) { return files::cancel_download(*a.download(0), *a.log(1)); }},
    };
}

}  // namespace pw::shell
