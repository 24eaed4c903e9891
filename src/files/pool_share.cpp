#include "files/pool_share.hpp"

namespace pw::files {

bool PoolShare::take_place() {
    std::lock_guard lk(m_);
    if (free_ == 0) return false;
    --free_;
    return true;
}

bool PoolShare::wait_for_place(std::function<void()> go) {
    std::lock_guard lk(m_);
    if (free_ > 0) {
        --free_;
        return false;
    }
    waiting_.push_back(std::move(go));
    return true;
}

void PoolShare::post(std::function<void(bool)> job) {
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(job));
    if (wait_for_place([self = shared_from_this(), shared] { self->start(std::move(*shared)); })) return;
    start(std::move(*shared));
}

void PoolShare::start(std::function<void(bool)> job) {
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(job));
    const bool posted = rt_.post_blocking([self = shared_from_this(), shared] {
        (*shared)(true);
        self->done();
    });
    if (posted) return;
    (*shared)(false);
    done();
}

void PoolShare::done() {
    std::function<void()> next;
    {
        std::lock_guard lk(m_);
        if (waiting_.empty()) {
            ++free_;
            return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    next();
}

}  // namespace pw::files
