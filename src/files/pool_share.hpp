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

#include "core/runtime.hpp"

#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

namespace pw::files {

class PoolShare : public std::enable_shared_from_this<PoolShare> {
public:
    // The share of `rt`'s pool: half its threads, at least one. Made with std::make_shared: a
    // job posted to it keeps it alive until the job has freed its place.
    explicit PoolShare(Runtime& rt) : PoolShare(rt, std::max<std::size_t>(1, rt.blocking_threads() / 2)) {}
    PoolShare(Runtime& rt, std::size_t places) : rt_(rt), free_(places), places_(places) {}
    PoolShare(const PoolShare&) = delete;
    PoolShare& operator=(const PoolShare&) = delete;

    // The steps that may run at once.
    std::size_t places() const { return places_; }

    // co_await share.on_blocking(f): Runtime::on_blocking once a place of the share is free; the
    // place is free again as soon as f has returned, on the pool's thread.
    template <class F>
    Task<std::invoke_result_t<F&>> on_blocking(F f) {
        co_await Enter{this};
        bool freed = false;
        try {
            co_return co_await rt_.on_blocking([&] {
                struct Free {
                    PoolShare& share;
                    bool& freed;
                    ~Free() {
                        freed = true;
                        share.done();
                    }
                } free_place{*this, freed};
                return f();
            });
        } catch (...) {
            if (!freed) done();  // the job never ran: no pool thread took it
            throw;
        }
    }

    // Runs `job(true)` on the pool once a place is free, for a caller that does not await it;
    // the place is free again when the job returns. `job(false)` where the pool has no thread:
    // the job did not run.
    void post(std::function<void(bool on_pool)> job);

private:
    // co_await Enter{this}: goes on holding a place.
    struct Enter {
        PoolShare* share;
        bool await_ready() { return share->take_place(); }
        template <class P>
        bool await_suspend(std::coroutine_handle<P> h) {
            return share->wait_for_place([h, on = executor_of(h)] { resume_on(on, h); });
        }
        void await_resume() const noexcept {}
    };
    bool take_place();
    // False when a place was free after all (taken: go on); else `go` runs once one is handed over.
    bool wait_for_place(std::function<void()> go);
    void start(std::function<void(bool)> job);
    // A place is free: the next waiting step takes it.
    void done();

    Runtime& rt_;
    std::mutex m_;
    std::size_t free_;
    const std::size_t places_;
    std::deque<std::function<void()>> waiting_;  // each goes on with a place handed to it
};

}  // namespace pw::files
