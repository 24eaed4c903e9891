#pragma once
// The task runtime, and the rule for every thread of this process:
//  - Tasks (the asynchronous commands, the download task, the post-launch check) run on the
//    runtime's workers. Workers grow on demand up to a bound (past it tasks queue) and end after
//    a while without work, except the last one, which is kept from the first task on. A task
//    never blocks its worker: it awaits.
//  - The HTTP client's I/O lanes only move bytes; a task waiting for the network holds no worker.
//  - File and hashing work is awaited on the blocking pool: co_await on_blocking(f), or, for a
//    download's bodies, jobs that what a lane receives posts to the run's share of the pool
//    (files/download_sink.hpp), whose last one wakes the transfer's task as any wait does.
//  - Time is awaited with co_await sleep(d, stop); the one timer thread, started with the
//    runtime before its pool, only hands due tasks to the workers. when_all awaits several tasks.
//  - Whatever completes a wait (a lane, a pool thread, the timer) hands the resumption to the
//    task's executor, which for every task of the runtime is the runtime: a line of a task body
//    runs on a worker. One exception: a game file's transfer, woken by the pool job that ended
//    its attempt, goes on in that job up to its next wait (it counts the file and starts the
//    next request; files/download_sink.hpp), so a small file costs no wake-up of a worker.
//    The lanes' threads and the timer mark themselves: file work there, through any file
//    function of platform/, ends the process with a message (lane_thread.hpp).
//  - Nothing else starts a thread, except the window's main thread (the event loop, the
//    synchronous commands, every web-view call), the start-up thread with an 8 MiB stack that
//    builds the application configuration while the main thread waits for it, the file
//    watcher's thread and the child reaper, each named where it starts.
//
// When the system refuses a thread (a process limit, no memory):
//  - spawn() of a new task with no worker to take it returns false and drops the task; the
//    dispatcher answers the command with an error text.
//  - post() of a resumption never refuses and never runs it on the caller's thread: the kept
//    worker takes it, or, where no worker has ever run, the next one that starts.
//  - spawn_after() and a sleep ask again for a timer the start did not get; without one and a
//    worker spawn_after() is refused and a sleep fails its task instead of sleeping on its worker.
//  - the blocking pool may get fewer threads, or none; on_blocking() then fails its task.
//
// How the work that is no task of the runtime's own keeps the rule:
//  - A command body that is file work from its start to its end (the settings commands, whose
//    saves hold the settings lock across the file's write and flush, so that a read of the
//    settings may wait for a disk too; the game's launch; the pictures) is a plain function
//    that its row hands to the blocking pool (shell/row.hpp, to_blocking): the command's task
//    awaits it there and holds no worker meanwhile.
//  - Five asynchronous bodies stay plain functions on a worker: the catalogue, the key-binding
//    list, the preset list and the two Discord presence lines. They do no file work and never
//    wait: each copies built-in data and writes at most one log line.
//  - A log line is written on the thread that logs it, a worker's included: one write() to the
//    open log file under the log's lock, never flushed to the disk.
//  - The page's file-system plugin (platform/plugins.cpp, Plugins::fs) answers on the window's
//    main thread, as the page's other plugin calls do: each call is one file operation (a stat,
//    a folder's listing, a file read or written whole, a read of an open file of at most 64 MiB)
//    on a path inside the page's allowed folders. The page's own script calls none of them; it
//    is the one file work left on that thread, and moving it to the pool is its next step.
//  - The launcher updater's check and download are tasks whose transfers wait on the HTTP
//    client's lane (platform/updater.cpp); the signature check and the installation, which hash
//    and write up to the package's 1 GiB, are awaited on the blocking pool (platform/plugins.cpp).
//  - libvips is loaded and started by the first picture, on a thread of the blocking pool
//    (catalog/logos.cpp). Its first decode and encode start its worker set, three "libvips
//    worker" threads, which then wait idle until the process ends: with its concurrency at one,
//    no later picture asks for more. Without a thread for them the picture fails with an error.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "support/on_pool.hpp"
#include "support/task.hpp"

#include <coroutine>
#include <exception>
#include <stdexcept>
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

    // Runs a new task on a worker: an idle one, else a new one while fewer than the bound run,
    // else the task waits for the next free worker. False (and the task is dropped) when no
    // worker runs and none can be started.
    bool spawn(std::function<void()> task);

    // Runs a task on a worker once `delay` has passed; no thread is held meanwhile. False when
    // no timer thread or no worker can be had.
    bool spawn_after(std::chrono::milliseconds delay, std::function<void()> task);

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

    // Executor: a resumed task goes on on a worker. Never refused and never run here (see above).
    bool post(std::function<void()> f) override;

    // co_await on_blocking(f): f runs on the blocking pool, then the task goes on through its
    // executor (a worker) with f's value; an exception of f reaches the task. Without a pool
    // thread the task fails with NoThread and f does not run.
    template <class F>
    OnPool<F> on_blocking(F f) {
        return OnPool<F>{[this](std::function<void()> job) { return post_blocking(std::move(job)); }, this,
                         std::move(f)};
    }

    // co_await sleep(d, stop): goes on once `d` has passed, or earlier once `stop` is requested,
    // through the task's executor; true when the whole time passed. No thread waits meanwhile.
    // Without a timer thread or a worker the task fails with NoThread.
    struct Sleep;
    Sleep sleep(std::chrono::milliseconds d, std::stop_token stop = {});

    // What a task that needed a thread the system refused gets.
    using NoThread = pw::NoThread;

    // Whether the calling thread is one of this runtime's workers.
    bool on_worker_thread() const;

    std::size_t blocking_threads() const { return blocking_.size(); }
    // Runs `job` on the blocking pool: for code below the runtime that awaits it there
    // (support/on_pool.hpp), and for a caller that goes on its own way once it ran (a share of
    // the pool, files/pool_share.hpp); tasks await on_blocking() instead. False, with the job
    // dropped, when the pool has no thread.
    bool post_blocking(std::function<void()> job);
    // Workers alive now, busy or idle.
    std::size_t workers() const;

private:
    friend struct Sleep;
    bool ensure_timer();
    // Starts the first worker when none runs; false when none runs and none can be started.
    bool ensure_worker();
    struct Timed {
        std::chrono::steady_clock::time_point due;
        std::uint64_t seq;
        std::shared_ptr<std::function<void()>> task;
        bool operator>(const Timed& o) const { return due != o.due ? due > o.due : seq > o.seq; }
    };

    // Starts a worker when the queue holds more tasks than idle workers can take; false when
    // none runs and none can be started. m_ held.
    bool grow_locked();
    bool start_worker_locked();
    void join_finished(std::unique_lock<std::mutex>& lk);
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

struct Runtime::Sleep {
    Sleep(Runtime* r, std::chrono::milliseconds delay, std::stop_token s) : rt(r), d(delay), stop(std::move(s)) {}
    struct State {
        std::atomic<bool> claimed{false};
        std::coroutine_handle<> h;
        Executor* back = nullptr;
        bool full = true;
        // The first of the timer and the stop resumes the task.
        void fire(bool in_full) {
            if (claimed.exchange(true)) return;
            full = in_full;
            resume_on(back, h);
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
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
        Executor* back = executor_of(h);
        suspend(h, back ? back : rt);
    }
    bool await_resume() {
        on_stop.reset();
        return st->full;
    }

private:
    void suspend(std::coroutine_handle<> h, Executor* back);
};

}  // namespace pw
