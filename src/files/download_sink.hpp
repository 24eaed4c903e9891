#pragma once
// Where a transfer puts the body it receives: the ".part" file and the file's running BLAKE3
// digest, so a file fetched from byte 0 is never read back.
//
// The sink has two sides. The receiving side runs on the HTTP client's I/O lane and never touches
// the disk: it copies each piece of the body into 1 MiB blocks that start at multiples of 1 MiB in
// the file (the hasher is twice as fast on whole, aligned runs of chunks as on the pieces the
// network hands over) and hands them on. The writing side is a job on the run's share of the
// blocking pool, started by what is handed on: it writes the blocks to the file and hashes the
// complete ones while the lane receives the next, and ends the attempt after the last. A large
// file's complete blocks are hashed beside the writes, each by a job of its own, so its disk and
// its hash go at the same time and several of its blocks are hashed at once (files/subtree.hpp). The transfer's task only starts the attempt and awaits its end,
// holding no thread (Parked). A file that fits one block is handed on once, with its end.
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
    // where the body is written, and a large file's blocks hashed beside the writes.
    BodySink(std::uint64_t expected, std::shared_ptr<BlockPool> blocks, PoolShare& share);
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

    // ---- The writing side: jobs on the run's share of the pool
    //
    // What the receiving side hands on (a round) is written by a job on the share, posted by
    // the side that made the round due (the lane, or the pool thread that freed a block) when no
    // job of this sink is on its way; a job takes every round handed on while it writes, so a
    // steady body costs one job, not a job and two wake-ups for each round. A body that fits one
    // block (a small file) is handed on whole with its end, or earlier only when the network
    // stalls: one job for the whole file. The job that writes the last round, or, for a large
    // file hashed apart, the hasher's job once it has taken the last block, ends the attempt on
    // the file system (Writer::finish); then the task that awaits settled() goes on in that
    // same job, up to its next wait: it counts the file and starts the next file's request,
    // none of which blocks, so a file costs no hand-over through a worker (each would wake a
    // sleeping thread, which costs more than the rest of a small file's steps together). So the
    // task hands its attempt over whole when the request starts and takes it back once, with
    // its verdict.

    struct Writer {
        // On the pool, one call at a time and in order: the round taken is written through
        // write_round(); `last`: the body has ended with it.
        std::function<void(bool last)> round;
        // On the pool, once, after the last round is written and every block of it hashed:
        // the attempt's end (digest() is whole).
        std::function<void()> finish;
    };
    // Before the request starts.
    void write_with(Writer w);

    // The task's condition: the writer has ended the attempt (the task then goes on in the
    // writer's job, see above), or the body ended without beginning (then no job runs, the task
    // goes on through its executor and ends the attempt itself).
    struct Settled {
        const Impl* s;
        bool operator()() const;
    };
    Parked::Until<Settled> settled();
    // Whether the body began (its headers were accepted): there was something to write.
    bool begun() const;
    // The pool had no thread for the writer: nothing was written, the attempt is not ended.
    bool no_thread() const;

    // What Writer::round and Writer::finish use, on the pool:
    // Before the first round of a body that begins past 0: the bytes `file` already holds are
    // read once for the digest.
    void hash_kept(const platform::File& file);
    // Writes the round's bytes to `file` (null: drops them) and hashes the complete blocks.
    // False when a write failed (see error()): the receiving side is stopped.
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
