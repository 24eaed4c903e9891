#pragma once
// The task runtime: asynchronous commands and background tasks run on workers that grow on
// demand up to a bound (a request that never answers cannot starve other commands until the
// bound is reached; past it tasks queue), and end again after a while without work. Timed tasks
// wait on one timer thread, not on a worker each. Long file work (hashing) runs on a fixed
// blocking pool.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace pw {

// At most this many workers run tasks at once; further tasks wait in the queue.
inline constexpr std::size_t kMaxWorkers = 128;
// A worker with no task for this long ends.
inline constexpr std::chrono::milliseconds kWorkerIdleTimeout{10'000};

class Runtime {
public:
    // blocking_threads: size of the blocking pool (0: the number of logical processors, at least 4).
    explicit Runtime(std::size_t blocking_threads = 0, std::size_t max_workers = kMaxWorkers,
                     std::chrono::milliseconds idle_timeout = kWorkerIdleTimeout);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs a task on a worker: an idle one, else a new one while fewer than the bound run, else
    // the task waits for the next free worker. False (and the task is dropped) when no worker
    // runs and none can be started (the process may start no more threads).
    bool spawn(std::function<void()> task);

    // Runs a task on a worker once `delay` has passed; no thread is held meanwhile. False when
    // the timer cannot be started.
    bool spawn_after(std::chrono::milliseconds delay, std::function<void()> task);

    // Runs a job on the blocking pool. An exception escaping the job reaches the future. With no
    // pool thread at all (none could be started) the job runs on the caller's thread.
    template <class F>
    auto blocking(F&& f) -> std::future<decltype(f())> {
        using R = decltype(f());
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        auto fut = task->get_future();
        post_blocking([task] { (*task)(); });
        return fut;
    }

    // Waits until no task runs or waits for its timer (host shutdown, tests).
    void wait_idle();

    std::size_t blocking_threads() const { return blocking_.size(); }
    // Workers alive now, busy or idle.
    std::size_t workers() const;

private:
    struct Timed {
        std::chrono::steady_clock::time_point due;
        std::uint64_t seq;
        std::shared_ptr<std::function<void()>> task;
        bool operator>(const Timed& o) const { return due != o.due ? due > o.due : seq > o.seq; }
    };

    // Starts a worker when the queue holds more tasks than idle workers can take. m_ held.
    bool grow_locked();
    void join_finished(std::unique_lock<std::mutex>& lk);
    void post_blocking(std::function<void()> job);
    void worker_loop(std::uint64_t id);
    void blocking_loop();
    void timer_loop();
    void task_done_locked();

    const std::size_t max_workers_;
    const std::chrono::milliseconds idle_timeout_;

    mutable std::mutex m_;
    std::condition_variable cv_, idle_cv_;
    std::deque<std::function<void()>> tasks_;
    std::size_t idle_workers_ = 0;
    std::size_t busy_ = 0;  // tasks queued, running or waiting for their timer
    std::uint64_t next_worker_ = 0;
    std::map<std::uint64_t, std::thread> workers_;
    std::vector<std::thread> finished_;  // workers that ended, to be joined
    bool stop_ = false;

    std::condition_variable timer_cv_;
    std::priority_queue<Timed, std::vector<Timed>, std::greater<>> timers_;  // guarded by m_
    std::uint64_t timer_seq_ = 0;
    std::thread timer_;

    std::mutex bm_;
    std::condition_variable bcv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> blocking_;
    bool blocking_stop_ = false;
};

}  // namespace pw
