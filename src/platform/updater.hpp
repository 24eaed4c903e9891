#pragma once
// The launcher updater: asks the update host for "/update.json", downloads the package of this
// platform, verifies its minisign signature with the configured public key and only then
// replaces the executable (a new file beside it, renamed over it in one step).

#include "support/json.hpp"
#include "support/result.hpp"
#include "support/task.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pw::http {
class Client;
}

namespace pw::platform {

struct UpdaterConfig {
    std::string host;            // base URL of the update host, e.g. https://updates.example
    std::string pubkey_base64;   // base64 of the minisign public-key file
    std::string current_version;
    std::string target = "linux-x86_64";
    std::string executable;      // the file an installation replaces
};

// The build settings, with the run-time override PELLWICK_LAUNCHER_UPDATE_HOST, and in a build
// made for the tests (PW_TEST_OVERRIDES) PELLWICK_UPDATER_PUBKEY; both from the process
// environment.
UpdaterConfig updater_config(const std::string& current_version, const std::string& executable);

struct AvailableUpdate {
    std::string version;
    std::string url;
    std::string signature;  // the signature file's text
    std::string date, notes;
};

// Whether `remote` is a newer dotted version than `current` (numeric parts; pre-release tags
// after "-" rank below the release).
bool is_newer_version(const std::string& remote, const std::string& current);

// Reads a release manifest: {"version", "notes", "pub_date", "platforms": {target: {"url",
// "signature"}}} or the same with "url" and "signature" at the top. Nothing when not newer.
Result<std::optional<AvailableUpdate>> read_release_manifest(const Json& manifest, const UpdaterConfig& cfg);

// Only https, or http to a loopback address.
Status check_update_url(const std::string& url);

// Both requests go through the one HTTP client of the process and wait on its lane: the task
// holds no thread while the update host answers or sends the package.
Task<Result<std::optional<AvailableUpdate>>> check_for_update(std::shared_ptr<http::Client> client, UpdaterConfig cfg);

// Progress reports: Started with the length when known, then each chunk, then Finished.
struct DownloadProgress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> chunk;
    std::function<void()> finished;
};

// Downloads the package into memory (never where it would run). The progress reports are made
// on the lane's thread, as the bytes arrive: they only hand a message on.
Task<Result<std::string>> download_package(std::shared_ptr<http::Client> client, std::string url,
                                           DownloadProgress progress);

// Verifies `package` and installs it over cfg.executable; nothing is written unless the
// signature verifies. Hashing and file work: the caller runs it on the blocking pool.
Status install_update(const UpdaterConfig& cfg, const AvailableUpdate& update, const std::string& package);

}  // namespace pw::platform
