// Small files, fetched whole on the I/O lanes. A thread of its own for each transfer costs a
// small file more than its bytes: the request handed to the lane, the body handed back, the end
// told, each a thread woken. Here a few slots each go through the list one file at a time, and
// every step of a file after its request runs in the lane's callbacks: the lane receives the body
// into memory, then checks its digest, writes the ".part" file, moves it into place and starts
// the slot's next request, which stays on the same lane without a wake-up.
//
// Only the plain case is handled here: a file small enough to keep in memory, with no ".part"
// file of an earlier run. Everything else (a resumed file, a path that needs a closer look, and
// the retries after a first attempt) is left to the run's transfer threads.
#include "files/download_steps.hpp"

#include "files/digest.hpp"
#include "files/paths.hpp"
#include "files/records.hpp"

#include <atomic>
#include <coroutine>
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
    // The slots still going, and the task that goes on once none is left.
    std::atomic<std::size_t> active{0};
    std::coroutine_handle<> waiting;
    Executor* executor = nullptr;

    void slot_ended() {
        if (active.fetch_sub(1) == 1) resume_on(executor, waiting);
    }
};

// One slot: one file at a time, each from its request to its place.
class Slot : public std::enable_shared_from_this<Slot> {
public:
    Slot(SmallRun& r) : r_(r), tree_(r.run.version_folder, &r.fresh) {}

    // Starts files until one is in flight (its end goes on from the lane) or none is left.
    void go() {
        for (;;) {
            if (!pick()) return r_.slot_ended();
            turn_ = 0;
            start();
            // Whoever comes second of this thread and the request's end goes on with the slot.
            if (turn_.exchange(1) == 0) return;
        }
    }

private:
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

    void start() {
        body_.clear();
        body_.reserve(static_cast<std::size_t>(entry().size));
        written_ = 0;
        status_ = 0;
        too_long_ = stopped_by_ = false;
        failure_.reset();
        file_ = {};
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
            if (failure_) return http::Flow::Stop;
            if (chunk.size() > entry().size - body_.size()) {
                too_long_ = true;  // more than the manifest says: it cannot match
                return http::Flow::Stop;
            }
            body_.append(chunk);
            r_.ctx.bytes_done.fetch_add(chunk.size(), std::memory_order_relaxed);
            return http::Flow::Go;
        };
        // The network is quiet: the ".part" file gets what has arrived.
        stream->on_wait = [this] { write_part(); };
        r_.run.client->start(std::move(req), std::move(stream),
                             [self = shared_from_this()](Result<http::Response> resp) { self->ended(std::move(resp)); });
    }

    void ended(Result<http::Response> resp) {
        SmallOutcome o = settle(std::move(resp));
        file_ = {};
        if (o.end == SmallEnd::Done || o.end == SmallEnd::Failed) r_.ended(index_, o.why);
        r_.out[index_] = std::move(o);
        if (turn_.exchange(2) == 1) go();
    }

    // Writes what is not yet in the ".part" file (making it first); false on a failure. The file
    // is made new: it was not there when the file was picked.
    bool write_part() {
        if (failure_) return false;
        if (!file_.is_open()) {
            auto made = f_.borrowed_folder().create_file(part_name_, 0644);
            if (!made) {
                failure_ = io_failure("open " + part_ + ": ", made.err().text);
                return false;
            }
            file_ = std::move(*made);
        }
        if (written_ == body_.size()) return true;
        if (auto w = file_.write_at(written_, std::string_view(body_).substr(written_)); !w) {
            failure_ = io_failure("write: ", w.err().text);
            return false;
        }
        written_ = body_.size();
        return true;
    }

    void drop_part() {
        file_ = {};
        (void)f_.borrowed_folder().remove(part_name_);
    }

    // The outcome of the file's one attempt here, in the terms of the transfer threads' attempts.
    SmallOutcome settle(Result<http::Response> resp) {
        const StopSource& stop = r_.ctx.stop;
        const bool has_body = status_ >= 200 && status_ <= 299;
        // However the body ended, the ".part" file keeps every byte that arrived.
        if (has_body && !too_long_ && (!resp || stopped_by_)) write_part();
        if (failure_) return {SmallEnd::Failed, std::move(*failure_)};
        if (stopped_by_ || (!resp && stop.stopped())) return {SmallEnd::Failed, stopped(stop)};
        if (!resp) {
            if (answered(resp.err())) return {SmallEnd::Failed, std::move(resp).take_error().prefixed("chunk: ")};
            return {SmallEnd::Retry, std::move(resp).take_error().prefixed("request error: ")};
        }
        if (!has_body) return {SmallEnd::Retry, http::status_error(status_, "HTTP " + status_line(status_))};
        if (too_long_ || body_.size() != entry().size || !digest_matches(entry().hash, hash_bytes(body_))) {
            drop_part();
            return {SmallEnd::Retry, err(ErrKind::Decode, "exhausted retries")};
        }
        if (!write_part()) return {SmallEnd::Failed, std::move(*failure_)};
        if (auto closed = file_.close(); !closed) return {SmallEnd::Failed, io_failure("write: ", closed.err().text)};
        Status placed = put_in_place(f_, part_name_, part_);
        if (!placed) return {SmallEnd::Failed, std::move(placed)};
        return {SmallEnd::Done, {}};
    }

    SmallRun& r_;
    VersionTree tree_;
    std::atomic<int> turn_{0};
    // The file in flight:
    std::size_t index_ = 0;
    std::string url_;
    TreeFile f_;
    std::string part_name_, part_;
    std::string body_;
    std::size_t written_ = 0;
    long status_ = 0;
    bool too_long_ = false, stopped_by_ = false;
    std::optional<Err> failure_;
    platform::File file_;
};

// Starts the slots and goes on once every one has ended, holding no thread meanwhile.
struct SlotsEnded {
    SmallRun& r;
    std::vector<std::shared_ptr<Slot>> slots;

    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
        r.waiting = h;
        r.executor = h.promise().executor;
        r.active = slots.size() + 1;  // one more until every slot has started
        for (auto& s : slots) s->go();
        slots.clear();                          // a slot lives on in its request's callback
        return r.active.fetch_sub(1) != 1;  // every slot ended already: go on at once
    }
    void await_resume() const noexcept {}
};

}  // namespace

Task<std::vector<SmallOutcome>> fetch_small_files(const std::vector<const ManifestFileEntry*>& files,
                                                  const DownloadRun& run, DownloadContext& ctx, std::size_t n,
                                                  FreshFolders& fresh, const SmallEnded& ended) {
    SmallRun r(files, run, ctx, fresh, ended);
    std::size_t small = 0;
    for (const auto* e : files) small += e->size <= kSmallFileAtMost;
    const std::size_t width = std::min(n, small);
    if (width == 0 || !run.client) co_return std::move(r.out);
    SlotsEnded all{r, {}};
    for (std::size_t k = 0; k < width; ++k) all.slots.push_back(std::make_shared<Slot>(r));
    co_await all;
    co_return std::move(r.out);
}

}  // namespace pw::files::detail
