#pragma once
// A thread with a stack of a chosen size, for work that needs more than the default.

#include <cstddef>
#include <functional>
#include <string>

namespace pw::platform {

// Runs `job` on a new thread named `name` with a stack of `stack_bytes`, and waits until it
// ends. False, with nothing run, when no such thread can be started. An exception must not
// leave `job`.
bool run_on_thread(std::size_t stack_bytes, const std::string& name, const std::function<void()>& job);

}  // namespace pw::platform
