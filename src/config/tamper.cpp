/*
 * Arms and reports the tamper check over a launched version folder. Arming hashes the protected
 * INI files, read through the open config folder, into the shared digest map, then makes the
 * folder's INI files read-only. It then swaps any earlier watcher in FileWatcherState for one
 * whose callback, handle_watch_event, appends entries to the shared tampered list. Confirming
 * takes the watcher out, stops it, moves the list out and posts the verdict, putting the entries
 * back when the post fails. Both paths lock the watcher slot before the watched path.
 */
#include "config/tamper.hpp"

#include "config/ini.hpp"
#include "files/digest.hpp"
#include "platform/dir.hpp"
#include "support/text.hpp"

#include <filesystem>
#include <utility>

namespace pw::config {

namespace fs = std::filesystem;

namespace {

// The path as text, with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string lossy_text(std::string_view s) {
    // Valid text is returned unchanged; the byte walk below runs only when something is invalid.
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // Sequence length from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives
        // 3, 11110xxx gives 4; a continuation byte or any other lead gives 0.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // A sequence that is cut off or refused costs one replacement for its first byte, then the
        // walk goes on at the next byte: "a\xC3" becomes "a" plus U+FFFD, and "\xC3(" becomes
        // U+FFFD plus "(".
        if (len > 0 && i + len <= s.size() && is_valid_utf8(s.substr(i, len))) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

// The part of `path` below `root` ("" for the root itself; the whole path if it is elsewhere).
std::string_view below_root(std::string_view path, std::string_view root) {
    if (path == root) return {};
    // The separator check keeps a sibling with a longer name out: with root "/g/v1", "/g/v1/x"
    // gives "x" but "/g/v10/x" comes back whole.
    if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/')
        return path.substr(root.size() + 1);
    return path;
}

bool is_existing_dir(const std::string& path) {
    // A path that cannot be stat'd, such as one just removed, counts as no folder, so its event
    // still goes on.
    auto st = platform::stat_path(path, true);
    return st && st->kind == platform::FileKind::Directory;
}

}  // namespace

std::vector<std::string> protected_ini_files(const std::string& config_dir) {
    fs::path dir(config_dir);
    // These paths pass through path_key to become the digest map's keys, and an event path must
    // normalize to the same key to be compared.
    return {(dir / "DefaultInput.ini").string(), (dir / "RealmSystemSettings.ini").string()};
}

std::string path_key(std::string_view path) {
    std::string out;
    if (path.starts_with("/")) out = "/";
    std::size_t i = 0;
    // Runs to i == size so the last component is taken; i = j + 1 then passes the end and stops
    // the loop. "/a//b/./c/" gives "/a/b/c", "/" gives "/", "" gives "", and ".." is kept as it
    // is.
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view comp = path.substr(i, j - i);
        if (!comp.empty() && comp != ".") {
            if (!out.empty() && out.back() != '/') out.push_back('/');
            out.append(comp);
        }
        i = j + 1;
    }
    return out;
}

Status set_config_ini_read_only(const platform::Dir& config_dir, bool on) {
    return config_dir.each_entry([&](const platform::DirEntry& e) {
        // Only the folder's own regular files: a link is never followed, so a file it leads to
        // (inside the installation or anywhere else) keeps its attributes.
        if (e.kind == platform::FileKind::Regular && fs::path(e.name).extension() == ".ini")
            (void)config_dir.set_read_only(e.name, on);
        // True keeps the listing going: a file whose attribute cannot be changed does not stop the
        // rest.
        return true;
    });
}

Status set_config_ini_read_only(const std::string& config_dir, bool on) {
    auto dir = platform::Dir::open(config_dir);
    // A folder that will not open fails with its open error, and no file is touched.
    if (!dir) return std::move(dir).take_error();
    return set_config_ini_read_only(*dir, on);
}

void push_tamper_entry(std::vector<std::string>& list, std::string entry) { list.push_back(std::move(entry)); }

