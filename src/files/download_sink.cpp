#include "files/download_sink.hpp"

#include "files/digest.hpp"
#include "files/pool_share.hpp"
#include "files/subtree.hpp"
#include "platform/dir.hpp"
#include "support/task.hpp"
#include "support/text.hpp"

#include <blake3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace pw::files {

namespace {

// The most one write hands the kernel. The page cache takes a write in pieces the size of the
// write: a 1 MiB write gets 1 MiB pieces, which cost the kernel several times more per byte to
// find and fill than small ones.
constexpr std::size_t kWriteAtMost = 64u << 10;

Status write_all_at(const platform::File& file, const char* p, std::size_t n, std::uint64_t pos) {
    while (n > 0) {
        const std::size_t w = std::min(n, kWriteAtMost);
        if (auto st = file.write_at(pos, {p, w}); !st) return st;
        p += w;
        n -= w;
        pos += w;
    }
    return {};
}

struct Block {
    std::unique_ptr<char[]> data;
    std::size_t len = 0;      // gathered by the receiving side
    std::size_t target = 0;   // full at this length: the next multiple of kBlock in the file
    std::size_t written = 0;  // written by the writer
    std::uint64_t pos = 0;    // where it goes in the file
    // A large file's block once written, between its hashing job and the file's hasher:
    bool subtree = false;  // hashed apart as a subtree of the file (else fed to the hasher as it is)
    bool hashed = false;   // its job is done: it can be joined (under the sink's lock)
    Subtree sub;
};

// A block handed to the writer: write it up to `upto`; `last`: it is complete, hash it.
struct Piece {
    Block* b = nullptr;
    std::size_t upto = 0;
    bool last = false;
};

// Below this a block is the size of the file and comes from the allocator's heap.
constexpr std::size_t kWholeBlocksFrom = 128u << 10;

static_assert(BodySink::kBlock == kSubtreeBytes, "a large file's blocks are the subtrees it is hashed in");

constexpr std::size_t kPooledBlocks = 8;  // blocks of one large file between the network and its hasher
constexpr std::size_t kInlineBlocks = 2;  // of a small file (one gathered while the other is written)

}  // namespace

std::unique_ptr<char[]> BlockPool::take() {
    {
        std::lock_guard lk(m_);
        if (!kept_.empty()) {
            auto b = std::move(kept_.back());
            kept_.pop_back();
            return b;
        }
    }
    return std::unique_ptr<char[]>(new char[BodySink::kBlock]);
}

void BlockPool::give(std::unique_ptr<char[]> block) {
    std::lock_guard lk(m_);
    if (!closed_ && kept_.size() < kKept) kept_.push_back(std::move(block));
}

void BlockPool::close() {
    std::vector<std::unique_ptr<char[]>> gone;  // freed once the lock is let go
    std::lock_guard lk(m_);
    closed_ = true;
    gone.swap(kept_);
}

std::size_t BlockPool::kept() const {
    std::lock_guard lk(m_);
    return kept_.size();
}

struct BodySink::Impl {
    const std::uint64_t expected;
    const std::shared_ptr<BlockPool> pool;
    PoolShare& share;  // where the writer's and the hasher's jobs run

    std::mutex m;
    std::deque<Piece> pieces;
    std::vector<std::unique_ptr<Block>> blocks;
    std::vector<Block*> spare;
    std::size_t max_blocks = kInlineBlocks;
    bool begun = false;
    bool ended = false;
    bool due = false;  // something handed on since the writer's last round, or the end
    bool writing = false;  // a writer's job is on its way or runs: it takes what is due
    bool settled = false;  // the attempt has ended (Writer::finish), or ended without a body
    bool no_pool = false;  // the pool had no thread for the writer
    // The task while it awaits the attempt's end.
    Parked parked;
    Writer writer;  // set before the request starts, then only read
    bool want_resume = false;  // the receiving side answered Full
    std::function<void()> resume;
    std::atomic<bool> refused{false};  // set under m: take() answers Stop
    std::uint64_t offset = 0;

    // The receiving side only (after begin()):
    bool pooled = false;
    bool whole = false;  // the body fits one block: it is handed on with its end
    std::size_t capacity = 1;
    Block* cur = nullptr;
    std::size_t handed = 0;      // bytes of `cur` handed to the writer
    std::uint64_t next_pos = 0;  // where the next block begins

