/*
 * Keeps the download runs in a line under one mutex, with a change counter and a list of parked
 * coroutines. enter appends a run, then calls every older run's supersede with the lock released;
 * open marks a run open; leave removes it. turn loops: its run goes once it is at the front and
 * open, and returns false once stopped. Otherwise it parks until poke bumps the counter and
 * resumes every parked task on its executor.
 */
#include "files/download_state.hpp"

#include <algorithm>
#include <stop_token>

namespace pw {

// Parks the awaiting task until the next change, unless one came since `seen`.
struct DownloadTurns::Park {
    DownloadTurns* turns;
    std::uint64_t seen;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
        std::lock_guard lk(turns->m_);
        // A poke since turn's check changed the counter, so the task goes on at once and that
        // wake-up is not lost.
        if (turns->changes_ != seen) return false;
        turns->parked_.push_back({h, executor_of(h)});
        return true;
    }
    void await_resume() const noexcept {}
};

DownloadTurns::Id DownloadTurns::enter(StopSource stop, std::function<void()> supersede) {
    std::vector<std::function<void()>> older;
    Id id = 0;
    {
        std::lock_guard lk(m_);
        for (const auto& r : runs_) older.push_back(r.supersede);
        id = next_++;
        runs_.push_back({id, std::move(stop), std::move(supersede), false});
    }
    // Stopped with the line let go: a stop runs its callbacks (among them poke(), which takes
    // the line's lock) on this thread.
    for (const auto& s : older) s();
    poke();
    return id;
}

void DownloadTurns::open(Id run) {
    {
        std::lock_guard lk(m_);
        for (auto& r : runs_)
            if (r.id == run) r.open = true;
    }
    poke();
}

Task<bool> DownloadTurns::turn(Id run) {
    StopSource stop;
    {
        std::lock_guard lk(m_);
        for (const auto& r : runs_)
            if (r.id == run) stop = r.stop;
    }
    // Without this poke a stopped run stays parked until some unrelated change of the line.
    std::stop_callback on_stop(stop.token(), [this] { poke(); });
    for (;;) {
        std::uint64_t seen = 0;
        std::optional<bool> outcome;
        {
            std::lock_guard lk(m_);
            if (stop.stopped()) outcome = false;
            else if (!runs_.empty() && runs_.front().id == run && runs_.front().open) outcome = true;
            seen = changes_;
        }
        if (outcome) co_return *outcome;
        co_await Park{this, seen};
    }
}

void DownloadTurns::leave(Id run) {
    std::function<void()> gone;  // let go of with no lock held
    {
        std::lock_guard lk(m_);
        auto it = std::find_if(runs_.begin(), runs_.end(), [&](const Run& r) { return r.id == run; });
        if (it != runs_.end()) {
            gone = std::move(it->supersede);
            runs_.erase(it);
        }
    }
    poke();
}

void DownloadTurns::poke() {
    std::vector<std::pair<std::coroutine_handle<>, Executor*>> woken;
    {
        std::lock_guard lk(m_);
        ++changes_;
        // Swapping empties the list, so each parked handle is resumed once. Resuming after the
        // unlock matters because a resumed turn takes m_ again.
        woken.swap(parked_);
    }
    for (auto& [h, ex] : woken) resume_on(ex, h);
}

}  // namespace pw
