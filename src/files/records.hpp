#pragma once
// The update server's records and addresses. Readers are strict: a byte-order mark, trailing
// text, a repeated or missing member, or a member of the wrong type rejects the whole body.

#include "support/http.hpp"
#include "support/result.hpp"
#include "support/task.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace pw::files {

// The newest published version.
struct VersionInfo {
    std::string latest_version;
    std::string base_url;
    std::string manifest_url;
};

struct ManifestFileEntry {
    std::string path;  // relative to the version folder, "/" between folders
    std::string hash;  // published BLAKE3 digest
    std::uint64_t size = 0;
};

struct Manifest {
    std::vector<ManifestFileEntry> files;
};

// One manifest entry with its texts as views (into a body, or a store that owns them).
struct ManifestEntryRef {
    std::string_view path;
    std::string_view hash;
    std::uint64_t size = 0;
};

// A manifest read without copying its texts, for the check: the body, and views into it for
// each entry (a text written with escapes is decoded into `decoded` instead). A manifest of a
// hundred thousand files then costs its body and 40 bytes an entry. The views stay valid when
// the index is moved.
struct ManifestIndex {
    std::string body;
    std::deque<std::string> decoded;
    std::vector<ManifestEntryRef> files;

    ManifestIndex() = default;
    ManifestIndex(ManifestIndex&&) = default;
    ManifestIndex& operator=(ManifestIndex&&) = default;
    ManifestIndex(const ManifestIndex&) = delete;
    ManifestIndex& operator=(const ManifestIndex&) = delete;
};

// Views of owned entries (tests, and callers holding a Manifest).
std::vector<ManifestEntryRef> entry_refs(const std::vector<ManifestFileEntry>& entries);

// The one text every rejected record body gives.
inline constexpr const char* kDecodeError = "error decoding response body";

// Strict readers of a body. The error names the reader's reason (for tests and diagnostics);
// callers that answer the page use the decode_* forms below, whose error is kDecodeError.
Result<VersionInfo> parse_version_info(std::string_view body);
Result<Manifest> parse_manifest(std::string_view body);
// The same rules; the index keeps the body.
Result<ManifestIndex> parse_manifest_index(std::string body);

// Reads the reply body as the record, whatever the reply's status.
Result<VersionInfo> decode_version_info(const http::Response& resp);
Result<Manifest> decode_manifest(const http::Response& resp);
// Takes the body over.
Result<ManifestIndex> decode_manifest_index(http::Response&& resp);

// Whether a URL text names an http or https address (scheme compared without case).
bool is_http_url(std::string_view url);

// "{update_server_url}/builds/version.json" and the other fixed addresses.
std::string version_record_url();
std::string manifest_record_url(std::string_view version);
std::string component_url();
std::string component_digest_url();

// The game-file URL of a manifest path: the base URL without its trailing "/", one "/", then
// the path unchanged. Fails with "builder error" when the base URL is not http or https.
Result<std::string> game_file_url(std::string_view base_url, std::string_view rel);

// Whether a failed request had its reply begun (its body failed or was refused, or its status
// was not accepted) rather than getting no reply at all.
bool answered(const Err& e);

// A GET or POST whose whole body is read, waiting on the client's lane. When `read_body` is
// given and returns false for the reply, the body is left unread.
Task<Result<http::Response>> fetch(http::Client& client, http::Request req,
                                   std::function<bool(const http::Response&)> read_body = nullptr);

// The update server's DeDor.u, its body read only for a 2xx reply; another status fails with an
// error of kind HttpStatus whose text is the status line ("404 Not Found"). `stop` ends it.
Task<Result<http::Response>> fetch_component(http::Client& client, std::stop_token stop = {});

}  // namespace pw::files

namespace pw::files {

// "404 Not Found": the code as three digits, a space and the standard reason phrase
// ("<unknown status code>" for a code without one).
std::string status_line(long code);

// The first token of a published digest text (split at Unicode white space), in lower case;
// empty when the text holds none.
std::string digest_token(std::string_view text);

}  // namespace pw::files
