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
#include "files/pool_share.hpp"
#include <filesystem>
#include <map>

namespace pw::files {

namespace fs = std::filesystem;

namespace {

std::string parent_text(const std::string& shown) { return fs::path(shown).parent_path().string(); }

}  // namespace

namespace detail {

Err io_failure(std::string text, const std::string& cause) {
    Err failure = err(ErrKind::Io, std::move(text) + cause);
    failure.cause = cause;
    return failure;
}

Task<void> pause_for(std::chrono::milliseconds d, const StopSource& stop, const DownloadHooks& hooks, Runtime& rt) {
    if (hooks.sleep) {
        hooks.sleep(d);
        co_return;
    }
    (void)co_await rt.sleep(d, stop.token());
}

// Moves a finished ".part" file onto its destination in the same folder, replacing what stood
// there (a file, a link, an empty folder).
Status put_in_place(const TreeFile& f, const std::string& part_name, const std::string& part) {
    const platform::Dir& dir = *f.folder;
    auto moved = dir.rename(part_name, dir, f.name);
    if (moved) return {};
    // A folder in the way goes when it is empty; the error is then that of the step that failed.
    auto there = dir.find(f.name);
    if (there && *there && (*there)->kind == platform::FileKind::Directory) {
        moved = dir.remove_dir(f.name);
        if (moved) moved = dir.rename(part_name, dir, f.name);
        if (moved) return {};
    }
    return io_failure("rename " + part + " -> " + f.shown + ": ", moved.error());
}


Err stopped(const StopSource& stop) {
    return err(stop.superseded() ? ErrKind::Superseded : ErrKind::Cancelled, "Cancelled");
}

}  // namespace detail

namespace {

using detail::DownloadRun;
using detail::io_failure;
using detail::pause_for;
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

// One attempt's state, handed over whole from one side to the next. Each part names its owner;
// a part changes hands through the sink (whose lock orders the hand-over: the lane's callbacks
// start the writer's jobs, and the job that ends the attempt wakes the task), or through the
// await of a job on the pool, never while two sides may touch it. "The task" is the transfer's
// own flow of control: on a worker, or, once the writer's job has woken it, in that job (see
// BodySink::settled).
struct AttemptState {
    // The task's: fixed before the request goes out, only read after.
    struct Asked {
        std::uint64_t offset = 0;  // where the body is asked from
        bool last_try = false;     // a transient failure of this attempt ends the transfer
        const std::function<void()>* ahead = nullptr;  // see Transfer::ahead
    };
    // The lane's: its callbacks fill it while the request runs. Its head (`status` to `restart`)
    // is complete once the sink has begun, for the writer to read; the whole of it passes to the
    // writer once the sink has seen the request's end (the last round, or no body at all).
    struct Heard {
        long status = 0;
        std::uint64_t from = 0;  // where the body begins in the file
        bool from_zero = false;  // a range was answered with the whole file: the ".part" file goes
        bool restart = false;    // the range is past the end: start over
        std::uint64_t length = 0;  // bytes the ".part" file holds with what arrived
        bool too_long = false;     // more than the manifest says: it cannot match
        std::optional<Err> stopped_by;                // the lane's reason to end the body
        std::optional<Result<http::Response>> reply;  // how the request ended
    };
    // The writer's jobs' on the pool, one at a time: the sink starts the next one only once the
    // one before has returned.
    struct Written {
        platform::File file;
        bool opened = false;
        bool unnamed = false;  // `file` is an unnamed file of the folder
        std::optional<Err> failure;  // the writer's
    };
    // Set by the job that ends the attempt (the writer's last, or a large file's last hashing
    // job; the task itself when no body began); the task's once the sink has woken it.
    struct Verdict {
        std::optional<Attempt> ended;
        std::uint64_t resume_at = 0;  // where the next attempt asks from
    };

    explicit AttemptState(Asked a) : asked(a) {
        heard.from = a.offset;
        heard.length = a.offset;
    }
    const Asked asked;
    Heard heard;
    Written written;
    Verdict verdict;
};

// One file on its way: where it goes, its ".part" file and how much of it is kept. The task's:
// an attempt takes what it needs of it in its AttemptState, and the lane and the pool jobs touch
// only that, and the sink.
struct Transfer {
    http::Client& client;
    const std::string& url;
    const ManifestFileEntry& entry;
    const TreeFile& f;
    const StopSource& stop;
    std::atomic<std::uint64_t>& bytes_done;
    PoolShare& share;  // every file step of the transfer runs within the run's share of the pool
    const DownloadHooks& hooks;
    const std::shared_ptr<BlockPool>& blocks;
    const std::string part_name = f.name + ".part";
    const std::string part = f.shown + ".part";
    std::uint64_t offset = 0;  // where the next body begins in the file
    // Run on the pool by the job that ends the transfer, once this file is done with: the lane's
    // next file made ready in the same job (null: none).
    const std::function<void()>* ahead = nullptr;
    bool last_try = false;  // a transient failure of the next attempt ends the transfer

