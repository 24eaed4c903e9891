#include "core/runtime.hpp"

#include "common/thread_limit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <cstdio>
#include <fstream>
#include <latch>
#include <stdexcept>
#include <string>

namespace pw {
namespace {

// Tasks that wait on each other must all be running at once: a fixed pool would deadlock.
TEST(Runtime, TasksNeverWaitForAFreeWorker) {
    Runtime rt(2);
    constexpr int n = 40;
    std::latch all_started(n);
    std::atomic<int> done{0};
    for (int i = 0; i < n; ++i)
        rt.spawn([&] {
            all_started.arrive_and_wait();
            ++done;
        });
    rt.wait_idle();
    EXPECT_EQ(done.load(), n);
}

// A task awaiting pool work gets f's value or its exception, and goes on on a worker.
Task<void> await_pool(Runtime& rt, std::atomic<int>& wrong) {
    const auto pool_thread = co_await rt.on_blocking([&] {
        if (rt.on_worker_thread()) ++wrong;
        return std::this_thread::get_id();
    });
    if (!rt.on_worker_thread() || std::this_thread::get_id() == pool_thread) ++wrong;
    bool thrown = false;
    try {
        co_await rt.on_blocking([]() -> int { throw std::runtime_error("job failed"); });
    } catch (const std::runtime_error& e) {
        thrown = std::string(e.what()) == "job failed";
    }
    if (!thrown || !rt.on_worker_thread()) ++wrong;
    co_await rt.on_blocking([] {});
    if (!rt.on_worker_thread()) ++wrong;
}

TEST(Runtime, PoolWorkIsAwaitedAndTheTaskGoesOnOnAWorker) {
    Runtime rt(2);
    std::atomic<int> wrong{0};
    auto t = await_pool(rt, wrong);
    t.set_executor(&rt);
    sync_wait(std::move(t));
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Runtime, AFailingTaskDoesNotStopOthers) {
    Runtime rt(1);
    std::atomic<int> ran{0};
    rt.spawn([] { throw std::runtime_error("x"); });
    for (int i = 0; i < 5; ++i) rt.spawn([&] { ++ran; });
    rt.wait_idle();
    EXPECT_EQ(ran.load(), 5);
}

// Threads of this process now.
int thread_count() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// Hundreds of pending timed tasks hold no thread each; they all run once due, and wait_idle
// waits for them.
TEST(Runtime, TimedTasksHoldNoThreadWhileTheyWait) {
    Runtime rt(1);
    const int before = thread_count();
    constexpr int n = 300;
    std::atomic<int> ran{0};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) ASSERT_TRUE(rt.spawn_after(std::chrono::milliseconds(400), [&] { ++ran; }));
    EXPECT_LE(thread_count(), before + 2);  // the one timer thread and the worker it hands to
    EXPECT_EQ(ran.load(), 0);
    rt.wait_idle();
    EXPECT_EQ(ran.load(), n);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_LE(thread_count(), before + 1 + static_cast<int>(kMaxWorkers));
}

// Workers stop growing at the bound (the rest of the tasks queue and still run) and end after
// their idle time, but for the last one, which is kept.
TEST(Runtime, WorkersAreBoundedAndIdleOnesEnd) {
    Runtime rt(1, 8, std::chrono::milliseconds(150));
    const int before = thread_count();
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> started{0}, done{0};
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(rt.spawn([&] {
            ++started;
            std::unique_lock lk(m);
            cv.wait(lk, [&] { return open; });
            ++done;
        }));
    while (started.load() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(started.load(), 8);
    EXPECT_EQ(rt.workers(), 8u);
    EXPECT_LE(thread_count(), before + 8);
    {
        std::lock_guard lk(m);
        open = true;
    }
    cv.notify_all();
    rt.wait_idle();
    EXPECT_EQ(done.load(), 50);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rt.workers() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rt.workers(), 1u);
    // A new task after they ended runs on the kept one.
    std::atomic<bool> again{false};
    ASSERT_TRUE(rt.spawn([&] { again = true; }));
    rt.wait_idle();
    EXPECT_TRUE(again.load());
}

// From here on this process may start no further threads.
void forbid_new_threads() { test::limit_threads(1); }

[[noreturn]] void limited_child(const std::function<void(Runtime&)>& before_limit, const std::function<int(Runtime&)>& body) {
    Runtime rt(2, kMaxWorkers, std::chrono::milliseconds(50));
    before_limit(rt);
    forbid_new_threads();
    std::_Exit(body(rt));
}

// Runs `body` in a child process that may start no further threads; the child's exit code is
// the body's count of failures.
void under_process_limit(const std::function<void(Runtime&)>& before_limit, const std::function<int(Runtime&)>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(limited_child(before_limit, body), ::testing::ExitedWithCode(0), "");
}

TEST(Runtime, WithNoThreadToStartATaskIsRefusedNotThrown) {
    // No worker runs yet: the task cannot be scheduled and is refused; so is a timed task.
    under_process_limit([](Runtime&) {},
                        [](Runtime& rt) {
                            int failures = 0;
                            bool ran = false;
                            if (rt.spawn([&] { ran = true; })) ++failures;
                            if (rt.spawn_after(std::chrono::milliseconds(1), [&] { ran = true; })) ++failures;
                            if (ran) ++failures;
                            rt.wait_idle();  // nothing counted as pending
                            return failures;
                        });
    // A worker that still runs takes the queued tasks, and a timer already running still fires.
    under_process_limit(
        [](Runtime& rt) {
            rt.spawn([] {});
            rt.spawn_after(std::chrono::milliseconds(1), [] {});
            rt.wait_idle();
        },
        [](Runtime& rt) {
            std::atomic<int> ran{0};
            int failures = 0;
            for (int i = 0; i < 20; ++i)
                if (!rt.spawn([&] { ++ran; })) ++failures;
            if (!rt.spawn_after(std::chrono::milliseconds(10), [&] { ++ran; })) ++failures;
            rt.wait_idle();
            return failures + (ran.load() == 21 ? 0 : 1);
        });
}

// A stand-in for an I/O lane: a thread of its own that completes waits by handing each
// resumption to the waiting task's executor, as the HTTP client's lane does.
class Lane {
public:
    Lane() : thread_([this] { loop(); }) {}
    std::thread::id id() const { return thread_.get_id(); }
    struct Wait {
        Lane* lane;
        bool await_ready() const noexcept { return false; }
        template <class P>
        void await_suspend(std::coroutine_handle<P> h) {
            Executor* ex = executor_of(h);
            lane->push([ex, h] { resume_on(ex, h); });
        }
        void await_resume() const noexcept {}
    };
    Wait wait() { return {this}; }

private:
    void push(std::function<void()> f) {
        {
            std::lock_guard lk(m_);
            q_.push_back(std::move(f));
        }
        cv_.notify_one();
    }
    [[noreturn]] void loop() {
        for (;;) {
            std::unique_lock lk(m_);
            cv_.wait(lk, [&] { return !q_.empty(); });
            auto f = std::move(q_.front());
            q_.pop_front();
            lk.unlock();
            f();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
    std::thread thread_;
};

// Every line of this task must run on one of the runtime's workers, whatever completed its waits.
Task<void> wait_everywhere(Runtime& rt, Lane& lane, std::atomic<int>& off_worker) {
    if (!rt.on_worker_thread()) ++off_worker;
    co_await lane.wait();
    if (!rt.on_worker_thread() || std::this_thread::get_id() == lane.id()) ++off_worker;
    (void)co_await rt.sleep(std::chrono::milliseconds(5));
    if (!rt.on_worker_thread()) ++off_worker;
    const int v = co_await rt.on_blocking([] { return 7; });
    if (v != 7 || !rt.on_worker_thread()) ++off_worker;
}

// Once the workers have idled out and the system gives no further thread, tasks still start and
// every resumption (from the lane, the timer, the pool) goes on on the worker that was kept.
TEST(Runtime, AResumptionAlwaysHasAWorkerAndNeverRunsWhereItsWaitEnded) {
    static Lane* lane = nullptr;
    under_process_limit(
        [](Runtime& rt) {
            lane = new Lane();  // the child ends without destroying it
            rt.spawn([] {});
            rt.spawn_after(std::chrono::milliseconds(1), [] {});
            rt.wait_idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the idle time
        },
        [](Runtime& rt) {
            int failures = rt.workers() == 1 ? 0 : 100;
            constexpr int n = 10;
            std::atomic<int> off_worker{0}, failed{0}, done{0};
            for (int i = 0; i < n; ++i) {
                const bool started = rt.spawn([&] {
                    auto t = wait_everywhere(rt, *lane, off_worker);
                    t.set_executor(&rt);
                    Task<void>::start(std::move(t), [&](std::exception_ptr e) {
                        if (e) ++failed;
                        ++done;
                    });
                });
                if (!started) ++failures;
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (done.load() + failures < n && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return failures + (done.load() == n ? 0 : 1000) + off_worker.load() + failed.load();
        });
}

// Without a timer thread, a worker or a pool thread, a sleep and pool work fail their task
// instead of waiting or working on the task's own thread.
Task<int> sleep_then_pool(Runtime& rt, bool& pool_ran) {
    int failures = 0;
    try {
        (void)co_await rt.sleep(std::chrono::milliseconds(10));
        ++failures;
    } catch (const Runtime::NoThread&) {
    }
    try {
        co_await rt.on_blocking([&] { pool_ran = true; });
        ++failures;
    } catch (const Runtime::NoThread&) {
    }
    co_return failures;
}

[[noreturn]] void waits_without_threads() {
    forbid_new_threads();
    Runtime rt(2);
    bool pool_ran = false;
    const int failures = sync_wait(sleep_then_pool(rt, pool_ran));
    std::_Exit(failures + (pool_ran ? 10 : 0) + (rt.blocking_threads() == 0 ? 0 : 100));
}

TEST(Runtime, ASleepOrPoolWorkWithNoThreadFailsItsTask) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(waits_without_threads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pw
