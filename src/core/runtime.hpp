#pragma once
// The task runtime: asynchronous commands and background tasks run on workers that grow on
// demand up to a bound (past it tasks queue), and end again after a while without work. The
// workers are for work that uses a CPU or a disk: a task that waits for the network waits on the
// HTTP client's lane, and a task that waits for time waits on the one timer thread, neither
// holding a worker. Long file work (hashing, writing game files) runs on a fixed blocking pool.
//
// For tasks (support/task.hpp) the runtime is the executor that resumes them, and offers three
// waits: co_await on_worker(), on_blocking(f) and sleep(d, stop).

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

#include "support/task.hpp"

#include <coroutine>
#include <exception>
#include <optional>
#include <stop_token>
#include <type_traits>

namespace pw {

// At most this many workers run tasks at once; further tasks wait in the queue.
inline constexpr std::size_t kMaxWorkers = 128;
// A worker with no task for this long ends.
inline constexpr std::chrono::milliseconds kWorkerIdleTimeout{10'000};

class Runtime final : public Executor {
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

    // Counts as a running task for wait_idle() while it lives: held by a task that waits on the
    // lane or the pool, where the runtime does not see it.
    class [[nodiscard]] Busy {
    public:
        explicit Busy(Runtime* rt);
        Busy(Busy&& o) noexcept : rt_(std::exchange(o.rt_, nullptr)) {}
        Busy& operator=(Busy&&) = delete;
        ~Busy();

    private:
        Runtime* rt_;
    };
    Busy busy() { return Busy(this); }

    // Jobs for the blocking pool, as an executor (false when the pool has no thread).
    Executor& blocking_executor() { return blocking_exec_; }

    // Executor: a resumed task goes on on a worker.
    bool post(std::function<void()> f) override { return spawn(std::move(f)); }

    // co_await on_worker(): the task goes on on a worker (at once where none can be had).
    auto on_worker() {
        struct Awaiter {
            Runtime* rt;
            bool await_ready() const noexcept { return false; }
            bool await_suspend(std::coroutine_handle<> h) {
                try {
                    return rt->spawn([h] { h.resume(); });
                } catch (...) {
                    return false;
                }
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

    // co_await on_blocking(f): f runs on the blocking pool and the task goes on there with its
    // value (an exception of f reaches the task). With no pool thread f runs on the caller.
    template <class F>
    auto on_blocking(F f) {
        using R = std::invoke_result_t<F&>;
        struct Awaiter {
            Runtime* rt;
            F f;
            std::conditional_t<std::is_void_v<R>, std::optional<bool>, std::optional<R>> out;
            std::exception_ptr failed;
            void run() {
                try {
                    if constexpr (std::is_void_v<R>) {
                        f();
                        out.emplace(true);
                    } else {
                        out.emplace(f());
                    }
                } catch (...) {
                    failed = std::current_exception();
                }
            }
            bool await_ready() {
                if (rt->blocking_threads() > 0) return false;
                run();
                return true;
            }
            void await_suspend(std::coroutine_handle<> h) {
                rt->post_blocking([this, h] {
                    run();
                    h.resume();
                });
            }
            R await_resume() {
                if (failed) std::rethrow_exception(failed);
                if constexpr (!std::is_void_v<R>) return std::move(*out);
            }
        };
        return Awaiter{this, std::move(f), {}, {}};
    }

    // co_await sleep(d, stop): goes on once `d` has passed, or earlier once `stop` is requested;
    // true when the whole time passed. No thread waits meanwhile; where no timer thread can be
    // had, the calling thread sleeps instead.
    struct Sleep;
    Sleep sleep(std::chrono::milliseconds d, std::stop_token stop = {});

    std::size_t blocking_threads() const { return blocking_.size(); }
    // Workers alive now, busy or idle.
    std::size_t workers() const;

private:
    friend struct Sleep;
    bool ensure_timer();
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

    struct BlockingExecutor final : Executor {
        Runtime* rt;
        explicit BlockingExecutor(Runtime* r) : rt(r) {}
        bool post(std::function<void()> f) override {
            if (rt->blocking_.empty()) return false;
            rt->post_blocking(std::move(f));
            return true;
        }
    };
    BlockingExecutor blocking_exec_{this};

    std::mutex bm_;
    std::condition_variable bcv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> blocking_;
    bool blocking_stop_ = false;
};

struct Runtime::Sleep {
    Sleep(Runtime* r, std::chrono::milliseconds delay, std::stop_token s) : rt(r), d(delay), stop(std::move(s)) {}
    struct State {
        std::atomic<bool> claimed{false};
        std::coroutine_handle<> h;
        Runtime* rt = nullptr;
        bool full = true;
        // The first of the timer and the stop resumes the task.
        void fire(bool in_full) {
            if (claimed.exchange(true)) return;
            full = in_full;
            if (!rt->spawn([h = h] { h.resume(); })) h.resume();
        }
    };
    Runtime* rt;
    std::chrono::milliseconds d;
    std::stop_token stop;
    std::shared_ptr<State> st = std::make_shared<State>();
    std::optional<std::stop_callback<std::function<void()>>> on_stop;

    bool await_ready() {
        if (stop.stop_requested()) {
            st->full = false;
            return true;
        }
        return d.count() <= 0;
    }
    bool await_suspend(std::coroutine_handle<> h);
    bool await_resume() {
        on_stop.reset();
        return st->full;
    }
};

}  // namespace pw
