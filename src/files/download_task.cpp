// One download run as a task that owns it: the steps in their order, its one final transition,
// its place among the runs (DownloadState's turns), and the two commands.
#include "files/download_steps.hpp"

#include "core/app.hpp"
#include "core/runtime.hpp"
#include "files/download_sink.hpp"
#include "files/limits.hpp"
#include "files/paths.hpp"
#include "files/pool_share.hpp"
#include "platform/events.hpp"

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <set>
#include <stop_token>
#include <thread>

namespace pw::files {

using std::chrono::milliseconds;

std::chrono::steady_clock::time_point DownloadHooks::clock() const {
    return now ? now() : std::chrono::steady_clock::now();
}

JsonText download_progress_payload(std::optional<unsigned> percentage, const std::string& status_text,
                                   std::optional<double> speed_mbs) {
    OJson p = OJson::object();
    p["percentage"] = percentage ? OJson(*percentage) : OJson(nullptr);
    p["status_text"] = status_text;
    p["speed_mbs"] = speed_mbs && std::isfinite(*speed_mbs) ? OJson(*speed_mbs) : OJson(nullptr);
    return to_text(p);
}

std::size_t transfer_concurrency() {
    std::size_t n = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(n, 4, 32);
}

void DownloadContext::failed(const std::string& path, const Err& why) {
    std::lock_guard lk(m_);
    failed_.push_back(path);
    if (!cause_ && !why.cause.empty()) cause_ = path + ": " + why.cause;
}

std::vector<std::string> DownloadContext::failed_files() const {
    std::lock_guard lk(m_);
    return failed_;
}

std::optional<std::string> DownloadContext::first_cause() const {
    std::lock_guard lk(m_);
    return cause_;
}

void DownloadContext::end_reporting() {
    {
        std::lock_guard lk(m_);
        reporting_over_ = true;
    }
    reporting_.request_stop();  // the reporter's wait ends here; no lock is held
}

bool DownloadContext::tick_emit(const std::function<void()>& emit) {
    std::lock_guard lk(m_);
    if (reporting_over_) return false;
    emit();
    return true;
}

namespace detail {

void Emitter::emit(const JsonText& payload) {
    std::lock_guard lk(m_);
    if (stop_.superseded()) return;
    try {
        window_.emit("download-progress", payload);
    } catch (...) {
    }
}

void Emitter::emit(std::optional<unsigned> pct, const std::string& text) {
    emit(download_progress_payload(pct, text, std::nullopt));
}

void Emitter::supersede() {
    bool stopped_now = false;
    {
        std::lock_guard lk(m_);
        stopped_now = stop_.claim(StopReason::Superseded);
    }
    if (stopped_now) stop_.signal();  // its callbacks run with no lock held
}

}  // namespace detail

namespace {

using detail::DownloadRun;
using detail::Emitter;

// A run's place among the runs (DownloadState's turns) and its emitter; the place is given back
// however the run ends, or when it never begins.
class Turn {
public:
    Turn(DownloadTurns& turns, platform::EventSink& window, const StopSource& stop)
        : turns_(turns), out_(std::make_shared<Emitter>(window, stop)) {
        id_ = turns_.enter(stop, [out = out_] { out->supersede(); });
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { turns_.leave(id_); }
    Emitter& out() const { return *out_; }
    DownloadTurns& turns() const { return turns_; }
    DownloadTurns::Id id() const { return id_; }

private:
    DownloadTurns& turns_;
    std::shared_ptr<Emitter> out_;
    DownloadTurns::Id id_ = 0;
};

// The task that owns one run.
class DownloadTask {
public:
    DownloadTask(const DownloadRun& run, std::shared_ptr<Turn> turn)
        : run_(run), turn_(std::move(turn)), out_(turn_->out()), log_(*run.log) {
        ctx_.stop = run.stop;
        ctx_.share = std::make_shared<PoolShare>(*run.runtime);
    }
    Task<void> run();
    // The run, ending with an error text when something escapes it (a thread the system refused
    // to a wait), so that every run makes its final transition.
    Task<void> run_to_end() {
        std::string failure;
        try {
            co_await run();
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown error";
        }
        if (!failure.empty()) end({"[Download] ERROR: " + failure}, std::nullopt, "Error: " + failure);
    }

private:
    // The one final transition: the run's last log lines and the text that ends it on the page
    // (none for a superseded run, which ends without a word to the page).
    void end(const std::vector<std::string>& lines, std::optional<unsigned> pct, const std::string& text) {
        if (ended_) return;
        ended_ = true;
        for (const auto& l : lines) log_.line(l);
        if (!text.empty()) out_.emit(pct, text);
    }
    void end_stopped() {
        if (ctx_.stop.superseded())
            return end({"[Download] Download of version '" + run_.version + "' stopped: a newer download was started."},
                       std::nullopt, "");
        end({"[Download] Download was cancelled by user."}, std::nullopt, "Download cancelled.");
    }
    Task<void> transfer(std::vector<ManifestFileEntry> list, std::size_t n, std::uint64_t total_bytes);
    // The transfers, the pause after them, and the end of the reporting.
    Task<void> transfer_and_pause(const std::vector<ManifestFileEntry>& list, std::size_t n) {
        // The reporting ends however this ends, so the reporter beside it never outlives it.
        struct EndReporting {
            DownloadContext& ctx;
            ~EndReporting() { ctx.end_reporting(); }
        } ends_reporting{ctx_};
        co_await detail::run_transfers(list, run_, ctx_, n);
        if (!ctx_.stop.superseded()) co_await detail::pause_for(std::chrono::seconds(1), ctx_.stop, run_.hooks, *run_.runtime);
    }