    void drop_part() const { (void)f.folder->remove(part_name); }
    Task<void> drop_part_on_pool() {
        co_await share.on_blocking([this] { drop_part(); });
    }

    static bool ends_transfer(const Attempt& a, bool last_try) {
        return a.end == Attempt::End::Done || a.end == Attempt::End::Permanent ||
               (a.end == Attempt::End::Transient && last_try);
    }

    // What an attempt's end leaves to do on the file system once it is judged.
    enum class Then { Nothing, Place, Drop };
    struct Judged {
        Attempt a;
        Then then = Then::Nothing;
    };

    // The attempt once the request has ended (the sink has seen its end) and, for a body, every
    // byte of it is written and the ".part" file closed. By the side that owns the attempt then.
    Judged judge(AttemptState& st, BodySink& sink, bool began) const {
        AttemptState::Heard& h = st.heard;
        Result<http::Response>& resp = *h.reply;
        if (st.written.failure) return {Attempt::permanent(std::move(*st.written.failure))};
        // (a step of the writer that threw, no memory left, failed the body as a write would)
        if (std::string failed = sink.error(); !failed.empty()) return {Attempt::permanent(io_failure("write: ", failed))};
        if (h.stopped_by) return {Attempt::permanent(std::move(*h.stopped_by))};
        if (!resp) {
            if (stop.stopped()) return {Attempt::permanent(stopped(stop))};
            if (answered(resp.err())) return {Attempt::permanent(std::move(resp).take_error().prefixed("chunk: "))};
            return {Attempt::transient(std::move(resp).take_error().prefixed("request error: "))};
        }
        if (h.restart) return {Attempt::restart(), Then::Drop};
        if (h.status < 200 || h.status > 299)
            return {Attempt::transient(http::status_error(h.status, "HTTP " + status_line(h.status)))};
        std::string got = began && !h.too_long ? sink.digest() : std::string();
        if (!got.empty() && digest_matches(entry.hash, got)) return {Attempt::done(), Then::Place};
        return {Attempt::transient(err(ErrKind::Decode, "exhausted retries"), true), Then::Drop};
    }

    // The file-system step of a judged attempt (on the pool, or in the task when it is
    // Nothing), which gives the attempt its verdict: the file moved into place (its failure ends
    // the transfer), or the ".part" file dropped for a fresh start from byte 0.
    void settle(Judged j, AttemptState& st) const {
        st.verdict.resume_at = st.heard.from;
        switch (j.then) {
            case Then::Nothing: break;
            case Then::Place:
                if (Status placed = put_in_place(f, part_name, part); !placed) {
                    st.verdict.ended = Attempt::permanent(placed.err());
                    return;
                }
                break;
            case Then::Drop:
                drop_part();
                st.verdict.resume_at = 0;
                break;
        }
        st.verdict.ended = std::move(j.a);
    }
    // The same for a body written whole into an unnamed file (`unnamed`, still open): a match
    // gives it the file's name, one change of the folder (where something stands there, a
    // repair, it becomes the ".part" file and is moved over it as such); after a mismatch it goes
    // with its handle; after any other end it is kept under the ".part" name with the bytes that
    // arrived, as a ".part" file written along would be, for the next attempt to resume.
    void settle_unnamed(Judged j, AttemptState& st, const platform::File& unnamed) const {
        st.verdict.resume_at = st.heard.from;
        switch (j.then) {
            case Then::Place:
                if (!f.folder->link_unnamed(unnamed, f.name)) {
                    Status kept = keep_as_part(unnamed);
                    Status placed = kept ? put_in_place(f, part_name, part)
                                         : Status(io_failure("rename " + part + " -> " + f.shown + ": ", kept.error()));
                    if (!placed) {
                        st.verdict.ended = Attempt::permanent(placed.err());
                        return;
                    }
                }
                break;
            case Then::Drop:
                st.verdict.resume_at = 0;
                break;
            case Then::Nothing:
                (void)keep_as_part(unnamed);
                break;
        }
        st.verdict.ended = std::move(j.a);
    }
    Status keep_as_part(const platform::File& unnamed) const {
        Status linked = f.folder->link_unnamed(unnamed, part_name);
        if (linked) return linked;
        drop_part();
        return f.folder->link_unnamed(unnamed, part_name);
    }

