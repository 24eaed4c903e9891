// The HTTP client's descriptor budget, in a child process under a low open-file limit: requests
// to a backend that accepts and never answers hold no more sockets than the backend's share,
// the rest wait without one, and files, the update server's requests and a full room's
// refusal behave as they should.
#include "common/scripted_server.hpp"
#include "common/silent_listener.hpp"
#include "common/test_app.hpp"
#include "support/http.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace pw::http {
namespace {

namespace fs = std::filesystem;
using test::SilentListener;
using test::TempDir;

// The process's sockets now; -1 when not even the list of descriptors can be opened.
int sockets_open() {
    int n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_ec;
        auto target = fs::read_symlink(it->path(), link_ec);
        if (!link_ec && target.string().rfind("socket:", 0) == 0) ++n;
    }
    return ec ? -1 : n;
}

void limit_descriptors(rlim_t n) {
    const rlimit few{n, n};
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) std::_Exit(90);
}

// What the child reports before it exits with `code`.
[[noreturn]] void fail(int code, const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::_Exit(code);
}

struct Counted {
    std::atomic<int> done{0};
    std::atomic<int> cancelled{0};
    std::atomic<int> other{0};
    std::mutex m;
    std::string first_other;
    std::function<void(Result<Response>)> sink() {
        return [this](Result<Response> r) {
            if (!r && r.err().kind == ErrKind::Cancelled) {
                cancelled++;
            } else {
                std::lock_guard lk(m);
                if (other++ == 0) first_other = r ? "answered " + std::to_string(r->status) : r.error() + " (" + r.err().cause + ")";
            }
            done++;
        };
    }
};

