#pragma once
// The one HTTP client of the process (libcurl). Safe to use from many threads at once; idle
// connections are pooled and reused by every request. Blocking calls: each runs on the
// caller's thread, so a request that never answers holds only its own task.
//
// Error texts (the caller passes them on unchanged):
//   "builder error"                                   the request could not be built (bad URL)
//   "error sending request for url ({url})"           connect, send or header failures
//   "error following redirect for url ({url})"        too many redirects, or a forbidden one
//   "error decoding response body"                    reading the body, or decoding it as JSON
//   "response body too large for url ({url}): more than {n} bytes"   past the request's limit
// {url} is the URL as parsed (normalised), not as given.

#include "support/json.hpp"
#include "support/result.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw::http {

// The body limit of send() for a request that names none: backend replies and other small texts.
inline constexpr std::uint64_t kMaxReplyBody = 16ull << 20;

struct Options {
    long connect_timeout_s = 15;
    long pool_idle_timeout_s = 30;
    long pool_max_idle_per_host = 32;
    long tcp_keepalive_s = 30;
    int max_redirects = 10;
    // PEM file of the certificates trusted for TLS instead of the system's (empty: the system's).
    std::string ca_file;
};

struct Request {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::optional<std::string> range;      // value of a Range header, e.g. "bytes=100-"
    std::optional<std::string> json_body;  // sent with "Content-Type: application/json"
    // When set and true, the transfer stops as soon as the client notices (also while waiting for
    // headers or when stalled); the call then fails with the sending or decoding text.
    const std::atomic<bool>* cancel = nullptr;
    // Most body bytes (after content decoding) the call accepts; past it the transfer stops and
    // the call fails with the too-large text. Unset: kMaxReplyBody for send(), none for stream().
    std::optional<std::uint64_t> max_body;
};

struct Response {
    long status = 0;
    std::string url;  // final URL after redirects, as parsed
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
    std::string body;                                          // filled by send()
    // First header with this (lower-case) name.
    std::optional<std::string> header(std::string_view name) const;
    bool success() const { return status >= 200 && status <= 299; }
};

class Client {
public:
    static Result<std::shared_ptr<Client>> create(const Options& opts = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the request and reads the whole body.
    Result<Response> send(const Request& req);

    // Sends the request and hands the body over chunk by chunk. on_headers runs once, with the
    // status and headers (body empty), before the first chunk; returning false from either
    // callback ends the transfer early with success (what was read so far is all there is).
    Result<Response> stream(const Request& req, const std::function<bool(const Response&)>& on_headers,
                            const std::function<bool(std::string_view)>& on_chunk);

    struct Impl;

private:
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The body as one JSON value (generic: object members sorted, the last of repeated keys kept).
// Any failure is "error decoding response body".
Result<Json> decode_json(const Response& resp);

// The body as text: decoded by the charset the Content-Type names (UTF-8 otherwise), a leading
// byte-order mark deciding and being dropped, malformed sequences becoming U+FFFD.
std::string decode_text(const Response& resp);

// The URL as the client parses it (scheme and host in lower case, path encoded), or an error
// when it cannot be parsed or is not http/https.
Result<std::string> normalize_url(std::string_view url);

}  // namespace pw::http