    // A large file's complete blocks in file order, from the writer until the file's hasher
    // has taken them (under m). Each has a job of its own on the share beside the writes; a
    // whole block of a body from byte 0 is compressed there as a subtree of the file, so
    // several blocks of one file are hashed at once, and then joined in file order by
    // whichever job finds it next in turn (one at a time).
    std::deque<Block*> to_join;
    std::size_t hashing = 0;    // the blocks' jobs on their way
    bool joining = false;       // a job joins blocks into the hasher
    bool last_written = false;  // the writer has written the last round: the last job ends the attempt

    // The writing side only:
    std::vector<Piece> round;
    bool feeding = true;  // the digest is fed (not once the body is dropped)
    blake3_hasher hasher{};  // fed by the writer, or by the hasher's job (one at a time)
    bool prefix_failed = false;
    std::string write_error;
    bool write_failed = false;

    Impl(std::uint64_t expected_, std::shared_ptr<BlockPool> pool_, PoolShare& share_)
        : expected(expected_), pool(std::move(pool_)), share(share_) {
        blake3_hasher_init(&hasher);
    }

    ~Impl() {
        if (capacity < kWholeBlocksFrom) return;
        for (auto& b : blocks) pool->give(std::move(b->data));
    }

    std::size_t target_at(std::uint64_t at) const {
        return std::min<std::size_t>(capacity, kBlock - static_cast<std::size_t>(at % kBlock));
    }

    // Blocks a piece of `n` bytes needs beyond the room left in the current one.
    std::size_t blocks_for(std::size_t n) const {
        std::size_t count = 0;
        for (std::uint64_t at = next_pos; n > 0; ++count) {
            std::size_t t = target_at(at);
            n -= std::min(n, t);
            at += t;
        }
        return count;
    }

    Block* next_block() {
        Block* b;
        {
            std::lock_guard lk(m);
            if (!spare.empty()) {
                b = spare.back();
                spare.pop_back();
            } else {
                blocks.push_back(std::make_unique<Block>());
                b = blocks.back().get();
                if (capacity >= kWholeBlocksFrom) b->data = pool->take();
                else b->data.reset(new char[capacity]);
            }
        }
        b->len = 0;
        b->written = 0;
        b->pos = next_pos;
        b->target = target_at(next_pos);
        next_pos += b->target;
        handed = 0;
        return b;
    }

    // The current block as far as it is gathered, for the writer; `complete`: nothing more
    // comes into it. m held.
    void push_locked(bool complete) {
        Block* b = cur;
        const std::size_t upto = b->len;
        if (complete) cur = nullptr;
        handed = upto;
        if (!pieces.empty() && pieces.back().b == b) {
            pieces.back().upto = upto;
            pieces.back().last = complete;
        } else {
            pieces.push_back({b, upto, complete});
        }
    }

    // Hands the current block on; `complete`: it is full. The writer is started when none is
    // on its way, except for the full block of a whole body, whose end follows at once.
    void send(bool complete) {
        if (!complete && cur->len == handed) return;
        bool start = false;
        {
            std::lock_guard lk(m);
            push_locked(complete);
            if (!complete || !whole) {
                due = true;
                start = start_writer_locked();
            }
        }
        if (start) post_writer();
    }

    // Whether the caller is to post the writer's job: something is due and none is on its way.
    // m held.
    bool start_writer_locked() {
        if (writing || !writer.round) return false;
        writing = true;
        return true;
    }
    void post_writer() {
        share.post([this](bool on_pool) {
            if (on_pool) write_due();
            else refused_by_pool();
        });
    }

    // The writer's job: every round that is due, in order, until none is; after the last, the
    // attempt's end (or the hasher's, when it still has blocks).
    void write_due() {
        for (;;) {
            bool last = false;
            {
                std::lock_guard lk(m);
                round.assign(pieces.begin(), pieces.end());
                pieces.clear();
                due = false;
                last = ended;
            }
            guarded([&] { writer.round(last); });
            if (last) break;
            std::lock_guard lk(m);
            if (!due) {
                writing = false;
                return;
            }
        }
        {
            std::lock_guard lk(m);
            last_written = true;
            // (the blocks' last job ends the attempt once the hasher has taken every block)
            if (hashing > 0 || joining || !to_join.empty()) return;
        }
        end_attempt();
    }

