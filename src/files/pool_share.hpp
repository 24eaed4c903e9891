#pragma once
// A download run's share of the runtime's blocking pool. Every file and hashing step of a run
// goes through it, and at most half of the pool's threads (at least one) run them at once; the
// run's further steps wait in the share's queue, holding no thread. So a disk that stops
// answering (a frozen file system, a hung share, a stalled external disk) holds half of the pool
// at most, and the other half goes on with the rest of the process's file work: a check of
// another folder, a picture read. Half, not all but one: the other work is itself parallel (a
// check hashes with many jobs at once), and one thread left would make it several times slower
// while the disk is stuck; the run's own steps lose little, since they share the processors
// with the lanes and the hashing anyway.
//
// A thread of the share that ends a step takes the next waiting one itself, on the same thread:
// a step that waited for a place costs no hand-over through a worker and no wake-up of another
// pool thread, so while the share is full its threads go from step to step as in one batch.
// While the run has steps waiting its threads stay with it, and the rest of the pool serves the
// other file work (whose long jobs, a check's lanes, would otherwise take a freed thread and
// hold it to their end).

#include "core/runtime.hpp"

#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace pw::files {

class PoolShare : public std::enable_shared_from_this<PoolShare> {
public:
    // The share of `rt`'s pool: half its threads, at least one. Made with std::make_shared: a
    // step handed to it keeps it alive until the step has given its place back.
    explicit PoolShare(Runtime& rt) : PoolShare(rt, std::max<std::size_t>(1, rt.blocking_threads() / 2)) {}
    PoolShare(Runtime& rt, std::size_t places) : rt_(rt), free_(places), places_(places) {}
    PoolShare(const PoolShare&) = delete;
    PoolShare& operator=(const PoolShare&) = delete;

    // The steps that may run at once.
    std::size_t places() const { return places_; }

    // co_await share.on_blocking(f): f runs on the blocking pool once a place of the share is
    // free, then the task goes on through its executor (a worker) with f's value; an exception
    // of f reaches the task. Where the pool has no thread the task fails with NoThread and f
    // does not run.
    template <class F>
    OnPool<F> on_blocking(F f) {
        return OnPool<F>{[this](std::function<void()> job) { return submit(std::move(job)); }, &rt_, std::move(f)};
    }

    // Runs `job(true)` on the pool once a place is free, for a caller that does not await it;
    // the place is free again when the job returns (and goes to the next waiting step). Steps
    // begin in the order they were handed over. `job(false)`, on the caller's thread, where the
    // pool has no thread: the job did not run. A job must not throw.
    void post(std::function<void(bool on_pool)> job);

private:
    // Runs `job` on the pool once a place is free; false, with the job dropped, where the pool
    // has no thread.
    bool submit(std::function<void()> job);
    // On a pool thread: runs `job`, then every step that waits, until none does; then gives the
    // place back.
    void run_here(std::function<void()> job);

    Runtime& rt_;
    std::mutex m_;
    std::size_t free_;
    const std::size_t places_;
    std::deque<std::function<void()>> waiting_;  // each runs with a place handed to it
};

}  // namespace pw::files
