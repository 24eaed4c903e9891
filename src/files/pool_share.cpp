#include "files/pool_share.hpp"

namespace pw::files {

bool PoolShare::submit(std::function<void()> job) {
    // The pool's threads are all started with the runtime: one that has none never gets one.
    if (rt_.blocking_threads() == 0) return false;
    {
        std::lock_guard lk(m_);
        if (free_ == 0) {
            waiting_.push_back(std::move(job));
            return true;
        }
        --free_;
    }
    if (rt_.post_blocking([self = shared_from_this(), job = std::move(job)]() mutable { self->run_here(std::move(job)); }))
        return true;
    std::lock_guard lk(m_);
    ++free_;
    return false;
}

void PoolShare::post(std::function<void(bool)> job) {
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(job));
    if (!submit([shared] { (*shared)(true); })) (*shared)(false);
}

void PoolShare::run_here(std::function<void()> job) {
    for (;;) {
        job();
        job = nullptr;  // what it holds goes before the next one runs
        std::lock_guard lk(m_);
        if (waiting_.empty()) {
            ++free_;
            return;
        }
        job = std::move(waiting_.front());
        waiting_.pop_front();
    }
}

}  // namespace pw::files
