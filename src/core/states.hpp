#pragma once
// The managed states shared by command bodies. Each lives for the whole process.

#include "platform/dir.hpp"
#include "platform/ipc_stream.hpp"
#include "platform/watcher.hpp"
#include "support/guarded.hpp"
#include "support/stop.hpp"
#include "support/task.hpp"

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw::http {
class Client;
}

namespace pw {

// The open log file. Writes one whole line of UTF-8 with a single write call (control characters
// in the message escaped, so a message stays one line; bytes that are not UTF-8 replaced by
// U+FFFD); errors are ignored.
class LogFile {
public:
    LogFile() = default;
    explicit LogFile(platform::File file) : file_(std::move(file)) {}
    void write_line(std::string_view message);

private:
    platform::File file_;
};

struct LogState {
    Guarded<LogFile> file;
    explicit LogState(LogFile f) : file(std::move(f)) {}
    // The log-line convention: one line under the lock, skipped when the lock is poisoned.
    void line(std::string_view message);
};

struct ApiState {
    std::string api_base_url;
    std::string update_server_url;  // the game update server's base URL, no trailing slash
    std::shared_ptr<http::Client> http_client;
};

struct FileWatcherState {
    std::shared_ptr<Guarded<std::vector<std::string>>> tampered_files =
        std::make_shared<Guarded<std::vector<std::string>>>();
    std::shared_ptr<Guarded<std::map<std::string, std::string>>> initial_hashes =
        std::make_shared<Guarded<std::map<std::string, std::string>>>();
    Guarded<std::unique_ptr<platform::Watcher>> watcher;
    Guarded<std::optional<std::string>> watched_path;
};

struct DiscordIpcConnection {
    platform::IpcStream pipe;
};

struct DiscordRpcState {
    std::string client_id;
    Guarded<std::optional<DiscordIpcConnection>> client;
};

// The launcher settings, registered at setup; defined with its record in core/settings.hpp.
struct SettingsState;

// The downloads' stop and turns, registered at setup; defined with the download in
// files/download_state.hpp.
struct DownloadState;

}  // namespace pw
