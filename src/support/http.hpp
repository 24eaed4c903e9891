#pragma once
// The one HTTP client of the process (libcurl). Requests wait on I/O lanes: threads that each
// drive one libcurl multi handle for many requests at once, so a request that never answers
// holds a place in a lane, not a thread. Each room of requests (Room) has its lane, and game
// files' bodies lanes of their own; idle connections are pooled by each lane and reused by its
// requests.
//
// The descriptor budget: the process may hold Options::descriptor_budget descriptors (its
// open-file limit, raised to the most it may have at start). The lanes open sockets within a
// share of it (socket_caps): a quarter for the backend's requests, a thirty-second for the
// update server's records and a thirty-second for each game-file lane, so that waiting
// requests never take the descriptors that files being hashed or written, the log, the
// settings, the window and the watcher need. A request beyond its lane's share waits in the
// lane without a socket, in order, and is sent as soon as one of the lane's connections ends
// (answered, failed, or stopped by its caller); its connect time limit counts from then.
//
// Two ways to wait for a reply:
//   co_await client.fetch(req)      in a task (support/task.hpp): no thread is held meanwhile;
//   client.send(req)                blocks the calling thread (never call it on the lane).
//
// Error texts (the caller passes them on unchanged) and their kinds:
//   "builder error"                                   BadArgs    the URL does not parse
//   "builder error for url ({url})"                   BadArgs    it parses, but names no http(s) host
//   "error sending request for url ({url})"           Transport  connect, send or header failures
//   "error following redirect for url ({url})"        Transport  too many redirects, or a forbidden one
//   "error decoding response body"                    Decode     reading the body, or decoding it as JSON
//   "response body too large for url ({url}): more than {n} bytes"   TooLarge   past the request's limit
// A stop requested through the request's stop token ends the request with the sending text (no
// reply yet) or the decoding text (the body had begun), of kind Cancelled. {url} is the URL as
// parsed (normalised), not as given.