    // The attempt's end on the file system, on the pool, once the last round is written and
    // hashed: the file closed, the attempt judged and settled, and the lane's next file made
    // ready when this one is done with.
    void finish(AttemptState& st, BodySink& sink) const {
        AttemptState::Written& w = st.written;
        if (w.unnamed) {
            settle_unnamed(judge(st, sink, true), st, w.file);  // (linked by its handle: closed after)
            (void)w.file.close();
        } else {
            if (w.file.is_open()) {
                auto closed = w.file.close();
                if (!closed && !w.failure) w.failure = io_failure("write: ", closed.error());
            }
            settle(judge(st, sink, true), st);
        }
        if (st.asked.ahead && ends_transfer(*st.verdict.ended, st.asked.last_try)) (*st.asked.ahead)();
    }

    // A round of the body, on the pool: the file opened by the first round, then the round's
    // blocks written (and hashed, or handed to the hasher).
    void write_round(AttemptState& st, BodySink& sink, bool last) const {
        const AttemptState::Heard& h = st.heard;  // its head: complete since the sink began
        AttemptState::Written& w = st.written;
        if (!w.opened) {
            w.opened = true;
            if (h.from_zero) drop_part();
            if (last && h.from == 0 && !hooks.no_unnamed_files) {
                // (a file system without unnamed files, or one that fails to make one, gets the
                // ".part" file, whose open then tells what is wrong)
                auto made = f.folder->make_unnamed(0644);
                if (made && *made) {
                    w.file = std::move(**made);
                    w.unnamed = true;
                }
            }
        }
        if (!w.unnamed && !w.file.is_open() && !w.failure) {  // the first round, through the ".part" file
            const std::string what = (h.from == 0 ? "open " : "open append ") + part + ": ";
            auto made = f.folder->open_or_create(part_name, h.from == 0, 0644);
            if (made) w.file = std::move(*made);
            else if (made.kind() == ErrKind::Refused) w.failure = err(ErrKind::Refused, what + "not a regular file");
            else w.failure = io_failure(what, made.error());
            // A ".part" file that does not open stops the body; what comes is dropped.
            if (w.failure) sink.refuse();
            else sink.hash_kept(w.file);
        }
        if (w.file.is_open() && hooks.before_write) hooks.before_write();
        if (!sink.write_round(w.file.is_open() ? &w.file : nullptr) && !w.failure)
            w.failure = io_failure("write: ", sink.error());
    }

