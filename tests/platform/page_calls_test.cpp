// The window's handling of its page apart from the engine: the call envelope (which
// pellwick-host reads too), the page's messages routed to plugins or to the launcher and
// answered once, and when the page is loaded again after its web process ended.
#include "platform/page_calls.hpp"

#include "common/page_plugins.hpp"
#include "common/test_app.hpp"
#include "platform/plugins.hpp"
#include "platform/window.hpp"
#include "support/json_reader.hpp"

#include <gtest/gtest.h>

#include <future>

namespace pw::platform {
namespace {

using std::chrono::milliseconds;

TEST(CallEnvelope, ReadsTheCommandAndItsArgumentsOrSaysWhyNot) {
    using Bytes = std::vector<std::uint8_t>;
    // Each case pairs a raw message with either the Call it should yield or the fault it should
    // give.
    struct Case {
        const char* message;
        std::variant<Call, CallFault> want;
    };
    // A "bytes" field takes the place of "args" as the call's arguments, and the case with both
    // keeps only the bytes. Anything in "bytes" that is not an array of integers 0 to 255,
    // including null, an object, a float or a string, is BadBytes.
    const std::vector<Case> cases = {
        {R"({"cmd":"a"})", Call{"a", Json::object()}},
        {R"({"cmd":"a","args":{"k":[1]}})", Call{"a", Json{{"k", {1}}}}},
        {R"({"cmd":"a","args":null})", Call{"a", Json()}},
        {R"({"cmd":"a","args":[1,2]})", Call{"a", Json{1, 2}}},
        {R"({"cmd":"","id":4})", Call{"", Json::object()}},
        {R"({"cmd":"a","bytes":[]})", Call{"a", Bytes{}}},
        {R"({"cmd":"a","bytes":[0,1,255],"args":{"k":1}})", Call{"a", Bytes{0, 1, 255}}},
        {R"({"cmd":"a","bytes":[256]})", CallFault::BadBytes},
        {R"({"cmd":"a","bytes":[-1]})", CallFault::BadBytes},
        {R"({"cmd":"a","bytes":[1.0]})", CallFault::BadBytes},
        {R"({"cmd":"a","bytes":["1"]})", CallFault::BadBytes},
        {R"({"cmd":"a","bytes":{"0":1}})", CallFault::BadBytes},
        {R"({"cmd":"a","bytes":null})", CallFault::BadBytes},
        {R"({"args":{}})", CallFault::NoCommand},
        {R"({"cmd":null})", CallFault::NoCommand},
        {R"({"cmd":["a"]})", CallFault::NoCommand},
        {R"(["cmd","a"])", CallFault::NoCommand},
        {R"("a")", CallFault::NoCommand},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto message = jsonr::parse_value(c.message);
        ASSERT_TRUE(message) << message.error();
        auto got = read_call(*message);
        // Comparing the variant index first makes a mismatch between Call and fault fail here,
        // before std::get below could throw.
        ASSERT_EQ(got.index(), c.want.index());
        if (auto* fault = std::get_if<CallFault>(&c.want)) {
            EXPECT_EQ(std::get<CallFault>(got), *fault);
            continue;
        }
        const auto& want = std::get<Call>(c.want);
        EXPECT_EQ(std::get<Call>(got).cmd, want.cmd);
        EXPECT_EQ(std::get<Call>(got).args, want.args);
    }
}

// The launcher above the window, as far as the page's calls reach it: each call is recorded and
// answered with its name, or twice when it is named "twice".
struct RecordingLauncher final : WindowBridge {
    std::vector<std::pair<std::string, CallArgs>> calls;
    PluginContext start_up(EventSink&) override { std::abort(); }
    WindowConfig app_config() override { return {}; }
    [[noreturn]] void build_failed(const std::string&) override { std::abort(); }
    void loop_ready() override {}
    void invoke(std::string_view name, CallArgs args, EventSink&, CallReply reply) override {
        calls.emplace_back(std::string(name), std::move(args));
        reply(JsonText{Json(std::string(name)).dump()});
        if (name == "twice") reply(err("a second answer"));
    }
    void page_ended(std::string_view) override {}
    void exit_requested() override {}
};

struct PageCallsTest : ::testing::Test {
    test::TestApp t;
    test::PagePlugins plugins{t};
    RecordingLauncher launcher;
    // It is declared after launcher and plugins so that it is built from them and, since members
    // are destroyed in reverse order, torn down before them.
    std::unique_ptr<PageCalls> page = std::make_unique<PageCalls>(launcher, *plugins.plugins, t.events);
    // Every answer the page gets for one message.
    std::vector<std::string> send(std::string_view uri, std::optional<std::string> message) {
        std::vector<std::string> answers;
        // send returns as soon as receive does, so it suits only calls that are answered before
        // receive returns; the plugin test waits on a promise instead.
        page->receive(uri, message, [&](std::string a) { answers.push_back(std::move(a)); });
        return answers;
    }
};

TEST_F(PageCallsTest, OnlyThePageAtItsOriginIsAnsweredAndEachMessageOnce) {
    using V = std::vector<std::string>;
    const std::string call = R"({"cmd":"get_app_version"})";
    const std::string refused = R"({"err":"calls are accepted only from the launcher's own page"})";
    // An uppercase scheme, a missing path, a lookalike host and other schemes are all refused, and
    // the refusals never reach the launcher.
    for (const char* uri : {"", "pellwick://localhost", "pellwick://localhost.example/", "https://example.com/",
                            "about:blank", "PELLWICK://localhost/index.html"})
        EXPECT_EQ(send(uri, call), V{refused}) << uri;
    EXPECT_TRUE(launcher.calls.empty());

    const char* page_uri = "pellwick://localhost/index.html";
    EXPECT_EQ(send(page_uri, call), V{R"({"ok":"get_app_version"})"});
    // Only the first of the launcher's two replies reaches the page.
    EXPECT_EQ(send(page_uri, R"({"cmd":"twice"})"), V{R"({"ok":"twice"})"});
    // A missing message and malformed JSON get different errors. Both, like the bad bytes below,
    // are answered without reaching the launcher.
    EXPECT_EQ(send(page_uri, std::nullopt), V{R"({"err":"invalid call: expected a JSON text"})"});
    EXPECT_EQ(send(page_uri, "{"), V{R"({"err":"invalid call: expected {\"cmd\": name, \"args\": {...}}"})"});
    EXPECT_EQ(send(page_uri, R"({"cmd":"x","bytes":[300]})"),
              V{R"({"err":"invalid call: \"bytes\" must be an array of bytes"})"});
    EXPECT_EQ(send(page_uri, R"({"cmd":"x","bytes":[7]})"), V{R"({"ok":"x"})"});
    // Three calls got through: get_app_version, twice and x.
    ASSERT_EQ(launcher.calls.size(), 3u);
    EXPECT_EQ(launcher.calls[2].second, CallArgs(std::vector<std::uint8_t>{7}));
}

TEST_F(PageCallsTest, PluginCallsGoToThePluginsWithAnArgumentObject) {
    std::promise<std::string> answer;
    // The "plugin:" prefix sends the call to the plugins instead of the launcher, even with
    // "bytes" given. The answer may come from another thread, so the test waits on a promise.
    page->receive("pellwick://localhost/index.html", R"({"cmd":"plugin:app|version","bytes":[1]})",
                  [&](std::string a) { answer.set_value(std::move(a)); });
    EXPECT_EQ(answer.get_future().get(), R"({"ok":")" + t.app.info().version + R"("})");
    EXPECT_TRUE(launcher.calls.empty());
}

TEST(PageReloads, AtOnceUnlessTheProcessKeepsEndingThenWaitingLongerUpToThirtySeconds) {
    using namespace std::chrono_literals;
    struct Step {
        std::chrono::seconds since_start;
        milliseconds wait;
    };
    // Traced: an end 600 s after the first reloads at once. Ends following 1 to 30 s apart wait 1,
    // 2, 4, 8 and 16 s, then 30 s instead of 32. After 60 s without an end (700 to 760) the wait
    // is 0 again, and the next quick end starts over at 1 s.
    const std::vector<Step> steps = {
        {0s, 0ms},       {600s, 0ms},      {601s, 1000ms},   {610s, 2000ms},   {620s, 4000ms},
        {630s, 8000ms},  {640s, 16000ms},  {650s, 30000ms},  {680s, 30000ms},  {700s, 30000ms},
        {760s, 0ms},     {770s, 1000ms},
    };
    PageReloads reloads;
    auto start = PageReloads::Clock::now();
    // All times are offsets from one captured now, so the test needs no real time to pass.
    for (const auto& s : steps) EXPECT_EQ(reloads.after_end(start + s.since_start), s.wait) << s.since_start.count();
}

}  // namespace
}  // namespace pw::platform
