#pragma once
// One way to stop a piece of work, and why it stopped. Copies share one state. The first
// request wins: a run the player cancelled stays cancelled when a newer run would replace it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>

namespace pw {

enum class StopReason : std::uint8_t {
    None,
    Cancelled,   // the player asked
    Superseded,  // newer work replaced it
};

class StopSource {
public:
    StopSource() : s_(std::make_shared<State>()) {}

    // Stops the work for `why` unless it is stopped already; true when this call stopped it.
    bool request(StopReason why) {
        if (!claim(why)) return false;
        signal();
        return true;
    }
    // request() in two steps, for a caller that sets the reason under a lock of its own: claim()
    // sets it (true when this call stopped the work), signal() then runs the stop's callbacks
    // (requests, timers, waiting tasks), which may take any lock, so none may be held there.
    bool claim(StopReason why) {
        {
            std::lock_guard lk(s_->m);
            if (s_->reason != StopReason::None || why == StopReason::None) return false;
            s_->reason = why;
        }
        s_->cv.notify_all();
        return true;
    }
    void signal() const { s_->src.request_stop(); }
    StopReason reason() const {
        std::lock_guard lk(s_->m);
        return s_->reason;
    }
    bool stopped() const { return reason() != StopReason::None; }
    bool cancelled() const { return reason() == StopReason::Cancelled; }
    bool superseded() const { return reason() == StopReason::Superseded; }

    // For requests and waits that end once the work is stopped.
    std::stop_token token() const { return s_->src.get_token(); }

    // Waits `d`, cut short by a stop; true when the whole time passed.
    bool sleep_for(std::chrono::milliseconds d) const {
        std::unique_lock lk(s_->m);
        return !s_->cv.wait_for(lk, d, [&] { return s_->reason != StopReason::None; });
    }

    bool operator==(const StopSource& o) const { return s_ == o.s_; }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        StopReason reason = StopReason::None;
        std::stop_source src;
    };
    std::shared_ptr<State> s_;
};

}  // namespace pw
