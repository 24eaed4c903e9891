// One file's transfer through its ".part" file, and the transfers of a run. Each attempt labels
// its failure transient (no reply, an error status, a file that does not match its digest) or
// permanent (a body that broke off, the file system, a stop); one loop retries the transient
// ones under the retry policy.
#include "files/download_steps.hpp"

#include "core/runtime.hpp"
#include "files/digest.hpp"
#include "files/download_sink.hpp"
#include "files/download_tree.hpp"
#include "files/paths.hpp"
#include "platform/os_error.hpp"
#include "support/thread_start.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <thread>

namespace pw::files {

namespace fs = std::filesystem;

namespace {

bool is_folder_error(int e) { return e == EISDIR || e == ENOTEMPTY || e == EEXIST || e == ENOTDIR; }

std::string parent_text(const std::string& shown) { return fs::path(shown).parent_path().string(); }

}  // namespace

namespace detail {

// Moves a finished ".part" file onto its destination in the same folder, replacing what stood
// there (a file, a link, an empty folder).
Status put_in_place(const TreeFile& f, const std::string& part_name, const std::string& part) {
    if (::renameat(f.dir, part_name.c_str(), f.dir, f.name.c_str()) == 0) return {};
    int e = errno;
    if (is_folder_error(e) && ::unlinkat(f.dir, f.name.c_str(), AT_REMOVEDIR) == 0 &&
        ::renameat(f.dir, part_name.c_str(), f.dir, f.name.c_str()) == 0)
        return {};
    if (is_folder_error(e)) e = errno;
    Err failure = err(ErrKind::Io, "rename " + part + " -> " + f.shown + ": " + platform::os_error_text(e));
    failure.cause = platform::os_error_text(e);
    return failure;
}

// A failure of the file system, with the system's text as its cause.
Err io_failure(std::string text, int e) {
    Err failure = err(ErrKind::Io, std::move(text) + platform::os_error_text(e));
    failure.cause = platform::os_error_text(e);
    return failure;
}

Err stopped(const StopSource& stop) {
    return err(stop.superseded() ? ErrKind::Superseded : ErrKind::Cancelled, "Cancelled");
}

}  // namespace detail

namespace {

using detail::io_failure;
using detail::put_in_place;
using detail::stopped;

// How one attempt ended.
struct Attempt {
    enum class End { Done, Transient, Permanent, Restart };
    End end = End::Done;
    Err why;
    bool mismatch = false;  // the body arrived whole and did not match its digest

    static Attempt done() { return {}; }
    static Attempt restart() { return {End::Restart, {}, false}; }
    static Attempt transient(Err e, bool mismatch = false) { return {End::Transient, std::move(e), mismatch}; }
    static Attempt permanent(Err e) { return {End::Permanent, std::move(e), false}; }
};

// One file on its way: where it goes, its ".part" file and how much of it is kept.
struct Transfer {
    http::Client& client;
    const std::string& url;
    const ManifestFileEntry& entry;
    const TreeFile& f;
    const StopSource& stop;
    std::atomic<std::uint64_t>& bytes_done;
    Executor* pool;
    const std::string part_name = f.name + ".part";
    const std::string part = f.shown + ".part";
    std::uint64_t offset = 0;  // where the next body begins in the file

    void drop_part() const { ::unlinkat(f.dir, part_name.c_str(), 0); }

