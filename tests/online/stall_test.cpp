// Thousands of backend calls that the backend never answers: each waits on the HTTP client's
// lane, so the other commands answer as promptly as with none, the memory they cost stays small,
// and every one of them is still answered once its connection ends.
#include "common/silent_listener.hpp"
#include "common/test_app.hpp"
#include "shell/dispatcher.hpp"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

namespace pw::test {
namespace {

using namespace std::chrono_literals;

// A backend on 127.0.0.1, on one thread however many connections it holds: a request for
// /api/queues gets no answer until release(); any other request gets {"online":12} at once.
class StallingBackend {
public:
    StallingBackend() : thread_([this] { loop(); }) {}
    ~StallingBackend() {
        stop_ = true;
        thread_.join();
        for (auto& [fd, _] : conns_) ::close(fd);
    }
    std::string origin() const { return listener_.origin(); }
    int stalled() const { return stalled_.load(); }
    // Closes every held connection without an answer.
    void release() { release_ = true; }

private:
    void loop() {
        while (!stop_) {
            std::vector<pollfd> fds{{listener_.fd(), POLLIN, 0}};
            for (auto& [fd, c] : conns_)
                if (!c.held) fds.push_back({fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 10);
            if (release_.exchange(false)) {
                for (auto it = conns_.begin(); it != conns_.end();) {
                    if (!it->second.held) {
                        ++it;
                        continue;
                    }
                    ::close(it->first);
                    it = conns_.erase(it);
                    stalled_--;
                }
            }
            for (int fd; (fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) conns_[fd] = {};
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                auto it = conns_.find(fds[i].fd);
                if (it == conns_.end()) continue;
                char buf[4096];
                ssize_t n = ::recv(it->first, buf, sizeof buf, 0);
                if (n <= 0) {
                    ::close(it->first);
                    conns_.erase(it);
                    continue;
                }
                auto& c = it->second;
                c.got.append(buf, static_cast<std::size_t>(n));
                if (c.got.find("\r\n\r\n") == std::string::npos) continue;
                if (c.got.find(" /api/queues ") != std::string::npos) {
                    c.held = true;
                    stalled_++;
                    continue;
                }
                const std::string reply =
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\nConnection: close\r\n\r\n"
                    "{\"online\":12}";
                (void)::send(it->first, reply.data(), reply.size(), MSG_NOSIGNAL);
                ::close(it->first);
                conns_.erase(it);
            }
        }
    }
    struct Conn {
        std::string got;
        bool held = false;
    };
    LoopbackListener listener_{SOCK_NONBLOCK};
    std::atomic<bool> stop_{false}, release_{false};
    std::atomic<int> stalled_{0};
    std::map<int, Conn> conns_;
    std::thread thread_;  // last: it starts once the rest is there
};

long status_field(const std::string& name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    return -1;
}

// Calls a command and waits for its answer; the time it took.
std::chrono::milliseconds timed_call(shell::Dispatcher& d, RecordingEvents& events, const char* name,
                                     shell::Outcome* out = nullptr) {
    auto reply = std::make_shared<std::promise<shell::Outcome>>();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(d.invoke(name, Json::object(), events, [reply](shell::Outcome o) { reply->set_value(std::move(o)); }));
    auto fut = reply->get_future();
    if (fut.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << name << " was not answered";
        std::abort();  // the pending call would otherwise hang the binary
    }
    auto o = fut.get();
    if (out) *out = std::move(o);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

TEST(StalledBackend, TwoThousandStalledCallsLeaveTheOtherCommandsPrompt) {
    constexpr int kStalled = 2000;
    // Two descriptors a stalled call (the client's socket and the server's) and room besides.
    rlimit nofile{};
    ::getrlimit(RLIMIT_NOFILE, &nofile);
    if (nofile.rlim_max < 2 * kStalled + 500) GTEST_SKIP() << "the descriptor limit is too low";
    nofile.rlim_cur = std::max<rlim_t>(nofile.rlim_cur, std::min<rlim_t>(nofile.rlim_max, 4 * kStalled + 500));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &nofile), 0);

    StallingBackend backend;
    TestApp t(backend.origin() + "/api");
    shell::Dispatcher d(t.app);
    const char* prompt[] = {"get_online_count", "get_app_version", "get_install_path", "get_customization_data"};
    std::map<std::string, std::chrono::milliseconds> before;
    for (const char* name : prompt) {
        shell::Outcome o = err("none");
        before[name] = timed_call(d, t.events, name, &o);
        ASSERT_TRUE(o.ok()) << name << ": " << o.error();
    }

    const long rss_before = status_field("VmRSS");
    const long threads_before = status_field("Threads");
    std::mutex m;
    std::vector<shell::Outcome> stalled;
    std::condition_variable cv;
    for (int i = 0; i < kStalled; ++i)
        ASSERT_TRUE(d.invoke("get_queues", Json::object(), t.events, [&](shell::Outcome o) {
            std::lock_guard lk(m);
            stalled.push_back(std::move(o));
            cv.notify_all();
        }));
    for (auto end = std::chrono::steady_clock::now() + 120s; backend.stalled() < kStalled;) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << backend.stalled() << " calls reached the backend";
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(t.api()->http_client->in_flight(), static_cast<std::size_t>(kStalled));

    // The other commands: a backend call to another route, a synchronous one, two on workers.
    for (const char* name : prompt) {
        shell::Outcome o = err("none");
        auto took = timed_call(d, t.events, name, &o);
        ASSERT_TRUE(o.ok()) << name << ": " << o.error();
        std::cout << name << ": " << before[name].count() << " ms alone, " << took.count() << " ms beside " << kStalled
                  << " stalled calls\n";
        EXPECT_LT(took, std::max(before[name] * 20, std::chrono::milliseconds(2000))) << name;
    }
    {
        std::lock_guard lk(m);
        EXPECT_TRUE(stalled.empty());
    }
    // What the waiting calls cost: a few kilobytes each, and no thread (the burst of starts may
    // have woken workers up to their bound; none is held).
    const long rss_stalled = status_field("VmRSS");
    std::cout << "memory of " << kStalled << " stalled calls: " << (rss_stalled - rss_before) / 1024 << " MiB; threads "
              << threads_before << " -> " << status_field("Threads") << "\n";
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's allocator keeps freed memory in quarantine
    EXPECT_LT(rss_stalled - rss_before, 64 * 1024) << "KiB";
#endif
    EXPECT_LE(status_field("Threads"), threads_before + static_cast<long>(kMaxWorkers));

    // Their connections end: every one is answered, with the sending text.
    backend.release();
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, 120s, [&] { return stalled.size() == static_cast<std::size_t>(kStalled); }))
        << stalled.size() << " answered";
    for (const auto& o : stalled) {
        ASSERT_FALSE(o.ok());
        EXPECT_EQ(o.error(), "error sending request for url (" + backend.origin() + "/api/queues)");
    }
}

}  // namespace
}  // namespace pw::test
