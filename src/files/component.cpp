#include "files/component.hpp"

#include "files/limits.hpp"
#include "build_config.hpp"
#include "config/settings.hpp"
#include "core/app.hpp"
#include "files/commands.hpp"
#include "files/digest.hpp"
#include "files/paths.hpp"
#include "files/records.hpp"
#include "files/settings_read.hpp"
#include "platform/file_io.hpp"
#include "platform/os_error.hpp"
#include "support/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace pw::files {

namespace fs = std::filesystem;

std::string update_server_url() {
    if (const char* v = std::getenv("PELLWICK_UPDATE_URL"); v && *v) return v;
    return build::kUpdateServerUrl;
}

Result<InstallChoice> read_install_choice(SettingsState& settings, const App& app) {
    InstallChoice out;
    std::optional<std::string> install;
    {
        auto lk = settings.settings.lock();
        if (lk.poisoned()) return err("the launcher settings are unavailable (their lock is poisoned)");
        out.selected_version = lk->selected_version;
        install = lk->install_path;
    }
    out.install_path = install ? *install : config::default_install_path(app);
    return out;
}

Result<std::string> fetch_component_digest(http::Client& client, bool& answered, const std::atomic<bool>* cancel) {
    http::Request req;
    req.url = component_digest_url();
    req.cancel = cancel;
    req.max_body = kMaxComponentDigestBody;
    auto resp = fetch(client, req, answered);
    if (!resp) return std::move(resp).take_error();
    return digest_token(http::decode_text(*resp));
}

Result<bool> check_tgmod(http::Client& client, const std::string& version_folder) {
    bool answered = false;
    auto published = fetch_component_digest(client, answered);
    if (!published) {
        if (answered) return err("Failed to read TgMod hash text: " + published.error());
        return err("Failed to fetch TgMod hash: " + published.error());
    }
    const std::string& expected = *published;
    if (expected.empty()) return err("Could not parse expected BLAKE3 hash from server.");
    std::string path = (fs::path(version_folder) / kComponentRelPath).string();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    auto local = hash_file(path);
    if (!local) return err("Failed to hash local DeDor.u: " + local.error());
    return digest_matches(expected, *local);
}

namespace {

void emit_tgmod(const App& app, const std::string& text) {
    OJson p = OJson::object();
    p["status_text"] = text;
    try {
        app.emit("tgmod-update-progress", to_text(p));
    } catch (...) {
    }
}

}  // namespace

Result<JsonText> update_tgmod(const App& app, SettingsState& settings, ApiState& api, LogState& log) {
    log.line("[Files] Starting DeDor.u component update...");
    emit_tgmod(app, "Starting critical component update...");
    auto choice = read_install_choice(settings, app);
    if (!choice) return std::move(choice).take_error();
    std::optional<std::string> folder;
    if (choice->selected_version) folder = version_folder_of(choice->install_path, *choice->selected_version);
    if (!folder) return err("Cannot update TgMod: Game version not set.");
    std::string path = (fs::path(*folder) / kComponentRelPath).string();
    log.line("[Files] DeDor.u destination: " + path);

    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec) return err("Could not create directory for TgMod: " + platform::os_error_text(ec.value()));
    emit_tgmod(app, "Downloading DeDor.u...");

    bool answered = false;
    long status = 0;
    auto resp = fetch_component(*api.http_client, answered, status);
    if (answered && !(status >= 200 && status <= 299))
        return err("Failed to download DeDor.u: Status " + status_line(status));
    if (!resp) {
        if (answered) return err("Failed to read DeDor.u bytes: " + resp.error());
        return err("Failed to download DeDor.u: " + resp.error());
    }
    // Through a temporary file and a rename: a failed write leaves the old component in place.
    if (auto w = platform::replace_file(path, resp->body); !w) return err("Failed to write DeDor.u to disk: " + w.error());

    auto expected = fetch_component_digest(*api.http_client, answered);
    if (!expected) return std::move(expected).take_error();
    auto local = hash_file(path);
    bool valid = local.ok() && digest_matches(*expected, *local);
    log.line(std::string("[Files] DeDor.u update done. Valid: ") + (valid ? "true" : "false"));
    emit_tgmod(app, valid ? "Update complete!" : "Update complete, but hash mismatch\u2014verify files.");
    return json_null();
}

}  // namespace pw::files