    Attempt once() {
        http::Request req;
        req.url = url;
        if (offset > 0) req.range = "bytes=" + std::to_string(offset) + "-";
        req.stop = stop.token();

        // The lane receives into the sink; this thread opens the ".part" file, writes and hashes.
        auto sink = std::make_shared<BodySink>(entry.size, pool);
        std::uint64_t length = offset;  // bytes the ".part" file holds (lane side)
        bool too_long = false, restart = false, from_zero = false;
        long status = 0;
        std::optional<Err> stopped_by;  // the lane's reason to end the body
        std::optional<Err> failure;     // this thread's
        std::optional<Result<http::Response>> reply;

        auto stream = std::make_shared<http::Stream>();
        stream->bulk = true;
        stream->receive_buffer = static_cast<std::size_t>(std::min<std::uint64_t>(entry.size - std::min(offset, entry.size), 256u << 10));
        stream->on_headers = [&, s = stream.get()](const http::Response& r) {
            status = r.status;
            if (offset > 0 && status == 200) {  // the whole file instead of the range
                from_zero = true;
                offset = 0;
                length = 0;
            } else if (offset > 0 && status == 416) {  // the range is past the end: start over
                restart = true;
                return false;
            }
            if (!r.success()) return false;
            sink->begin(offset, s->resume);
            return true;
        };
        stream->on_chunk = [&](std::string_view chunk) {
            if (stop.stopped()) {
                stopped_by = stopped(stop);
                return http::Flow::Stop;
            }
            if (chunk.size() > entry.size - std::min(length, entry.size)) {
                too_long = true;  // more than the manifest says: it cannot match
                return http::Flow::Stop;
            }
            switch (sink->take(chunk)) {
                case BodySink::Take::Full: return http::Flow::Pause;
                case BodySink::Take::Stop: return http::Flow::Stop;
                case BodySink::Take::Taken: break;
            }
            length += chunk.size();
            bytes_done.fetch_add(chunk.size(), std::memory_order_relaxed);
            return http::Flow::Go;
        };
        stream->on_wait = [s = sink.get()] { s->hand_on(); };
        client.start(std::move(req), stream, [&reply, sink](Result<http::Response> r) {
            reply.emplace(std::move(r));
            sink->end();
        });

        Fd fd;
        const bool began = sink->wait_begin();
        if (began) {
            if (from_zero) drop_part();
            int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0);
            const std::string what = (offset == 0 ? "open " : "open append ") + part + ": ";
            fd.reset(::openat(f.dir, part_name.c_str(), flags, 0644));
            struct stat st {};
            if (!fd) failure = io_failure(what, errno);
            else if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
                failure = err(ErrKind::Refused, what + "not a regular file");
            // However the body ends, the ".part" file keeps every byte that arrived.
            if (failure) sink->refuse();
            else if (!sink->write_to(fd.get())) failure = io_failure("write: ", sink->error_number());
        }
        // The request has ended here: the sink has seen its end.
        auto resp = std::move(*reply);
        if (fd && ::close(fd.release()) != 0 && !failure) failure = io_failure("write: ", errno);
        if (!failure && stopped_by) failure = std::move(stopped_by);

        if (failure) return Attempt::permanent(std::move(*failure));
        if (!resp) {
            if (stop.stopped()) return Attempt::permanent(stopped(stop));
            if (answered(resp.err())) return Attempt::permanent(std::move(resp).take_error().prefixed("chunk: "));
            return Attempt::transient(std::move(resp).take_error().prefixed("request error: "));
        }
        if (restart) {
            drop_part();
            offset = 0;
            return Attempt::restart();
        }
        if (status < 200 || status > 299) {
            Err e = http::status_error(status, "HTTP " + status_line(status));
            return Attempt::transient(std::move(e));
        }
        std::string got = began && !too_long ? sink->digest() : std::string();
        if (!got.empty() && digest_matches(entry.hash, got)) return Attempt::done();
        drop_part();
        offset = 0;
        return Attempt::transient(err(ErrKind::Decode, "exhausted retries"), true);
    }
};

// One transfer, reaching its folder through the caller's tree.
// `failed_once`: a first attempt made elsewhere failed in a way worth a retry.
Status transfer(http::Client& client, const std::string& base_url, VersionTree& tree, const ManifestFileEntry& entry,
                const StopSource& stop, std::atomic<std::uint64_t>& bytes_done, LogState& log, const DownloadHooks& hooks,
                Executor* pool, bool failed_once = false) {
    auto dest = entry_destination(tree.root(), entry.path);
    if (!dest) return err(ErrKind::Refused, "refused manifest path: " + entry.path);
    auto url = game_file_url(base_url, entry.path);
    if (!url) return err(ErrKind::BadArgs, "request error: " + url.error());  // only http and https
    bool refused = false;
    auto where = tree.place(entry.path, true, &refused);
    if (!where) {
        Err e = err(refused ? ErrKind::Refused : ErrKind::Io, "mkdirs " + parent_text(*dest) + ": " + where.error());
        if (!refused) e.cause = where.error();
        return e;
    }
    const TreeFile& f = *where;
    Transfer t{client, *url, entry, f, stop, bytes_done, pool};

    Node kept = f.fresh ? Node{} : node_at(f.dir, t.part_name);
    if (kept.kind == NodeKind::Other) {
        t.drop_part();  // a link or special file in the ".part" place is removed, never followed
    } else if (kept.kind == NodeKind::Regular) {
        if (kept.size >= entry.size) {
            // A ".part" file that already holds the whole file needs no request: hash it.
            auto fd = VersionTree::open_regular({f.dir, t.part_name, t.part});
            auto got = fd ? hash_open_file(fd->get(), t.part) : Result<std::string>(err(fd.error()));
            if (got && digest_matches(entry.hash, *got)) return put_in_place(f, t.part_name, t.part);
            t.drop_part();
        } else {
            t.offset = kept.size;
        }
    }

    unsigned attempt = 1;
    if (failed_once) {
        hooks.wait(kTransferRetry.delay_after(attempt), stop);
        ++attempt;
    }
    for (;;) {
        if (stop.stopped()) return stopped(stop);
        Attempt a = t.once();
        switch (a.end) {
            case Attempt::End::Done:
                return put_in_place(f, t.part_name, t.part);
            case Attempt::End::Restart:
                continue;  // a fresh request from byte 0, not a failed attempt
            case Attempt::End::Permanent:
                return std::move(a.why);
            case Attempt::End::Transient:
                if (!kTransferRetry.retries_after(attempt)) {
                    if (a.mismatch)
                        log.line("[Download] FAILED " + entry.path + " after " + std::to_string(attempt) + " tries");
                    return std::move(a.why);
                }
                hooks.wait(kTransferRetry.delay_after(attempt), stop);
                ++attempt;
                break;
        }
    }
}

}  // namespace

