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

// A call as it travels in JSON, from the page and on pellwick-host's input alike:
//   {"cmd": NAME, "args": {...}}        ("args" absent means {})
//   {"cmd": NAME, "bytes": [0..255,...]} a raw-bytes argument ("bytes" wins over "args")
// and its answer, {"ok": VALUE} or {"err": TEXT}. Both transports read it with read_call.
struct Call {
    std::string cmd;
    CallArgs args;
};

// Why a message is no call: no "cmd" text, or a "bytes" member that is not an array of
// integers from 0 to 255. Each transport words its own rejection.
enum class CallFault { NoCommand, BadBytes };

// Reads the call carried by `message` (an object; anything else has no "cmd").
std::variant<Call, CallFault> read_call(const Json& message);

// The answer of a call as one JSON object text: {"ok":VALUE} or {"err":"TEXT"}, always valid
// UTF-8 and valid JSON (see support/wire.hpp).
std::string answer_text(const Result<JsonText>& answer);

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

    // The page's web process ended unexpectedly (`reason`, such as "crashed"); the window loads
    // the page again.
    virtual void page_ended(std::string_view reason) = 0;

    // The exit request, before the window closes.
    virtual void exit_requested() = 0;
};

}  // namespace pw::platform
