// get_api_config and get_app_version, and that stalled backend calls hold up nothing else.
#include "fake_servers.hpp"
#include "host_session.hpp"
#include "online/online.hpp"
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>

namespace pw::test {
namespace {

TEST(ApiConfig, RewritesEveryHttpAndHttpsScheme) {
    struct Case {
        const char* base;
        const char* ws;
    };
    for (const auto& c : std::vector<Case>{
             {"http://127.0.0.1:8080/api", "ws://127.0.0.1:8080/api"},
             {"https://play.example:8443/api?x=1#f", "wss://play.example:8443/api?x=1#f"},
             {"https://a/b?next=http://c/&alt=https://d/", "wss://a/b?next=ws://c/&alt=wss://d/"},
             {"http://a/http://https://b", "ws://a/ws://wss://b"},
             {"HTTP://a/api", "HTTP://a/api"},
             {"Https://a/api", "Https://a/api"},
             {"http://a/api/", "ws://a/api/"},
             {"ftp://a", "ftp://a"},
             {"", ""},
         }) {
        ApiState api;
        api.api_base_url = c.base;
        // The full reply text is compared, so the member order (http_base_url before ws_base_url)
        // is checked too; Json::dump escapes both URLs the same way the reply does.
        EXPECT_EQ(online::get_api_config(api).text,
                  std::string("{\"http_base_url\":") + Json(c.base).dump() + ",\"ws_base_url\":" + Json(c.ws).dump() + "}");
    }
}

TEST(ApiConfig, ThroughTheHost) {
    HostSession host;
    // Replies are read by command id, which starts at 1.
    auto r = host.run({{"get_api_config"}, {"get_app_version"}}, std::string("https://x/api?u=http://y"));
    EXPECT_EQ(r[1].dump(), R"({"id":1,"ok":{"http_base_url":"https://x/api?u=http://y","ws_base_url":"wss://x/api?u=ws://y"}})");
    EXPECT_EQ(r[2].dump(), R"({"id":2,"ok":"0.9.77"})");
    HostSession fallback;
    auto d = fallback.run1("get_api_config", Json::object(), std::nullopt);
    EXPECT_EQ(d.dump(), R"({"id":1,"ok":{"http_base_url":"http://127.0.0.1:8080/api","ws_base_url":"ws://127.0.0.1:8080/api"}})");
    // Neither command writes a command log line.
    EXPECT_TRUE(host.command_lines().empty());
}

// Eight calls that wait on a server which never answers leave the sync commands and a ninth
// backend call free.
TEST(Concurrency, StalledRequestsHoldUpNothingElse) {
    // Only /api/queues stalls; every other request gets a 200 with a fixed count, which the ninth
    // call relies on.
    RawResponder raw([](const std::string& line) {
        if (line.find(" /api/queues ") != std::string::npos) return RawResponder::Action{RawResponder::Kind::Stall, ""};
        return RawResponder::Action{RawResponder::Kind::Reply, http_reply(200, "{\"online\":12}")};
    });
    TestApp t(raw.origin() + "/api");
    // Declared after raw and t, this guard is destroyed before them, so stalled connections are
    // freed even when an ASSERT returns early.
    struct Release {
        RawResponder& r;
        ~Release() { r.release(); }
    } release{raw};
    shell::Dispatcher d(t.app);

    std::mutex m;
    std::condition_variable cv;
    std::vector<shell::Outcome> stalled;
    // Each callback stores its outcome under m and wakes the final wait; each invoke must return
    // true.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(d.invoke("get_queues", Json::object(), t.events, [&](shell::Outcome o) {
            std::lock_guard lk(m);
            stalled.push_back(std::move(o));
            cv.notify_all();
        }));
    }
    // Reaching eight proves all eight requests are held by the server at the same time.
    ASSERT_TRUE(raw.wait_stalled(8));

    std::optional<shell::Outcome> version;
    // No lock is needed for `version`, because the callback must have run before invoke returns,
    // which the next line asserts.
    d.invoke("get_app_version", Json::object(), t.events, [&](shell::Outcome o) { version = std::move(o); });
    ASSERT_TRUE(version.has_value()) << "a sync command answers before invoke returns";
    EXPECT_EQ((*version)->text, "\"0.9.77\"");

    // A promise is used because this callback may run on another thread; the 60-second wait bounds
    // a hang.
    std::promise<shell::Outcome> count;
    d.invoke("get_online_count", Json::object(), t.events, [&](shell::Outcome o) { count.set_value(std::move(o)); });
    auto fut = count.get_future();
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto got = fut.get();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->text, "{\"online\":12}");
    {
        std::lock_guard lk(m);
        // None of the stalled calls finished while the ninth one did.
        EXPECT_TRUE(stalled.empty());
    }
    EXPECT_EQ(raw.stalled(), 8);

    // Released, the eight end with the sending text.
    raw.release();
    // After release the server closes the eight connections without answering, so each client
    // reports a send error naming the queues URL.
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return stalled.size() == 8; }));
    for (const auto& o : stalled) {
        ASSERT_FALSE(o.ok());
        EXPECT_EQ(o.error(), "error sending request for url (" + raw.origin() + "/api/queues)");
    }
}

}  // namespace
}  // namespace pw::test
