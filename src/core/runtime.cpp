#include "core/runtime.hpp"

#include "support/lane_thread.hpp"
#include "support/thread_start.hpp"

#include <algorithm>

namespace pw {

Runtime::Runtime(std::size_t blocking_threads, std::size_t max_workers, std::chrono::milliseconds idle_timeout)
    : max_workers_(std::max<std::size_t>(1, max_workers)), idle_timeout_(idle_timeout) {
    if (blocking_threads == 0) blocking_threads = std::max<std::size_t>(4, std::thread::hardware_concurrency());
    // The timer starts first, before the pool and long before the workers and the lanes, so
    // that under a process limit a run's waits never depend on what those took. Where even this
    // start is refused, each later wait tries once more (ensure_timer).
    timer_ = try_start_thread([this] { timer_loop(); });
    // Under a process limit the pool may get fewer threads, or none (on_blocking then fails).
    for (std::size_t i = 0; i < blocking_threads; ++i) {
        std::thread t = try_start_thread([this] { blocking_loop(); });
        if (!t.joinable()) break;
        blocking_.push_back(std::move(t));
    }
}

Runtime::~Runtime() {
    std::unique_lock lk(m_);
    stop_ = true;
    cv_.notify_all();
    timer_cv_.notify_all();
    // Destroyed only once idle (tests, host shutdown): every worker is waiting and now ends.
    idle_cv_.wait(lk, [this] { return workers_.empty(); });
    std::vector<std::thread> ended = std::move(finished_);
    std::thread timer = std::move(timer_);
    lk.unlock();
    for (auto& t : ended) t.join();
    if (timer.joinable()) timer.join();
    {
        std::lock_guard blk(bm_);
        blocking_stop_ = true;
    }
    bcv_.notify_all();
    for (auto& t : blocking_) t.join();
}

namespace {
// The runtime whose worker the calling thread is.
thread_local const Runtime* current_worker_of = nullptr;
}  // namespace

bool Runtime::start_worker_locked() {
    const std::uint64_t id = next_worker_++;
    std::thread t = try_start_thread([this, id] { worker_loop(id); });
    if (!t.joinable()) return false;
    workers_.emplace(id, std::move(t));
    return true;
}

bool Runtime::grow_locked() {
    if (tasks_.size() <= idle_workers_ || workers_.size() >= max_workers_) return true;
    // No new thread: a running worker takes the task later, if there is one.
    return start_worker_locked() || !workers_.empty();
}

bool Runtime::ensure_worker() {
    std::lock_guard lk(m_);
    return !workers_.empty() || start_worker_locked();
}

bool Runtime::on_worker_thread() const { return current_worker_of == this; }

void Runtime::join_finished(std::unique_lock<std::mutex>& lk) {
    if (finished_.empty()) return;
    std::vector<std::thread> ended = std::move(finished_);
    finished_.clear();
    lk.unlock();
    for (auto& t : ended) t.join();  // each has left its loop and only returns
    lk.lock();
}

void Runtime::task_done_locked() {
    if (--busy_ == 0) idle_cv_.notify_all();
}

bool Runtime::spawn(std::function<void()> task) {
    std::unique_lock lk(m_);
    join_finished(lk);
    tasks_.push_back(std::move(task));
    ++busy_;
    if (!grow_locked()) {
        // Given back to the caller's frame, so that what it holds goes once the lock is let go.
        task = std::move(tasks_.back());
        tasks_.pop_back();
        task_done_locked();
        return false;
    }
    cv_.notify_one();
    return true;
}

bool Runtime::post(std::function<void()> f) {
    std::unique_lock lk(m_);
    join_finished(lk);
    tasks_.push_back(std::move(f));
    ++busy_;
    // Where no worker can be started the kept one takes it; where none has ever run, the next.
    (void)grow_locked();
    cv_.notify_one();
    return true;
}

bool Runtime::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
    // The timer only hands due tasks over: a worker must be there to take them.
    if (!ensure_timer() || !ensure_worker()) return false;
    std::unique_lock lk(m_);
    timers_.push({std::chrono::steady_clock::now() + delay, timer_seq_++,
                  std::make_shared<std::function<void()>>(std::move(task))});
    ++busy_;
    timer_cv_.notify_one();
    return true;
}

