// A run's share of the blocking pool: at most its places at once, the steps in the order they
// were handed over, a waiting step taken by the thread that frees a place, and the awaited form
// handing back values and exceptions on a worker.
#include "files/pool_share.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pw::files {
namespace {

// Steps handed to a share whose places are all held: what ran at once, in which order, and on
// how many threads.
struct Ran {
    int most = 0;
    std::vector<int> started;
    std::set<std::thread::id> threads;
};
Ran hand_over_while_held(std::size_t places, int n) {
    Runtime rt(6);
    auto share = std::make_shared<PoolShare>(rt, places);
    std::atomic<int> running{0}, most{0};
    std::mutex m;
    Ran ran;
    std::latch holding(static_cast<std::ptrdiff_t>(places)), handed(1), ended(n);
    auto step = [&](int i) {
        share->post([&, i](bool on_pool) {
            EXPECT_TRUE(on_pool);
            {
                std::lock_guard lk(m);
                ran.started.push_back(i);
                ran.threads.insert(std::this_thread::get_id());
            }
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // The first steps take the places and hold them until every step is handed over.
            if (i < static_cast<int>(places)) {
                holding.count_down();
                handed.wait();
            }
            --running;
            ended.count_down();
        });
    };
    for (int i = 0; i < static_cast<int>(places); ++i) step(i);
    holding.wait();
    for (int i = static_cast<int>(places); i < n; ++i) step(i);
    handed.count_down();
    ended.wait();
    rt.wait_idle();
    ran.most = most.load();
    return ran;
}

TEST(PoolShare, RunsAtMostItsPlacesAndAWaitingStepOnTheThreadThatFreedAPlaceInTheOrderGiven) {
    const Ran two = hand_over_while_held(2, 40);
    EXPECT_EQ(two.started.size(), 40u);
    EXPECT_LE(two.most, 2);
    EXPECT_EQ(two.threads.size(), 2u);  // no other pool thread was woken for the waiting steps

    const Ran one = hand_over_while_held(1, 40);
    std::vector<int> in_order(40);
    for (int i = 0; i < 40; ++i) in_order[i] = i;
    EXPECT_EQ(one.started, in_order);
    EXPECT_EQ(one.threads.size(), 1u);
}

Task<int> awaited(PoolShare& share, Runtime& rt, std::atomic<int>& wrong) {
    const int v = co_await share.on_blocking([&] {
        if (rt.on_worker_thread()) ++wrong;
        return 7;
    });
    if (!rt.on_worker_thread()) ++wrong;
    try {
        co_await share.on_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()) == "disk gone") co_return v;
    }
    co_return -1;
}

TEST(PoolShare, AnAwaitedStepGivesItsValueOrItsExceptionToTheTaskOnAWorker) {
    Runtime rt(2);
    auto share = std::make_shared<PoolShare>(rt);
    std::atomic<int> wrong{0};
    auto t = awaited(*share, rt, wrong);
    t.set_executor(&rt);
    EXPECT_EQ(sync_wait(std::move(t)), 7);
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace pw::files
