#pragma once
// A fake update server (and backend) on 127.0.0.1 for the game-files tests. Every path answers
// from a table of replies that a test fills and changes while the server runs; unknown paths
// get 404 with a text page. Fault modes: any status, any body (not JSON, a byte-order mark,
// repeated members...), a reply whose connection closes before the announced body length.
// Game files served with serve_file() answer range requests (206 with Content-Range) unless told
// to ignore them (200), and can fail in the ways a real server does: 416, error statuses for the
// first k requests, wrong bytes, extra bytes, a body cut off, a slow trickle, a stall.
// Tests that need more install a handler for a path prefix. The replies, the record of requests
// and the short body are those of the shared ScriptedServer; the game-file serving is this one's.

#include "common/scripted_server.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pw::test {

class FakeUpdateServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        // Announce the full body but send only the first half, then close the connection.
        bool close_early = false;
    };
    struct Seen {
        std::string method, path, body;
        std::map<std::string, std::string> headers;
    };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // One game file and how it is served.
    struct File {
        std::string bytes;
        bool ranges = true;          // false: a Range header is ignored and the whole file sent with 200
        bool range_416 = false;      // every request with a Range header gets 416
        int fail_first = 0;          // the first k requests get `fail_status`
        int fail_status = 500;
        // Faults of the body, for the first `faulty` requests that get one (-1: every one).
        int faulty = -1;
        bool wrong_bytes = false;          // the first byte of the body changed
        std::string extra{};               // sent after the file's bytes
        std::size_t cut_at = std::string::npos;    // the connection closes after this many body bytes
        std::size_t stall_at = std::string::npos;  // the body stops after this many bytes until release_stalls()
        std::size_t trickle = 0;                   // sent in pieces of this size...
        std::chrono::milliseconds trickle_pause{0};  // ...with this pause between them
    };

    FakeUpdateServer() { server_.answer_missing({404, "<html><body>Not Found</body></html>", "text/html"}); }
    ~FakeUpdateServer() { release_stalls(); }
    FakeUpdateServer(const FakeUpdateServer&) = delete;
    FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

    int port() const { return server_.port(); }
    std::string url() const { return server_.origin(); }

    // The reply to GET and POST on `path`.
    void set(const std::string& path, Reply r) {
        ScriptedServer::Script script(r.status, r.body, r.content_type, {}, std::chrono::milliseconds(0),
                                      r.close_early ? ScriptedServer::Fault::CutShort : ScriptedServer::Fault::None);
        server_.route("GET", path, script);
        server_.route("POST", path, std::move(script));
    }
    void remove(const std::string& path) {
        server_.unroute("GET", path);
        server_.unroute("POST", path);
    }
    // Every request whose path starts with `prefix` goes to `h` (the longest prefix wins).
    void handle(const std::string& prefix, Handler h) { server_.handle_prefix(prefix, std::move(h)); }

    // Serves `f` at `path` (a path below /files/ normally).
    void serve_file(const std::string& path, File f) {
        {
            std::lock_guard lk(m_);
            files_[path] = {std::move(f), 0, 0};
        }
        handle(path, [this, path](const httplib::Request& req, httplib::Response& res) { serve(path, req, res); });
    }
    // Lets every stalled body go on (and ends the stall of later ones).
    void release_stalls() { released_ = true; }
    bool released() const { return released_; }
    // Range headers of the requests for a path, "" for one without; in order.
    std::vector<std::string> ranges(const std::string& path) const {
        std::vector<std::string> out;
        for (const auto& s : seen())
            if (s.path == path) out.push_back(s.headers.count("range") ? s.headers.at("range") : "");
        return out;
    }

    // The usual documents: version record naming this server's manifest and files.
    void set_version(const std::string& latest) {
        set("/builds/version.json", {200, R"({"latest_version":)" + quote(latest) + R"(,"base_url":)" +
                                              quote(url() + "/files/" + latest) + R"(,"manifest_url":)" +
                                              quote(url() + "/builds/manifest-v" + latest + ".json") + "}"});
    }
    void set_manifest(const std::string& version, const std::string& files_json_array) {
        set("/builds/manifest-v" + version + ".json", {200, R"({"files":)" + files_json_array + "}"});
    }
    void set_component(const std::string& bytes, const std::string& digest_text) {
        set("/builds/DeDor.u", {200, bytes, "application/octet-stream"});
        set("/builds/DeDor.u.blake3", {200, digest_text, "text/plain"});
    }

    // Header names in lower case.
    std::vector<Seen> seen() const {
        std::vector<Seen> out;
        for (auto& r : server_.requests()) out.push_back({r.method, r.path, r.body, r.headers});
        return out;
    }
    std::size_t count(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& s : seen())
            if (s.path == path) ++n;
        return n;
    }

    static std::string quote(const std::string& s) {
        std::string out = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    }

private:
    struct Served {
        File f;
        int requests = 0;
        int bodies = 0;
    };

    void serve(const std::string& path, const httplib::Request& req, httplib::Response& res) {
        File f;
        int n = 0, body_no = 0;
        {
            std::lock_guard lk(m_);
            auto& s = files_[path];
            n = ++s.requests;
            f = s.f;
            if (n > f.fail_first) body_no = ++s.bodies;
        }
        if (n <= f.fail_first) {
            res.status = f.fail_status;
            res.set_content("failure", "text/plain");
            return;
        }
        // The range is answered here; the library would cut the body once more.
        const_cast<httplib::Request&>(req).ranges.clear();
        std::size_t from = 0;
        bool ranged = false;
        if (req.has_header("Range")) {
            if (f.range_416) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(f.bytes.size()));
                return;
            }
            std::string r = req.get_header_value("Range");
            if (f.ranges && r.rfind("bytes=", 0) == 0) {
                from = std::stoull(r.substr(6));
                if (from >= f.bytes.size() && !f.bytes.empty()) {
                    res.status = 416;
                    res.set_header("Content-Range", "bytes */" + std::to_string(f.bytes.size()));
                    return;
                }
                ranged = true;
            }
        }
        bool faults = f.faulty < 0 || body_no <= f.faulty;
        auto body = std::make_shared<std::string>(f.bytes.substr(std::min(from, f.bytes.size())));
        if (faults && f.wrong_bytes && !body->empty()) (*body)[0] = static_cast<char>((*body)[0] ^ 0x55);
        if (faults) *body += f.extra;
        res.status = ranged ? 206 : 200;
        if (ranged)
            res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(f.bytes.size() - 1) +
                                                "/" + std::to_string(f.bytes.size()));
        if (body->empty()) {
            res.set_content("", "application/octet-stream");
            return;
        }
        std::size_t cut = faults ? f.cut_at : std::string::npos;
        std::size_t stall = faults ? f.stall_at : std::string::npos;
        std::size_t piece = f.trickle ? f.trickle : 1 << 16;
        auto pause = f.trickle_pause;
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [this, body, cut, stall, piece, pause](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset >= cut) return false;  // closes short of the length
                                     if (offset >= stall)
                                         while (!released_) {
                                             std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                             if (!sink.is_writable()) return false;
                                         }
                                     std::size_t end = std::min({body->size(), offset + piece, cut,
                                                                 offset < stall ? stall : body->size()});
                                     if (pause.count() > 0 && offset > 0) std::this_thread::sleep_for(pause);
                                     sink.write(body->data() + offset, end - offset);
                                     return true;
                                 });
    }

    std::map<std::string, Served> files_;
    std::atomic<bool> released_{false};
    mutable std::mutex m_;
    ScriptedServer server_;  // last: it stops before what its handlers use goes
};

}  // namespace pw::test
