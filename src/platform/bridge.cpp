/*
 * Turns the JSON messages of page calls into a command name with its arguments, and wraps a
 * command's result into the answer object. Both transports go through these two functions, so they
 * accept and answer calls alike.
 */
#include "platform/bridge.hpp"

#include "support/wire.hpp"

namespace pw::platform {

std::variant<Call, CallFault> read_call(const Json& message) {
    if (!message.is_object()) return CallFault::NoCommand;
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return CallFault::NoCommand;
    // A call with neither "bytes" nor "args" gets an empty object as its arguments.
    Call call{cmd->get<std::string>(), Json::object()};
    if (auto bytes = message.find("bytes"); bytes != message.end()) {
        if (!bytes->is_array()) return CallFault::BadBytes;
        std::vector<std::uint8_t> raw;
        raw.reserve(bytes->size());
        for (const auto& b : *bytes) {
            // One bad entry rejects the whole message. [1, 300] fails, and so does -1, since it is
            // a signed integer rather than an unsigned one.
            if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return CallFault::BadBytes;
            raw.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
        }
        call.args = std::move(raw);
    } else if (auto args = message.find("args"); args != message.end()) {
        // Any JSON value is taken as the arguments; nothing checks that it is an object.
        call.args = *args;
    }
    return call;
}

std::string answer_text(const Result<JsonText>& answer) {
    std::string text = "{";
    // append_answer writes the "ok" or "err" member between the braces added here.
    wire::append_answer(text, answer);
    text += '}';
    return text;
}

}  // namespace pw::platform
