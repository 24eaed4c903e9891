#pragma once
// Servers on 127.0.0.1 for the online tests: the scripted HTTP server of every suite
// (common/scripted_server.hpp), and
//   RawResponder  a bare socket server for what a normal server cannot do: close before the
//                 headers, send bytes no server would, or stall until released, counting the
//                 stalled requests.

#include "common/scripted_server.hpp"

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
