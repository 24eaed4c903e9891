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

// The download runs of the process in the order they were started, and their turns: a run goes
// once its start has been answered (open) and every older run has ended, so two runs never write
// the same ".part" or destination file. A new run stops every older one as superseded (one the
// player cancelled stays cancelled and ends as cancelled). No lock is held while a stop runs its
// callbacks.
class DownloadTurns {
public:
    using Id = std::uint64_t;
    // A run joins the line, not open yet; `supersede` stops it for a newer run. Every older run
    // is stopped that way before this returns.
    Id enter(StopSource stop, std::function<void()> supersede);
    // The run's start has been answered: it may go once it is the oldest.
    void open(Id run);
    // co_await turn(run): true once the run is the oldest left and open; false once it is
    // stopped first. The awaiting task is parked meanwhile, holding no thread.
    Task<bool> turn(Id run);
    // The run has ended (or never began): the next one may go.
    void leave(Id run);

private:
    struct Run {
        Id id;
        StopSource stop;
        std::function<void()> supersede;
        bool open = false;
    };
    struct Park;
    // A change of the line, or a stop: every parked run looks again.
    void poke();

    std::mutex m_;
    std::vector<Run> runs_;
    Id next_ = 1;
    std::uint64_t changes_ = 0;
    std::vector<std::pair<std::coroutine_handle<>, Executor*>> parked_;
};

// The downloads: the stop of the most recently started run (cancel_download stops that run and
// empties the slot), and the turns of the runs.
struct DownloadState {
    Guarded<std::optional<StopSource>> slot;
    DownloadTurns turns;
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

}  // namespace pw
