#pragma once
// A fake update server (and backend) on 127.0.0.1 for the game-files tests. Every path answers
// from a table of replies that a test fills and changes while the server runs; unknown paths
// get 404 with a text page. Fault modes: any status, any body (not JSON, a byte-order mark,
// repeated members...), a reply whose connection closes before the announced body length.
// Game files served with serve_file() answer range requests (206 with Content-Range) unless told
// to ignore them (200), and can fail in the ways a real server does: 416, error statuses for the
// first k requests, wrong bytes, extra bytes, a body cut off, a slow trickle, a stall.
// Tests that need more install a handler for a path prefix.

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
        std::string extra;                 // sent after the file's bytes
        std::size_t cut_at = std::string::npos;    // the connection closes after this many body bytes
        std::size_t stall_at = std::string::npos;  // the body stops after this many bytes until release_stalls()
        std::size_t trickle = 0;                   // sent in pieces of this size...
        std::chrono::milliseconds trickle_pause{0};  // ...with this pause between them
    };

    FakeUpdateServer() {
        auto route = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
        svr_.Get(".*", route);
        svr_.Post(".*", route);
        port_ = svr_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { svr_.listen_after_bind(); });
        while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeUpdateServer() {
        release_stalls();
        svr_.stop();
        thread_.join();
    }
    FakeUpdateServer(const FakeUpdateServer&) = delete;
    FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void set(const std::string& path, Reply r) {
        std::lock_guard lk(m_);
        replies_[path] = std::move(r);
    }
    void remove(const std::string& path) {
        std::lock_guard lk(m_);
        replies_.erase(path);
    }
    // Every request whose path starts with `prefix` goes to `h` (the longest prefix wins).
    void handle(const std::string& prefix, Handler h) {
        std::lock_guard lk(m_);
        handlers_[prefix] = std::move(h);
    }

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
            if (s.path == path) out.push_back(s.headers.count("Range") ? s.headers.at("Range") : "");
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

    std::vector<Seen> seen() const {
        std::lock_guard lk(m_);
        return seen_;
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
    void answer(const httplib::Request& req, httplib::Response& res) {
        Handler h;
        Reply r;
        bool found = false;
        {
            std::lock_guard lk(m_);
            Seen s{req.method, req.path, req.body, {}};
            for (const auto& [k, v] : req.headers) s.headers[k] = v;
            seen_.push_back(std::move(s));
            std::size_t best = 0;
            for (const auto& [prefix, handler] : handlers_)
                if (req.path.rfind(prefix, 0) == 0 && prefix.size() >= best) {
                    best = prefix.size();
                    h = handler;
                }
            if (!h) {
                auto it = replies_.find(req.path);
                if (it != replies_.end()) {
                    r = it->second;
                    found = true;
                }
            }
        }
        if (h) return h(req, res);
        if (!found) {
            res.status = 404;
            res.set_content("<html><body>Not Found</body></html>", "text/html");
            return;
        }
        res.status = r.status;
        if (r.close_early) {
            auto body = std::make_shared<std::string>(r.body);
            res.set_content_provider(body->size(), r.content_type,
                                     [body](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) sink.write(body->data(), body->size() / 2);
                                         return false;  // closes the connection short of the length
                                     });
            return;
        }
        res.set_content(r.body, r.content_type);
    }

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
    httplib::Server svr_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex m_;
    std::map<std::string, Reply> replies_;
    std::map<std::string, Handler> handlers_;
    std::vector<Seen> seen_;
};

}  // namespace pw::test
