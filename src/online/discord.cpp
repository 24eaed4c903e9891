// Discord account link, the presence commands (which only log) and the IPC closing frame.
#include "online/online.hpp"

#include "platform/file_io.hpp"
#include "support/text.hpp"

#include <cstdint>

namespace pw::online {

namespace {

// The reply member whose value must not reach the log.
constexpr const char* kCodeKey = "verification_code";

// The reply as it may be logged: the verification code is shown to the player only. The member
// goes, and so does any copy of the code inside another text of the reply.
Json without_code(const Json& reply) {
    // A reply that is not an object, or has no code member, has nothing to hide and is returned
    // unchanged.
    if (!reply.is_object()) return reply;
    auto it = reply.find(kCodeKey);
    if (it == reply.end()) return reply;
    // The code is redacted whatever its JSON type: a number's copies in texts are its digits.
    std::string code;
    if (it->is_string()) code = it->get<std::string>();
    else if (!it->is_null()) code = compact(*it);
    Json out = reply;
    out.erase(kCodeKey);
    // With no code text there is nothing to search for, so only the member itself is dropped.
    if (code.empty()) return out;
    // The lambda takes itself as a parameter so that it can recurse into arrays and objects.
    auto scrub = [&code](auto& self, Json& v) -> void {
        if (v.is_string()) {
            std::string s = v.get<std::string>();
            // The next search starts 10 characters past the match, which is the length of
            // "<redacted>", so the marker is never searched again. "42 and 42" with code "42"
            // becomes "<redacted> and <redacted>".
            for (auto pos = s.find(code); pos != std::string::npos; pos = s.find(code, pos + 10))
                s.replace(pos, code.size(), "<redacted>");
            v = s;
        } else if (v.is_structured()) {
            for (auto& e : v) self(self, e);
        }
    };
    scrub(scrub, out);
    return out;
}

// Little-endian: 2 is written as 02 00 00 00.
void put_u32le(unsigned char* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

std::string debug_form(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "Null";
        case Json::value_t::boolean:
            return v.get<bool>() ? "Bool(true)" : "Bool(false)";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "Number(" + compact(v) + ")";
        case Json::value_t::string:
            return "String(" + debug_quote(v.get_ref<const std::string&>()) + ")";
        case Json::value_t::array: {
            std::string out = "Array [";
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ", ";
                first = false;
                out += debug_form(e);
            }
            return out + "]";
        }
        case Json::value_t::object: {
            std::string out = "Object {";
            bool first = true;
            for (const auto& [k, e] : v.items()) {
                if (!first) out += ", ";
                first = false;
                out += debug_quote(k) + ": " + debug_form(e);
            }
            return out + "}";
        }
        case Json::value_t::binary:
        // Binary and discarded values fall out of the switch and print as "Null".
        case Json::value_t::discarded:
            break;
    }
    return "Null";
}

Task<Result<JsonText>> start_discord_link(const ApiState& api, LogState& log, const Json& payload) {
    // The request payload is logged in full; only the reply is redacted.
    log.line("[Discord] Starting Discord link for: " + debug_form(payload));
    auto resp = co_await send(api, Method::Post, request_url(api, "discord/link"), &payload);
    // Only a failed request is logged here. read_reply then accepts a JSON body whatever the
    // status.
    if (!resp) {
        log.line("[Discord] Link request failed: " + resp.error());
        co_return std::move(resp).take_error();
    }
    auto reply = read_reply(*resp);
    if (!reply) co_return std::move(reply).take_error();
    // Only the log gets the redacted copy; the caller receives the whole reply, code included.
    log.line("[Discord] Link response: " + debug_form(without_code(*reply)));
    co_return JsonText{compact(*reply)};
}

Task<Result<JsonText>> get_discord_status(const ApiState& api, LogState& log, const std::string& username) {
    log.line("[Discord] Checking status for: " + username);
    // An empty name, "." or ".." fails here, before any request is sent.
    auto path = endpoint_path("discord/status/{username}", username);
    if (!path) co_return std::move(path).take_error();
    auto reply = co_await request_json(api, Method::Get, request_url(api, *path), nullptr);
    if (!reply) co_return std::move(reply).take_error();
    co_return JsonText{compact(*reply)};
}

// Only logs the line and answers JSON null; the RPC state is not touched.
Result<JsonText> update_discord_presence_in_lobby(const std::string& username, DiscordRpcState&, LogState& log) {
    log.line("[Discord] Updating presence for '" + username + "' in lobby.");
    return json_null();
}

Result<JsonText> clear_discord_presence(DiscordRpcState&, LogState& log) {
    log.line("[Discord] Clearing presence.");
    return json_null();
}

Status discord_ipc_close(DiscordIpcConnection& conn) {
    // The frame is an 8-byte header, the opcode then the payload length as little-endian 32-bit
    // values, followed by the payload: 02 00 00 00 02 00 00 00 '{' '}'.
    if (!conn.pipe.is_open()) return err("Couldn't retrieve the Discord IPC socket");
    static const unsigned char payload[] = {'{', '}'};
    unsigned char header[8];
    put_u32le(header, 2);
    put_u32le(header + 4, sizeof payload);
    // The payload goes only if the whole header was written. Either way the result is success once
    // the pipe is open.
    if (conn.pipe.send_all(header, sizeof header)) (void)conn.pipe.send_all(payload, sizeof payload);
    return {};
}

}  // namespace pw::online
