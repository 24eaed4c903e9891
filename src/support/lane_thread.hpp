#pragma once
// The I/O lanes' threads only move bytes: no file is opened, written, hashed or renamed there.
// A callback that the lane runs for a game file's body marks its thread while it runs (OnLane),
// and the file functions of platform/ refuse to run on a marked thread (see platform::File), so
// a step that strays onto a lane fails loudly in every build the tests run, not only in a debug
// one.

#include <cstdio>
#include <cstdlib>

namespace pw {

namespace detail {
inline thread_local bool t_lane_thread = false;
}

// Marks this thread as a lane's for good (tests).
inline void mark_lane_thread() { detail::t_lane_thread = true; }
inline bool on_lane_thread() { return detail::t_lane_thread; }

// Marks this thread as a lane's while it lives: held by the body callbacks that a lane runs.
class OnLane {
public:
    OnLane() : was_(detail::t_lane_thread) { detail::t_lane_thread = true; }
    ~OnLane() { detail::t_lane_thread = was_; }
    OnLane(const OnLane&) = delete;
    OnLane& operator=(const OnLane&) = delete;

private:
    bool was_;
};

// Ends the process with a message when called on a lane's thread: `what` names the operation.
inline void refuse_on_lane_thread(const char* what) {
#ifndef PW_NO_THREAD_CHECKS
    if (detail::t_lane_thread) {
        std::fprintf(stderr, "pellwick: %s on an I/O lane's thread: file work belongs on the blocking pool\n", what);
        std::abort();
    }
#else
    (void)what;
#endif
}

}  // namespace pw
