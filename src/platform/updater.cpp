/*
 * Finds, fetches and installs launcher updates. check_for_update fetches the manifest through
 * fetch, and read_release_manifest keeps it only when is_newer_version says it beats the current
 * version. download_package fetches the package under a larger cap, and install_update verifies
 * its minisign signature before it swaps the executable. Every address, including each redirect
 * target, goes through check_update_url, which admits https and plain http only to a loopback
 * host.
 */
#include "platform/updater.hpp"

#include "build_config.hpp"
#include "platform/environment.hpp"
#include "platform/file_io.hpp"
#include "platform/minisign.hpp"
#include "platform/os_error.hpp"
#include "platform/posix_fd.hpp"
#include "support/http.hpp"
#include "support/lane_thread.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace pw::platform {

namespace {

// Caps the package download; fetch stops the stream once the body would pass this size.
constexpr std::uint64_t kMaxPackage = 1ull << 30;  // 1 GiB
constexpr std::uint64_t kMaxManifest = 1ull << 20;

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}

// Splits a version into numeric parts and returns its pre-release tag through `pre`: "v1.2-rc1"
// gives {1, 2} and "rc1", and "1.2+9" gives {1, 2} with no tag. A part that is not wholly a number
// counts as 0, so "1.x" gives {1, 0}, and an empty string gives {0}.
std::vector<long> version_parts(const std::string& v, std::string& pre) {
    std::string core = v;
    if (!core.empty() && (core[0] == 'v' || core[0] == 'V')) core.erase(0, 1);
    auto dash = core.find_first_of("-+");
    pre.clear();
    if (dash != std::string::npos) {
        if (core[dash] == '-') pre = core.substr(dash + 1);
        core.resize(dash);
    }
    std::vector<long> out;
    std::size_t i = 0;
    while (i <= core.size()) {
        auto dot = core.find('.', i);
        std::string part = core.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
        char* end = nullptr;
        long n = std::strtol(part.c_str(), &end, 10);
        out.push_back(end && *end == '\0' && !part.empty() ? n : 0);
        if (dot == std::string::npos) break;
        i = dot + 1;
    }
    return out;
}

// The whole body, up to `limit` bytes, awaited on the client's lane; `progress` (kept alive by
// the caller) hears of it as it arrives.
Task<Result<std::string>> fetch(std::shared_ptr<http::Client> client, std::string url, std::uint64_t limit,
                                const DownloadProgress* progress) {
    if (auto ok = check_update_url(url); !ok) co_return std::move(ok).take_error();
    http::Request req;
    req.url = url;
    // The callbacks run on the lane while this frame waits for the fetch below.
    std::string body;
    // Either callback sets this to stop the transfer; once it is set, it decides the result
    // whatever the client returns.
    std::string refused;
    // Progress is reported only for a success response, so the body of an error answer never
    // counts as download progress.
    bool ok_status = false;
    auto stream = std::make_shared<http::Stream>();
    stream->on_headers = [&](const http::Response& r) {
        // A redirect may not lead to plain http elsewhere.
        if (auto ok = check_update_url(r.url); !ok) {
            refused = ok.error();
            return false;
        }
        ok_status = r.success();
        if (!ok_status) return true;
        if (progress && progress->started) {
            std::optional<std::uint64_t> len;
            if (auto h = r.header("content-length")) {
                try {
                    // A missing or unparsable length leaves `len` empty, so `started` hears of an
                    // unknown size.
                    len = std::stoull(*h);
                } catch (...) {
                }
            }
            progress->started(len);
        }
        return true;
    };
    stream->on_chunk = [&](std::string_view chunk) {
        // Checked before appending, so the body never exceeds `limit`: with a limit of 10 and 8
        // bytes held, a 3-byte chunk stops the stream.
        if (body.size() + chunk.size() > limit) {
            refused = "the download is larger than allowed";
            return http::Flow::Stop;
        }
        body.append(chunk);
        if (ok_status && progress && progress->chunk) progress->chunk(chunk.size());
        return http::Flow::Go;
    };
    auto resp = co_await client->fetch(std::move(req), stream);
    if (!refused.empty()) co_return err(ErrKind::TooLarge, refused);
    if (!resp) co_return std::move(resp).take_error();
    // The error names the status and the address first requested, not the one a redirect led to.
    if (!resp->success())
        co_return http::status_error(resp->status,
                                     "the update host answered " + std::to_string(resp->status) + " for " + url);
    if (progress && progress->finished) progress->finished();
    co_return std::move(body);
}

}  // namespace

