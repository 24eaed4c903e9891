#pragma once
// Where native events go: the window (or the headless host's output).

#include "support/json.hpp"

#include <string_view>

namespace pw::platform {

struct EventSink {
    virtual ~EventSink() = default;
    // Sends a named event with a JSON payload; never waits for the page. Safe from any thread;
    // events from one thread arrive in the order they were sent.
    virtual void emit(std::string_view name, const JsonText& payload) = 0;
};

}  // namespace pw::platform
