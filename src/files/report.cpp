/*
 * Reports a failed verification to the API server. It logs the user and instance, then POSTs them
 * as a JSON object to the server's report path. A 2xx reply maps to JSON null and anything else
 * maps to an error.
 */
#include "files/commands.hpp"
#include "core/app.hpp"
#include "files/records.hpp"
#include "platform/charset.hpp"
#include "support/http.hpp"
#include "support/text.hpp"

namespace pw::files {

Task<Result<JsonText>> report_verification_failure(ApiState& api, LogState& log, const std::string& username,
                                                   const std::string& instance_id) {
    log.line("[Verify] Reporting verification failure for user '" + username + "' in instance '" +
             instance_id + "'");
    OJson body = OJson::object();
    body["instance_id"] = instance_id;
    body["username"] = username;
    http::Request req;
    req.method = "POST";
    req.url = api.api_base_url + "/server/report_verification_failure";
    // Invalid UTF-8 in the name or instance is replaced rather than making the dump throw.
    req.json_body = body.dump(-1, ' ', false, OJson::error_handler_t::replace);
    // A success reply's body is not read.
    auto resp = co_await fetch(*api.http_client, std::move(req), [](const http::Response& r) { return !r.success(); });
    // A failed request whose reply had begun becomes a generic Decode error, while one that got no
    // reply keeps its own error.
    if (resp && resp->success()) co_return json_null();
    if (!resp) {
        if (answered(resp.err())) co_return err(ErrKind::Decode, "API Error: Unknown API error");
        co_return std::move(resp).take_error();
    }
    // For any other status, the error carries the status, with the reply body decoded to UTF-8 as
    // its text.
    co_return http::status_error(resp->status, "API Error: " + http::decode_text(*resp, platform::charset_to_utf8));
}

}  // namespace pw::files
