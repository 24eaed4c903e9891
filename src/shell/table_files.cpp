// Game files (bodies in src/files): their rows of the command table.
#include "files/commands.hpp"
#include "files/download.hpp"
#include "shell/table.hpp"

namespace pw::shell {

// Five file rows, of which only cancel_download is synchronous. The update check and update_tgmod
// rows extract a window key that their lambdas accept unnamed and never pass on.
std::vector<Command> files_commands() {
    return {
        row("check_for_game_updates", kAsync, arg<K::SettingsState>("state"), arg<K::ApiState>("apiState"),
            arg<K::LogState>("logState"), arg<K::AppHandle>("appHandle"), arg<K::Window>("window"))
            .to([](const std::shared_ptr<SettingsState>& state, const std::shared_ptr<ApiState>& api,
                   const std::shared_ptr<LogState>& log, App& app,
                   platform::EventSink& /*window*/) { return files::check_for_game_updates(*state, *api, *log, app); }),
        row("start_download", kAsync, arg<K::Text>("version"), arg<K::Text>("installPath"), arg<K::Text>("baseUrl"),
            arg<K::Window>("window"), arg<K::DownloadState>("downloadState"), arg<K::ApiState>("apiState"),
            arg<K::LogState>("logState"))
            .to([](App& app, const std::string& version, const std::string& install_path, const std::string& base_url,
                   platform::EventSink& window, const std::shared_ptr<DownloadState>& download,
                   const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log) {
                // The lambda's first parameter is App&, though the row lists no appHandle key.
                // After it come the three texts and then the window and states, which differs from
                // the key order (texts first, then window and states). The download and API states
                // are dereferenced, but the log goes on as its shared pointer.
                return files::start_download(app, window, *download, *api, log, version, install_path,
                                                     base_url);
            }),
        row("update_tgmod", kAsync, arg<K::AppHandle>("appHandle"), arg<K::SettingsState>("state"),
            arg<K::ApiState>("apiState"), arg<K::LogState>("logState"), arg<K::Window>("window"))
            .to([](App& app, const std::shared_ptr<SettingsState>& state, const std::shared_ptr<ApiState>& api,
                   const std::shared_ptr<LogState>& log,
                   platform::EventSink& /*window*/) { return files::update_tgmod(app, *state, *api, *log); }),
        row("report_verification_failure", kAsync, arg<K::ApiState>("apiState"), arg<K::LogState>("logState"),
            arg<K::Text>("username"), arg<K::Text>("instanceId"))
            .to([](const std::shared_ptr<ApiState>& api, const std::shared_ptr<LogState>& log,
                   const std::string& username, const std::string& instance_id) {
                // The failure report needs only the API and log states plus the username and
                // instance id texts. It mirrors confirm_verification_complete's keys, minus the
                // watcher.
                return files::report_verification_failure(*api, *log, username, instance_id);
            }),
        row("cancel_download", kSync, arg<K::DownloadState>("state"), arg<K::LogState>("logState"))
            .to([](const std::shared_ptr<DownloadState>& state, const std::shared_ptr<LogState>& log) {
                // The download state is read here under the key "state", whereas start_download
                // names it "downloadState". A caller must send the name each row expects.
                return files::cancel_download(*state, *log);
            }),
    };
}

}  // namespace pw::shell