void handle_watch_event(const WatchContext& ctx, const platform::WatchEvent& ev) {
    using platform::WatchKind;
    // Errors and overflows are only logged; neither adds an entry, so lost notifications leave no
    // trace in the report.
    if (ev.kind == WatchKind::Error) {
        if (ctx.log) ctx.log->line("[Tamper-Check] File watcher error: " + log_safe(ev.error));
        return;
    }
    if (ev.kind == WatchKind::Overflow) {
        if (ctx.log)
            ctx.log->line("[Tamper-Check] File watcher lost notifications (queue overflow); changes may be missing.");
        return;
    }
    // Only the event's first path is looked at.
    if (ev.paths.empty()) return;
    const std::string& path = ev.paths.front();
    // A folder that still exists adds no entry, though changes to files inside it do; a removed
    // folder no longer exists and is recorded.
    if (is_existing_dir(path)) return;

    std::string text = lossy_text(path);
    std::string_view rel = below_root(text, ctx.root);
    // Fragments match anywhere in the relative path, so "Saved/Logs/a.txt", "Game.log" and
    // "CacheData" are all skipped.
    for (auto fragment : kWatchIgnoreFragments)
        if (rel.find(fragment) != std::string_view::npos) return;

    const char* kind = nullptr;
    switch (ev.kind) {
        case WatchKind::Create: kind = "File/Folder Created"; break;
        case WatchKind::Modify:
        case WatchKind::Metadata: kind = "Modified (Other/Metadata)"; break;
        case WatchKind::MoveTo: kind = "File/Folder Created"; break;
        case WatchKind::Remove:
        case WatchKind::MoveFrom: kind = "File/Folder Removed"; break;
        // Every other event kind is dropped without an entry.
        default: return;
    }

    // A protected file that changed (or was replaced by a moved-in file) counts only when its
    // content differs from the launch content.
    if (ev.kind == WatchKind::Modify || ev.kind == WatchKind::Metadata || ev.kind == WatchKind::MoveTo) {
        auto map = ctx.initial_hashes->lock();
        // An empty map, where no protected file was hashed, sends every change down to the plain
        // entry below.
        if (!map->empty()) {
            auto it = map->find(path_key(path));
            if (it != map->end()) {
                auto digest = files::hash_file(path);
                // A protected file whose content still matches, or that cannot be hashed, adds
                // nothing: the return below covers both cases.
                if (digest && *digest != it->second) {
                    auto list = ctx.tampered_files->lock();
                    push_tamper_entry(*list, text + " (Content Changed)");
                }
                return;
            }
        }
    }

    auto list = ctx.tampered_files->lock();
    push_tamper_entry(*list, text + " (" + kind + ")");
}

namespace {

// Arming with the config folder open, or (`config_dir` null) with the error that kept it from
// opening.
Status arm(const platform::Dir* config_dir, const std::string& open_error, const std::string& config_path,
           const std::string& version_dir, FileWatcherState& state, const std::shared_ptr<LogState>& log) {
    // Both public forms end here; with config_dir null the hashes are still cleared before the
    // error is returned.
    log->line("[Tamper-Check] Calculating initial hashes for protected INI files...");
    {
        auto map = state.initial_hashes->lock();
        map->clear();
        for (const auto& file : protected_ini_files(config_path)) {
            // Without an open folder the map stays empty.
            if (!config_dir) break;
            // What the launch has just written there, read as the INI step reads: a regular file
            // of the folder itself, of bounded size.
            auto bytes = config_dir->read_file(fs::path(file).filename().string(), kIniReadLimit);
            // A file that cannot be read gets no key, so its changes are recorded by kind instead
            // of by content.
            if (bytes) (*map)[path_key(file)] = files::hash_bytes(*bytes);
        }
    }

    log->line("[Launch] Setting all INI files to read-only...");
    // This and the failure below return before the watcher is touched, so an earlier watcher and
    // its list stay as they were.
    if (!config_dir) return err(open_error);
    if (auto st = set_config_ini_read_only(*config_dir, true); !st) return st;
    log->line("[Launch] All INI files are now read-only.");
    log->line("[Tamper-Check] Starting file watcher...");

    // The earlier watcher is stopped before the list is emptied, so nothing it still had queued
    // lands in this launch's list.
    std::unique_ptr<platform::Watcher> old;
    {
        auto slot = state.watcher.lock();
        auto path = state.watched_path.lock();
        old = std::move(*slot);
        path->reset();
    }
    if (old) {
        // Stopped outside both locks, so a callback it is still running can take the list's lock.
        old->stop();
        old.reset();
    }
    // Emptied only after the old watcher has stopped.
    state.tampered_files->lock()->clear();

    WatchContext ctx{state.initial_hashes, state.tampered_files, version_dir, log};
    while (ctx.root.size() > 1 && ctx.root.back() == '/') ctx.root.pop_back();
    // The callback takes its own copy of ctx, so the map, list and log it points to stay alive as
    // long as the watcher does.
    auto watcher = platform::watch_recursive(ctx.root, [ctx](const platform::WatchEvent& ev) { handle_watch_event(ctx, ev); });
    // On failure the slot is empty, the watched path reset and the list cleared: no check is
    // armed.
    if (!watcher) return err(watcher.error());

    {
        auto slot = state.watcher.lock();
        std::unique_ptr<platform::Watcher> replaced = std::move(*slot);
        *slot = std::move(*watcher);
        // A watcher that another arm stored meanwhile is stopped, and this one takes its place.
        if (replaced) replaced->stop();
    }
    *state.watched_path.lock() = version_dir;
    log->line("[Tamper-Check] File watcher is now active on path: " + log_safe(version_dir));
    return {};
}

}  // namespace

