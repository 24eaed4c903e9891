#pragma once
// Where a transfer puts the body it receives: the ".part" file and the file's running BLAKE3
// digest, so a file fetched from byte 0 is never read back.
//
// The sink has two sides. The receiving side runs on the HTTP client's I/O lane and never touches
// the disk: it copies each piece of the body into 1 MiB blocks that start at multiples of 1 MiB in
// the file (the hasher is twice as fast on whole, aligned runs of chunks as on the pieces the
// network hands over) and hands them on. The writing side is the transfer's task: it awaits one
// job on the run's share of the blocking pool for a round of blocks handed on, which writes them
// to the ".part" file (and the rounds handed on while it wrote) and hashes the complete ones,
// while the lane receives the next. A large file's complete blocks are hashed by a job of their
// own beside the writes, so its disk and its hash go at the same time. Between rounds the task
// is parked (Parked), holding no thread, and goes on through its executor when the next ones
// come. A file that fits one block is handed on once, with its end.
//
// A file has at most a few blocks in flight. When every one is taken the receiving side answers
// Full, the lane pauses the transfer, and the writer resumes it as soon as a block is free: a slow
// disk or hasher holds the network back instead of filling memory.

#include "support/task.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pw::platform {
class File;
}

namespace pw::files {

class PoolShare;

// Whole blocks kept for the next files of one run. A block freed to the system and taken again
// costs far more than its copy (fresh pages, and their unmapping on every core), so the blocks
// of a run's files go round here while the run lasts. Shared by the run and its sinks: once the
// run has closed it, the kept blocks are freed and none is kept any more, also none of a sink
// the lane lets go of after the run.
class BlockPool {
public:
    static constexpr std::size_t kKept = 16;
    // A kept block, or a new one.
    std::unique_ptr<char[]> take();
    // Keeps the block for the next file while the run lasts and fewer than kKept are kept.
    void give(std::unique_ptr<char[]> block);
    // The run has ended.
    void close();
    // Blocks kept now.
    std::size_t kept() const;

private:
    mutable std::mutex m_;
    std::vector<std::unique_ptr<char[]>> kept_;
    bool closed_ = false;
};

class BodySink {
public:
    struct Impl;
    static constexpr std::size_t kBlock = 1u << 20;
    // Files longer than this get whole blocks and more of them in flight.
    static constexpr std::uint64_t kPooledAbove = 4u << 20;

    // `expected`: the manifest's size of the file; `blocks`: the run's whole blocks; `share`:
    // where a large file's blocks are hashed while the writer writes the next (null: the writer
    // hashes them itself).
    BodySink(std::uint64_t expected, std::shared_ptr<BlockPool> blocks, PoolShare* share = nullptr);
    ~BodySink();
    BodySink(const BodySink&) = delete;
    BodySink& operator=(const BodySink&) = delete;

    // ---- The receiving side (one thread at a time)

    // The body begins at `offset` in the file. `resume` continues the transfer after Full (it is
    // called from the writer's side, or from the pool).
    void begin(std::uint64_t offset, std::function<void()> resume);
    enum class Take { Taken, Full, Stop };
    // Copies the next piece. Full: nothing was taken, and resume comes once a block is free.
    // Stop: the writing side has failed or refused the body.
    Take take(std::string_view piece);
    // The receiver is about to wait: what is gathered so far goes to the writer now, so the
    // ".part" file holds every byte that arrived while the network is quiet.
    void hand_on();
    // The body has ended (however it ended): nothing more comes. Any thread.
    void end();

    // ---- The writing side (one task)
    //
    // The writer goes in rounds: it awaits handed(), takes what was handed on with take_round(),
    // and writes it with one job on the blocking pool (write_round), until the round that the
    // body's end closes. A body that fits one block (a small file) is handed on whole with its
    // end, or earlier only when the network stalls: one round for the whole file.

    // The writer's condition: something handed on since the last round, or the end.
    struct Due {
        const Impl* s;
        bool operator()() const;
    };
    // co_await handed(): goes on once the writer is due (every wake makes it due).
    Parked::Until<Due> handed();
    // Takes what was handed on into the round; true when the body has ended with it: the last.
    bool take_round();
    // On the pool, after a round is written: when more was handed on meanwhile, takes it as the
    // next round (`last` as take_round() tells it) and answers true, so a steady body is written
    // by one job instead of a job and a wake-up for each block.
    bool take_more(bool& last);
    // After the last round of a large file: co_await hashed() goes on once its hasher has taken
    // every block, so the digest is whole.
    struct Hashed {
        const Impl* s;
        bool operator()() const;
    };
    Parked::Until<Hashed> hashed();
    // Whether a large file's blocks are hashed apart from their writes (then the writer awaits
    // hashed() after the last round, whatever the round's outcome).
    bool hashes_apart() const;
    // Whether the body began (its headers were accepted): there is something to write.
    bool begun() const;
    // On the pool, before the first round of a body that begins past 0: the bytes `file` already
    // holds are read once for the digest.
    void hash_kept(const platform::File& file);
    // On the pool: writes the round's bytes to `file` (null: drops them) and hashes the complete
    // blocks. False when a write failed (see error()): the receiving side is stopped.
    bool write_round(const platform::File* file);
    // The body cannot be written (the file did not open): the receiving side is stopped; the
    // rounds up to the end drop what comes.
    void refuse();
    // After the last round: the digest of the whole file as 64 lowercase hexadecimal characters,
    // or empty when the kept bytes of a resumed file could not be read back.
    std::string digest();
    // The system's text of the first failed write.
    std::string error() const;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace pw::files
