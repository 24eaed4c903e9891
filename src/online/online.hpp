#pragma once
// Online services: the bodies of the backend commands (forwarding, sign-in and registration,
// queue join and leave, Discord link and presence) and the interface's connection settings.
// Every body is a plain function; the command table binds them to their rows. The bodies that
// talk to the backend are tasks: they wait for its reply on the HTTP client's lane, holding no
// thread meanwhile. Their reference parameters must outlive the task (the dispatcher keeps a
// call's arguments until it is answered).

#include "core/app.hpp"
#include "core/states.hpp"
#include "support/http.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/task.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace pw::online {

enum class Method { Get, Post };

// ---- Paths, URLs and the shared request steps -------------------------------------------------

// One text as one URL path segment: unreserved characters, sub-delimiters, ":" and "@" stay,
// every other byte becomes "%XX" (capital hex digits).
std::string encode_segment(std::string_view value);

// The endpoint path: the pattern's one "{name}" placeholder (if any) replaced by the encoded
// value. An empty value, "." and ".." are refused: none of them can stand as the segment that
// names the player (an empty one would address the collection itself).
Result<std::string> endpoint_path(std::string_view pattern, std::optional<std::string_view> value);

// The text of the refusal above.
std::string bad_segment_text(std::string_view value);

// `api_base_url`, "/" and the endpoint path, the base used exactly as configured.
std::string request_url(const ApiState& api, std::string_view path);

// A JSON value written compactly, object members in ascending byte order of their keys.
std::string compact(const Json& v);

// Sends one request through the shared client and waits for the status and headers and the
// whole body; fails with the client's own text.
Task<Result<http::Response>> send(const ApiState& api, Method method, std::string url, const Json* body);

// The whole reply body as one JSON document, whatever the status; "error decoding response body"
// otherwise.
Result<Json> read_reply(const http::Response& resp);

// send() then read_reply().
Task<Result<Json>> request_json(const ApiState& api, Method method, std::string url, const Json* body);

// The common forwarding operation: endpoint path, the "[API] Forwarding ..." line, the request,
// the reply as JSON whatever its status.
Task<Result<Json>> forward_api_request(const ApiState& api, LogState& log, Method method, std::string_view pattern,
                                       std::optional<std::string_view> value, const Json* body);

// forward_api_request() as a command result.
Task<Result<JsonText>> forward(const ApiState& api, LogState& log, Method method, std::string_view pattern,
                               std::optional<std::string_view> value = std::nullopt, const Json* body = nullptr);

// The user name for log lines of commands that do not receive it as an argument: the payload's
// "username" member when it is a JSON string, else "unknown".
std::string log_name(const Json& payload);

// ---- Sign-in and registration -------------------------------------------------------------------

Task<Result<JsonText>> login(const ApiState& api, const App& app, const Json& payload);
Task<Result<JsonText>> register_user(const ApiState& api, LogState& log, const Json& payload);

// ---- Queue ---------------------------------------------------------------------------------------

Task<Result<JsonText>> join_queue(SettingsState& settings, const ApiState& api, LogState& log, const App& app,
                                  const Json& payload);
Task<Result<JsonText>> leave_queue(const ApiState& api, LogState& log, const std::string& username);

// ---- Discord -------------------------------------------------------------------------------------

// The debug notation of a JSON value used in log lines: Null, Bool(true), Number(5),
// String("x"), Array [..], Object {"k": ..}, members in ascending key order.
std::string debug_form(const Json& v);

Task<Result<JsonText>> start_discord_link(const ApiState& api, LogState& log, const Json& payload);
Task<Result<JsonText>> get_discord_status(const ApiState& api, LogState& log, const std::string& username);
Result<JsonText> update_discord_presence_in_lobby(const std::string& username, DiscordRpcState& discord,
                                                  LogState& log);
Result<JsonText> clear_discord_presence(DiscordRpcState& discord, LogState& log);

// Sends the closing frame (opcode 2, payload "{}") on the connection's pipe. Fails with
// "Couldn't retrieve the Discord IPC socket" when there is none; write errors are ignored.
Status discord_ipc_close(DiscordIpcConnection& conn);

// ---- Connection settings -------------------------------------------------------------------------

// {"http_base_url": the base URL, "ws_base_url": the same with "http://" -> "ws://", then
// "https://" -> "wss://"}, in this order.
JsonText get_api_config(const ApiState& api);

// The application's package version text ("0.9.77").
std::string app_version(const App& app);
JsonText get_app_version(const App& app);

}  // namespace pw::online
