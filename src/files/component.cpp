/*
 * Checks and replaces the critical component DeDor.u below the selected version's folder.
 * read_install_choice copies the selected version and install path out of the settings lock, and
 * the _on_pool variant runs that copy on the runtime's blocking pool. check_tgmod compares the
 * published digest with a hash of the local file and writes nothing. update_tgmod writes the new
 * copy first, then fetches the digest and hashes the written file. It reports the outcome through
 * the log and "tgmod-update-progress" events, and it answers null whether or not the hashes match.
 */
#include "files/component.hpp"

#include "files/limits.hpp"
#include "core/app.hpp"
#include "core/settings.hpp"
#include "files/commands.hpp"
#include "files/digest.hpp"
#include "files/paths.hpp"
#include "files/records.hpp"
#include "files/settings_read.hpp"
#include "platform/charset.hpp"
#include "platform/dir.hpp"
#include "platform/file_io.hpp"
#include "platform/os_error.hpp"
#include "support/text.hpp"

#include <atomic>
#include <cerrno>
#include <filesystem>

namespace pw::files {

namespace fs = std::filesystem;

// The lock is held only while the two fields are copied. A poisoned lock fails with ErrKind::Lock.
// An unset install path falls back to config::default_install_path once the lock is released.
Result<InstallChoice> read_install_choice(SettingsState& settings, const App& app) {
    InstallChoice out;
    std::optional<std::string> install;
    {
        auto lk = settings.settings.lock();
        if (lk.poisoned()) return err(ErrKind::Lock, "the launcher settings are unavailable (their lock is poisoned)");
        out.selected_version = lk->selected_version;
        install = lk->install_path;
    }
    out.install_path = install ? *install : config::default_install_path(app);
    return out;
}

Task<Result<InstallChoice>> read_install_choice_on_pool(SettingsState& settings, const App& app) {
    // The lambda captures by reference, so `settings` and `app` must outlive the task until the
    // pool job has run.
    co_return co_await app.runtime().on_blocking([&settings, &app] { return read_install_choice(settings, app); });
}

Task<Result<std::string>> fetch_component_digest(http::Client& client, std::string update_server_url,
                                                std::stop_token stop) {
    http::Request req;
    // The body is capped at kMaxComponentDigestBody. It is decoded to UTF-8 before digest_token
    // takes its first token.
    req.url = component_digest_url(update_server_url);
    req.room = http::Room::UpdateServer;
    req.stop = std::move(stop);
    req.max_body = kMaxComponentDigestBody;
    auto resp = co_await fetch(client, std::move(req));
    if (!resp) co_return std::move(resp).take_error();
    co_return digest_token(http::decode_text(*resp, platform::charset_to_utf8));
}

Task<Result<bool>> check_tgmod(Runtime& rt, http::Client& client, std::string update_server_url,
                               std::string version_folder) {
    // No stop token is passed, so this request runs until the server answers or fails.
    auto published = co_await fetch_component_digest(client, std::move(update_server_url));
    if (!published) {
        // answered() separates a failure after the reply began ("read") from one before any reply
        // ("fetch").
        if (answered(published.err())) co_return std::move(published).take_error().prefixed("Failed to read TgMod hash text: ");
        co_return std::move(published).take_error().prefixed("Failed to fetch TgMod hash: ");
    }
    const std::string& expected = *published;
    // An empty token is a Decode error, so a local file is never compared against an empty digest.
    if (expected.empty()) co_return err(ErrKind::Decode, "Could not parse expected BLAKE3 hash from server.");
    // Missing (or its metadata unreadable): no match, and nothing to hash. Looked at and opened
    // through the version folder's handle, so the length of the folder's own path never matters.
    auto local = co_await rt.on_blocking([&]() -> std::optional<Result<std::string>> {
        // If the folder cannot be opened as a handle, the file is looked up by its full path
        // instead. A missing file yields nullopt, which the caller turns into false.
        auto folder = platform::Dir::open(version_folder);
        if (!folder) {
            std::string path = (fs::path(version_folder) / kComponentRelPath).string();
            if (!platform::stat_path(path, true)) return std::nullopt;
            return hash_file(path);
        }
        // The stat result becomes the FileFacts, so hash_file_below refuses a non-regular file
        // without opening it.
        auto st = folder->stat_below(kComponentRelPath, true);
        if (!st) return std::nullopt;
        return hash_file_below(*folder, kComponentRelPath, FileFacts{st->kind == platform::FileKind::Regular, st->size});
    });
    // nullopt means no file or unreadable metadata: this is an ordinary mismatch, not an error.
    if (!local) co_return false;
    if (!*local) co_return std::move(*local).take_error().prefixed("Failed to hash local DeDor.u: ");
    co_return digest_matches(expected, **local);
}

namespace {

// Exceptions from emit are swallowed, so a failed progress event never aborts the update.
void emit_tgmod(const App& app, const std::string& text) {
    OJson p = OJson::object();
    p["status_text"] = text;
    try {
        app.emit("tgmod-update-progress", to_text(p));
    } catch (...) {
    }
}

}  // namespace

Task<Result<JsonText>> update_tgmod(const App& app, SettingsState& settings, ApiState& api, LogState& log) {
    log.line("[Files] Starting DeDor.u component update...");
    emit_tgmod(app, "Starting critical component update...");
    auto choice = co_await read_install_choice_on_pool(settings, app);
    if (!choice) co_return std::move(choice).take_error();
    std::optional<std::string> folder;
    // A version that version_folder_of rejects leaves `folder` empty and gets the same BadArgs
    // answer as an unset version.
    if (choice->selected_version) folder = version_folder_of(choice->install_path, *choice->selected_version);
    if (!folder) co_return err(ErrKind::BadArgs, "Cannot update TgMod: Game version not set.");
    std::string path = (fs::path(*folder) / kComponentRelPath).string();
    log.line("[Files] DeDor.u destination: " + path);

    Runtime& rt = app.runtime();
    // Only the component's parent folders are created; the path itself is left for replace_file.
    auto made = co_await rt.on_blocking([&] { return platform::make_folders(fs::path(path).parent_path().string()); });
    if (!made) co_return err(ErrKind::Io, "Could not create directory for TgMod: " + made.error());
    emit_tgmod(app, "Downloading DeDor.u...");

    auto resp = co_await fetch_component(*api.http_client, api.update_server_url);
    if (!resp) {
        const Err& e = resp.err();
        // An HttpStatus error reads "Failed to download DeDor.u: Status …". The other answered
        // failures get the "read bytes" prefix.
        if (e.kind == ErrKind::HttpStatus) co_return std::move(resp).take_error().prefixed("Failed to download DeDor.u: Status ");
        if (answered(e)) co_return std::move(resp).take_error().prefixed("Failed to read DeDor.u bytes: ");
        co_return std::move(resp).take_error().prefixed("Failed to download DeDor.u: ");
    }
    // Through a temporary file and a rename: a failed write leaves the old component in place.
    auto written = co_await rt.on_blocking([&] { return platform::replace_file(path, resp->body); });
    if (!written) co_return err(ErrKind::Io, "Failed to write DeDor.u to disk: " + written.error());

    // The digest is fetched only after the write. A failure here returns its error with the new
    // file already in place.
    auto expected = co_await fetch_component_digest(*api.http_client, api.update_server_url);
    if (!expected) co_return std::move(expected).take_error();
    auto local = co_await rt.on_blocking([&] { return hash_file(path); });
    // A hash failure counts as "not valid" rather than as an error. Either way the command returns
    // null, and only the log line and the event tell the two apart.
    bool valid = local.ok() && digest_matches(*expected, *local);
    log.line(std::string("[Files] DeDor.u update done. Valid: ") + (valid ? "true" : "false"));
    emit_tgmod(app, valid ? "Update complete!" : "Update complete, but hash mismatch\u2014verify files.");
    co_return json_null();
}

}  // namespace pw::files