Status arm_tamper_check(const platform::Dir& config_dir, const std::string& version_dir, FileWatcherState& state,
                        const std::shared_ptr<LogState>& log) {
    return arm(&config_dir, "", config_dir.path(), version_dir, state, log);
}

Status arm_tamper_check(const std::string& config_dir, const std::string& version_dir, FileWatcherState& state,
                        const std::shared_ptr<LogState>& log) {
    auto dir = platform::Dir::open(config_dir);
    // The open error is passed only when the folder failed to open.
    return arm(dir ? &*dir : nullptr, dir ? "" : dir.error(), config_dir, version_dir, state, log);
}

namespace {

// Codes not listed here, 418 for one, give "<unknown status code>".
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "<unknown status code>";
    }
}

}  // namespace

std::string status_error_text(const http::Response& resp) {
    // Bands by the leading digit; anything below 300, 2xx included, reads "informational". Status
    // 503 for url u gives "HTTP status server error (503 Service Unavailable) for url (u)".
    std::string kind = resp.status >= 500   ? "server error"
                       : resp.status >= 400 ? "client error"
                       : resp.status >= 300 ? "redirection"
                                            : "informational";
    return "HTTP status " + kind + " (" + std::to_string(resp.status) + " " + std::string(reason_phrase(resp.status)) +
           ") for url (" + resp.url + ")";
}

Task<Result<JsonText>> confirm_verification_complete(ApiState& api, const std::shared_ptr<LogState>& log,
                                                     FileWatcherState& state, const std::string& username,
                                                     const std::string& instance_id) {
    std::vector<std::string> taken;
    bool detected = false;
    {
        auto slot = state.watcher.lock();
        auto path = state.watched_path.lock();
        std::unique_ptr<platform::Watcher> watcher = std::move(*slot);
        std::optional<std::string> watched = std::move(*path);
        path->reset();
        // Unwatch needs both the watcher and its path, but stop below runs whenever a watcher is
        // present.
        if (watcher && watched) {
            if (auto st = watcher->unwatch(*watched); st)
                log->line("[Tamper-Check] File watcher stopped successfully.");
            else
                log->line("[Tamper-Check] Error stopping watcher: " + log_safe(st.error()));
        }
        // Stopped before the list is read: a change being handled still makes it in.
        if (watcher) watcher->stop();
        watcher.reset();

        auto list = state.tampered_files->lock();
        detected = !list->empty();
        if (detected) {
            log->line("[Tamper-Check] CRITICAL: File tampering detected for user '" + log_safe(username) +
                      "'. Reporting to server.");
            for (std::size_t i = 0; i < list->size(); ++i)
                log->line("[Tamper-Check]   -> [" + std::to_string(i + 1) + "] Tampered file: " + log_safe((*list)[i]));
        }
        taken = std::move(*list);
        // Cleared after the move, so the shared list is empty whatever state the move left it in.
        list->clear();
    }
    if (!detected) log->line("[Tamper-Check] No file tampering detected for user '" + log_safe(username) + "'.");

    // A report that does not arrive leaves the changes recorded, so the next confirmation still
    // reports them.
    auto restore = [&] {
        // Put back at the front, so entries recorded after the take keep their place after the
        // older ones.
        if (taken.empty()) return;
        auto list = state.tampered_files->lock();
        list->insert(list->begin(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    };

    OJson body;
    body["instance_id"] = instance_id;
    body["tampering_detected"] = detected;
    body["username"] = username;
    // The entries go back before each early return; a missing client fails like a failed post.
    if (!api.http_client) {
        restore();
        co_return err("HTTP client not available");
    }
    http::Request req;
    req.method = "POST";
    // The path is appended to api_base_url as it stands, with no separator check.
    req.url = api.api_base_url + "/server/confirm_verification";
    req.json_body = body.dump();
    // The reply is awaited on the client's lane: no thread waits for the backend.
    auto exchange = api.http_client->fetch(std::move(req));
    auto resp = co_await exchange;
    // A transfer that fails puts the entries back and passes its error on.
    if (!resp) {
        restore();
        co_return std::move(resp).take_error();
    }
    // A reply that arrives with a non-success status also puts the entries back.
    if (!resp->success()) {
        restore();
        co_return http::status_error(resp->status, status_error_text(*resp));
    }
    // Success answers with JSON null; the taken entries are dropped.
    co_return json_null();
}

}  // namespace pw::config
