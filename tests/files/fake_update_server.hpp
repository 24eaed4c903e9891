#pragma once
// A fake update server (and backend) on 127.0.0.1 for the game-files tests. Every path answers
// from a table of replies that a test fills and changes while the server runs; unknown paths
// get 404 with a text page. Fault modes: any status, any body (not JSON, a byte-order mark,
// repeated members...), a reply whose connection closes before the announced body length.
// Tests that need more (ranges, stalls) install a handler for a path prefix.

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

    FakeUpdateServer() {
        auto route = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
        svr_.Get(".*", route);
        svr_.Post(".*", route);
        port_ = svr_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { svr_.listen_after_bind(); });
        while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeUpdateServer() {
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

    httplib::Server svr_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex m_;
    std::map<std::string, Reply> replies_;
    std::map<std::string, Handler> handlers_;
    std::vector<Seen> seen_;
};

}  // namespace pw::test
