#pragma once
// The bridge the window calls: the page's command calls and the moments of the launcher's life
// the window sees (start-up, the ready event loop, the exit). The launcher above the window
// implements it; the window knows the launcher only through this interface.

#include "platform/events.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pw::platform {

struct PluginContext;
struct WindowConfig;

// What the page sent as a command's arguments: a JSON value (normally an object) or raw bytes.
using CallArgs = std::variant<Json, std::vector<std::uint8_t>>;

// Answers one call exactly once, with a value (JSON text) or a rejection text.
using CallReply = std::function<void(Result<JsonText>)>;

// Called on the main thread, in the order the methods are listed.
class WindowBridge {
public:
    virtual ~WindowBridge() = default;

    // Start-up, before the window is built; events sent to `events` reach the page. Returns what
    // the plugins are given.
    virtual PluginContext start_up(EventSink& events) = 0;

    // The application configuration of the window.
    virtual WindowConfig app_config() = 0;

    // The window cannot be built: ends the process (exit code 101), naming the reason.
    [[noreturn]] virtual void build_failed(const std::string& reason) = 0;

    // The event loop runs: the setup step, before the page loads.
    virtual void loop_ready() = 0;

    // One command call of the page from `window`. Answers exactly once, maybe later and from
    // another thread; a name that is no command gets its rejection text.
    virtual void invoke(std::string_view name, CallArgs args, EventSink& window, CallReply reply) = 0;

    // The exit request, before the window closes.
    virtual void exit_requested() = 0;
};

}  // namespace pw::platform
