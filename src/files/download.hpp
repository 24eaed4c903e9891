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

// The waits of a run, replaceable so tests need not sit through 16 s of back-off.
struct DownloadHooks {
    // Back-off sleeps and the pause after the transfers.
    std::function<void(std::chrono::milliseconds)> sleep;
    // The reporter's clock and its tick length.
    std::function<std::chrono::steady_clock::time_point()> now;
    std::chrono::milliseconds tick{250};
    // Transfers at a time (0: the logical processors, at least 4, at most 32).
    std::size_t concurrency = 0;

    void wait(std::chrono::milliseconds d) const;
    std::chrono::steady_clock::time_point clock() const;
};

// What the parts of one run share.
struct DownloadContext {
    std::shared_ptr<CancelFlag> cancel_flag;
    std::size_t total_files = 0;
    std::atomic<std::uint64_t> bytes_done{0};
    std::atomic<std::size_t> files_done{0};
    std::uint64_t total_bytes = 0;
    std::size_t files_to_download = 0;
    std::atomic<std::size_t> downloads_finished{0};
    std::mutex failed_m;
    std::vector<std::string> failed_files;

    bool cancelled() const { return cancel_flag && cancel_flag->load(); }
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
                               const ManifestFileEntry& entry, const CancelFlag& cancel,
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
    std::shared_ptr<CancelFlag> cancel;
    DownloadHooks hooks;
};

// The whole run, on the caller's thread; reports through events and log lines only.
void run_download(const DownloadRun& run);

// The reporter's loop until the context is cancelled or `stop` is set; one "download-progress"
// per tick. Runs on the caller's thread.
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
