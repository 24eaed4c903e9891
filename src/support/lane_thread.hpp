#pragma once
// Threads that only hand work on: the I/O lanes' (they move bytes) and the runtime's timer (it
// hands due tasks to the workers). No file is opened, written, hashed or renamed there, and no
// line of a task body runs there (a resumption goes through its task's executor). Each marks
// itself where it starts, and the file functions of platform/ refuse to run on a marked thread
// (see platform::File): in a build with the tests, a step that strays there ends the process
// with a message, so the tests find it; a build without them (PW_NO_THREAD_CHECKS) leaves the
// check out rather than stop a player's launcher.

#include <cstdio>
#include <cstdlib>

namespace pw {

namespace detail {
// What the calling thread is, when it is one of those; null on every other thread.
inline thread_local const char* t_hands_on = nullptr;
}  // namespace detail

// Marks the calling thread for good: an I/O lane's, or the runtime's timer.
inline void mark_lane_thread() { detail::t_hands_on = "an I/O lane's thread"; }
inline void mark_timer_thread() { detail::t_hands_on = "the runtime's timer thread"; }

// Ends the process with a message when called on a marked thread: `what` names the operation.
inline void refuse_on_lane_thread(const char* what) {
#ifndef PW_NO_THREAD_CHECKS
    if (detail::t_hands_on) {
        std::fprintf(stderr, "pellwick: %s on %s: file work belongs on the blocking pool\n", what,
                     detail::t_hands_on);
        std::abort();
    }
#else
    (void)what;
#endif
}

}  // namespace pw
