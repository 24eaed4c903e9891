#include "core/app.hpp"
#include "files/limits.hpp"
#include "files/cache.hpp"
#include "files/commands.hpp"
#include "files/component.hpp"
#include "files/paths.hpp"
#include "files/records.hpp"
#include "files/settings_read.hpp"
#include "files/verify.hpp"
#include "platform/dir.hpp"
#include "support/text.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace pw::files {

namespace {

enum class GameUpdateStatus { UpToDate, UpdateRequired, NotInstalled, CorruptOrModified, TgModUpdateRequired };

const char* log_form(GameUpdateStatus s) {
    switch (s) {
        case GameUpdateStatus::UpToDate: return "UpToDate";
        case GameUpdateStatus::UpdateRequired: return "UpdateRequired";
        case GameUpdateStatus::NotInstalled: return "NotInstalled";
        case GameUpdateStatus::CorruptOrModified: return "CorruptOrModified";
        case GameUpdateStatus::TgModUpdateRequired: return "TgModUpdateRequired";
    }
    return "";
}

const char* json_form(GameUpdateStatus s) {
    switch (s) {
        case GameUpdateStatus::UpToDate: return "upToDate";
        case GameUpdateStatus::UpdateRequired: return "updateRequired";
        case GameUpdateStatus::NotInstalled: return "notInstalled";
        case GameUpdateStatus::CorruptOrModified: return "corruptOrModified";
        case GameUpdateStatus::TgModUpdateRequired: return "tgModUpdateRequired";
    }
    return "";
}

// Sends a GET and splits the client's failures the way the check reports them: not sent
// ("Failed to fetch ..."), or sent but the body unusable ("Failed to parse ...").
template <class Rec, class Decode>
Task<Result<Rec>> fetch_record(http::Client& client, std::string url, const char* what, std::uint64_t max_body,
                               Decode decode) {
    if (!is_http_url(url)) co_return err(ErrKind::BadArgs, std::string("Failed to fetch ") + what + ": builder error");
    http::Request req;
    req.url = std::move(url);
    req.room = http::Room::UpdateServer;
    req.max_body = max_body;
    auto resp = co_await fetch(client, std::move(req));
    if (!resp) {
        const bool began = answered(resp.err());
        co_return std::move(resp).take_error().prefixed(std::string(began ? "Failed to parse " : "Failed to fetch ") + what + ": ");
    }
    auto rec = decode(std::move(*resp));
    if (!rec) co_return std::move(rec).take_error().prefixed(std::string("Failed to parse ") + what + ": ");
    co_return std::move(rec);
}

// The verification cache, read on the blocking pool.
Task<void> load_cache(const App& app, std::string version, std::optional<CacheLoad>& out) {
    auto load = co_await app.runtime().on_blocking([&] { return read_verification_cache(app, version); });
    out.emplace(std::move(load));
}

// The component check, then, only when the component is current, the manifest's fetch.
Task<void> component_then_manifest(const App& app, http::Client& client, std::string update_server_url,
                                   std::string folder, std::string manifest_url, std::optional<Result<bool>>& tg,
                                   std::optional<Result<ManifestIndex>>& out) {
    auto current = co_await check_tgmod(app.runtime(), client, std::move(update_server_url), std::move(folder));
    const bool go_on = current && *current;
    tg.emplace(std::move(current));
    if (!go_on) co_return;
    emit_verification_progress(app, 0.2f, "Fetching file manifest...");
    auto manifest = co_await fetch_record<ManifestIndex>(client, std::move(manifest_url), "manifest", kMaxManifestBody,
                                                         [](http::Response&& r) { return decode_manifest_index(std::move(r)); });
    out.emplace(std::move(manifest));
}

}  // namespace

