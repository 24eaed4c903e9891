#include "core/runtime.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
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

TEST(Runtime, BlockingJobsReturnValuesAndFailures) {
    Runtime rt(2);
    auto a = rt.blocking([] { return 41 + 1; });
    auto b = rt.blocking([]() -> int { throw std::runtime_error("job failed"); });
    EXPECT_EQ(a.get(), 42);
    EXPECT_THROW(b.get(), std::runtime_error);
    EXPECT_EQ(rt.blocking_threads(), 2u);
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
    EXPECT_LE(thread_count(), before + 1);  // the one timer thread
    EXPECT_EQ(ran.load(), 0);
    rt.wait_idle();
    EXPECT_EQ(ran.load(), n);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_LE(thread_count(), before + 1 + static_cast<int>(kMaxWorkers));
}

// Workers stop growing at the bound (the rest of the tasks queue and still run) and end after
// their idle time.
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
    while (rt.workers() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rt.workers(), 0u);
    // A new task after they ended starts a worker again.
    std::atomic<bool> again{false};
    ASSERT_TRUE(rt.spawn([&] { again = true; }));
    rt.wait_idle();
    EXPECT_TRUE(again.load());
}

// From here on this process may start no further threads: it becomes an unprivileged user of
// its own with a process limit of one.
void forbid_new_threads() {
    const auto uid = static_cast<uid_t>(200000 + getpid() % 100000);
    const rlimit one{1, 1};
    if (setgid(uid) != 0 || setuid(uid) != 0 || setrlimit(RLIMIT_NPROC, &one) != 0) std::_Exit(90);
}

[[noreturn]] void limited_child(const std::function<void(Runtime&)>& before_limit, const std::function<int(Runtime&)>& body) {
    Runtime rt(2);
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

// A runtime made where no thread can be started still answers blocking jobs, on the caller.
[[noreturn]] void blocking_without_pool() {
    forbid_new_threads();
    Runtime rt(2);
    std::_Exit(rt.blocking_threads() == 0 && rt.blocking([] { return 7; }).get() == 7 ? 0 : 1);
}

TEST(Runtime, BlockingJobsRunOnTheCallerWithoutAPool) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(blocking_without_pool(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pw
