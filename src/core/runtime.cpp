#include "core/runtime.hpp"

#include <algorithm>

namespace pw {

Runtime::Runtime(std::size_t blocking_threads) {
    if (blocking_threads == 0) blocking_threads = std::max<std::size_t>(4, std::thread::hardware_concurrency());
    for (std::size_t i = 0; i < blocking_threads; ++i) blocking_.emplace_back([this] { blocking_loop(); });
}

Runtime::~Runtime() {
    {
        std::lock_guard lk(m_);
        stop_ = true;
    }
    cv_.notify_all();
    {
        std::lock_guard lk(bm_);
        blocking_stop_ = true;
    }
    bcv_.notify_all();
    // Destroyed only once idle (tests, host shutdown): every worker is waiting and now returns.
    for (auto& t : workers_) t.join();
    for (auto& t : blocking_) t.join();
}

void Runtime::spawn(std::function<void()> task) {
    std::lock_guard lk(m_);
    tasks_.push_back(std::move(task));
    ++busy_;
    if (idle_workers_ > 0) {
        cv_.notify_one();
    } else {
        workers_.emplace_back([this] { worker_loop(); });
    }
}

void Runtime::worker_loop() {
    std::unique_lock lk(m_);
    for (;;) {
        while (tasks_.empty() && !stop_) {
            ++idle_workers_;
            cv_.wait(lk);
            --idle_workers_;
        }
        if (tasks_.empty()) return;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lk.unlock();
        try {
            task();
        } catch (...) {
            // A task owns its own failure reporting; nothing escapes a worker.
        }
        lk.lock();
        if (--busy_ == 0) idle_cv_.notify_all();
    }
}

void Runtime::wait_idle() {
    std::unique_lock lk(m_);
    idle_cv_.wait(lk, [this] { return busy_ == 0; });
}

void Runtime::post_blocking(std::function<void()> job) {
    {
        std::lock_guard lk(bm_);
        jobs_.push_back(std::move(job));
    }
    bcv_.notify_one();
}

void Runtime::blocking_loop() {
    std::unique_lock lk(bm_);
    for (;;) {
        bcv_.wait(lk, [this] { return !jobs_.empty() || blocking_stop_; });
        if (jobs_.empty()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lk.unlock();
        job();
        lk.lock();
    }
}

}  // namespace pw
