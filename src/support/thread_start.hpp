#pragma once
// Starting a thread where the system may refuse one (a process limit, no memory). A refusal
// comes back as an empty thread, so the caller does the work some other way and the process
// never ends over it.

#include <system_error>
#include <thread>
#include <utility>

namespace pw {

// A thread running `f`, or one that is not joinable when no thread could be started.
template <class F>
std::thread try_start_thread(F&& f) {
    try {
        return std::thread(std::forward<F>(f));
    } catch (const std::system_error&) {
        return {};
    }
}

}  // namespace pw