UpdaterConfig updater_config(const std::string& current_version, const std::string& executable) {
    UpdaterConfig cfg;
    // The environment replaces the built-in host only when it is set and non-empty; trailing
    // slashes are then removed so check_for_update can append "/update.json" without doubling the
    // slash.
    cfg.host = env_or("PELLWICK_LAUNCHER_UPDATE_HOST", build::kLauncherUpdateHost);
    while (!cfg.host.empty() && cfg.host.back() == '/') cfg.host.pop_back();
    // The key that decides which code the launcher installs: only a build made for the tests
    // lets the environment replace it.
    cfg.pubkey_base64 = test_override("PELLWICK_UPDATER_PUBKEY").value_or(build::kUpdaterPubkey);
    cfg.current_version = current_version;
    cfg.executable = executable;
    return cfg;
}

// Compares numeric parts pairwise, taking missing ones as 0, so "1.2" equals "1.2.0". On a tie a
// release beats a pre-release, and two tags compare as plain strings, so "1.0-rc10" is not newer
// than "1.0-rc9".
bool is_newer_version(const std::string& remote, const std::string& current) {
    std::string rpre, cpre;
    auto r = version_parts(remote, rpre);
    auto c = version_parts(current, cpre);
    for (std::size_t i = 0; i < std::max(r.size(), c.size()); ++i) {
        long a = i < r.size() ? r[i] : 0, b = i < c.size() ? c[i] : 0;
        if (a != b) return a > b;
    }
    // With exactly one tag present, the side without one is newer: "1.0" beats "1.0-rc1", and
    // "1.0-rc1" does not beat "1.0".
    if (rpre.empty() != cpre.empty()) return rpre.empty();
    return rpre > cpre;
}

Status check_update_url(const std::string& url) {
    if (url.rfind("https://", 0) == 0) return {};
    if (url.rfind("http://", 0) == 0) {
        std::string rest = url.substr(7);
        auto end = rest.find_first_of("/?#");
        std::string authority = rest.substr(0, end);
        // An authority holding '@' is refused outright, since user information could put a
        // loopback name in front of a different host.
        if (authority.find('@') == std::string::npos) {
            for (const char* h : {"127.0.0.1", "localhost", "[::1]"}) {
                std::string host(h);
                if (authority == host || authority.rfind(host + ":", 0) == 0) return {};
            }
        }
    }
    return err(ErrKind::Refused, "update addresses must use https: " + url);
}

