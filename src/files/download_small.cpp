// Small files, fetched whole into memory. A few slots each go through the list one file at a
// time. The lane only receives: each body goes into a buffer the size of the file. Everything
// that touches the disk (placing the file's folder, looking for a ".part" file of an earlier
// run, writing the ".part" file, checking the digest, moving the file into place) is one job on
// the blocking pool per file, which also picks and places the slot's next file, so a file costs
// one hand-off to the pool and one back to the lane.
//
// Only the plain case is handled here: a file small enough to keep in memory, with no ".part"
// file of an earlier run. Everything else (a resumed file, a path that needs a closer look, and
// the retries after a first attempt) is left to the run's transfer tasks.
#include "files/download_steps.hpp"

#include "core/runtime.hpp"
#include "files/digest.hpp"
#include "files/paths.hpp"
#include "files/records.hpp"

#include <atomic>
#include <coroutine>
#include <cstring>
#include <memory>

namespace pw::files::detail {

namespace {

struct SmallRun {
    SmallRun(const std::vector<const ManifestFileEntry*>& f, const DownloadRun& r, DownloadContext& c, FreshFolders& fr,
             const SmallEnded& e)
        : files(f), run(r), ctx(c), fresh(fr), ended(e), out(f.size()) {}

    const std::vector<const ManifestFileEntry*>& files;
    const DownloadRun& run;
    DownloadContext& ctx;
    FreshFolders& fresh;
    const SmallEnded& ended;
    std::vector<SmallOutcome> out;
    std::atomic<std::size_t> next{0};
};

// One slot: one file at a time, each from its request to its place.
class Slot {
public:
    Slot(SmallRun& r) : r_(r), rt_(*r.run.runtime), tree_(r.run.version_folder, &r.fresh) {}

    Task<void> go() {
        bool have = co_await rt_.on_blocking([this] { return pick(); });
        while (have) {
            start();
            // The lane hands on what has arrived whenever it waits, and the end: the ".part" file
            // gets the bytes of a body that stalls, on the pool.
            for (;;) {
                co_await Handed{this};
                if (ended_now()) break;
                co_await rt_.on_blocking([this] { (void)write_part(handed_now()); });
            }
            have = co_await rt_.on_blocking([this] {
                finish();
                return pick();
            });
        }
    }

private:
    // ---- The pool's side

    // The next file to try here; false when the slot is done.
    bool pick() {
        for (;;) {
            if (r_.ctx.stop.stopped()) return false;
            std::size_t i = r_.next.fetch_add(1);
            if (i >= r_.files.size()) return false;
            const ManifestFileEntry& e = *r_.files[i];
            if (e.size > kSmallFileAtMost || !entry_destination(tree_.root(), e.path)) continue;
            auto url = game_file_url(r_.run.base_url, e.path);
            if (!url) continue;
            auto where = tree_.place(e.path, true);
            if (!where) continue;
            const std::string part_name = where->name + ".part";
            if (!where->fresh && node_at(where->borrowed_folder(), part_name).kind != NodeKind::Missing) continue;
            index_ = i;
            url_ = std::move(*url);
            f_ = std::move(*where);
            part_name_ = part_name;
            part_ = f_.shown + ".part";
            return true;
        }
    }

    const ManifestFileEntry& entry() const { return *r_.files[index_]; }

    // Writes what is not yet in the ".part" file, up to `upto` (making it first); false on a
    // failure, which stops the body. The file is made new: it was not there when it was picked.
    bool write_part(std::size_t upto) {
        if (failure_) return false;
        if (!file_.is_open()) {
            auto made = f_.borrowed_folder().create_file(part_name_, 0644);
            if (!made) {
                failure_ = io_failure("open " + part_ + ": ", made.err().text);
                refused_ = true;
                return false;
            }
            file_ = std::move(*made);
        }
        if (written_ >= upto) return true;
        if (auto w = file_.write_at(written_, std::string_view(buf_.get() + written_, upto - written_)); !w) {
            failure_ = io_failure("write: ", w.err().text);
            refused_ = true;
            return false;
        }
        written_ = upto;
        return true;
    }

    void drop_part() {
        file_ = {};
        (void)f_.borrowed_folder().remove(part_name_);
    }

    void finish() {
        SmallOutcome o = settle();
        file_ = {};
        buf_.reset();
        if (o.end == SmallEnd::Done || o.end == SmallEnd::Failed) r_.ended(index_, o.why);
        r_.out[index_] = std::move(o);
    }

    // The outcome of the file's one attempt here, in the terms of the transfer tasks' attempts.
    SmallOutcome settle() {
        const StopSource& stop = r_.ctx.stop;
        Result<http::Response> resp = std::move(*resp_);
        resp_.reset();
        const bool has_body = status_ >= 200 && status_ <= 299;
        // However the body ended, the ".part" file keeps every byte that arrived.
        if (has_body && !too_long_ && (!resp || stopped_by_)) write_part(len_);
        if (failure_) return {SmallEnd::Failed, std::move(*failure_)};
        if (stopped_by_ || (!resp && stop.stopped())) return {SmallEnd::Failed, stopped(stop)};
        if (!resp) {
            if (answered(resp.err())) return {SmallEnd::Failed, std::move(resp).take_error().prefixed("chunk: ")};
            return {SmallEnd::Retry, std::move(resp).take_error().prefixed("request error: ")};
        }
        if (!has_body) return {SmallEnd::Retry, http::status_error(status_, "HTTP " + status_line(status_))};
        const std::string_view body(buf_.get(), len_);
        if (too_long_ || len_ != entry().size || !digest_matches(entry().hash, hash_bytes(body))) {
            drop_part();
            return {SmallEnd::Retry, err(ErrKind::Decode, "exhausted retries")};
        }
        if (!write_part(len_)) return {SmallEnd::Failed, std::move(*failure_)};
        if (auto closed = file_.close(); !closed) return {SmallEnd::Failed, io_failure("write: ", closed.err().text)};
        Status placed = put_in_place(f_, part_name_, part_);
        if (!placed) return {SmallEnd::Failed, std::move(placed)};
        return {SmallEnd::Done, {}};
    }

