#pragma once
// Download and repair of one version folder: validation of the files on disk, reuse from other
// installed versions, resumable transfers, the progress reporter and cancellation.

#include "core/states.hpp"
#include "files/records.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace pw {
class App;
class Runtime;
namespace platform {
struct EventSink;
}
}  // namespace pw

namespace pw::files {

// What ends a run early. The player's cancel sets the run's flag (the one DownloadState's slot
// holds). A newer start_download stops the run without that flag: the run then ends without the
// player's texts and sends no event once stopped, so nothing of it can be taken for the newer
// run's reports.
class RunStop {
public:
    explicit RunStop(std::shared_ptr<CancelFlag> cancel) : cancel_(std::move(cancel)) {}
    RunStop(const RunStop&) = delete;
    RunStop& operator=(const RunStop&) = delete;

    const std::shared_ptr<CancelFlag>& flag() const { return cancel_; }
    bool cancelled() const { return cancel_ && cancel_->load(); }
    bool superseded() const { return superseded_.load(); }
    bool stopped() const { return cancelled() || superseded(); }

    // Stopped once the run is stopped either way (for a cancel: once noticed); what the run's
    // requests watch, so a stalled one ends too.
    std::stop_token any() const { return any_src_.get_token(); }
    // Stopped only by a newer start: the requests of the steps a cancel does not end watch it.
    std::stop_token newer() const { return newer_src_.get_token(); }

    // A newer start stops the run; once this returns, emit() sends nothing more.
    void supersede();
    // The player's flag has been set: the run's waits end.
    void notice_cancel();
    // Waits `d`, cut short by a newer start and, with `by_cancel`, by the player's cancel;
    // true when the whole time passed.
    bool sleep(std::chrono::milliseconds d, bool by_cancel) const;
    // Sends a "download-progress" event unless the run has been superseded.
    void emit(platform::EventSink& window, const JsonText& payload) const;

private:
    std::shared_ptr<CancelFlag> cancel_;
    std::atomic<bool> superseded_{false};
    std::atomic<bool> any_{false};
    std::stop_source any_src_, newer_src_;
    mutable std::mutex m_;  // held across an emission and while superseding
    mutable std::condition_variable cv_;
};

// The waits of a run, replaceable so tests need not sit through 16 s of back-off.
struct DownloadHooks {
    // Back-off sleeps and the pause after the transfers.
    std::function<void(std::chrono::milliseconds)> sleep;
    // The reporter's clock and its tick length.
    std::function<std::chrono::steady_clock::time_point()> now;
    std::chrono::milliseconds tick{250};
    // Transfers at a time (0: the logical processors, at least 4, at most 32).
    std::size_t concurrency = 0;

    // Sleeps `d` (the hook when set); a run's stop may cut it short (see RunStop::sleep).
    void wait(std::chrono::milliseconds d, const RunStop* stop = nullptr, bool by_cancel = true) const;
    std::chrono::steady_clock::time_point clock() const;
};

// What the parts of one run share.
struct DownloadContext {
    std::shared_ptr<RunStop> stop;
    std::size_t total_files = 0;
    std::atomic<std::uint64_t> bytes_done{0};
    std::atomic<std::size_t> files_done{0};
    std::uint64_t total_bytes = 0;
    std::size_t files_to_download = 0;
    std::atomic<std::size_t> downloads_finished{0};
    std::mutex failed_m;
    std::vector<std::string> failed_files;

    bool stopped() const { return stop && stop->stopped(); }
};

// The "download-progress" payload: {"percentage":..,"status_text":..,"speed_mbs":..}, a rate that
// is not finite written as null.
JsonText download_progress_payload(std::optional<unsigned> percentage, const std::string& status_text,
                                   std::optional<double> speed_mbs);

// Sleep after failed attempt n (1..7): 200 ms doubling, at most 5 s.
std::chrono::milliseconds backoff_delay(unsigned attempt);

// Transfers at a time: the logical processors, at least 4, at most 32.
std::size_t transfer_concurrency();

// Brings one manifest entry into the version folder through its ".part" file; success, or the
// transfer's error text ("Cancelled", "HTTP 404 Not Found", "exhausted retries", ...).
Status download_file_resumable(http::Client& client, const std::string& base_url, const std::string& version_folder,
                               const ManifestFileEntry& entry, const RunStop& stop,
                               std::atomic<std::uint64_t>& bytes_done, LogState& log, const DownloadHooks& hooks);

// One run's parameters.
struct DownloadRun {
    std::string version;
    std::string install_folder;
    std::string version_folder;
    std::string manifest_url;
    std::string base_url;
    std::shared_ptr<http::Client> client;
    std::shared_ptr<LogState> log;
    platform::EventSink* window = nullptr;
    Runtime* runtime = nullptr;
    std::shared_ptr<RunStop> stop;
    DownloadHooks hooks;
};

// The whole run, on the caller's thread; reports through events and log lines only. Runs take
// turns: a run starts once every run started before it has ended, and the start of a run stops
// every older one the player has not cancelled.
void run_download(const DownloadRun& run);

// The reporter's loop until the run is stopped or `stop` is set; one "download-progress" per
// tick. Runs on the caller's thread.
struct ReporterStop {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    bool ended = false;
};
void report_download_progress(platform::EventSink& window, DownloadContext& ctx, LogState& log, ReporterStop& stop,
                              const DownloadHooks& hooks);

// The command bodies. start_download answers null once the run has started on the runtime.
Result<JsonText> start_download(App& app, platform::EventSink& window, DownloadState& state, ApiState& api,
                                const std::shared_ptr<LogState>& log, const std::string& version,
                                const std::string& install_path, const std::string& base_url,
                                const DownloadHooks& hooks = {});
Result<JsonText> cancel_download(DownloadState& state, LogState& log);

}  // namespace pw::files
