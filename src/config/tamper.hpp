#pragma once
// The tamper check: from a launch until the backend asks for a verification, every change in
// the launched version folder is recorded; the confirmation reports whether there was any.

#include "core/states.hpp"
#include "platform/watcher.hpp"
#include "support/http.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/task.hpp"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pw::platform {
class Dir;
}

namespace pw::config {

// Changes to paths (below the watched folder) holding one of these are not recorded.
inline constexpr std::array<std::string_view, 7> kWatchIgnoreFragments = {
    "AutoReportLog", ".log", "CrashReportClient", "Logs", "Cache", "Cloud", "WorkingDirectory"};

// The two launcher-written files whose content is compared with the launch digest.
std::vector<std::string> protected_ini_files(const std::string& config_dir);

// The form of a path used as a key of the digest map: components joined by "/", empty and "."
// components dropped, so equal paths give equal keys.
std::string path_key(std::string_view path);

// Sets (on) or clears (off) the read-only attribute of every "*.ini" file directly in the
// folder: its own regular files only, so the file a link leads to keeps its attributes.
// Per-file failures are ignored; a folder that cannot be listed fails with the system's text.
Status set_config_ini_read_only(const platform::Dir& config_dir, bool on);
Status set_config_ini_read_only(const std::string& config_dir, bool on);

// What the watcher's callback works with.
struct WatchContext {
    std::shared_ptr<Guarded<std::map<std::string, std::string>>> initial_hashes;
    std::shared_ptr<Guarded<std::vector<std::string>>> tampered_files;
    std::string root;  // the watched version folder
    std::shared_ptr<LogState> log;
};

// Appends one entry; the caller holds the list's lock.
void push_tamper_entry(std::vector<std::string>& list, std::string entry);

// The watcher's callback: records one entry for a relevant change.
void handle_watch_event(const WatchContext& ctx, const platform::WatchEvent& ev);

// Hashes the protected files (regular files of the open config folder only), makes the config
// folder's INI files read-only, and starts a watcher on the version folder in place of any
// earlier one.
Status arm_tamper_check(const platform::Dir& config_dir, const std::string& version_dir, FileWatcherState& state,
                        const std::shared_ptr<LogState>& log);
// The same with the config folder reached by its path.
Status arm_tamper_check(const std::string& config_dir, const std::string& version_dir, FileWatcherState& state,
                        const std::shared_ptr<LogState>& log);

// Command body: stops the watcher, logs and takes the recorded changes, and posts the verdict
// to "/server/confirm_verification". When the report fails, the changes are put back so a
// retry reports them.
Task<Result<JsonText>> confirm_verification_complete(ApiState& api, const std::shared_ptr<LogState>& log,
                                               FileWatcherState& state, const std::string& username,
                                               const std::string& instance_id);

// "HTTP status client error (404 Not Found) for url (...)" and the like.
std::string status_error_text(const http::Response& resp);

}  // namespace pw::config
