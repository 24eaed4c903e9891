/*
 * Checks and routes each message the page sends, and builds the scripts that push events and
 * channel messages back to it. receive wraps the caller's Answer in a reply that fires at most
 * once, refuses pages outside the launcher's origin, and parses the JSON call. It then sends
 * plugin names to Plugins and every other command to the bridge, with the window as event sink.
 * PageReloads keeps the time of the last web-process end and a streak count between calls.
 */
#include "platform/page_calls.hpp"

#include "platform/plugins.hpp"
#include "platform/window.hpp"
#include "support/json_reader.hpp"
#include "support/wire.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

namespace pw::platform {

namespace {

std::string native_call(const std::string& message_json) {
    return "window.__pellwick_native && window.__pellwick_native(" + message_json + ");";
}

}  // namespace

bool is_page_origin(std::string_view uri) {
    // The slash after the origin keeps out an address whose host only starts with the origin's
    // text.
    std::string prefix = std::string(kPageOrigin) + "/";
    return uri.size() >= prefix.size() && uri.substr(0, prefix.size()) == prefix;
}

PageCalls::PageCalls(WindowBridge& launcher, Plugins& plugins, EventSink& window)
    : launcher_(launcher), plugins_(plugins), window_(window) {}

void PageCalls::receive(std::string_view page_uri, const std::optional<std::string>& message, Answer answer) {
    // The flag is shared by every copy of the reply, so a second call, even from another thread,
    // is dropped.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    CallReply reply = [answer = std::move(answer), answered](Result<JsonText> o) {
        if (answered->exchange(true)) return;
        answer(answer_text(o));
    };
    // Only our page, at our origin, may call: the view never shows another origin, and a message
    // arriving while it does is refused.
    if (!is_page_origin(page_uri))
        return reply(err(ErrKind::Refused, "calls are accepted only from the launcher's own page"));
    if (!message) return reply(err(ErrKind::BadArgs, "invalid call: expected a JSON text"));
    auto parsed = jsonr::parse_value(*message);
    if (!parsed) return reply(err(ErrKind::BadArgs, "invalid call: expected {\"cmd\": name, \"args\": {...}}"));
    auto read = read_call(*parsed);
    if (auto* fault = std::get_if<CallFault>(&read)) {
        return reply(err(ErrKind::BadArgs, *fault == CallFault::BadBytes
                                               ? "invalid call: \"bytes\" must be an array of bytes"
                                               : "invalid call: expected {\"cmd\": name, \"args\": {...}}"));
    }
    auto& call = std::get<Call>(read);
    if (Plugins::is_plugin_call(call.cmd)) {
        // Plugin operations take an argument object only.
        const Json* args = std::get_if<Json>(&call.args);
        plugins_.call(call.cmd, args ? *args : Json::object(), std::move(reply));
        return;
    }
    launcher_.invoke(call.cmd, std::move(call.args), window_, std::move(reply));
}

std::string event_script(std::string_view name, const JsonText& payload) {
    std::string message = "{";
    wire::append_event(message, name, payload);
    message += '}';
    return native_call(message);
}

std::string channel_script(std::int64_t channel, const JsonText& message) {
    std::string text = "{\"channel\":" + std::to_string(channel) + ",\"message\":";
    wire::append_value(text, message);
    text += '}';
    return native_call(text);
}

std::chrono::milliseconds PageReloads::after_end(Clock::time_point now) {
    using namespace std::chrono_literals;
    // Example: ends at 0 s (first end, 0 ms), 20 s (streak 1, 1000 ms) and 40 s (streak 2, 2000
    // ms); a seventh quick end keeps streak 6, whose 32000 ms is cut to 30 s; an end a minute or
    // more after the last resets the streak to 0.
    bool soon = last_end_ && now - *last_end_ < 1min;
    last_end_ = now;
    streak_ = soon ? std::min(streak_ + 1, 6) : 0;
    if (streak_ == 0) return 0ms;
    return std::min<std::chrono::milliseconds>(30s, std::chrono::milliseconds(1000L << (streak_ - 1)));
}

}  // namespace pw::platform