#include "support/json.hpp"
#include "support/result.hpp"
#include "support/task.hpp"

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw::http {

// The body limit of a request that names none and reads its whole body: backend replies and
// other small texts.
inline constexpr std::uint64_t kMaxReplyBody = 16ull << 20;
// Requests one room holds at once, waiting ones included; one more is refused at once with the
// sending text.
inline constexpr std::size_t kMaxInFlight = 8192;

// The rooms requests wait in. Each has its own lane, its own count of waiting requests and its
// own share of the sockets: a backend that accepts and never answers fills the backend's room
// alone, and the update server's requests (the game's records, DeDor.u, the game files) are
// still sent.
enum class Room {
    Backend,       // the backend's REST calls (and anything else)
    UpdateServer,  // the update server's records and DeDor.u; bulk bodies have lanes of their own
};

// The most sockets each lane opens for a descriptor budget (at least a few each, for a tiny one).
struct SocketCaps {
    long backend;        // the backend's lane: a quarter of the budget
    long update_server;  // the update server's records' lane: a thirty-second
    long bulk_lane;      // each game-file lane: a thirty-second
};
SocketCaps socket_caps(std::uint64_t descriptor_budget);

struct Options {
    long connect_timeout_s = 15;
    long pool_idle_timeout_s = 30;
    // Idle connections kept for reuse (the oldest beyond this is closed when one more goes idle).
    long pool_max_idle_per_host = 32;
    long tcp_keepalive_s = 30;
    int max_redirects = 10;
    // PEM file of the certificates trusted for TLS instead of the system's (empty: the system's).
    std::string ca_file;
    // The descriptors the process may hold at once (its open-file limit); the lanes' sockets
    // stay within their share of it (socket_caps).
    std::uint64_t descriptor_budget = 1024;
    // Requests one room holds at once, waiting ones included.
    std::size_t max_waiting = kMaxInFlight;
    // Told of each request refused because its room is full (the URL as parsed, and the cause),
    // on the thread that made the request: the caller's error text does not say why.
    std::function<void(const std::string& url, const std::string& cause)> on_refused;
};

struct Request {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::optional<std::string> range;      // value of a Range header, e.g. "bytes=100-"
    std::optional<std::string> json_body;  // sent with "Content-Type: application/json"
    Room room = Room::Backend;
    // Once a stop is requested the request ends as soon as the lane notices (also while waiting
    // for headers or when stalled), with an error of kind Cancelled.
    std::stop_token stop;
    // Most body bytes (after content decoding) the call accepts; past it the transfer stops and
    // the call fails with the too-large text. Unset: kMaxReplyBody when the whole body is read,
    // none for a stream.
    std::optional<std::uint64_t> max_body;
};

struct Response {
    long status = 0;
    std::string url;  // final URL after redirects, as parsed
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
    std::string body;                                          // filled when the whole body is read
    // First header with this (lower-case) name.
    std::optional<std::string> header(std::string_view name) const;
    bool success() const { return status >= 200 && status <= 299; }
};

// What a streamed body does with its reply. The stream's callbacks run on the lane's thread, in
// the middle of every other request of the lane: nothing in them may block or wait, and no file
// is opened, written, hashed or renamed there (the thread is marked, and platform::File refuses
// it); they hand bytes on to work elsewhere.
enum class Flow {
    Go,     // the chunk is taken; go on
    Stop,   // end the transfer now, with success: what was read is all there is
    Pause,  // the chunk is not taken: it comes again once resume() is called
};
struct Stream {
    // Once, with the status and headers (body empty), before the first chunk; false: Stop.
    std::function<bool(const Response&)> on_headers;
    std::function<Flow(std::string_view)> on_chunk;
    // The lane is about to wait for the network: whatever is held back should be handed on now.
    std::function<void()> on_wait;
    // The largest piece the body is handed over in (16 KiB to 256 KiB): a small file needs no
    // large buffer, which would cost an allocation for each file.
    std::size_t receive_buffer = 256u << 10;
    // A bulk body (a game file, from the update server): received on lanes of their own, apart
    // from the records and the backend's replies, whatever the request's room.
    bool bulk = false;
    // Set by the client before the first call: continues a paused transfer (from any thread;
    // nothing once the transfer has ended).
    std::function<void()> resume;
};

class Client {
public:
    static Result<std::shared_ptr<Client>> create(const Options& opts = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    struct Impl;

    // Waits for the reply without holding a thread: the whole body is read, or, with `stream`,
    // handed over chunk by chunk.
    class [[nodiscard]] Fetch {
    public:
        Fetch(std::shared_ptr<Impl> impl, Request req, std::shared_ptr<Stream> stream)
            : impl_(std::move(impl)), req_(std::move(req)), stream_(std::move(stream)) {}
        bool await_ready() const noexcept { return false; }
        template <class P>
        bool await_suspend(std::coroutine_handle<P> h) {
            return begin(h, h.promise().executor);
        }
        Result<Response> await_resume() { return std::move(*result_); }

    private:
        bool begin(std::coroutine_handle<> h, Executor* ex);
        std::shared_ptr<Impl> impl_;
        Request req_;
        std::shared_ptr<Stream> stream_;
        std::optional<Result<Response>> result_;
    };
    Fetch fetch(Request req, std::shared_ptr<Stream> stream = nullptr) {
        return Fetch(impl_, std::move(req), std::move(stream));
    }

    // Starts a request and returns at once: `done` is called exactly once with the result, on the
    // lane's thread (or here, when the request ends at once). The stream's callbacks run on the
    // lane; its resume may be called from any thread.
    void start(Request req, std::shared_ptr<Stream> stream, std::function<void(Result<Response>)> done);

    // Blocking forms: the calling thread waits for the lane.
    Result<Response> send(const Request& req);
    // on_headers as Stream::on_headers; on_chunk returns false to stop (success).
    Result<Response> stream(const Request& req, const std::function<bool(const Response&)>& on_headers,
                            const std::function<bool(std::string_view)>& on_chunk);

    // Requests in the client's lanes now, waiting ones included (tests and diagnostics).
    std::size_t in_flight() const;

private:
    explicit Client(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// The body as one JSON value (generic: object members sorted, the last of repeated keys kept).
// Any failure is "error decoding response body".
Result<Json> decode_json(const Response& resp);

// A converter of text in a named charset to UTF-8 (nullopt when it has none for the charset):
// the platform's, platform::charset_to_utf8.
using CharsetConverter = std::optional<std::string> (*)(std::string_view bytes, const char* charset);

// The body as text: decoded by the charset the Content-Type names (UTF-8 otherwise), a leading
// byte-order mark deciding and being dropped, malformed sequences becoming U+FFFD. UTF-8, UTF-16
// and windows-1252 (with ISO-8859-1 and ASCII) are decoded here, the other known charsets by
// `other`; a charset `other` cannot convert is read as UTF-8.
std::string decode_text(const Response& resp, CharsetConverter other);

// The URL as the client parses it (scheme and host in lower case, path encoded), or the builder
// error when it cannot be parsed or is not http/https.
Result<std::string> normalize_url(std::string_view url);

// An HTTP status the caller does not accept: kind HttpStatus with the status, and `text`.
inline Err status_error(long status, std::string text) {
    Err e = err(ErrKind::HttpStatus, std::move(text));
    e.status = status;
    return e;
}

}  // namespace pw::http
