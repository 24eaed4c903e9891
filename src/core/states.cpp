#include "core/states.hpp"

#include "support/text.hpp"

#include <algorithm>
#include <stop_token>
#include <string>

namespace pw {

void LogFile::write_line(std::string_view message) {
    if (!file_.is_open()) return;
    // One message is one line of UTF-8: control characters from outside values are escaped and
    // bytes that are not UTF-8 (a file name, a server's text) replaced here, once for every writer.
    std::string buf = has_control_char(message) ? log_safe(message) : std::string(message);
    make_valid_utf8(buf);
    buf.push_back('\n');
    (void)file_.append(buf);  // a failed write loses the line, nothing more
}

void LogState::line(std::string_view message) {
    auto lk = file.lock();
    if (lk.poisoned()) return;
    lk->write_line(message);
}

// Parks the awaiting task until the next change, unless one came since `seen`.
struct DownloadTurns::Park {
    DownloadTurns* turns;
    std::uint64_t seen;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
        std::lock_guard lk(turns->m_);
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
        woken.swap(parked_);
    }
    for (auto& [h, ex] : woken) resume_on(ex, h);
}

}  // namespace pw
