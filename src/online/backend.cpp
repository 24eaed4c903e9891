// The shared request steps of every backend command and the forwarding operation.
#include "online/online.hpp"

#include "support/text.hpp"

namespace pw::online {

namespace {

// Any method other than Get gives "POST".
const char* method_name(Method m) { return m == Method::Get ? "GET" : "POST"; }

}  // namespace

// Only characters outside the unreserved set and this list are percent-encoded.
std::string encode_segment(std::string_view value) {
    // Sub-delimiters, ":" and "@" may stand inside a segment ("party:7" stays as it is).
    return encode_path_segment(value, "!$&'()*+,;=:@");
}

std::string bad_segment_text(std::string_view value) {
    return "Invalid path value '" + std::string(value) + "': it cannot be empty, \".\" or \"..\"";
}

// Only the first "{...}" placeholder is replaced, and a pattern without "{" is returned unchanged,
// ignoring the value. For example, "party/{id}/join" with "party:7" gives "party/party:7/join".
Result<std::string> endpoint_path(std::string_view pattern, std::optional<std::string_view> value) {
    auto open = pattern.find('{');
    if (open == std::string_view::npos) return std::string(pattern);
    auto close = pattern.find('}', open);
    std::string_view v = value.value_or(std::string_view{});
    // An absent value counts as empty. Empty, "." and ".." are refused because as a segment they
    // would drop out of the path or climb out of it.
    if (v.empty() || v == "." || v == "..") return err(bad_segment_text(v));
    std::string path(pattern.substr(0, open));
    path += encode_segment(v);
    path += pattern.substr(close + 1);
    return path;
}

std::string request_url(const ApiState& api, std::string_view path) {
    // Exactly one "/" is put between the base and the path, and neither end is trimmed, so a
    // trailing "/" on the base doubles it.
    std::string url = api.api_base_url;
    url += '/';
    url += path;
    return url;
}

// Invalid UTF-8 is replaced instead of making the dump throw.
std::string compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

Task<Result<http::Response>> send(const ApiState& api, Method method, std::string url, const Json* body) {
    http::Request req;
    req.method = method_name(method);
    req.url = std::move(url);
    // Only a POST carries the body, and a GET ignores it.
    if (method == Method::Post && body) req.json_body = compact(*body);
    auto exchange = api.http_client->fetch(std::move(req));
    auto resp = co_await exchange;
    co_return std::move(resp);
}

Result<Json> read_reply(const http::Response& resp) { return http::decode_json(resp); }

// A transport error passes through as it is, and otherwise the reply body is decoded as JSON.
Task<Result<Json>> request_json(const ApiState& api, Method method, std::string url, const Json* body) {
    auto resp = co_await send(api, method, std::move(url), body);
    if (!resp) co_return std::move(resp).take_error();
    co_return read_reply(*resp);
}

Task<Result<Json>> forward_api_request(const ApiState& api, LogState& log, Method method, std::string_view pattern,
                                       std::optional<std::string_view> value, const Json* body) {
    // A bad path value fails before any log line or request.
    auto path = endpoint_path(pattern, value);
    if (!path) co_return std::move(path).take_error();
    // The path is percent-encoded, so it cannot break the line.
    log.line(std::string("[API] Forwarding ") + method_name(method) + " request to '" + *path + "'");
    auto reply = co_await request_json(api, method, request_url(api, *path), body);
    co_return std::move(reply);
}

Task<Result<JsonText>> forward(const ApiState& api, LogState& log, Method method, std::string_view pattern,
                               std::optional<std::string_view> value, const Json* body) {
    auto reply = co_await forward_api_request(api, log, method, pattern, value, body);
    if (!reply) co_return std::move(reply).take_error();
    // The decoded reply is written back out as compact JSON text.
    co_return JsonText{compact(*reply)};
}

// Falls back to "unknown" when the payload is not an object or its username is not a string.
std::string log_name(const Json& payload) {
    if (payload.is_object()) {
        auto it = payload.find("username");
        if (it != payload.end() && it->is_string()) return it->get<std::string>();
    }
    return "unknown";
}

}  // namespace pw::online
