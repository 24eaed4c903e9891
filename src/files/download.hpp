#pragma once
// Download and repair of one version folder: the two commands, start_download and
// cancel_download, and what tests reach of a run (its hooks, its counters, the reporter).
//
// start_download starts one run as a task on the runtime's workers and answers null. The task
// owns the run (download_task.cpp): its parameters, its counters, one stop (the player's cancel
// or a newer start, and which of the two) and its place among the runs in DownloadState; it
// makes exactly one final transition. It awaits the network on the I/O lanes, every file and
// hashing step on the blocking pool, and its waits (back-offs, the pause, the reporter's ticks)
// on the runtime's timer. Its steps: validation and reuse (download_local.cpp); the transfers
// with their retry policy (download_transfer.cpp), the sink a transfer writes and hashes through,
// a small file whole in one round (download_sink.cpp); the reporter and the component step (download_finish.cpp).

#include "core/states.hpp"
#include "files/download_state.hpp"
#include "files/records.hpp"
#include "support/after_answer.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/stop.hpp"
#include "support/task.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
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

struct DownloadContext;
class BlockPool;
class PoolShare;

// The waits of a run, replaceable so tests need not sit through 16 s of back-off, and what tests
// watch of a run.
struct DownloadHooks {
    // Back-off sleeps and the pause after the transfers (unset: the runtime's timer, cut short by
    // a stop).
    std::function<void(std::chrono::milliseconds)> sleep;
    // The reporter's clock and its tick length.
    std::function<std::chrono::steady_clock::time_point()> now;
    std::chrono::milliseconds tick{250};
    // Transfers at a time (0: the logical processors, at least 4, at most 32).
    std::size_t concurrency = 0;
    // Told of the outcome of each file's transfer (the error text the run itself does not keep),
    // from the thread that ended it, with the run's counters as they are then.
    std::function<void(const DownloadContext& ctx, const std::string& path, const Status& outcome)> file_ended;
    // Called on the blocking pool before each write of received bytes to a file (tests hold the
    // writes there, as a disk that stops answering would).
    std::function<void()> before_write;
    // The transfers write every body through its ".part" file, as where the file system has no
    // unnamed files (tests take that road too).
    bool no_unnamed_files = false;

    std::chrono::steady_clock::time_point clock() const;
};

// How a transfer retries the failures labelled transient: 8 attempts in all; after failed
// attempt n it waits min(200 ms x 2^min(n - 1, 5), 5 s).
struct RetryPolicy {
    unsigned attempts = 8;
    std::chrono::milliseconds first{200};
    unsigned doublings = 5;
    std::chrono::milliseconds cap{5000};

    bool retries_after(unsigned failed_attempt) const { return failed_attempt < attempts; }
    std::chrono::milliseconds delay_after(unsigned failed_attempt) const {
        unsigned shift = std::min(failed_attempt == 0 ? 0u : failed_attempt - 1, doublings);
        return std::min(std::chrono::milliseconds(first.count() << shift), cap);
    }
};
inline constexpr RetryPolicy kTransferRetry{};

// Sleep after failed attempt n (1..7) of kTransferRetry.
inline std::chrono::milliseconds backoff_delay(unsigned attempt) { return kTransferRetry.delay_after(attempt); }

// Transfers at a time: the logical processors, at least 4, at most 32.
std::size_t transfer_concurrency();

// The "download-progress" payload: {"percentage":..,"status_text":..,"speed_mbs":..}, a rate that
// is not finite written as null.
JsonText download_progress_payload(std::optional<unsigned> percentage, const std::string& status_text,
                                   std::optional<double> speed_mbs);

// What the parts of one run share: its stop, counters (atomic), totals and failures.
struct DownloadContext {
    StopSource stop;
    std::size_t total_files = 0;
    std::atomic<std::uint64_t> bytes_done{0};
    std::atomic<std::size_t> files_done{0};
    std::uint64_t total_bytes = 0;
    std::size_t files_to_download = 0;
    std::atomic<std::size_t> downloads_finished{0};
    // The whole blocks the run's transfers pass on to each other, from its transfers until it
    // ends.
    std::shared_ptr<BlockPool> blocks;
    // The run's share of the blocking pool, through which every file step of the run goes.
    std::shared_ptr<PoolShare> share;

    // A failed file: its path (the summary lists them in order) and, for the first one with a
    // cause of the system's, that cause (named once in the log).
    void failed(const std::string& path, const Err& why);
    std::vector<std::string> failed_files() const;
    std::optional<std::string> first_cause() const;

    // The reporter ticks until the run is stopped or its reporting ends (after the transfers and
    // the pause); the end cuts its wait short through reporting_token().
    void end_reporting();
    std::stop_token reporting_token() const { return reporting_.get_token(); }
    // Runs `emit` unless the reporting has ended (held against end_reporting()); false if it had.
    bool tick_emit(const std::function<void()>& emit);

private:
    mutable std::mutex m_;
    std::stop_source reporting_;
    bool reporting_over_ = false;
    std::vector<std::string> failed_;
    std::optional<std::string> cause_;
};

// The reporter: one "download-progress" a tick until the run is stopped or its reporting ends;
// it waits for its ticks on the runtime's timer.
Task<void> report_download_progress(platform::EventSink& window, DownloadContext& ctx, LogState& log,
                                    const DownloadHooks& hooks, Runtime& runtime);

// The command bodies. start_download, when it is called, puts the new run's stop into
// DownloadState's slot (so a cancel that follows the start always reaches this run, however
// soon) and takes the run's place among the runs, stopping the older ones; it answers null once
// the run's task has started on the runtime, with the opening of the run's turn as the step to
// take after that answer, and the run goes once its turn is open and every older run has ended.
// A start refused for want of a thread answers an error text and gives its turn up.
Task<OutcomeThen> start_download(App& app, platform::EventSink& window, DownloadState& state, ApiState& api,
                                 const std::shared_ptr<LogState>& log, const std::string& version,
                                 const std::string& install_path, const std::string& base_url,
                                 const DownloadHooks& hooks = {});
Result<JsonText> cancel_download(DownloadState& state, LogState& log);

}  // namespace pw::files
