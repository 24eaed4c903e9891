/*
 * Downloads or repairs one game version from its manifest. start_download gives each run a fresh
 * cancel flag and a RunStop, queues it in the process-wide run line and spawns run_download. That
 * thread waits its turn, fetches and decodes the manifest, and hashes local files on blocking-pool
 * workers. It links or copies matching files from sibling version folders, then transfers the rest
 * through resumable ".part" files on parallel lanes. A reporter thread sends progress ticks
 * meanwhile. A finishing step checks and if needed replaces DeDor.u. Each RunStop tells a
 * superseded run from a cancelled one, and the reporter is always ended before the final messages.
 */
#include "files/download.hpp"

#include "files/limits.hpp"
#include "core/app.hpp"
#include "core/runtime.hpp"
#include "files/component.hpp"
#include "files/digest.hpp"
#include "files/download_sink.hpp"
#include "files/download_tree.hpp"
#include "files/paths.hpp"
#include "platform/events.hpp"
#include "platform/file_io.hpp"
#include "platform/os_error.hpp"
#include "support/text.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <system_error>
#include <thread>

namespace pw::files {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// ---------------------------------------------------------------------------------------------
// Stopping a run

void RunStop::supersede() {
    {
        // Both flags are set under m_ before the sources are stopped. emit(), which checks
        // superseded_ under the same lock, therefore sends nothing once this returns.
        std::lock_guard lk(m_);
        superseded_ = true;
        any_ = true;
    }
    // Both sources are stopped, so requests made with either newer() or any() end. Waiters are
    // woken as well.
    newer_src_.request_stop();
    any_src_.request_stop();
    cv_.notify_all();
}

// Only any_src_ is stopped here; newer_src_ is untouched. Requests made with newer(), such as the
// component step's, go on after a player's cancel.
void RunStop::notice_cancel() {
    {
        std::lock_guard lk(m_);
        if (cancelled()) any_ = true;
    }
    if (cancelled()) any_src_.request_stop();
    cv_.notify_all();
}

bool RunStop::sleep(milliseconds d, bool by_cancel) const {
    std::unique_lock lk(m_);
    // wait_for with a predicate returns the predicate's value. The negation makes the result true
    // only when the whole duration passed unstopped. With by_cancel false, only a supersede ends
    // the sleep early.
    return !cv_.wait_for(lk, d, [&] { return superseded_.load() || (by_cancel && cancelled()); });
}

void RunStop::emit(platform::EventSink& window, const JsonText& payload) const {
    std::lock_guard lk(m_);
    // The check and the send share m_, so no event from this run can follow a completed
    // supersede().
    if (superseded_.load()) return;
    try {
        window.emit("download-progress", payload);
    } catch (...) {
    }
}

void DownloadHooks::wait(milliseconds d, const RunStop* stop, bool by_cancel) const {
    // A test hook's sleep comes first, then the stop-aware sleep; a plain sleep is used only when
    // neither is set.
    if (sleep) sleep(d);
    else if (stop) stop->sleep(d, by_cancel);
    else std::this_thread::sleep_for(d);
}

std::chrono::steady_clock::time_point DownloadHooks::clock() const {
    return now ? now() : std::chrono::steady_clock::now();
}

JsonText download_progress_payload(std::optional<unsigned> percentage, const std::string& status_text,
                                   std::optional<double> speed_mbs) {
    OJson p = OJson::object();
    p["percentage"] = percentage ? OJson(*percentage) : OJson(nullptr);
    p["status_text"] = status_text;
    // A rate that is NaN or infinite is sent as null rather than as a number.
    p["speed_mbs"] = speed_mbs && std::isfinite(*speed_mbs) ? OJson(*speed_mbs) : OJson(nullptr);
    return to_text(p);
}

milliseconds backoff_delay(unsigned attempt) {
    // attempt 0 or 1 gives 200 ms, 2 gives 400 ms, 3 gives 800 ms, 4 gives 1600 ms and 5 gives
    // 3200 ms. From 6 on the shift stays at 5, so 6400 ms is capped to 5000 ms.
    unsigned shift = std::min(attempt == 0 ? 0u : attempt - 1, 5u);
    return milliseconds(std::min<long long>(200LL << shift, 5000));
}

std::size_t transfer_concurrency() {
    std::size_t n = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0, which clamps to 4. A 64-thread machine gets 32.
    return std::clamp<std::size_t>(n, 4, 32);
}

namespace {

void emit(const RunStop& stop, platform::EventSink& window, std::optional<unsigned> pct, const std::string& text) {
    stop.emit(window, download_progress_payload(pct, text, std::nullopt));
}

// The runs of this process in the order they were started. A run waits for its turn until every
// older one has ended, so two runs never write the same ".part" or destination file; starting a
// run stops the older ones that the player has not cancelled (a cancelled one ends with its own
// "Download cancelled." as the page expects).
class RunLine {
public:
    void enter(const std::shared_ptr<RunStop>& s) {
        {
            std::lock_guard lk(m_);
            // Entering twice is a no-op. start_download enters before spawning and run_download
            // enters again, so the second call neither duplicates the run nor supersedes anything
            // again.
            if (std::find(runs_.begin(), runs_.end(), s) != runs_.end()) return;
            // Only older runs the player has not cancelled are superseded. A cancelled one still
            // ends through its own cancelled path.
            for (const auto& older : runs_)
                if (!older->cancelled()) older->supersede();
            runs_.push_back(s);
        }
        cv_.notify_all();
    }
    // True once `s` is the oldest run left; false when it was stopped while it waited.
    bool wait_turn(const RunStop& s) {
        std::unique_lock lk(m_);
        for (;;) {
            // The stop check comes first, so a stopped run returns false even when it stands at
            // the front.
            if (s.stopped()) return false;
            if (!runs_.empty() && runs_.front().get() == &s) return true;
            // A flag set without notice_cancels() is seen within a tenth of a second.
            cv_.wait_for(lk, milliseconds(100));
        }
    }
    void leave(const RunStop& s) {
        {
            std::lock_guard lk(m_);
            // Removal is by identity. The notify lets the next-oldest run's wait_turn see that it
            // is now first.
            std::erase_if(runs_, [&](const std::shared_ptr<RunStop>& r) { return r.get() == &s; });
        }
        cv_.notify_all();
    }
    // Some run's flag was set by the player: its waits end.
    void notice_cancels() {
        {
            std::lock_guard lk(m_);
            // Each run's notice_cancel raises any_ only if its own flag is set; the others are
            // unaffected.
            for (const auto& r : runs_) r->notice_cancel();
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<RunStop>> runs_;
};

RunLine& run_line() {
    // A function-local static: one line shared by every run of the process.
    static RunLine line;
    return line;
}

// These are the errno values renameat can give when a folder stands at the destination.
bool is_folder_error(int e) { return e == EISDIR || e == ENOTEMPTY || e == EEXIST || e == ENOTDIR; }

// Moves a finished ".part" file onto its destination in the same folder, replacing what stood
// there (a file, a link, an empty folder).
Status put_in_place(const TreeFile& f, const std::string& part_name, const std::string& part) {
    // A plain rename is tried first. On a folder error, unlinkat with AT_REMOVEDIR removes the
    // folder only if it is empty, and the rename is tried once more.
    if (::renameat(f.dir, part_name.c_str(), f.dir, f.name.c_str()) == 0) return {};
    int e = errno;
    if (is_folder_error(e) && ::unlinkat(f.dir, f.name.c_str(), AT_REMOVEDIR) == 0 &&
        ::renameat(f.dir, part_name.c_str(), f.dir, f.name.c_str()) == 0)
        return {};
    // When the recovery was tried, the reported error is the errno of whichever recovery step
    // failed, not the first rename's.
    if (is_folder_error(e)) e = errno;
    return err("rename " + part + " -> " + f.shown + ": " + platform::os_error_text(e));
}

std::string parent_text(const std::string& shown) { return fs::path(shown).parent_path().string(); }

// One transfer, reaching its folder through the caller's tree.
Status transfer(http::Client& client, const std::string& base_url, VersionTree& tree, const ManifestFileEntry& entry,
                const RunStop& stop, std::atomic<std::uint64_t>& bytes_done, LogState& log, const DownloadHooks& hooks) {
    // A manifest path that entry_destination refuses is never fetched. The URL check admits only
    // http and https.
    auto dest = entry_destination(tree.root(), entry.path);
    if (!dest) return err("refused manifest path: " + entry.path);
    auto url = game_file_url(base_url, entry.path);
    if (!url) return err("request error: " + url.error());  // only http and https
    // With create set to true, missing folders are made. f.fresh marks a folder made in this run,
    // where no ".part" can exist yet.
    auto where = tree.place(entry.path, true);
    if (!where) return err("mkdirs " + parent_text(*dest) + ": " + where.error());
    const TreeFile& f = *where;
    const std::string part_name = f.name + ".part";
    const std::string part = f.shown + ".part";
    auto drop_part = [&] { ::unlinkat(f.dir, part_name.c_str(), 0); };

    std::uint64_t offset = 0;
    // node_at inspects the ".part" place without following a link.
    Node kept = f.fresh ? Node{} : node_at(f.dir, part_name);
    if (kept.kind == NodeKind::Other) {
        drop_part();  // a link or special file in the ".part" place is removed, never followed
    } else if (kept.kind == NodeKind::Regular) {
        // A ".part" already as long as the entry is hashed rather than requested. It goes into
        // place on a match and is dropped on a mismatch, and then the transfer restarts from byte
        // 0.
        if (kept.size >= entry.size) {
            // A ".part" file that already holds the whole file needs no request: hash it.
            auto fd = VersionTree::open_regular({f.dir, part_name, part});
            auto got = fd ? hash_open_file(fd->get(), part) : Result<std::string>(err(fd.error()));
            if (got && digest_matches(entry.hash, *got)) return put_in_place(f, part_name, part);
            drop_part();
        } else {
            // A shorter ".part" is resumed. For example, 40 bytes kept of 100 requests
            // "bytes=40-".
            offset = kept.size;
        }
    }

    // `attempt` counts requests. After the eighth failed one (attempt > 7), the transfer gives up.
    unsigned attempt = 0;
    for (;;) {
        if (stop.stopped()) return err("Cancelled");
        ++attempt;

        http::Request req;
        req.url = *url;
        if (offset > 0) req.range = "bytes=" + std::to_string(offset) + "-";
        // any() ends the request on a cancel as well as on a newer run.
        req.stop = stop.any();

        Fd fd;
        std::optional<BodySink> sink;
        std::uint64_t length = offset;  // bytes the ".part" file holds
        bool answered = false, too_long = false, restart = false;
        long status = 0;
        std::string failure;

        auto on_headers = [&](const http::Response& r) {
            answered = true;
            status = r.status;
            // A 200 answer to a range request carries the whole file, so the kept bytes are
            // dropped and writing starts at 0.
            if (offset > 0 && status == 200) {  // the whole file instead of the range
                drop_part();
                offset = 0;
                length = 0;
            } else if (offset > 0 && status == 416) {  // the range is past the end: start over
                restart = true;
                return false;
            }
            if (!r.success()) return false;
            // O_TRUNC applies only when writing from 0. O_NOFOLLOW and O_NONBLOCK keep a link or
            // FIFO at the ".part" place from being followed or blocking, and fstat then refuses
            // anything that is not a regular file.
            int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0);
            const char* what = offset == 0 ? "open " : "open append ";
            fd.reset(::openat(f.dir, part_name.c_str(), flags, 0644));
            struct stat st {};
            if (!fd) {
                failure = what + part + ": " + platform::os_error_text(errno);
                return false;
            }
            if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
                failure = what + part + ": not a regular file";
                return false;
            }
            sink.emplace(fd.get(), offset, entry.size);
            return true;
        };
        auto on_chunk = [&](std::string_view chunk) {
            if (stop.stopped()) {
                failure = "Cancelled";
                return false;
            }
            // The room left is entry.size minus the bytes held, clamped at zero. For example, size
            // 100, length 90 and a 20-byte chunk gives 20 > 10, so the body is too long.
            if (chunk.size() > entry.size - std::min(length, entry.size)) {
                too_long = true;  // more than the manifest says: it cannot match
                return false;
            }
            if (!sink->take(chunk)) {
                failure = "write: " + sink->error();
                return false;
            }
            length += chunk.size();
            // Relaxed order is enough: the reporter only reads this total for display.
            bytes_done.fetch_add(chunk.size(), std::memory_order_relaxed);
            return true;
        };
        auto resp = client.stream(req, on_headers, on_chunk);
        // However the body ended, the ".part" file keeps every byte that arrived.
        if (sink && !sink->finish() && failure.empty()) failure = "write: " + sink->error();
        if (fd && ::close(fd.release()) != 0 && failure.empty()) failure = "write: " + platform::os_error_text(errno);

        // A local failure (open, write or cancel) ends the transfer at once, without a retry.
        if (!failure.empty()) return err(failure);
        if (!resp) {
            if (stop.stopped()) return err("Cancelled");
            // A connection that fails after the headers arrived is not retried. One that failed
            // before any answer is retried with backoff.
            if (answered) return err("chunk: " + resp.error());
            if (attempt > 7) return err("request error: " + resp.error());
            hooks.wait(backoff_delay(attempt), &stop);
            continue;
        }
        if (restart) {
            drop_part();
            offset = 0;
            // The decrement means a 416 restart does not use up one of the eight attempts.
            --attempt;  // a fresh request from byte 0, not a failed attempt
            continue;
        }
        // A non-2xx status is retried. The ".part" and its offset are kept for the next request.
        if (status < 200 || status > 299) {
            if (attempt > 7) return err("HTTP " + status_line(status));
            hooks.wait(backoff_delay(attempt), &stop);
            continue;
        }

        // With no sink or a too-long body the digest stays empty and can never match. The ".part"
        // is then dropped and the next attempt starts from 0.
        std::string got = sink && !too_long ? sink->digest() : std::string();
        if (!got.empty() && digest_matches(entry.hash, got)) return put_in_place(f, part_name, part);

        drop_part();
        offset = 0;
        if (attempt > 7) {
            log.line("[Download] FAILED " + entry.path + " after " + std::to_string(attempt) + " tries");
            return err("exhausted retries");
        }
        hooks.wait(backoff_delay(attempt), &stop);
    }
}

}  // namespace

Status download_file_resumable(http::Client& client, const std::string& base_url, const std::string& version_folder,
                               const ManifestFileEntry& entry, const RunStop& stop,
                               std::atomic<std::uint64_t>& bytes_done, LogState& log, const DownloadHooks& hooks) {
    // Each call builds its own tree view of the version folder, with no FreshFolders shared.
    VersionTree tree(version_folder);
    return transfer(client, base_url, tree, entry, stop, bytes_done, log, hooks);
}

// ---------------------------------------------------------------------------------------------
// The reporter

void report_download_progress(platform::EventSink& window, DownloadContext& ctx, LogState& log, ReporterStop& stop,
                              const DownloadHooks& hooks) {
    // The baseline starts at the current total, so the first rate counts only bytes that arrive
    // after the reporter starts.
    std::uint64_t baseline = ctx.bytes_done.load();
    auto last = hooks.clock();
    std::size_t last_files = ctx.files_done.load();
    unsigned stalled = 0;
    for (;;) {
        if (ctx.stopped()) break;
        {
            std::unique_lock lk(stop.m);
            // The predicate form returns true once stop.stop is set, which ends the loop without
            // another tick.
            if (stop.cv.wait_for(lk, hooks.tick, [&] { return stop.stop; })) break;
        }
        std::uint64_t b = ctx.bytes_done.load();
        std::size_t f = ctx.files_done.load();
        std::size_t d = ctx.downloads_finished.load();
        auto now = hooks.clock();
        double interval = std::chrono::duration<double>(now - last).count();
        // The rate is in bytes per second since the previous tick. A zero interval gives 0 instead
        // of a division by zero.
        double rate = interval > 0 ? static_cast<double>(b - baseline) / interval : 0.0;
        baseline = b;
        last = now;
        // Only ticks longer than five seconds with no newly finished file count toward a stall.
        // Past twelve of them, the warning is logged on every such tick.
        if (interval > 5.0 && f == last_files) ++stalled;
        else stalled = 0;
        last_files = f;
        if (stalled > 12) log.line("[Download] WARNING: Download appears stalled at " + std::to_string(f) + " files");
        unsigned pct = 0;
        // The byte total includes validated and reused bytes. For example, 50 of 200 gives 25; the
        // result is capped at 100.
        if (ctx.total_bytes > 0) pct = static_cast<unsigned>(std::min<std::uint64_t>(b * 100 / ctx.total_bytes, 100));
        // The text changes to "Finalizing" once every entry of the download list has finished,
        // whether it succeeded or failed.
        std::string text = d < ctx.files_to_download
                               ? "Downloading files (" + std::to_string(f) + "/" + std::to_string(ctx.total_files) + ")..."
                               : "Finalizing... (" + std::to_string(f) + "/" + std::to_string(ctx.total_files) + ")";
        {
            // Emitted under the stop lock, so nothing follows a stop request once it returns.
            std::lock_guard lk(stop.m);
            // Checked again under the lock that end_reporter takes. Once end_reporter has set
            // stop, no further tick is sent.
            if (stop.stop) break;
            auto payload = download_progress_payload(pct, text, rate / 1048576.0);
            if (ctx.stop) {
                ctx.stop->emit(window, payload);
            } else {
                try {
                    window.emit("download-progress", payload);
                } catch (...) {
                }
            }
        }
    }
    // `ended` is set under the lock, which is what end_reporter's wait looks for.
    std::lock_guard lk(stop.m);
    stop.ended = true;
    stop.cv.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Validation and reuse

namespace {

struct Validation {
    Validation(const std::vector<ManifestFileEntry>& e, const std::string& folder, std::size_t total,
               platform::EventSink& w, const RunStop& s)
        : entries(e), version_folder(folder), total_files(total), window(w), stop(s) {}

    // The references point into run_download's frame, which outlives every worker because
    // collect_files_to_download waits for them all.
    const std::vector<ManifestFileEntry>& entries;
    const std::string& version_folder;
    std::size_t total_files;
    platform::EventSink& window;
    const RunStop& stop;

    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> valid_bytes{0};
    // Counting and sending under one lock, so the percentages reach the page in order even
    // though the jobs run side by side.
    std::mutex progress_m;
    std::size_t validated = 0;
    std::mutex list_m;
    std::vector<ManifestFileEntry> list;

    // One entry: nothing when its file is there with the published digest, else the entry.
    std::optional<ManifestFileEntry> check(const ManifestFileEntry& entry, VersionTree& tree) {
        {
            std::lock_guard lk(progress_m);
            // k is the zero-based count, and an event goes out every twentieth file and on the
            // last. With 45 files, k=0 gives 2 %, 20 gives 46 %, 40 gives 91 % and 44 gives 100 %.
            std::size_t k = validated++;
            if (k % 20 == 0 || k + 1 == total_files)
                emit(stop, window, static_cast<unsigned>((k + 1) * 100 / total_files), "Validating: " + entry.path);
        }
        // With create set to false, no folder is made. A path that cannot be placed, or a file
        // that is missing or not regular, goes on the download list.
        auto where = tree.place(entry.path, false);
        if (!where) return entry;
        auto fd = VersionTree::open_regular(*where);
        if (!fd) return entry;
        auto got = hash_open_file(fd->get(), where->shown);
        if (!got || !digest_matches(entry.hash, *got)) return entry;
        // The manifest's size is counted, not a length read from disk.
        valid_bytes.fetch_add(entry.size);
        return std::nullopt;
    }

    // One worker: takes the next entry until none is left (or a newer run stopped this one).
    void work() {
        // Each worker has its own tree view, so no folder handles are shared between threads.
        VersionTree tree(version_folder);
        for (;;) {
            // Only a newer run stops validation; a cancel is noticed later in run_download.
            if (stop.superseded()) return;
            std::size_t i = next.fetch_add(1);
            if (i >= entries.size()) return;
            std::optional<ManifestFileEntry> out;
            try {
                out = check(entries[i], tree);
            } catch (...) {
                continue;  // an entry whose check ends abnormally contributes nothing
            }
            if (out) {
                std::lock_guard lk(list_m);
                list.push_back(std::move(*out));
            }
        }
    }
};

struct Collected {
    std::vector<ManifestFileEntry> to_download;
    std::uint64_t valid_bytes = 0;
};

// At most n workers on the blocking pool, each taking entries in manifest order as it gets free.
Collected collect_files_to_download(const std::vector<ManifestFileEntry>& entries, const std::string& version_folder,
                                    std::size_t total_files, platform::EventSink& window, Runtime* runtime,
                                    std::size_t n, const RunStop& stop) {
    // `v` lives on this frame. Every future is waited for before returning, so the workers'
    // reference to it stays valid.
    Validation v{entries, version_folder, total_files, window, stop};
    std::size_t workers = std::min(n, entries.size());
    if (runtime) {
        std::vector<std::future<void>> done;
        // Exceptions carried by the futures are swallowed. Entries a worker did not reach are then
        // neither valid nor listed.
        for (std::size_t w = 0; w < workers; ++w) done.push_back(runtime->blocking([&v] { v.work(); }));
        for (auto& d : done) {
            try {
                d.get();
            } catch (...) {
            }
        }
    } else if (workers > 0) {
        // With no runtime, one worker runs inline. When there are no entries, nothing runs.
        v.work();
    }
    // The list is in the order in which checks finished, not in manifest order.
    return {std::move(v.list), v.valid_bytes.load()};
}

// Copies an open file into a new file at `to` (created exclusively, links not followed).
Status copy_into(int from, const TreeFile& to, mode_t mode) {
    // O_EXCL fails if anything already stands at the destination. Only the permission bits of the
    // donor's mode are kept.
    Fd out(::openat(to.dir, to.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
    if (!out) return err(platform::os_error_text(errno));
    std::vector<char> buf(1 << 20);
    int failure = 0;
    for (off_t at = 0;;) {
        // The read is by position from 0, whatever the descriptor's own offset. EINTR is retried,
        // and a zero read ends the copy.
        ssize_t r = ::pread(from, buf.data(), buf.size(), at);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) failure = errno;
        if (r <= 0) break;
        if (!platform::write_all(out.get(), buf.data(), static_cast<std::size_t>(r))) {
            failure = errno;
            break;
        }
        at += r;
    }
    // A close error counts as a failure. On any failure the partial copy is removed.
    if (::close(out.release()) != 0 && !failure) failure = errno;
    if (failure) {
        ::unlinkat(to.dir, to.name.c_str(), 0);
        return err(platform::os_error_text(failure));
    }
    return {};
}

std::vector<ManifestFileEntry> reuse_from_other_versions(const std::vector<ManifestFileEntry>& list,
                                                         const DownloadRun& run, DownloadContext& ctx) {
    std::vector<fs::path> donors;
    std::error_code ec;
    // Donors are the sibling folders with UTF-8 names other than this version. A listing error
    // simply ends the scan.
    for (fs::directory_iterator it(run.install_folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_directory(e2)) continue;
        std::string name = it->path().filename().string();
        if (!is_valid_utf8(name) || name == run.version) continue;
        donors.push_back(it->path());
    }
    std::vector<ManifestFileEntry> reused;
    if (donors.empty()) return reused;
    const RunStop& stop = *run.stop;
    VersionTree tree(run.version_folder);
    // Reused files are counted into ctx, so the progress totals and files_done include them.
    auto reuse = [&](const ManifestFileEntry& entry) {
        ctx.bytes_done.fetch_add(entry.size);
        ctx.files_done.fetch_add(1);
        reused.push_back(entry);
        emit(stop, *run.window, std::nullopt, "Reused locally: " + entry.path);
    };
    // Destinations filled in this step: a repeated manifest path with the same digest is
    // served by the same file.
    std::map<std::string, std::string> placed;
    for (const auto& entry : list) {
        if (stop.superseded()) break;
        auto dest = entry_destination(run.version_folder, entry.path);
        if (!dest) continue;
        std::string key = fs::path(*dest).lexically_normal().string();
        if (auto p = placed.find(key); p != placed.end()) {
            // A repeat of a destination already filled here counts only when its digest matches
            // what was placed. Otherwise it stays on the download list.
            if (digest_matches(entry.hash, p->second)) reuse(entry);
            continue;
        }
        // Only a file that is not there at all is taken from a donor; a path through a linked
        // folder is left to the transfer, which refuses it.
        bool refused = false;
        auto where = tree.place(entry.path, false, &refused);
        // `refused` is set when the path leads through a linked folder. Such an entry is skipped
        // here and left to the transfer.
        if (!where && refused) continue;
        // Anything already at the destination, even a mismatching file, is left for the transfer
        // to replace.
        if (where && node_at(where->dir, where->name).kind != NodeKind::Missing) continue;
        for (const auto& donor : donors) {
            auto src = entry_destination(donor.string(), entry.path);
            // A path refused below one donor is refused below all of them, so the search stops.
            if (!src) break;
            auto in = open_regular_file(*src);
            if (!in) continue;
            struct stat st {};
            // Comparing sizes first avoids hashing a donor file that cannot match.
            if (::fstat(in->get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != entry.size) continue;
            auto got = hash_open_file(in->get(), *src);
            if (!got || !digest_matches(entry.hash, *got)) continue;
            auto at = tree.place(entry.path, true);
            if (!at) {
                run.log->line("[Reuse] Failed to copy " + entry.path + " from donor: " + at.error());
                continue;
            }
            // A hard link is tried first. When it fails (for example across file systems), the
            // already opened donor is copied instead.
            if (::linkat(AT_FDCWD, src->c_str(), at->dir, at->name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                if (auto copied = copy_into(in->get(), *at, st.st_mode); !copied) {
                    run.log->line("[Reuse] Failed to copy " + entry.path + " from donor: " + copied.error());
                    continue;
                }
            }
            placed[key] = *got;
            reuse(entry);
            break;
        }
    }
    if (!reused.empty()) run.log->line("[Reuse] Reused " + std::to_string(reused.size()) + " files from existing versions.");
    return reused;
}

// ---------------------------------------------------------------------------------------------
// Transfers

// The entries of the download list that name one file, fetched once and counted for each.
struct Group {
    std::vector<ManifestFileEntry> entries;
};

std::vector<Group> group_by_destination(const std::vector<ManifestFileEntry>& list, const std::string& version_folder) {
    std::vector<Group> groups;
    std::map<std::string, std::size_t> index;
    for (const auto& e : list) {
        auto dest = entry_destination(version_folder, e.path);
        if (dest) {
            std::string key = fs::path(*dest).lexically_normal().string();
            // emplace leaves `fresh` false when the normalized destination is already known. The
            // entry then joins that group instead of causing a second fetch.
            auto [it, fresh] = index.emplace(key, groups.size());
            if (!fresh) {
                groups[it->second].entries.push_back(e);
                continue;
            }
        }
        // An entry whose destination is refused gets a group of its own, and its transfer then
        // fails with the refusal.
        groups.push_back({{e}});
    }
    return groups;
}

void download_group(const Group& g, const DownloadRun& run, DownloadContext& ctx, VersionTree& tree) {
    const auto& first = g.entries.front();
    // Only the group's first entry is transferred.
    Status st = transfer(*run.client, run.base_url, tree, first, *ctx.stop, ctx.bytes_done, *run.log, run.hooks);
    for (std::size_t i = 0; i < g.entries.size(); ++i) {
        const auto& e = g.entries[i];
        // A repeat with another digest cannot be satisfied by the same file.
        bool ok = st.ok() && (i == 0 || digest_matches(first.hash, e.hash));
        if (ok) {
            ctx.files_done.fetch_add(1);
        } else {
            std::lock_guard lk(ctx.failed_m);
            ctx.failed_files.push_back(e.path);
        }
        // Counted once per entry, so the total reaches files_to_download, which is the list's
        // size.
        ctx.downloads_finished.fetch_add(1);
    }
}

// The component step after a complete download. Its requests end only for a newer run (a cancel
// is not checked here); such a run ends without a word, and the step then answers false.
bool finish_component(const DownloadRun& run) {
    LogState& log = *run.log;
    platform::EventSink& window = *run.window;
    const RunStop& stop = *run.stop;
    auto failed = [&](const std::string& line, const std::string& text) {
        // Returns true when the failure was reported and false only for a newer run. run_download
        // logs the superseded end only on false.
        if (stop.superseded()) return false;
        log.line(line);
        emit(stop, window, std::nullopt, text);
        return true;
    };
    auto published = [&]() -> std::optional<std::string> {
        // newer() ends this request only for a newer run. Any failure yields nullopt.
        auto digest = sync_wait(fetch_component_digest(*run.client, stop.newer()));
        if (!digest) return std::nullopt;
        return std::move(*digest);
    };
    log.line("[Download] Checking DeDor.u (BLAKE3)...");
    VersionTree tree(run.version_folder);
    std::string comp = (fs::path(run.version_folder) / kComponentRelPath).string();
    std::optional<std::string> expected;
    bool valid = false;
    auto where = tree.place(kComponentRelPath, false);
    // A missing component skips the digest fetch and goes straight to the download.
    if (!where || node_at(where->dir, where->name).kind == NodeKind::Missing) {
        log.line("[Download] DeDor.u not found at: " + comp);
    } else if ((expected = published())) {
        auto fd = VersionTree::open_regular(*where);
        // A hash failure leaves `valid` false without a log line.
        if (auto local = fd ? hash_open_file(fd->get(), comp) : Result<std::string>(err(fd.error()))) {
            if (digest_matches(*expected, *local)) valid = true;
            else log.line("[Download] DeDor.u hash mismatch. Expected: " + *expected + ", Got: " + *local);
        }
    }
    if (!valid) {
        if (stop.superseded()) return false;
        log.line("[Download] Downloading DeDor.u separately...");
        emit(stop, window, 99, "Downloading critical component (DeDor.u)...");
        auto resp = sync_wait(fetch_component(*run.client, stop.newer()));
        // Failures before any reply, HTTP status failures and body failures get separate texts.
        if (!resp && !answered(resp.err()))
            return failed("[Download] ERROR: Failed to download DeDor.u: " + resp.error(),
                          "Error: Failed to download DeDor.u: " + resp.error());
        if (!resp && resp.kind() == ErrKind::HttpStatus)
            return failed("[Download] ERROR: DeDor.u download failed with status: " + resp.error(),
                          "Error: DeDor.u download failed: " + resp.error());
        if (!resp)
            return failed("[Download] ERROR: Failed to read DeDor.u bytes: " + resp.error(),
                          "Error: Failed to download DeDor.u: " + resp.error());
        // The new copy replaces the old one only when it matches the published digest.
        if (!expected) expected = published();
        std::string local = hash_bytes(resp->body);
        // Without a published digest the download is refused, so an unverified copy never replaces
        // the file.
        if (!expected || !digest_matches(*expected, local)) {
            std::string why = !expected ? "the published digest could not be read"
                                        : "the downloaded file does not match the published digest";
            return failed("[Download] ERROR: DeDor.u not accepted: " + why + ". Expected: " + expected.value_or("") +
                              ", Got: " + local,
                          "Error: Failed to download DeDor.u: " + why);
        }
        auto at = tree.place(kComponentRelPath, true);
        if (!at)
            return failed("[Download] ERROR: Failed to write DeDor.u: " + at.error(),
                          "Error: Failed to save DeDor.u: " + at.error());
        // The new copy is written beside the destination and renamed over it. A failed write
        // leaves the old file in place, and a failed rename removes the temporary file.
        auto tmp = platform::write_temp_beside_at(at->dir, at->name, resp->body);
        if (!tmp)
            return failed("[Download] ERROR: Failed to write DeDor.u: " + tmp.error(),
                          "Error: Failed to save DeDor.u: " + tmp.error());
        if (::renameat(at->dir, tmp->c_str(), at->dir, at->name.c_str()) != 0) {
            std::string e = platform::os_error_text(errno);
            ::unlinkat(at->dir, tmp->c_str(), 0);
            return failed("[Download] ERROR: Failed to write DeDor.u: " + e, "Error: Failed to save DeDor.u: " + e);
        }
    }
    // A newer run that started during the replacement suppresses the completion message.
    if (stop.superseded()) return false;
    log.line("[Download] All files (incl. DeDor.u) ready.");
    emit(stop, window, 100, "Installation complete!");
    return true;
}

// Runs the transfers of the download list, at most n at a time, each worker with its own view
// of the tree.
void run_transfers(const std::vector<Group>& groups, const DownloadRun& run, DownloadContext& ctx, std::size_t n) {
    std::atomic<std::size_t> next{0};
    // Shared by every lane. A folder made by one lane is then known to hold no ".part" for the
    // others either.
    FreshFolders fresh;  // a ".part" file is looked for only in folders that were there before
    auto lane = [&] {
        VersionTree tree(run.version_folder, &fresh);
        // Each lane claims the next group index until none is left, using its own tree view.
        for (std::size_t i; (i = next.fetch_add(1)) < groups.size();) download_group(groups[i], run, ctx, tree);
    };
    std::vector<std::thread> lanes;
    std::size_t width = std::min(n, groups.size());
    // width − 1 extra threads, plus the calling thread as the last lane.
    for (std::size_t w = 1; w < width; ++w) lanes.emplace_back(lane);
    lane();
    for (auto& t : lanes) t.join();
}

}  // namespace

void run_download(const DownloadRun& run) {
    RunLine& line = run_line();
    const RunStop& stop = *run.stop;
    // A no-op after start_download's enter. The Leave guard takes the run out of the line on every
    // return path.
    line.enter(run.stop);
    struct Leave {
        RunLine& line;
        const RunStop& stop;
        ~Leave() { line.leave(stop); }
    } leave{line, stop};
    LogState& log = *run.log;
    platform::EventSink& window = *run.window;

    auto superseded_end = [&] {
        log.line("[Download] Download of version '" + run.version + "' stopped: a newer download was started.");
    };
    auto cancelled_end = [&] {
        log.line("[Download] Download was cancelled by user.");
        emit(stop, window, std::nullopt, "Download cancelled.");
    };
    // Before the downloads only a newer run or a cancel during a wait ends the run.
    auto stopped_end = [&] { stop.superseded() ? superseded_end() : cancelled_end(); };

    if (!line.wait_turn(stop)) return stopped_end();

    emit(stop, window, 0, "Fetching file manifest...");
    http::Request req;
    req.url = run.manifest_url;
    req.stop = stop.any();
    req.max_body = kMaxManifestBody;
    auto resp = sync_wait(fetch(*run.client, req));
    // A newer run always stops here. A cancel stops only if the fetch failed; a manifest that
    // arrived is still processed.
    if (stop.superseded() || (!resp && stop.stopped())) return stopped_end();
    // An answered failure falls through to the parse step, which reports its error as a parse
    // error.
    if (!resp && !answered(resp.err())) {
        log.line("[Download] ERROR: fetch manifest: " + resp.error());
        emit(stop, window, std::nullopt, "Error: Failed to fetch manifest: " + resp.error());
        return;
    }
    Result<Manifest> manifest = resp ? decode_manifest(*resp) : Result<Manifest>(err(resp.error()));
    if (!manifest) {
        log.line("[Download] ERROR: parse manifest: " + manifest.error());
        emit(stop, window, std::nullopt, "Error: Failed to parse manifest: " + manifest.error());
        return;
    }
    // Replacing the result releases the manifest body before validation.
    resp = Result<http::Response>(err(""));  // the body is parsed: free it
    log.line("[Download] Parsed manifest.");
    const auto& entries = manifest->files;

    DownloadContext ctx;
    ctx.stop = run.stop;
    ctx.total_files = entries.size();

    log.line("[Download] Validating local files...");
    emit(stop, window, 0, "Validating local files...");
    // A zero hook concurrency means the default from transfer_concurrency.
    std::size_t n = run.hooks.concurrency ? run.hooks.concurrency : transfer_concurrency();
    auto collected = collect_files_to_download(entries, run.version_folder, ctx.total_files, window, run.runtime, n, stop);
    if (stop.superseded()) return superseded_end();
    auto list = std::move(collected.to_download);
    ctx.bytes_done = collected.valid_bytes;
    // Files not on the download list count as done from the start.
    ctx.files_done = ctx.total_files - list.size();

    auto reused = reuse_from_other_versions(list, run, ctx);
    if (stop.superseded()) return superseded_end();
    if (!reused.empty()) {
        std::multiset<std::string> gone;
        for (const auto& r : reused) gone.insert(r.path);
        // Every list entry whose path was reused is removed, repeats included.
        std::erase_if(list, [&](const ManifestFileEntry& e) { return gone.count(e.path) > 0; });
        log.line("[Reuse] After reuse, " + std::to_string(list.size()) + " files remain to download.");
    }
    if (list.empty()) {
        emit(stop, window, 100, "All files verified. Installation complete!");
        return;
    }

    // The sum covers the whole manifest, matching bytes_done, which began with the validated
    // bytes.
    for (const auto& e : entries) ctx.total_bytes += e.size;
    ctx.files_to_download = list.size();

    ReporterStop reporter_stop;
    auto reporter = [&] { report_download_progress(window, ctx, log, reporter_stop, run.hooks); };
    // The reporter has a thread of its own rather than a runtime worker: the run waits for it to
    // end, and with every worker taken (stalled calls) a queued reporter would hold the run.
    std::thread reporter_thread;
    try {
        reporter_thread = std::thread(reporter);
    } catch (const std::system_error&) {
        // No thread for the reporter: the run goes on without progress ticks.
        std::lock_guard lk(reporter_stop.m);
        // With no reporter thread, `ended` is set at once, so end_reporter's wait returns at once.
        reporter_stop.ended = true;
    }
    auto end_reporter = [&] {
        std::unique_lock lk(reporter_stop.m);
        reporter_stop.stop = true;
        reporter_stop.cv.notify_all();
        reporter_stop.cv.wait(lk, [&] { return reporter_stop.ended; });
        lk.unlock();
        if (reporter_thread.joinable()) reporter_thread.join();
    };

    run_transfers(group_by_destination(list, run.version_folder), run, ctx, n);

    // A pause of one second, cut short only by a newer run: a cancel does not end it.
    if (!stop.superseded()) run.hooks.wait(std::chrono::seconds(1), &stop, false);
    // The reporter ends first: none of its ticks may follow "Processing complete".
    end_reporter();
    if (stop.superseded()) return superseded_end();

    std::size_t done = ctx.files_done.load();
    // total_files is above zero here, because the download list was not empty.
    emit(stop, window, static_cast<unsigned>(done * 100 / ctx.total_files),
         "Processing complete (" + std::to_string(done) + "/" + std::to_string(ctx.total_files) + ")...");

    std::vector<std::string> failed;
    {
        std::lock_guard lk(ctx.failed_m);
        failed = ctx.failed_files;
    }
    // A cancel is reported only after the tally, and before any failed-file message.
    if (stop.cancelled()) return cancelled_end();
    if (!failed.empty()) {
        log.line("[Download] Download incomplete. Failed files: " + std::to_string(failed.size()));
        for (const auto& p : failed) log.line("[Download] Failed file: " + p);
        emit(stop, window, std::nullopt,
             "Download incomplete. " + std::to_string(failed.size()) + " files failed after retries. Please try again.");
        return;
    }
    // false means a newer run ended the component step, and only the superseded line is logged.
    if (!finish_component(run)) superseded_end();
}

// ---------------------------------------------------------------------------------------------
// Commands

Result<JsonText> start_download(App& app, platform::EventSink& window, DownloadState& state, ApiState& api,
                                const std::shared_ptr<LogState>& log, const std::string& version,
                                const std::string& install_path, const std::string& base_url,
                                const DownloadHooks& hooks) {
    auto folder = version_folder_of(install_path, version);
    // version_folder_of rejects a version that is not a plain folder name, before anything is
    // logged.
    if (!folder) return err("Invalid game version: '" + version + "' is not a plain folder name.");
    log->line("[Download] Starting download/repair for version '" + version + "' to '" + install_path + "'");

    auto run = std::make_shared<DownloadRun>();
    run->version = version;
    run->install_folder = install_path;
    run->version_folder = *folder;
    run->manifest_url = manifest_record_url(version);
    run->base_url = base_url;
    run->client = api.http_client;
    run->log = log;
    run->window = &window;
    run->runtime = &app.runtime();
    // Each run has its own flag, so cancelling never reaches a run that has been replaced.
    auto flag = std::make_shared<CancelFlag>(false);
    run->stop = std::make_shared<RunStop>(flag);
    run->hooks = hooks;

    // The older run's flag leaves the slot unset, so no later cancel_download reaches it; the
    // older run itself is stopped as a replaced one, not as the player's cancel.
    {
        // After the slot is replaced, cancel_download reaches only the newest run.
        auto lk = state.slot.lock();
        *lk = flag;
    }
    // Entering before the spawn supersedes older runs at once and fixes this run's place in the
    // order.
    run_line().enter(run->stop);
    if (!app.runtime().spawn([run] { run_download(*run); })) {
        // The process may start no more threads: the run never began, so it holds no turn.
        run_line().leave(*run->stop);
        log->line("[Download] ERROR: the download could not be started: no worker thread is available");
        return err("Download could not be started: no worker thread is available");
    }
    return json_null();
}

Result<JsonText> cancel_download(DownloadState& state, LogState& log) {
    log.line("[Download] Cancel download requested.");
    {
        auto lk = state.slot.lock();
        // The flag is stored first, then the slot is cleared in a second lock. A second cancel
        // finds an empty slot and stores nothing.
        if (*lk) (*lk)->store(true);
    }
    {
        auto lk = state.slot.lock();
        lk->reset();
    }
    // This wakes sleeps and turn waits, so the cancelled run sees its flag at once rather than
    // after a poll.
    run_line().notice_cancels();
    return json_null();
}

}  // namespace pw::files
