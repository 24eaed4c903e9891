#pragma once
// Servers on 127.0.0.1 for the online tests:
//   FakeBackend   a real HTTP server (cpp-httplib) that records every request as it arrived and
//                 answers each route with a scripted status, headers, body and delay;
//   RawResponder  a bare socket server for what a normal server cannot do: close before the
//                 headers, cut a body short, or stall until released.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pw::test {

class FakeBackend {
public:
    struct Recorded {
        std::string method;
        std::string target;  // the raw request target, as sent
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };
    struct Script {
        Script(int status = 200, std::string body = "{}", std::string content_type = "application/json",
               std::vector<std::pair<std::string, std::string>> headers = {},
               std::chrono::milliseconds delay = std::chrono::milliseconds(0))
            : status(status), body(std::move(body)), content_type(std::move(content_type)),
              headers(std::move(headers)), delay(delay) {}
        int status;
        std::string body;
        std::string content_type;
        std::vector<std::pair<std::string, std::string>> headers;
        std::chrono::milliseconds delay;
    };

    FakeBackend();
    ~FakeBackend();
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    // Scripts the answer to METHOD on the raw target (path and query as sent).
    void route(const std::string& method, const std::string& target, Script s);
    // "http://127.0.0.1:PORT"
    std::string origin() const;
    int port() const { return port_; }
    std::vector<Recorded> requests() const;
    // The requests that reached this target.
    std::vector<Recorded> requests_to(const std::string& target) const;

private:
    void handle(const httplib::Request& req, httplib::Response& res);

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex m_;
    std::map<std::string, Script> routes_;
    std::vector<Recorded> requests_;
};

class RawResponder {
public:
    enum class Kind {
        Reply,  // write `bytes`, then close
        Stall,  // read the request and stay silent until release() or the end
    };
    struct Action {
        Kind kind = Kind::Reply;
        std::string bytes;  // empty with Reply: close before any header
    };
    // Decides per request; gets the request line, e.g. "GET /api/x HTTP/1.1".
    using Handler = std::function<Action(const std::string& request_line)>;

    explicit RawResponder(Handler handler);
    ~RawResponder();
    RawResponder(const RawResponder&) = delete;
    RawResponder& operator=(const RawResponder&) = delete;

    std::string origin() const;
    // Waits until `n` requests stall at once (false after the timeout).
    bool wait_stalled(int n, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    int stalled() const;
    // Ends every stalled connection (closed without an answer).
    void release();

private:
    void accept_loop();
    void serve(int fd);

    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::thread> conns_;
    int stalled_ = 0;
    bool released_ = false;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();

// A whole HTTP/1.1 reply with this status, content type and body.
std::string http_reply(int status, const std::string& body, const std::string& content_type = "application/json");

}  // namespace pw::test
