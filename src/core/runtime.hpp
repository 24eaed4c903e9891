#pragma once
// The task runtime: asynchronous commands and background tasks run on workers that grow on
// demand, so a request that never answers cannot starve any other command; long file work
// (hashing) runs on a fixed blocking pool.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pw {

class Runtime {
public:
    // blocking_threads: size of the blocking pool (0: the number of logical processors, at least 4).
    explicit Runtime(std::size_t blocking_threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs a task on a worker; an idle worker is reused, otherwise a new one is started.
    void spawn(std::function<void()> task);

    // Runs a job on the blocking pool. An exception escaping the job reaches the future.
    template <class F>
    auto blocking(F&& f) -> std::future<decltype(f())> {
        using R = decltype(f());
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        auto fut = task->get_future();
        post_blocking([task] { (*task)(); });
        return fut;
    }

    // Waits until no task runs (host shutdown, tests).
    void wait_idle();

    std::size_t blocking_threads() const { return blocking_.size(); }

private:
    void post_blocking(std::function<void()> job);
    void worker_loop();
    void blocking_loop();

    std::mutex m_;
    std::condition_variable cv_, idle_cv_;
    std::deque<std::function<void()>> tasks_;
    std::size_t idle_workers_ = 0;
    std::size_t busy_ = 0;
    std::vector<std::thread> workers_;

    std::mutex bm_;
    std::condition_variable bcv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> blocking_;
    bool blocking_stop_ = false;
    bool stop_ = false;  // guarded by m_
};

}  // namespace pw