Status download_file_resumable(http::Client& client, const std::string& base_url, const std::string& version_folder,
                               const ManifestFileEntry& entry, const StopSource& stop,
                               std::atomic<std::uint64_t>& bytes_done, LogState& log, const DownloadHooks& hooks,
                               Executor* pool) {
    VersionTree tree(version_folder);
    return transfer(client, base_url, tree, entry, stop, bytes_done, log, hooks, pool);
}

namespace detail {

namespace {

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
            auto [it, fresh] = index.emplace(key, groups.size());
            if (!fresh) {
                groups[it->second].entries.push_back(e);
                continue;
            }
        }
        groups.push_back({{e}});
    }
    return groups;
}

// Counts the outcome of a group's one transfer for each of its entries.
void record_group(const Group& g, const Status& st, DownloadContext& ctx) {
    const auto& first = g.entries.front();
    for (std::size_t i = 0; i < g.entries.size(); ++i) {
        const auto& e = g.entries[i];
        // A repeat with another digest cannot be satisfied by the same file.
        bool ok = st.ok() && (i == 0 || digest_matches(first.hash, e.hash));
        if (ok) ctx.files_done.fetch_add(1);
        else ctx.failed(e.path, st.ok() ? err(ErrKind::Refused, "a repeated path with another digest") : st.err());
        ctx.downloads_finished.fetch_add(1);
    }
}

void download_group(const Group& g, const DownloadRun& run, DownloadContext& ctx, VersionTree& tree, Executor* pool,
                    bool failed_once) {
    Status st = transfer(*run.client, run.base_url, tree, g.entries.front(), ctx.stop, ctx.bytes_done, *run.log,
                         run.hooks, pool, failed_once);
    record_group(g, st, ctx);
}

}  // namespace

// The transfers run side by side on lanes of their own (their waits are on the client's I/O
// lane; the disk work and hashing of large files on the runtime's pool). Where no further thread
// can be started, the caller's thread takes every file.
void run_transfers(const std::vector<ManifestFileEntry>& list, const DownloadRun& run, DownloadContext& ctx,
                   std::size_t n) {
    const auto groups = group_by_destination(list, run.version_folder);
    Executor* pool = run.runtime ? &run.runtime->blocking_executor() : nullptr;
    FreshFolders fresh;  // a ".part" file is looked for only in folders that were there before
    // Small files first, whole on the I/O lanes; what they leave goes to the threads below.
    std::vector<const ManifestFileEntry*> firsts;
    for (const auto& g : groups) firsts.push_back(&g.entries.front());
    const auto small = fetch_small_files(firsts, run, ctx, n, fresh,
                                         [&](std::size_t i, const Status& st) { record_group(groups[i], st, ctx); });
    std::vector<std::pair<std::size_t, bool>> rest;  // a group, and whether its first attempt failed
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (small[i].end == SmallEnd::Left || small[i].end == SmallEnd::Retry)
            rest.emplace_back(i, small[i].end == SmallEnd::Retry);
    }
    std::atomic<std::size_t> next{0};
    BodySink::SpareBlocks spare_blocks;
    auto lane = [&] {
        VersionTree tree(run.version_folder, &fresh);
        for (std::size_t i; (i = next.fetch_add(1)) < rest.size();)
            download_group(groups[rest[i].first], run, ctx, tree, pool, rest[i].second);
    };
    std::vector<std::thread> lanes;
    const std::size_t width = std::min(n, rest.size());
    for (std::size_t w = 1; w < width; ++w) {
        std::thread t = try_start_thread(lane);
        if (!t.joinable()) break;  // no more threads: fewer lanes
        lanes.push_back(std::move(t));
    }
    lane();
    for (auto& t : lanes) t.join();
}

}  // namespace detail

}  // namespace pw::files