    const DownloadRun& run_;
    std::shared_ptr<Turn> turn_;
    Emitter& out_;
    LogState& log_;
    DownloadContext ctx_;
    bool ended_ = false;  // the final transition has been made
};

Task<void> DownloadTask::run() {
    const StopSource& stop = ctx_.stop;
    const bool my_turn = co_await turn_->turns().turn(turn_->id());
    if (!my_turn) co_return end_stopped();

    out_.emit(0, "Fetching file manifest...");
    http::Request req;
    req.url = run_.manifest_url;
    req.room = http::Room::UpdateServer;
    req.stop = stop.token();
    req.max_body = kMaxManifestBody;
    auto resp = co_await fetch(*run_.client, std::move(req));
    if (stop.superseded() || (!resp && stop.stopped())) co_return end_stopped();
    if (!resp && !answered(resp.err()))
        co_return end({"[Download] ERROR: fetch manifest: " + resp.error()}, std::nullopt,
                   "Error: Failed to fetch manifest: " + resp.error());
    Result<Manifest> manifest = resp ? decode_manifest(*resp) : Result<Manifest>(err(resp.error()));
    if (!manifest)
        co_return end({"[Download] ERROR: parse manifest: " + manifest.error()}, std::nullopt,
                   "Error: Failed to parse manifest: " + manifest.error());
    resp = Result<http::Response>(err(""));  // the body is parsed: free it
    log_.line("[Download] Parsed manifest.");
    const auto& entries = manifest->files;
    ctx_.total_files = entries.size();

    log_.line("[Download] Validating local files...");
    out_.emit(0, "Validating local files...");
    const std::size_t n = run_.hooks.concurrency ? run_.hooks.concurrency : transfer_concurrency();
    auto collected = co_await detail::collect_files_to_download(entries, run_.version_folder, ctx_.total_files, out_,
                                                                *ctx_.share, n, stop);
    if (stop.superseded()) co_return end_stopped();
    auto list = std::move(collected.to_download);
    ctx_.bytes_done = collected.valid_bytes;
    ctx_.files_done = ctx_.total_files - list.size();

    auto reused = co_await ctx_.share->on_blocking([&] { return detail::reuse_from_other_versions(list, run_, ctx_, out_); });
    if (stop.superseded()) co_return end_stopped();
    if (!reused.empty()) {
        std::multiset<std::string> gone;
        for (const auto& r : reused) gone.insert(r.path);
        std::erase_if(list, [&](const ManifestFileEntry& e) { return gone.count(e.path) > 0; });
        log_.line("[Reuse] After reuse, " + std::to_string(list.size()) + " files remain to download.");
    }
    if (list.empty()) co_return end({}, 100, "All files verified. Installation complete!");

    std::uint64_t total_bytes = 0;
    for (const auto& e : entries) total_bytes += e.size;
    manifest = Result<Manifest>(err(""));  // the entries to fetch are copied: the manifest goes
    co_await transfer(std::move(list), n, total_bytes);
}

Task<void> DownloadTask::transfer(std::vector<ManifestFileEntry> list, std::size_t n, std::uint64_t total_bytes) {
    const StopSource& stop = ctx_.stop;
    ctx_.total_bytes = total_bytes;
    ctx_.files_to_download = list.size();
    // The transfers pass whole blocks on to each other until the run ends here, however it ends.
    ctx_.blocks = std::make_shared<BlockPool>();
    struct CloseBlocks {
        BlockPool& pool;
        ~CloseBlocks() { pool.close(); }
    } closes_blocks{*ctx_.blocks};
    // The reporter is a task beside the transfers, waiting for its ticks on the runtime's timer;
    // it ends before "Processing complete", so none of its ticks follows that text.
    std::vector<Task<void>> both;
    both.push_back(transfer_and_pause(list, n));
    both.push_back(detail::report_download_progress(out_, ctx_, log_, run_.hooks, *run_.runtime));
    co_await when_all(std::move(both));
    if (stop.superseded()) co_return end_stopped();

    const std::size_t done = ctx_.files_done.load();
    out_.emit(static_cast<unsigned>(done * 100 / ctx_.total_files),
              "Processing complete (" + std::to_string(done) + "/" + std::to_string(ctx_.total_files) + ")...");
    if (stop.cancelled()) co_return end_stopped();
    const auto failed = ctx_.failed_files();
    if (!failed.empty()) {
        std::vector<std::string> lines{"[Download] Download incomplete. Failed files: " + std::to_string(failed.size())};
        for (const auto& p : failed) lines.push_back("[Download] Failed file: " + p);
        // The system's reason, when one stands behind the failures (descriptors, disk, ...).
        if (auto cause = ctx_.first_cause()) lines.push_back("[Download] Cause of the first failure: " + *cause);
        co_return end(lines, std::nullopt,
                   "Download incomplete. " + std::to_string(failed.size()) + " files failed after retries. Please try again.");
    }
    const detail::ComponentEnd component = co_await detail::finish_component(run_, out_);
    switch (component) {
        case detail::ComponentEnd::Installed:
        case detail::ComponentEnd::Failed:
            ended_ = true;  // the step sent the run's last text
            co_return;
        case detail::ComponentEnd::Stopped:
            co_return end_stopped();
    }
}

// The run as a task that owns its parameters and its turn.
Task<void> drive(std::shared_ptr<DownloadRun> run, std::shared_ptr<Turn> turn) {
    DownloadTask task(*run, std::move(turn));
    co_await task.run_to_end();
}

// Starts the run on a worker of the runtime; its waits go on there too. The run's turn comes with
// it, and is opened by the answer's step: so the run's first text never comes before the answer
// to its start. A run that has ended by then (a newer start stopped it) has given its turn up
// already, and the step does nothing.
Task<OutcomeThen> launch(App& app, std::shared_ptr<DownloadRun> run, std::shared_ptr<Turn> turn) {
    Runtime& rt = app.runtime();
    std::weak_ptr<Turn> opened = turn;
    auto body = std::make_shared<Task<void>>(drive(run, std::move(turn)));
    body->set_executor(&rt);
    const bool started = rt.spawn([body, busy = std::make_shared<Runtime::Busy>(rt.busy())] {
        Task<void>::start(std::move(*body), [busy](std::exception_ptr) {});
    });
    if (!started) {
        // The process may start no more threads: the run never began, so it gives up its turn
        // with this task, and there is nothing to open.
        run->log->line("[Download] ERROR: the download could not be started: no worker thread is available");
        co_return OutcomeThen{err(ErrKind::Other, "Download could not be started: no worker thread is available"), {}};
    }
    co_return OutcomeThen{json_null(), [opened] {
                              if (auto t = opened.lock()) t->turns().open(t->id());
                          }};
}


}  // namespace

Task<void> report_download_progress(platform::EventSink& window, DownloadContext& ctx, LogState& log,
                                    const DownloadHooks& hooks, Runtime& runtime) {
    detail::Emitter out(window, ctx.stop);
    co_await detail::report_download_progress(out, ctx, log, hooks, runtime);
}

Task<OutcomeThen> start_download(App& app, platform::EventSink& window, DownloadState& state, ApiState& api,
                                 const std::shared_ptr<LogState>& log, const std::string& version,
                                 const std::string& install_path, const std::string& base_url,
                                 const DownloadHooks& hooks) {
    auto folder = version_folder_of(install_path, version);
    if (!folder)
        return ready(OutcomeThen{err(ErrKind::BadArgs, "Invalid game version: '" + version + "' is not a plain folder name."), {}});
    log->line("[Download] Starting download/repair for version '" + version + "' to '" + install_path + "'");

    auto run = std::make_shared<DownloadRun>();
    run->version = version;
    run->install_folder = install_path;
    run->version_folder = *folder;
    run->manifest_url = manifest_record_url(api.update_server_url, version);
    run->base_url = base_url;
    run->update_server_url = api.update_server_url;
    run->client = api.http_client;
    run->log = log;
    run->window = &window;
    run->runtime = &app.runtime();
    run->hooks = hooks;

    // Here, on the caller's thread, before anything else can come: the slot holds this run's stop
    // (the older run's leaves it, so no later cancel_download reaches that one), and the older
    // run is stopped as a replaced one, not as the player's cancel.
    {
        auto lk = state.slot.lock();
        *lk = run->stop;
    }
    auto turn = std::make_shared<Turn>(state.turns, window, run->stop);
    return launch(app, std::move(run), std::move(turn));
}


Result<JsonText> cancel_download(DownloadState& state, LogState& log) {
    log.line("[Download] Cancel download requested.");
    // The flag is set under the slot's lock; the stop's callbacks run once it is let go.
    std::optional<StopSource> stopped_now;
    {
        auto lk = state.slot.lock();
        if (*lk && (*lk)->claim(StopReason::Cancelled)) stopped_now = **lk;
    }
    if (stopped_now) stopped_now->signal();
    {
        auto lk = state.slot.lock();
        lk->reset();
    }
    return json_null();
}

}  // namespace pw::files