    // ---- The lane's side: it only receives

    void start() {
        buf_.reset(new char[std::max<std::size_t>(1, static_cast<std::size_t>(entry().size))]);
        len_ = 0;
        written_ = 0;
        status_ = 0;
        too_long_ = stopped_by_ = false;
        refused_ = false;
        failure_.reset();
        {
            std::lock_guard lk(m_);
            handed_ = 0;
            ended_ = false;
        }
        http::Request req;
        req.url = url_;
        req.stop = r_.ctx.stop.token();
        auto stream = std::make_shared<http::Stream>();
        stream->bulk = true;
        // Room for the reply's headers too: the whole reply in one read.
        stream->receive_buffer = static_cast<std::size_t>(entry().size) + (4u << 10);
        stream->on_headers = [this](const http::Response& resp) {
            status_ = resp.status;
            return resp.success();
        };
        stream->on_chunk = [this](std::string_view chunk) {
            if (r_.ctx.stop.stopped()) {
                stopped_by_ = true;
                return http::Flow::Stop;
            }
            if (refused_) return http::Flow::Stop;
            if (chunk.size() > entry().size - len_) {
                too_long_ = true;  // more than the manifest says: it cannot match
                return http::Flow::Stop;
            }
            std::memcpy(buf_.get() + len_, chunk.data(), chunk.size());
            len_ += chunk.size();
            r_.ctx.bytes_done.fetch_add(chunk.size(), std::memory_order_relaxed);
            return http::Flow::Go;
        };
        // The network is quiet: what has arrived goes to the ".part" file.
        stream->on_wait = [this] { hand_on(false, std::nullopt); };
        r_.run.client->start(std::move(req), std::move(stream),
                             [this](Result<http::Response> resp) { hand_on(true, std::move(resp)); });
    }

    void hand_on(bool end, std::optional<Result<http::Response>> resp) {
        std::coroutine_handle<> h;
        {
            std::lock_guard lk(m_);
            if (!end && (ended_ || len_ == handed_ || !status_ok())) return;
            handed_ = len_;
            if (end) {
                ended_ = true;
                resp_ = std::move(resp);
            }
            h = std::exchange(parked_, {});
        }
        // The slot's task is resumed here, on the lane's thread (still marked, so no file work
        // can run), only to hand its next job to the pool, which saves a worker's hop for each
        // file; where the pool has no thread, it goes on through its executor instead.
        if (h) {
            if (rt_.blocking_threads() > 0) h.resume();
            else resume_on(executor_, h);
        }
    }
    bool status_ok() const { return status_ >= 200 && status_ <= 299 && !too_long_; }

    bool ended_now() {
        std::lock_guard lk(m_);
        return ended_;
    }
    std::size_t handed_now() {
        std::lock_guard lk(m_);
        return handed_;
    }

    // co_await Handed{this}: goes on once the lane has handed on more than is written, or the
    // body has ended.
    struct Handed {
        Slot* s;
        bool ready() const { return s->ended_ || s->handed_ > s->written_; }
        bool await_ready() {
            std::lock_guard lk(s->m_);
            return ready();
        }
        template <class P>
        bool await_suspend(std::coroutine_handle<P> h) {
            std::lock_guard lk(s->m_);
            if (ready()) return false;
            s->parked_ = h;
            s->executor_ = h.promise().executor;
            return true;
        }
        void await_resume() const noexcept {}
    };

    SmallRun& r_;
    Runtime& rt_;
    VersionTree tree_;
    // The file in flight:
    std::size_t index_ = 0;
    std::string url_;
    TreeFile f_;
    std::string part_name_, part_;
    std::unique_ptr<char[]> buf_;
    // The lane's (read by the pool once the body has ended):
    std::size_t len_ = 0;
    long status_ = 0;
    bool too_long_ = false, stopped_by_ = false;
    std::atomic<bool> refused_{false};  // the pool failed to write: the lane stops the body
    // Between the two:
    std::mutex m_;
    std::size_t handed_ = 0;
    bool ended_ = false;
    std::optional<Result<http::Response>> resp_;
    std::coroutine_handle<> parked_;
    Executor* executor_ = nullptr;
    // The pool's:
    std::size_t written_ = 0;
    std::optional<Err> failure_;
    platform::File file_;
};

}  // namespace

Task<std::vector<SmallOutcome>> fetch_small_files(const std::vector<const ManifestFileEntry*>& files,
                                                  const DownloadRun& run, DownloadContext& ctx, std::size_t n,
                                                  FreshFolders& fresh, const SmallEnded& ended) {
    SmallRun r(files, run, ctx, fresh, ended);
    std::size_t small = 0;
    for (const auto* e : files) small += e->size <= kSmallFileAtMost;
    const std::size_t width = std::min(n, small);
    if (width == 0) co_return std::move(r.out);
    std::vector<std::unique_ptr<Slot>> slots;
    std::vector<Task<void>> going;
    for (std::size_t k = 0; k < width; ++k) {
        slots.push_back(std::make_unique<Slot>(r));
        going.push_back(slots.back()->go());
    }
    co_await when_all(std::move(going));
    co_return std::move(r.out);
}

}  // namespace pw::files::detail