    // On the pool, once: the attempt's end on the file system, then the task goes on, here in
    // this job (the header says why). Nothing of the sink is touched once the task is woken: it
    // may free it at once.
    void end_attempt() {
        guarded([&] { writer.finish(); });
        Parked::Woken wake;
        {
            std::lock_guard lk(m);
            settled = true;
            wake = parked.take();
        }
        wake.go_here();
    }

    // A step of the writer that throws (no memory) fails the body as a failed write would.
    template <class F>
    void guarded(F f) {
        try {
            f();
        } catch (const std::exception& e) {
            failed_write(e.what());
        } catch (...) {
            failed_write("unknown error");
        }
    }

    // The pool has no thread (on the caller's thread, a lane's: nothing is written here).
    void refused_by_pool() {
        stop_receiving();
        Parked::Woken wake;
        {
            std::lock_guard lk(m);
            no_pool = true;
            settled = true;
            wake = parked.take();
        }
        wake.go();
    }

    // A block the writer and the hasher are done with; the receiving side goes on if it waited.
    void release(Block* b) {
        std::function<void()> go;
        {
            std::lock_guard lk(m);
            spare.push_back(b);
            if (want_resume) {
                want_resume = false;
                go = resume;
            }
        }
        if (go) go();
    }

    void stop_receiving() {
        std::function<void()> go;
        {
            std::lock_guard lk(m);
            refused = true;
            if (want_resume) {
                want_resume = false;
                go = resume;  // the paused transfer comes back to hear Stop
            }
        }
        if (go) go();
    }

    void failed_write(std::string e) {
        if (!write_failed) write_error = std::move(e);
        write_failed = true;
        feeding = false;
        stop_receiving();
    }

    // Whether the blocks are hashed apart from their writes (a large file).
    bool apart() const { return pooled; }

    // A complete block, written: hashed, and free for the receiving side again. A large file's
    // block gets a job of its own.
    void complete(Block* b) {
        if (!feeding) return release(b);
        if (!apart()) {
            blake3_hasher_update(&hasher, b->data.get(), b->len);
            return release(b);
        }
        {
            std::lock_guard lk(m);
            // A subtree only where the hasher holds nothing but whole blocks before it: a body
            // from byte 0, whose blocks all begin at multiples of kBlock.
            b->subtree = offset == 0 && b->len == kBlock && b->pos % kBlock == 0;
            b->hashed = false;
            to_join.push_back(b);
            ++hashing;
        }
        // (posted from the writer's job, on the pool: without a pool thread it is hashed here)
        share.post([this, b](bool) { hash_block(b); });
    }

    // A block's job: its subtree compressed, then the blocks that are next in turn joined.
    void hash_block(Block* b) {
        if (b->subtree) b->sub = compress_subtree(b->data.get(), b->pos / kBlock);
        {
            std::lock_guard lk(m);
            b->hashed = true;
            --hashing;
            if (joining) return;  // the job that joins takes it in its turn
            joining = true;
        }
        join_hashed();
    }

    // The blocks at the front whose jobs are done, into the hasher in file order; then, when
    // the writer has written the last round and every block is in, the attempt's end.
    void join_hashed() {
        for (;;) {
            Block* b = nullptr;
            bool end = false;
            {
                std::lock_guard lk(m);
                if (!to_join.empty() && to_join.front()->hashed) {
                    b = to_join.front();
                    to_join.pop_front();
                } else {
                    joining = false;
                    end = last_written && to_join.empty() && hashing == 0;
                }
            }
            if (!b) {
                if (end) end_attempt();
                return;
            }
            if (b->subtree) join_subtree(hasher, b->sub, b->pos / kBlock);
            else blake3_hasher_update(&hasher, b->data.get(), b->len);
            release(b);
        }
    }

    // The bytes a resumed file already holds, read once, in aligned blocks.
    void hash_prefix(const platform::File& file, std::uint64_t length) {
        std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(kHashBlock, length)));
        for (std::uint64_t at = 0; at < length;) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length - at));
            auto r = file.read_at(at, buf.data(), want);
            if (!r || *r == 0) {
                prefix_failed = true;
                return;
            }
            blake3_hasher_update(&hasher, buf.data(), *r);
            at += *r;
        }
    }
};

