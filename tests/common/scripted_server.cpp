#include "common/scripted_server.hpp"

#include <cctype>
#include <cstdlib>
#include <memory>

namespace pw::test {

ScriptedServer::ScriptedServer() {
    auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_.Get(".*", h);
    server_.Post(".*", h);
    server_.Put(".*", h);
    server_.Delete(".*", h);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) std::abort();
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedServer::~ScriptedServer() {
    // Releasing first lets handlers waiting in Hold finish, so that stop and the join can
    // complete.
    release();
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

void ScriptedServer::route(const std::string& method, const std::string& target, Script s) {
    std::lock_guard lk(m_);
    // Keys look like "GET /api/x?a=1"; a second route for the same key replaces the first.
    routes_.insert_or_assign(method + " " + target, std::move(s));
}

void ScriptedServer::unroute(const std::string& method, const std::string& target) {
    std::lock_guard lk(m_);
    routes_.erase(method + " " + target);
}

void ScriptedServer::handle_prefix(const std::string& prefix, Handler h) {
    std::lock_guard lk(m_);
    handlers_.insert_or_assign(prefix, std::move(h));
}

void ScriptedServer::answer_missing(Script s) {
    std::lock_guard lk(m_);
    missing_ = std::move(s);
}

std::string ScriptedServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<ScriptedServer::Recorded> ScriptedServer::requests() const {
    std::lock_guard lk(m_);
    return requests_;
}

std::vector<ScriptedServer::Recorded> ScriptedServer::requests_to(const std::string& target) const {
    std::vector<Recorded> out;
    for (auto& r : requests())
        if (r.target == target) out.push_back(r);
    return out;
}

void ScriptedServer::release() {
    {
        std::lock_guard lk(m_);
        released_ = true;
    }
    released_cv_.notify_all();
}

void ScriptedServer::handle(const httplib::Request& req, httplib::Response& res) {
    Recorded rec;
    rec.method = req.method;
    rec.target = req.target;
    rec.path = req.path;
    for (const auto& [k, v] : req.headers) {
        std::string name = k;
        // A header sent twice keeps only its last value.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        rec.headers[name] = v;
    }
    rec.body = req.body;
    Script s;
    Handler h;
    {
        std::unique_lock lk(m_);
        requests_.push_back(rec);
        std::size_t best = 0;
        for (const auto& [prefix, handler] : handlers_)
            if (req.path.rfind(prefix, 0) == 0 && prefix.size() >= best) {
                best = prefix.size();
                h = handler;
            }
        auto it = routes_.find(req.method + " " + req.target);
        s = it != routes_.end() ? it->second : missing_;
        // The request is recorded before it waits, so a held request already shows in requests();
        // wait frees m_ meanwhile.
        if (!h && s.fault == Fault::Hold) released_cv_.wait(lk, [&] { return released_; });
    }
    // A prefix handler answers alone: the route's delay, status and fault do not apply.
    if (h) return h(req, res);
    if (s.delay.count() > 0) std::this_thread::sleep_for(s.delay);
    res.status = s.status;
    for (const auto& [k, v] : s.headers) res.set_header(k, v);
    if (s.fault == Fault::CutShort) {
        auto body = std::make_shared<std::string>(s.body);
        // The full length is announced but only the first half is written; at a 10-byte body, 5
        // bytes go out and the next call, at offset 5, returns false.
        res.set_content_provider(body->size(), s.content_type,
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     std::size_t half = body->size() / 2;
                                     if (offset >= half) return false;  // ends the connection
                                     return sink.write(body->data() + offset, half - offset);
                                 });
        return;
    }
    res.set_content(s.body, s.content_type);
}

}  // namespace pw::test