Task<Result<JsonText>> check_for_game_updates(SettingsState& settings, ApiState& api, LogState& log, const App& app) {
    log.line("[Files] Checking for game updates...");
    emit_verification_progress(app, 0.0f, "Fetching latest version info...");
    auto info = co_await fetch_record<VersionInfo>(*api.http_client, version_record_url(api.update_server_url),
                                                   "version info", kMaxVersionRecordBody,
                                                   [](http::Response&& r) { return decode_version_info(r); });
    if (!info) co_return std::move(info).take_error();
    const std::string& latest = info->latest_version;
    log.line("[Files] Latest version is '" + latest + "'");

    auto choice = co_await read_install_choice_on_pool(settings, app);
    if (!choice) co_return std::move(choice).take_error();
    const auto& saved = choice->selected_version;
    log.line("[Files] Current saved version is '" + (saved ? "Some(" + debug_quote(*saved) + ")" : std::string("None")) +
             "'");

    auto finish = [&](GameUpdateStatus s) -> Result<JsonText> {
        log.line(std::string("[Files] Update check finished. Status: ") + log_form(s));
        OJson out = OJson::object();
        out["status"] = json_form(s);
        out["currentVersion"] = saved ? OJson(*saved) : OJson(nullptr);
        out["latestVersion"] = latest;
        out["baseUrl"] = info->base_url;
        return JsonText{out.dump(-1, ' ', false, OJson::error_handler_t::replace)};
    };

    auto folder = version_folder_of(choice->install_path, latest);
    if (!saved) co_return finish(GameUpdateStatus::NotInstalled);
    if (*saved != latest) co_return finish(GameUpdateStatus::UpdateRequired);
    if (!folder || !platform::stat_path(*folder, true)) co_return finish(GameUpdateStatus::NotInstalled);

    emit_verification_progress(app, 0.1f, "Verifying critical components...");
    // The cache file is read on the blocking pool while the component is checked and the
    // manifest fetched and read (the manifest only once the component is current); its log
    // lines are written where the load belongs, after the pass's first line.
    std::optional<CacheLoad> loaded;
    std::optional<Result<bool>> tg;
    std::optional<Result<ManifestIndex>> fetched;
    {
        std::vector<Task<void>> both;
        both.push_back(load_cache(app, latest, loaded));
        both.push_back(component_then_manifest(app, *api.http_client, api.update_server_url, *folder,
                                               info->manifest_url, tg, fetched));
        co_await when_all(std::move(both));
    }
    if (!*tg) {
        // An error is not a verdict on the files: the log says which one it was.
        const Err& e = tg->err();
        // The system's text behind it, unless the text already ends with it.
        const bool cause_shown = e.cause.empty() || e.text.ends_with(e.cause);
        log.line("[Verify] Check ended with an error: " + e.text + (cause_shown ? "" : " (" + e.cause + ")"));
        emit_verification_progress(app, 1.0f, "Verification error: " + e.text);
        co_return finish(GameUpdateStatus::CorruptOrModified);
    }
    if (!**tg) {
        emit_verification_progress(app, 1.0f, "Critical component (DeDor.u) requires an update.");
        co_return finish(GameUpdateStatus::TgModUpdateRequired);
    }

    auto& manifest = *fetched;
    if (!manifest) co_return std::move(manifest).take_error();

    log.line("[Verify] Starting concurrent file verification for path: " + *folder);
    emit_verification_progress(app, 0.0f, "Starting file verification...");
    for (const auto& line : loaded->log_lines) log.line(line);
    auto pass = co_await run_verification_pass(app, *folder, manifest->files, std::move(loaded->cache.files));
    const std::size_t total = manifest->files.size();
    // The manifest is not needed any more: its text's memory holds the cache's text, the rest is
    // let go before the cache is written.
    std::string buffer = std::move(manifest->body);
    *manifest = ManifestIndex();

    if (!pass.failures.empty()) {
        const std::size_t n = pass.failures.size();
        log.line("[Verify] Verification FAILED. " + std::to_string(n) + " files failed:");
        for (std::size_t i = 0; i < n && i < 20; ++i)
            log.line("  [" + std::to_string(i + 1) + "] " + pass.failures[i]);
        if (n > 20) log.line("  ... and " + std::to_string(n - 20) + " more files");
        // A file that could not be read is no proof of a modified one: the first such error is
        // named, also when it is past the summary's twenty.
        if (pass.first_read_error) log.line("[Verify] First read error: " + pass.failures[*pass.first_read_error]);
        emit_verification_progress(app, 1.0f, "Verification failed. " + std::to_string(n) + " files corrupt or missing.");
        co_return finish(GameUpdateStatus::CorruptOrModified);
    }
    if (!pass.all_jobs_passed) co_return finish(GameUpdateStatus::CorruptOrModified);

    log.line("[Verify] Verification successful. Cache hits: " + std::to_string(pass.cache_hits) + "/" +
             std::to_string(total) + ".");
    VerificationCache updated{latest, std::move(pass.cache)};
    auto saved_cache = co_await app.runtime().on_blocking(
        [&] { return save_verification_cache(app, updated, log, std::move(buffer)); });
    if (!saved_cache)
        log.line("[Verify] WARNING: Could not save verification cache: " + saved_cache.error());
    emit_verification_progress(app, 1.0f, "Verification complete!");
    co_return finish(GameUpdateStatus::UpToDate);
}

}  // namespace pw::files