BodySink::BodySink(std::uint64_t expected, std::shared_ptr<BlockPool> blocks, PoolShare& share)
    : impl_(std::make_unique<Impl>(expected, std::move(blocks), share)) {}

BodySink::~BodySink() = default;

void BodySink::begin(std::uint64_t offset, std::function<void()> resume) {
    Impl& s = *impl_;
    s.pooled = s.expected > kPooledAbove;
    std::uint64_t rest = s.expected > offset ? s.expected - offset : 0;
    s.capacity = s.pooled ? kBlock : static_cast<std::size_t>(std::clamp<std::uint64_t>(rest, 1, kBlock));
    s.next_pos = offset;
    {
        std::lock_guard lk(s.m);
        s.max_blocks = s.pooled ? kPooledBlocks : kInlineBlocks;
        s.offset = offset;
        s.resume = std::move(resume);
        s.begun = true;
    }
    s.whole = !s.pooled && rest <= s.target_at(offset);
}

BodySink::Take BodySink::take(std::string_view piece) {
    Impl& s = *impl_;
    if (s.refused.load(std::memory_order_relaxed)) return Take::Stop;
    const std::size_t room = s.cur ? s.cur->target - s.cur->len : 0;
    if (piece.size() > room) {
        const std::size_t needed = s.blocks_for(piece.size() - room);
        std::lock_guard lk(s.m);
        if (s.refused) return Take::Stop;
        const std::size_t free_blocks = s.spare.size() + (s.max_blocks - std::min(s.max_blocks, s.blocks.size()));
        // (a piece larger than every block together is taken in blocks beyond the bound)
        if (free_blocks < needed && needed < s.max_blocks) {
            s.want_resume = true;
            return Take::Full;
        }
    }
    while (!piece.empty()) {
        if (!s.cur) s.cur = s.next_block();
        Block& b = *s.cur;
        std::size_t n = std::min(b.target - b.len, piece.size());
        std::memcpy(b.data.get() + b.len, piece.data(), n);
        b.len += n;
        piece.remove_prefix(n);
        if (b.len == b.target) s.send(true);
    }
    return Take::Taken;
}

void BodySink::hand_on() {
    if (impl_->cur) impl_->send(false);
}

void BodySink::end() {
    Impl& s = *impl_;
    Parked::Woken wake;
    bool start = false;
    {
        std::lock_guard lk(s.m);
        if (s.cur) s.push_locked(true);
        s.ended = true;
        s.due = true;
        if (s.begun) start = s.start_writer_locked();
        else wake = s.parked.take();  // no body: the task ends the attempt
    }
    if (start) s.post_writer();
    wake.go();
}

void BodySink::write_with(Writer w) { impl_->writer = std::move(w); }

bool BodySink::Settled::operator()() const { return s->settled || (s->ended && !s->begun); }

Parked::Until<BodySink::Settled> BodySink::settled() { return impl_->parked.until(impl_->m, Settled{impl_.get()}); }

bool BodySink::begun() const {
    std::lock_guard lk(impl_->m);
    return impl_->begun;
}

bool BodySink::no_thread() const {
    std::lock_guard lk(impl_->m);
    return impl_->no_pool;
}

void BodySink::hash_kept(const platform::File& file) {
    if (impl_->offset > 0) impl_->hash_prefix(file, impl_->offset);
}

bool BodySink::write_round(const platform::File* file) {
    Impl& s = *impl_;
    if (!file) s.feeding = false;
    for (const Piece& p : s.round) {
        Block& b = *p.b;
        if (file && !s.write_failed && p.upto > b.written) {
            auto st = write_all_at(*file, b.data.get() + b.written, p.upto - b.written, b.pos + b.written);
            if (!st) s.failed_write(st.error());
        }
        b.written = p.upto;
        if (p.last) s.complete(p.b);
    }
    s.round.clear();
    return !s.write_failed;
}

void BodySink::refuse() {
    impl_->feeding = false;
    impl_->stop_receiving();
}

std::string BodySink::digest() {
    if (impl_->prefix_failed) return {};
    unsigned char out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&impl_->hasher, out, BLAKE3_OUT_LEN);
    return to_hex(out, BLAKE3_OUT_LEN);
}

std::string BodySink::error() const { return impl_->write_error; }

}  // namespace pw::files
