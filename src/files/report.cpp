#include "files/commands.hpp"
#include "core/app.hpp"
#include "files/records.hpp"
#include "support/http.hpp"
#include "support/text.hpp"

namespace pw::files {

Result<JsonText> report_verification_failure(ApiState& api, LogState& log, const std::string& username,
                                             const std::string& instance_id) {
    log.line("[Verify] Reporting verification failure for user '" + username + "' in instance '" +
             instance_id + "'");
    OJson body = OJson::object();
    body["instance_id"] = instance_id;
    body["username"] = username;
    http::Request req;
    req.method = "POST";
    req.url = api.api_base_url + "/server/report_verification_failure";
    req.json_body = body.dump(-1, ' ', false, OJson::error_handler_t::replace);
    bool answered = false;
    long status = 0;
    auto resp = fetch(*api.http_client, req, answered, [&](const http::Response& r) {
        status = r.status;
        return !r.success();  // a success answer's body is not read
    });
    if (answered && status >= 200 && status <= 299) return json_null();
    if (!resp) {
        if (answered) return err("API Error: Unknown API error");
        return std::move(resp).take_error();
    }
    return err("API Error: " + http::decode_text(*resp));
}

}  // namespace pw::files
