#pragma once
// Start-up and shutdown, shared by the windowed launcher and the headless host.

#include "core/app.hpp"
#include "support/result.hpp"

#include <functional>
#include <memory>
#include <string>

namespace pw::shell {

// Ends the process: the message on standard error, exit code 101.
[[noreturn]] void fatal_stop(const std::string& message);

// Opens "launcher_error.log" beside the executable in append mode, falling back to
// "./launcher_error.log" with a line on standard error. Null when neither opens.
std::shared_ptr<LogState> open_log_file(const platform::Paths& paths);

// The ".env" step: searches the working directory and its parents, reads the first file found
// and takes API_BASE_URL from it unless the environment holds it already; the file's other
// variables are ignored. Returns the log line that says how it went.
std::string load_env_file();

// The backend base URL step: the log line and the URL to use.
struct BaseUrl {
    std::string url;
    std::string log_line;
};
BaseUrl read_api_base_url();

// The game update server's base URL: PELLWICK_UPDATE_URL when set and not empty, else the build
// setting. Read once at start-up (after the .env file) into ApiState.
std::string read_update_server_url();

// The built-in backend base URL (plain HTTP, port 8080, path "/api").
std::string builtin_api_base_url();

// A URL with any user name and password replaced, for log lines.
std::string redact_url_credentials(const std::string& url);

// Runs `job` on a thread of its own with an 8 MiB stack and waits for it. Fatal stop with
// "unable to create thread with 8MiB stack" when the thread cannot start; a job that throws ends
// the process with exit code 101 after one line on standard error.
void run_with_8mib_stack(const std::function<void()>& job);

// Everything `main` prepares before the event loop: the log, the environment, the HTTP client
// and the five start-up states registered with the app. Fatal stop when no log file opens, the
// log lock is poisoned, the clock is before 1970 or the HTTP client cannot be built.
void start_up(App& app);

// The setup step: loads the launcher settings under the log lock and registers SettingsState.
void setup_app(App& app);

// The exit request: the "[Exit]" line and the Discord slot closed.
void handle_exit_requested(App& app);

}  // namespace pw::shell