// Returns an empty optional when the version is not newer, before the package entry is checked, so
// an old manifest with a broken entry is not an error. With "platforms" present, the entry for
// cfg.target is used; otherwise the top level itself is the entry.
Result<std::optional<AvailableUpdate>> read_release_manifest(const Json& m, const UpdaterConfig& cfg) {
    if (!m.is_object() || !m.contains("version") || !m["version"].is_string())
        return err(ErrKind::Decode, "the update manifest has no version");
    AvailableUpdate u;
    u.version = m["version"].get<std::string>();
    if (m.contains("notes") && m["notes"].is_string()) u.notes = m["notes"].get<std::string>();
    if (m.contains("pub_date") && m["pub_date"].is_string()) u.date = m["pub_date"].get<std::string>();
    if (!is_newer_version(u.version, cfg.current_version)) return std::optional<AvailableUpdate>{};
    const Json* entry = &m;
    if (m.contains("platforms")) {
        const Json& p = m["platforms"];
        if (!p.is_object() || !p.contains(cfg.target))
            return err(ErrKind::Decode, "the update manifest has no package for " + cfg.target);
        entry = &p[cfg.target];
    }
    if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
        !entry->contains("signature") || !(*entry)["signature"].is_string())
        return err(ErrKind::Decode, "the update manifest entry needs a url and a signature");
    u.url = (*entry)["url"].get<std::string>();
    auto sig = base64_decode((*entry)["signature"].get<std::string>());
    if (!sig) return err(ErrKind::Decode, "the update signature is not base64");
    u.signature = std::move(*sig);
    if (auto ok = check_update_url(u.url); !ok) return std::move(ok).take_error();
    return std::optional<AvailableUpdate>{std::move(u)};
}

Task<Result<std::optional<AvailableUpdate>>> check_for_update(std::shared_ptr<http::Client> client, UpdaterConfig cfg) {
    if (cfg.host.empty()) co_return err(ErrKind::BadArgs, "no update host is configured");
    auto body = co_await fetch(std::move(client), cfg.host + "/update.json", kMaxManifest, nullptr);
    if (!body) co_return std::move(body).take_error();
    Json m = Json::parse(*body, nullptr, false);
    if (m.is_discarded()) co_return err(ErrKind::Decode, "the update manifest is not JSON");
    co_return read_release_manifest(m, cfg);
}

// `progress` is a coroutine parameter, so it lives in this frame for the whole fetch, which
// receives only its address.
Task<Result<std::string>> download_package(std::shared_ptr<http::Client> client, std::string url,
                                           DownloadProgress progress) {
    auto body = co_await fetch(std::move(client), std::move(url), kMaxPackage, &progress);
    co_return std::move(body);
}

// Verifies the package against the configured key before writing anything. It then writes a hidden
// ".NAME.update" file beside the executable, syncs it, marks it executable, renames it over the
// executable and finally syncs the folder.
Status install_update(const UpdaterConfig& cfg, const AvailableUpdate& update, const std::string& package) {
    refuse_on_lane_thread("install_update");
    if (cfg.pubkey_base64.empty()) return err(ErrKind::BadArgs, "no updater public key is configured");
    auto pubkey = base64_decode(cfg.pubkey_base64);
    if (!pubkey) return err(ErrKind::BadArgs, "the updater public key is not base64");
    if (auto ok = verify_minisign(package, update.signature, *pubkey); !ok)
        return err(ErrKind::Refused, "signature verification failed: " + ok.error());
    if (cfg.executable.empty()) return err(ErrKind::Io, "the launcher's executable could not be determined");

    namespace fs = std::filesystem;
    fs::path exe(cfg.executable);
    fs::path tmp = exe.parent_path() / ("." + exe.filename().string() + ".update");
    // O_NOFOLLOW keeps a link at the temporary name from redirecting the write, and O_TRUNC
    // discards what an earlier attempt left.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0) return os_error(errno).prefixed("cannot write the update beside " + exe.string() + ": ");
    if (!posix::write_fully(fd, reinterpret_cast<const char*>(package.data()), package.size(), -1)) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return os_error(e).prefixed("cannot write the update: ");
    }
    // Each failure path removes the temporary file, so no partial update is left beside the
    // executable.
    if (::fsync(fd) != 0 || ::fchmod(fd, 0755) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return os_error(e).prefixed("cannot write the update: ");
    }
    ::close(fd);
    if (::rename(tmp.c_str(), exe.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return os_error(e).prefixed("cannot replace " + exe.string() + ": ");
    }
    // A failure to open or sync the folder is ignored, since the executable has already been
    // replaced.
    int dfd = ::open(exe.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace pw::platform