    // One request and its body. The lane receives into the sink; the sink's writer writes and
    // hashes the rounds of the body on the pool, and the job that writes the last of them (or
    // the hasher's, for a large file) also closes the file and takes the attempt's end on the
    // file system, and the task goes on in that job: a small file costs one job on the pool
    // and no wake-up of a worker. A
    // body that came whole from byte 0 in one round is written once into an unnamed file of the
    // folder and linked under its name once it matches: one change of the folder instead of a
    // ".part" file made, written and renamed.
    Task<Attempt> once() {
        AttemptState st({offset, last_try, ahead});
        http::Request req;
        req.url = url;
        if (st.asked.offset > 0) req.range = "bytes=" + std::to_string(st.asked.offset) + "-";
        req.stop = stop.token();

        auto sink = std::make_shared<BodySink>(entry.size, blocks, share);
        const std::uint64_t rest = entry.size - std::min(st.asked.offset, entry.size);
        auto stream = std::make_shared<http::Stream>();
        stream->bulk = true;
        // A small body with its reply's headers in one read; larger ones in pieces of 256 KiB.
        stream->receive_buffer = static_cast<std::size_t>(std::min<std::uint64_t>(rest + (4u << 10), 256u << 10));
        // The lane's callbacks: they touch st.heard only, and the sink.
        AttemptState::Heard& heard = st.heard;
        stream->on_headers = [&heard, sk = sink.get(), s = stream.get()](const http::Response& r) {
            heard.status = r.status;
            if (heard.from > 0 && heard.status == 200) {  // the whole file instead of the range
                heard.from_zero = true;
                heard.from = 0;
                heard.length = 0;
            } else if (heard.from > 0 && heard.status == 416) {  // the range is past the end: start over
                heard.restart = true;
                return false;
            }
            if (!r.success()) return false;
            sk->begin(heard.from, s->resume);
            return true;
        };
        stream->on_chunk = [this, &heard, s = sink.get()](std::string_view chunk) {
            if (stop.stopped()) {
                heard.stopped_by = stopped(stop);
                return http::Flow::Stop;
            }
            if (chunk.size() > entry.size - std::min(heard.length, entry.size)) {
                heard.too_long = true;
                return http::Flow::Stop;
            }
            switch (s->take(chunk)) {
                case BodySink::Take::Full: return http::Flow::Pause;
                case BodySink::Take::Stop: return http::Flow::Stop;
                case BodySink::Take::Taken: break;
            }
            heard.length += chunk.size();
            bytes_done.fetch_add(chunk.size(), std::memory_order_relaxed);
            return http::Flow::Go;
        };
        stream->on_wait = [s = sink.get()] { s->hand_on(); };
        // The writer's jobs: they touch st.written and set st.verdict, one at a time.
        sink->write_with({[this, &st, s = sink.get()](bool last) { write_round(st, *s, last); },
                          [this, &st, s = sink.get()] { finish(st, *s); }});
        client.start(std::move(req), stream, [&heard, sink](Result<http::Response> r) {
            heard.reply.emplace(std::move(r));
            sink->end();  // hands the attempt's state on to the writer
        });

        co_await sink->settled();
        if (sink->no_thread()) throw NoThread("no thread of the blocking pool is available");
        if (sink->begun()) {
            offset = st.verdict.resume_at;
            if (!st.verdict.ended) co_return Attempt::permanent(io_failure("write: ", sink->error()));
            co_return std::move(*st.verdict.ended);
        }
        Judged j = judge(st, *sink, false);
        if (j.then == Then::Nothing) settle(std::move(j), st);
        else co_await share.on_blocking([&] { settle(std::move(j), st); });
        offset = st.verdict.resume_at;
        co_return std::move(*st.verdict.ended);
    }
};

// A file made ready for its transfer (file work: on the pool): its folder placed, and what an
// earlier run left in its ".part" place; or the failure that ends it before any request.
struct Ready {
    std::optional<Err> failed;
    std::string url;
    std::optional<TreeFile> f;
    Node kept;
};
Ready make_ready(VersionTree& tree, const DownloadRun& run, const ManifestFileEntry& entry) {
    Ready r;
    auto dest = entry_destination(tree.root(), entry.path);
    if (!dest) {
        r.failed = err(ErrKind::Refused, "refused manifest path: " + entry.path);  // nothing is touched
        return r;
    }
    auto url = game_file_url(run.base_url, entry.path);
    if (!url) {
        r.failed = err(ErrKind::BadArgs, "request error: " + url.error());  // only http and https
        return r;
    }
    r.url = std::move(*url);
    auto where = tree.place(entry.path, true);
    if (!where) {
        const bool refused = where.kind() == ErrKind::Refused;
        Err e = err(refused ? ErrKind::Refused : ErrKind::Io, "mkdirs " + parent_text(*dest) + ": " + where.error());
        if (!refused) e.cause = where.error();
        r.failed = std::move(e);
        return r;
    }
    if (!where->fresh) r.kept = node_at(*where->folder, where->name + ".part");
    r.f = std::move(*where);
    return r;
}

// One transfer of a file made ready. `ahead`: see Transfer::ahead.
Task<Status> transfer(const DownloadRun& run, DownloadContext& ctx, const Ready& ready, const ManifestFileEntry& entry,
                      const std::function<void()>* ahead) {
    const StopSource& stop = ctx.stop;
    const DownloadHooks& hooks = run.hooks;
    Runtime& rt = *run.runtime;
    LogState& log = *run.log;
    if (ready.failed) co_return *ready.failed;
    const TreeFile& f = *ready.f;
    const Node& kept = ready.kept;
    PoolShare& share = *ctx.share;
    Transfer t{*run.client, ready.url, entry, f, stop, ctx.bytes_done, share, hooks, ctx.blocks};
    t.ahead = ahead;

    if (kept.kind == NodeKind::Other) {
        co_await t.drop_part_on_pool();  // a link or special file in the ".part" place is removed, never followed
    } else if (kept.kind == NodeKind::Regular) {
        if (kept.size >= entry.size) {
            // A ".part" file that already holds the whole file needs no request: hash it, and
            // place it when it matches (else it goes, and the file comes from byte 0).
            const std::optional<Status> placed = co_await share.on_blocking([&]() -> std::optional<Status> {
                auto file = VersionTree::open_file({t.part_name, t.part, false, f.folder});
                auto got = file ? hash_open_file(*file, t.part) : Result<std::string>(file.err());
                if (got && digest_matches(entry.hash, *got)) return put_in_place(f, t.part_name, t.part);
                t.drop_part();
                return std::nullopt;
            });
            if (placed) co_return *placed;
        } else {
            t.offset = kept.size;
        }
    }

    unsigned attempt = 1;
    for (;;) {
        if (stop.stopped()) co_return stopped(stop);
        t.last_try = !kTransferRetry.retries_after(attempt);
        Attempt a = co_await t.once();
        switch (a.end) {
            case Attempt::End::Done:
                co_return Status{};  // in place
            case Attempt::End::Restart:
                continue;  // a fresh request from byte 0, not a failed attempt
            case Attempt::End::Permanent:
                co_return std::move(a.why);
            case Attempt::End::Transient:
                if (!kTransferRetry.retries_after(attempt)) {
                    if (a.mismatch)
                        log.line("[Download] FAILED " + entry.path + " after " + std::to_string(attempt) + " tries");
                    co_return std::move(a.why);
                }
                co_await pause_for(kTransferRetry.delay_after(attempt), stop, hooks, rt);
                ++attempt;
                break;
        }
    }
}

}  // namespace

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
void record_group(const Group& g, const Status& st, const DownloadRun& run, DownloadContext& ctx) {
    const auto& first = g.entries.front();
    for (std::size_t i = 0; i < g.entries.size(); ++i) {
        const auto& e = g.entries[i];
        // A repeat with another digest cannot be satisfied by the same file.
        bool ok = st.ok() && (i == 0 || digest_matches(first.hash, e.hash));
        if (ok) ctx.files_done.fetch_add(1);
        else ctx.failed(e.path, st.ok() ? err(ErrKind::Refused, "a repeated path with another digest") : st.err());
        ctx.downloads_finished.fetch_add(1);
    }
    if (run.hooks.file_ended) run.hooks.file_ended(ctx, first.path, st);
}

// One lane of a run: the next file of the list until none is left, through a tree of its own.
// The job that ends a file's transfer also makes the lane's next file ready, so a small file
// costs the lane one job on the pool.
Task<void> transfer_lane(const std::vector<Group>& groups, std::atomic<std::size_t>& next, const DownloadRun& run,
                         DownloadContext& ctx, FreshFolders& fresh) {
    PoolShare& share = *ctx.share;
    VersionTree tree(run.version_folder, &fresh);
    std::size_t i = next.fetch_add(1);
    if (i >= groups.size()) co_return;
    Ready ready = co_await share.on_blocking([&] { return make_ready(tree, run, groups[i].entries.front()); });
    for (;;) {
        std::optional<std::size_t> after;
        Ready coming;
        const std::function<void()> ahead = [&] {
            after = next.fetch_add(1);
            if (*after < groups.size()) coming = make_ready(tree, run, groups[*after].entries.front());
        };
        Status st = co_await transfer(run, ctx, ready, groups[i].entries.front(), &ahead);
        record_group(groups[i], st, run, ctx);
        if (!after) co_await share.on_blocking(ahead);  // the transfer ended without a job of its own
        if (*after >= groups.size()) co_return;
        i = *after;
        ready = std::move(coming);
    }
}

}  // namespace

// The transfers run side by side as `n` lanes, each a task that goes on where the run does: its
// waits are on the client's I/O lane and the runtime's timer, and in a run on the runtime it
// holds no thread: its file work is awaited within the run's share of the blocking pool, so at
// most that share of the pool's threads write for the run however many lanes there are.
Task<void> run_transfers(const std::vector<ManifestFileEntry>& list, const DownloadRun& run, DownloadContext& ctx,
                         std::size_t n) {
    const auto groups = group_by_destination(list, run.version_folder);
    FreshFolders fresh;  // a ".part" file is looked for only in folders that were there before
    std::atomic<std::size_t> next{0};
    std::vector<Task<void>> lanes;
    const std::size_t width = std::max<std::size_t>(1, std::min(n, groups.size()));
    for (std::size_t w = 0; w < width; ++w) lanes.push_back(transfer_lane(groups, next, run, ctx, fresh));
    co_await when_all(std::move(lanes));
}

}  // namespace detail

}  // namespace pw::files
