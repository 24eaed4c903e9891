#pragma once
// A scripted HTTP server on 127.0.0.1 (cpp-httplib) for the tests: a route table answers each
// method and raw target with a scripted status, headers, body and delay, and optionally a fault
// (the body cut short, or the answer held until release()); every request is recorded as it
// arrived. A target with no route gets 404 with {"error":"no such route"} (or the answer given to
// answer_missing). A handler for a path prefix answers whatever starts with it, before any route.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pw::test {

class ScriptedServer {
public:
    struct Recorded {
        std::string method;
        std::string target;                          // the raw request target, as sent
        std::string path;                            // the target without its query
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };
    enum class Fault {
        None,
        CutShort,  // announce the whole body, send its first half, then close
        Hold,      // answer only after release() (or at the server's end)
    };
    struct Script {
        Script(int status = 200, std::string body = "{}", std::string content_type = "application/json",
               std::vector<std::pair<std::string, std::string>> headers = {},
               std::chrono::milliseconds delay = std::chrono::milliseconds(0), Fault fault = Fault::None)
            : status(status), body(std::move(body)), content_type(std::move(content_type)),
              headers(std::move(headers)), delay(delay), fault(fault) {}
        int status;
        std::string body;
        std::string content_type;
        std::vector<std::pair<std::string, std::string>> headers;
        std::chrono::milliseconds delay;
        Fault fault;
    };

    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Scripts (or scripts again) the answer to METHOD on the raw target (path and query as sent).
    void route(const std::string& method, const std::string& target, Script s);
    void unroute(const std::string& method, const std::string& target);
    // Every request whose path starts with `prefix` goes to `h` (the longest prefix wins).
    void handle_prefix(const std::string& prefix, Handler h);
    // The answer to a target that has no route.
    void answer_missing(Script s);
    // "http://127.0.0.1:PORT", and the backend's base URL below it ("{origin}/api").
    std::string origin() const;
    std::string api_url() const { return origin() + "/api"; }
    int port() const { return port_; }
    std::vector<Recorded> requests() const;
    // The requests that reached this target.
    std::vector<Recorded> requests_to(const std::string& target) const;
    // Lets every held request, and every one still to come, be answered.
    void release();

private:
    void handle(const httplib::Request& req, httplib::Response& res);

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex m_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::map<std::string, Script> routes_;
    std::map<std::string, Handler> handlers_;
    Script missing_{404, "{\"error\":\"no such route\"}"};
    std::vector<Recorded> requests_;
};

}  // namespace pw::test
