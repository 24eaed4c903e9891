// Sign-in and registration.
#include "online/online.hpp"

namespace pw::online {

Task<Result<JsonText>> login(const ApiState& api, const App& app, const Json& payload) {
    // Nothing of a sign-in is logged: neither the name, the password nor the outcome.
    Json body = payload;
    // The copy gets client_version only when the payload is an object, and any other payload is
    // sent as it is.
    if (body.is_object()) body["client_version"] = app_version(app);
    // Fails on a transport error or on a body that does not decode as JSON.
    auto reply = co_await request_json(api, Method::Post, request_url(api, "auth/login"), &body);
    if (!reply) co_return std::move(reply).take_error();
    co_return JsonText{compact(*reply)};
}

Task<Result<JsonText>> register_user(const ApiState& api, LogState& log, const Json& payload) {
    const std::string name = log_name(payload);
    log.line("[Auth] Register attempt for user: '" + name + "'");
    // Sending and reading are separate steps so that a reply that fails to decode can be logged as
    // a failed registration. A transport failure returns without an outcome line.
    auto resp = co_await send(api, Method::Post, request_url(api, "auth/register"), &payload);
    if (!resp) co_return std::move(resp).take_error();
    auto reply = read_reply(*resp);
    if (!reply) {
        log.line("[Auth] Registration failed for user: '" + name + "'");
        co_return std::move(reply).take_error();
    }
    // Only a boolean true "success" member counts. A missing or non-boolean one logs as failed,
    // yet the reply is still returned.
    bool success = false;
    if (reply->is_object()) {
        auto it = reply->find("success");
        success = it != reply->end() && it->is_boolean() && it->get<bool>();
    }
    log.line(std::string("[Auth] Registration ") + (success ? "successful" : "failed") + " for user: '" + name + "'");
    co_return JsonText{compact(*reply)};
}

}  // namespace pw::online