void Runtime::timer_loop() {
    mark_timer_thread();
    std::unique_lock lk(m_);
    while (!stop_) {
        if (timers_.empty()) {
            timer_cv_.wait(lk);
            continue;
        }
        const auto due = timers_.top().due;
        if (std::chrono::steady_clock::now() < due) {
            timer_cv_.wait_until(lk, due);
            continue;
        }
        auto task = timers_.top().task;
        timers_.pop();
        // Its busy count moves over to the queued task, which the kept worker takes at the
        // latest: nothing of it runs on this thread.
        tasks_.push_back([task] { (*task)(); });
        (void)grow_locked();
        cv_.notify_one();
        lk.unlock();
        task.reset();
        lk.lock();
    }
}

void Runtime::worker_loop(std::uint64_t id) {
    current_worker_of = this;
    std::unique_lock lk(m_);
    for (;;) {
        if (tasks_.empty() && !stop_) {
            ++idle_workers_;
            const bool woken = cv_.wait_for(lk, idle_timeout_, [this] { return !tasks_.empty() || stop_; });
            --idle_workers_;
            // Idle too long: it ends, unless it is the last, which stays so that a resumption
            // always finds a worker, whatever threads the system still gives.
            if (!woken && workers_.size() > 1) break;
            continue;
        }
        if (tasks_.empty()) break;  // stopped
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lk.unlock();
        try {
            task();
        } catch (...) {
            // A task owns its own failure reporting; nothing escapes a worker.
        }
        task = nullptr;  // what it holds goes before the lock is taken again
        lk.lock();
        task_done_locked();
    }
    // Joined by the next spawn or the destructor.
    auto self = workers_.find(id);
    finished_.push_back(std::move(self->second));
    workers_.erase(self);
    if (workers_.empty()) idle_cv_.notify_all();
}

Runtime::Sleep Runtime::sleep(std::chrono::milliseconds d, std::stop_token stop) {
    return Sleep(this, d, std::move(stop));
}

bool Runtime::ensure_timer() {
    std::lock_guard lk(m_);
    if (!timer_.joinable()) timer_ = try_start_thread([this] { timer_loop(); });
    return timer_.joinable();
}

void Runtime::Sleep::suspend(std::coroutine_handle<> h, Executor* back) {
    if (!rt->ensure_timer() || !rt->ensure_worker()) throw NoThread("no timer thread is available");
    st->h = h;
    st->back = back;
    // Only the timer resumes the task (a stop makes a timer that is due at once), and nothing of
    // this awaiter is touched once the last timer is set: the task may be going on already.
    Runtime* r = rt;
    const auto delay = d;
    std::weak_ptr<State> weak = st;
    if (stop.stop_possible())
        on_stop.emplace(stop, std::function<void()>([r, weak] {
                            r->spawn_after(std::chrono::milliseconds(0), [weak] {
                                if (auto s = weak.lock()) s->fire(false);
                            });
                        }));
    r->spawn_after(delay, [weak] {
        if (auto s = weak.lock()) s->fire(true);
    });
}

Runtime::Busy::Busy(Runtime* rt) : rt_(rt) {
    std::lock_guard lk(rt_->m_);
    ++rt_->busy_;
}

Runtime::Busy::~Busy() {
    if (!rt_) return;
    std::lock_guard lk(rt_->m_);
    rt_->task_done_locked();
}

void Runtime::wait_idle() {
    std::unique_lock lk(m_);
    idle_cv_.wait(lk, [this] { return busy_ == 0; });
}

std::size_t Runtime::workers() const {
    std::lock_guard lk(m_);
    return workers_.size();
}

bool Runtime::post_blocking(std::function<void()> job) {
    if (blocking_.empty()) return false;
    {
        std::lock_guard lk(bm_);
        jobs_.push_back(std::move(job));
    }
    bcv_.notify_one();
    return true;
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
