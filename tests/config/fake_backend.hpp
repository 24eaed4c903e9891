#pragma once
// A fake backend on 127.0.0.1 for the launch and tamper tests: records every POST to
// "/api/server/confirm_verification" and answers with the status a test sets, optionally after
// a delay.

#include "support/http.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pw::test {

class FakeBackend {
public:
    FakeBackend() {
        svr_.Post("/api/server/confirm_verification", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lk(m_);
                bodies_.push_back(req.body);
                content_types_.push_back(req.get_header_value("Content-Type"));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
            res.status = status.load();
            res.set_content("{\"ok\":true}", "application/json");
        });
        port_ = svr_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { svr_.listen_after_bind(); });
        while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeBackend() {
        svr_.stop();
        thread_.join();
    }
    std::string api_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }
    std::vector<std::string> bodies() {
        std::lock_guard lk(m_);
        return bodies_;
    }
    std::vector<std::string> content_types() {
        std::lock_guard lk(m_);
        return content_types_;
    }
    // Whether the launcher's HTTP client can reach this server (it is a stub in some builds).
    bool client_works() {
        auto client = http::Client::create();
        if (!client) return false;
        auto r = (*client)->send({"GET", "http://127.0.0.1:" + std::to_string(port_) + "/probe"});
        return r.ok() && r->status == 404;
    }

    std::atomic<int> status{200};
    std::atomic<int> delay_ms{0};

private:
    httplib::Server svr_;
    int port_ = 0;
    std::thread thread_;
    std::mutex m_;
    std::vector<std::string> bodies_, content_types_;
};

}  // namespace pw::test
