#pragma once
// What the window does with its page apart from any web engine: each message of the page comes
// in as one text and is answered with one text, plugin calls go to the plugins and commands to
// the launcher's bridge; events and channel messages go out as the script that hands them to
// the page. A window back end only moves these texts between its engine and this code.

#include "platform/bridge.hpp"
#include "platform/events.hpp"
#include "support/json.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pw::platform {

class Plugins;

class PageCalls {
public:
    // Hands the answer's JSON text ({"ok": VALUE} or {"err": TEXT}) back to the page; called
    // exactly once per message, maybe later and from another thread.
    using Answer = std::function<void(std::string)>;

    PageCalls(WindowBridge& launcher, Plugins& plugins, EventSink& window);

    // One message of the page, on the main thread. `page_uri` is the address the view shows
    // (empty when none); `message` the text the page sent, none when it sent something else.
    // Only the page at its own origin is answered with more than a refusal.
    void receive(std::string_view page_uri, const std::optional<std::string>& message, Answer answer);

private:
    WindowBridge& launcher_;
    Plugins& plugins_;
    EventSink& window_;
};

// The script that hands an event, or a message of a channel, to the page.
std::string event_script(std::string_view name, const JsonText& payload);
std::string channel_script(std::int64_t channel, const JsonText& message);

// When to load the page again after its web process ended unexpectedly: at once, unless it
// ended within a minute of the previous end; then after 1 s, 2 s, 4 s ... up to 30 s, so a page
// that cannot stay up never keeps the window busy reloading it.
class PageReloads {
public:
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds after_end(Clock::time_point now);

private:
    std::optional<Clock::time_point> last_end_;
    int streak_ = 0;
};

}  // namespace pw::platform
