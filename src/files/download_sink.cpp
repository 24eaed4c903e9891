#include "files/download_sink.hpp"

#include "platform/os_error.hpp"
#include "support/task.hpp"
#include "support/text.hpp"

#include <blake3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pw::files {

namespace {

bool pwrite_all(int fd, const char* p, std::size_t n, std::uint64_t pos) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(pos));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        pos += static_cast<std::uint64_t>(w);
    }
    return true;
}

struct Block {
    std::unique_ptr<char[]> data;
    std::size_t len = 0;
    std::size_t target = 0;  // full at this length: the next multiple of kBlock in the file
    std::uint64_t pos = 0;   // where it goes in the file
    std::atomic<int> users{0};
};

constexpr std::size_t kInFlight = 6;  // blocks of one large file between the network and its hasher

}  // namespace

struct BodySink::Impl {
    int fd;
    std::uint64_t pos;  // where the block being gathered starts
    bool pooled;
    blake3_hasher hasher{};
    bool prefix_failed = false;  // written by the hashing side; read after it is idle

    std::mutex m;  // guards the blocks
    std::condition_variable freed;
    std::vector<std::unique_ptr<Block>> blocks;
    std::vector<Block*> spare;
    int write_errno = 0;
    bool write_failed = false;

    Block* cur = nullptr;
    // Small files: one buffer as large as the file is announced (at most a block), hashed here
    // each time it is full; a longer body takes further rounds of it.
    Block inline_block;
    std::size_t inline_capacity = 0;
    std::uint64_t written = 0;  // each piece is written as it comes, from the network's buffer

    // Large files only: the blocks waiting for the hasher, which takes them in order, one job
    // on the pool at a time.
    Executor* pool;
    std::deque<Block*> to_hash;
    bool hashing = false;
    std::condition_variable hashed;

    Impl(int fd_, std::uint64_t offset, std::uint64_t expected, Executor* pool_)
        : fd(fd_), pos(offset), pooled(pool_ && expected > kPooledAbove), written(offset), pool(pool_) {
        blake3_hasher_init(&hasher);
        if (!pooled) {
            std::uint64_t rest = expected > offset ? expected - offset : 0;
            inline_capacity = static_cast<std::size_t>(std::clamp<std::uint64_t>(rest, 1, kBlock));
            inline_block.data.reset(new char[inline_capacity]);
        }
        if (offset > 0) hash_prefix(offset);
    }
    ~Impl() { idle(); }

    void idle() {
        std::unique_lock lk(m);
        hashed.wait(lk, [&] { return !hashing; });
    }

    // Hashes the waiting blocks in order until none is left.
    void drain() {
        for (;;) {
            Block* b;
            {
                std::lock_guard lk(m);
                if (to_hash.empty()) {
                    hashing = false;
                    hashed.notify_all();
                    return;
                }
                b = to_hash.front();
                to_hash.pop_front();
            }
            blake3_hasher_update(&hasher, b->data.get(), b->len);
            done_with(b);
        }
    }

    // The bytes a resumed file already holds, read once, in aligned blocks.
    void hash_prefix(std::uint64_t length) {
        std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, length)));
        for (std::uint64_t at = 0; at < length;) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length - at));
            ssize_t r = ::pread(fd, buf.data(), want, static_cast<off_t>(at));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                prefix_failed = true;
                return;
            }
            blake3_hasher_update(&hasher, buf.data(), static_cast<std::size_t>(r));
            at += static_cast<std::uint64_t>(r);
        }
    }

    void failed_write(int e) {
        if (!write_failed) write_errno = e;
        write_failed = true;
    }

    std::size_t target_at(std::uint64_t at, std::size_t capacity) const {
        return std::min<std::size_t>(capacity, kBlock - static_cast<std::size_t>(at % kBlock));
    }

    Block* next_block() {
        if (!pooled) {
            inline_block.len = 0;
            inline_block.target = target_at(pos, inline_capacity);
            return &inline_block;
        }
        std::unique_lock lk(m);
        freed.wait(lk, [&] { return !spare.empty() || blocks.size() < kInFlight; });
        Block* b;
        if (!spare.empty()) {
            b = spare.back();
            spare.pop_back();
        } else {
            blocks.push_back(std::make_unique<Block>());
            b = blocks.back().get();
            b->data.reset(new char[kBlock]);
        }
        b->len = 0;
        b->target = target_at(pos, kBlock);
        return b;
    }

    void done_with(Block* b) {
        if (b->users.fetch_sub(1) != 1) return;
        {
            std::lock_guard lk(m);
            spare.push_back(b);
        }
        freed.notify_one();
    }

    // Sends the gathered block on to the hasher.
    void dispatch() {
        Block* b = cur;
        cur = nullptr;
        if (!b || b->len == 0) return;
        b->pos = pos;
        pos += b->len;
        if (!pooled) {
            blake3_hasher_update(&hasher, b->data.get(), b->len);
            return;
        }
        b->users = 1;
        {
            std::lock_guard lk(m);
            to_hash.push_back(b);
            if (hashing) return;
            hashing = true;
        }
        bool posted = false;
        try {
            posted = pool->post([this] { drain(); });
        } catch (...) {
        }
        if (!posted) drain();  // no pool thread: hashed here
    }
};

BodySink::BodySink(int fd, std::uint64_t offset, std::uint64_t expected, Executor* pool)
    : impl_(std::make_unique<Impl>(fd, offset, expected, pool)) {}

BodySink::~BodySink() = default;

bool BodySink::take(std::string_view piece) {
    Impl& s = *impl_;
    // Written from the network's buffer while it is still in the cache: a copy written later
    // from a block costs the disk write several times as much.
    if (!pwrite_all(s.fd, piece.data(), piece.size(), s.written)) {
        s.failed_write(errno);
        return false;
    }
    s.written += piece.size();
    while (!piece.empty()) {
        if (!s.cur) s.cur = s.next_block();
        Block& b = *s.cur;
        std::size_t n = std::min(b.target - b.len, piece.size());
        std::memcpy(b.data.get() + b.len, piece.data(), n);
        b.len += n;
        piece.remove_prefix(n);
        if (b.len == b.target) s.dispatch();
    }
    return true;
}

bool BodySink::finish() {
    impl_->dispatch();
    impl_->idle();
    return !impl_->write_failed;
}

std::string BodySink::digest() {
    if (impl_->prefix_failed) return {};
    unsigned char out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&impl_->hasher, out, BLAKE3_OUT_LEN);
    return to_hex(out, BLAKE3_OUT_LEN);
}

std::string BodySink::error() const {
    return platform::os_error_text(impl_->write_errno);
}

int BodySink::error_number() const { return impl_->write_errno; }

std::uint64_t BodySink::length() const { return impl_->pos; }

}  // namespace pw::files
