#include "files/component.hpp"

#include "build_config.hpp"
#include "files/commands.hpp"
#include "files/digest.hpp"
#include "files/paths.hpp"
#include "files/records.hpp"
#include "files/settings_read.hpp"
#include "shell/app.hpp"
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

Result<bool> check_tgmod(http::Client& client, const std::string& version_folder) {
    http::Request req;
    req.url = component_digest_url();
    bool answered = false;
    auto resp = fetch(client, req, answered);
    if (!resp) {
        if (answered) return err("Failed to read TgMod hash text: " + resp.error());
        return err("Failed to fetch TgMod hash: " + resp.error());
    }
    std::string expected = digest_token(http::decode_text(*resp));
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
        app.emit("tgmod-update-progress", JsonText{p.dump()});
    } catch (...) {
    }
}

// Replaces the file's whole content through a temporary file in the same folder, so a failed
// write leaves the old component in place.
Status write_replacing(const std::string& path, const std::string& bytes) {
    static std::atomic<unsigned> counter{0};
    std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return err(os_error_text(errno));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    int failure = 0;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && !failure) failure = errno;
    if (!failure && ::rename(tmp.c_str(), path.c_str()) != 0) failure = errno;
    if (failure) {
        ::unlink(tmp.c_str());
        return err(os_error_text(failure));
    }
    return {};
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
    log.line("[Files] DeDor.u destination: " + log_safe(path));

    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec) return err("Could not create directory for TgMod: " + os_error_text(ec.value()));
    emit_tgmod(app, "Downloading DeDor.u...");

    http::Request req;
    req.url = component_url();
    bool answered = false;
    long status = 0;
    auto resp = fetch(*api.http_client, req, answered, [&](const http::Response& r) {
        status = r.status;
        return r.success();
    });
    if (answered && !(status >= 200 && status <= 299))
        return err("Failed to download DeDor.u: Status " + status_line(status));
    if (!resp) {
        if (answered) return err("Failed to read DeDor.u bytes: " + resp.error());
        return err("Failed to download DeDor.u: " + resp.error());
    }
    if (auto w = write_replacing(path, resp->body); !w) return err("Failed to write DeDor.u to disk: " + w.error());

    http::Request dreq;
    dreq.url = component_digest_url();
    auto dresp = fetch(*api.http_client, dreq, answered);
    if (!dresp) return std::move(dresp).take_error();
    std::string expected = digest_token(http::decode_text(*dresp));
    auto local = hash_file(path);
    bool valid = local.ok() && digest_matches(expected, *local);
    log.line(std::string("[Files] DeDor.u update done. Valid: ") + (valid ? "true" : "false"));
    emit_tgmod(app, valid ? "Update complete!" : "Update complete, but hash mismatch\u2014verify files.");
    return json_null();
}

}  // namespace pw::files
