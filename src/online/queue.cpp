// Queue join (behind the version and component checks) and leave.
#include "online/online.hpp"

#include "files/component.hpp"
#include "files/paths.hpp"
#include "files/settings_read.hpp"

#include <filesystem>

namespace pw::online {

// The backend is asked only after every local check passes: the install choice is read, the
// version is checked, then TgMod is checked. The first failure ends the call with an error and no
// request is sent.
Task<Result<JsonText>> join_queue(SettingsState& settings, const ApiState& api, LogState& log, const App& app,
                                  const Json& payload) {
    // The name is used only in log lines; "unknown" when the payload has no string "username".
    const std::string name = log_name(payload);
    log.line("[Queue] User '" + name + "' attempting to join queue");

    auto choice = co_await files::read_install_choice_on_pool(settings, app);
    if (!choice) co_return std::move(choice).take_error();
    const auto& version = choice->selected_version;
    if (!version) co_return err("Game version not set. Please verify files.");
    // "latest" is refused, and so is a name that is not a plain folder name. The join below
    // therefore always yields a folder directly inside install_path.
    if (*version == "latest" || !files::is_plain_folder_name(*version))
        co_return err("A specific game version must be selected. Please verify files.");

    const std::string folder = (std::filesystem::path(choice->install_path) / *version).string();
    log.line("[Queue] Validating TgMod component before joining...");
    // There are two failures here. An error means the check could not be run; a false value means
    // it ran and found the component invalid.
    auto valid = co_await files::check_tgmod(app.runtime(), *api.http_client, api.update_server_url, folder);
    if (!valid) co_return err("TgMod validation check failed: " + valid.error());
    if (!*valid) {
        log.line("[Queue] User '" + name + "' join failed: TgMod component is invalid.");
        co_return err(
            "A critical game component is out of date. Please use the 'Update Component' button in 'Manage Files' "
            "to continue.");
    }
    log.line("[Queue] TgMod is valid. User '" + name + "' proceeding to join queue.");

    // The payload is forwarded unchanged as the body. A JSON reply is returned whatever its HTTP
    // status.
    auto reply = co_await request_json(api, Method::Post, request_url(api, "queue/join"), &payload);
    if (!reply) co_return std::move(reply).take_error();
    co_return JsonText{compact(*reply)};
}

// The request body is built here from the name alone, {"username": NAME}, rather than taken from
// the caller.
Task<Result<JsonText>> leave_queue(const ApiState& api, LogState& log, const std::string& username) {
    const std::string name = username;
    log.line("[Queue] User '" + name + "' is leaving the queue");
    Json body = Json::object();
    body["username"] = username;
    auto resp = co_await send(api, Method::Post, request_url(api, "queue/leave"), &body);
    // Only a failed request is logged; a body that is not JSON fails in read_reply without a log
    // line.
    if (!resp) {
        log.line("[Queue] Error leaving queue for '" + name + "': " + resp.error());
        co_return std::move(resp).take_error();
    }
    auto reply = read_reply(*resp);
    if (!reply) co_return std::move(reply).take_error();
    co_return JsonText{compact(*reply)};
}

}  // namespace pw::online
