#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <stdexcept>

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

}  // namespace
}  // namespace pw