// 1,100 waiting calls under a limit of 256 descriptors: they hold the backend's share of
// sockets and no more, nobody's call fails for want of a descriptor, files open, the update
// server is answered, and a backend call queued behind them is sent once they end, even after
// longer than the connect time limit in the queue.
TEST(DescriptorBudget, StalledCallsHoldTheBackendsShareAndTheRestWaitWithoutASocket) {
    auto child = [] {
        constexpr rlim_t kLimit = 256;
        constexpr int kStalled = 1100;
        limit_descriptors(kLimit);
        const SocketCaps caps = socket_caps(kLimit);
        SilentListener silent;
        test::ScriptedServer answering;
        answering.route("GET", "/version.json", {200, R"({"v":1})"});
        answering.route("GET", "/online-count", {200, R"({"online":3})"});
        TempDir dir;

        Options o;
        o.descriptor_budget = kLimit;
        o.connect_timeout_s = 1;
        auto client = Client::create(o);
        if (!client) fail(91, client.error());
        const int sockets_before = sockets_open();

        std::stop_source stalled_stop;
        Counted stalled;
        for (int i = 0; i < kStalled; ++i) {
            Request r;
            r.url = silent.url("/online-count");
            r.stop = stalled_stop.get_token();
            (*client)->start(std::move(r), nullptr, stalled.sink());
        }
        // Long enough for every call that could connect to have connected, and for the connect
        // time limit to have passed for those that wait.
        std::this_thread::sleep_for(1500ms);
        const int open_now = sockets_open();
        if (open_now < 0) fail(2, "no descriptor is left to list the descriptors");
        const int held = open_now - sockets_before;
        if (held > caps.backend) fail(2, std::to_string(held) + " sockets held, the share is " + std::to_string(caps.backend));
        if (held < caps.backend / 2) fail(3, "only " + std::to_string(held) + " sockets held");
        if (stalled.done != 0) fail(4, std::to_string(stalled.done) + " stalled calls ended: " + stalled.first_other);

        std::vector<platform::File> files;
        for (int i = 0; i < 64; ++i) {
            auto f = platform::File::open_append((dir / ("f" + std::to_string(i))).string());
            if (!f) fail(5, "file " + std::to_string(i) + ": " + f.error());
            files.push_back(std::move(*f));
        }
        files.clear();

        Request records;
        records.url = answering.origin() + "/version.json";
        records.room = Room::UpdateServer;
        auto got = (*client)->send(records);
        if (!got || got->body != R"({"v":1})") fail(6, "update server: " + (got ? got->body : got.error()));

        // A backend call behind the stalled ones waits, without failing, until they end.
        Counted queued;
        Request behind;
        behind.url = answering.origin() + "/online-count";
        (*client)->start(std::move(behind), nullptr, queued.sink());
        std::this_thread::sleep_for(1500ms);
        if (queued.done != 0) fail(7, "the queued call ended while the stalled ones held every socket: " + queued.first_other);
        stalled_stop.request_stop();
        for (auto end = std::chrono::steady_clock::now() + 20s; queued.done == 0 || stalled.done < kStalled;) {
            if (std::chrono::steady_clock::now() > end) fail(8, "the calls did not end");
            std::this_thread::sleep_for(10ms);
        }
        if (stalled.cancelled != kStalled) fail(9, "a stalled call ended otherwise: " + stalled.first_other);
        if (queued.other != 1 || queued.first_other != "answered 200") fail(10, "the queued call: " + queued.first_other);
        std::_Exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// A full room refuses the next call at once, with the sending text, and names the cause to the
// client's owner; the update server's room and the game files' lanes still take requests.
TEST(DescriptorBudget, AFullRoomRefusesWithItsCauseAndTheUpdateServersRoomStillTakesRequests) {
    SilentListener silent;
    test::ScriptedServer answering;
    answering.route("GET", "/builds/version.json", {200, R"({"v":1})"});
    answering.route("GET", "/files/a.bin", {200, "abc", "application/octet-stream"});

    std::mutex m;
    std::vector<std::pair<std::string, std::string>> refused;
    Options o;
    o.max_waiting = 40;
    o.on_refused = [&](const std::string& url, const std::string& cause) {
        std::lock_guard lk(m);
        refused.emplace_back(url, cause);
    };
    auto client = *Client::create(o);
    std::stop_source stop;
    Counted stalled;
    for (int i = 0; i < 40; ++i) {
        Request r;
        r.url = silent.url("/online-count");
        r.stop = stop.get_token();
        client->start(std::move(r), nullptr, stalled.sink());
    }
    auto full = client->send([&] {
        Request r;
        r.url = silent.url("/online-count");
        return r;
    }());
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), "error sending request for url (" + silent.url("/online-count") + ")");
    EXPECT_EQ(full.err().cause, "too many requests are waiting: 40 for the backend");
    {
        std::lock_guard lk(m);
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].first, silent.url("/online-count"));
        EXPECT_EQ(refused[0].second, "too many requests are waiting: 40 for the backend");
    }

    Request records;
    records.url = answering.origin() + "/builds/version.json";
    records.room = Room::UpdateServer;
    auto got = client->send(records);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->body, R"({"v":1})");

    Request file;
    file.url = answering.origin() + "/files/a.bin";
    auto body = std::make_shared<std::string>();
    auto stream = std::make_shared<Stream>();
    stream->bulk = true;
    stream->on_chunk = [body](std::string_view c) {
        body->append(c);
        return Flow::Go;
    };
    std::promise<Result<Response>> fetched;
    client->start(file, stream, [&](Result<Response> r) { fetched.set_value(std::move(r)); });
    auto fut = fetched.get_future();
    ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
    auto f = fut.get();
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(*body, "abc");

    stop.request_stop();
    for (auto end = std::chrono::steady_clock::now() + 10s; stalled.done < 40;) {
        ASSERT_LT(std::chrono::steady_clock::now(), end);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(stalled.cancelled, 40);
    std::lock_guard lk(m);
    EXPECT_EQ(refused.size(), 1u);
}

// The shares of a few budgets: a quarter for the backend, a thirty-second for the update
// server's records and for each of the four game-file lanes; a few sockets each at the least.
TEST(DescriptorBudget, SharesOfTheBudget) {
    struct Case {
        std::uint64_t budget;
        long backend, records, bulk;
    } cases[] = {{1024, 256, 32, 32}, {256, 64, 8, 8}, {20, 8, 4, 4}, {524288, 131072, 16384, 16384}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        auto caps = socket_caps(c.budget);
        EXPECT_EQ(caps.backend, c.backend);
        EXPECT_EQ(caps.update_server, c.records);
        EXPECT_EQ(caps.bulk_lane, c.bulk);
        // What is left for files, the log, the settings, the window and the watcher.
        const auto sockets = static_cast<std::uint64_t>(caps.backend + caps.update_server + 4 * caps.bulk_lane);
        if (c.budget >= 256) {
            EXPECT_GE(c.budget - sockets, c.budget / 2);
        }
    }
}

}  // namespace
}  // namespace pw::http
