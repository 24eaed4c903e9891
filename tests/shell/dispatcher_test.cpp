// The bridge's argument extraction and rejection texts, row by row over the whole table.
#include "common/page_plugins.hpp"
#include "common/test_app.hpp"
#include "common/thread_limit.hpp"
#include "platform/page_calls.hpp"
#include "platform/window.hpp"
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace pw::shell {
namespace {

bool parsed(Kind k) {
    switch (k) {
        case Kind::Text: case Kind::OptText: case Kind::I32: case Kind::Port: case Kind::Bool:
        case Kind::AnyJson: case Kind::GameSettings: case Kind::KeyMap:
            return true;
        default:
            return false;
    }
}

Json good_value(Kind k) {
    switch (k) {
        case Kind::Text: case Kind::OptText: return "x";
        case Kind::I32: return -7;
        case Kind::Port: return 7777;
        case Kind::Bool: return true;
        case Kind::AnyJson: return Json::object();
        case Kind::GameSettings: return Json::object();
        case Kind::KeyMap: return Json::object();
        default: return nullptr;
    }
}

// A value of the wrong JSON type for the kind, and the reader's reason for it.
std::pair<Json, std::string> wrong_value(Kind k) {
    switch (k) {
        case Kind::Text: case Kind::OptText: return {5, "invalid type: integer `5`, expected a string"};
        case Kind::I32: return {"1", "invalid type: string \"1\", expected i32"};
        case Kind::Port: return {true, "invalid type: boolean `true`, expected u16"};
        case Kind::Bool: return {1, "invalid type: integer `1`, expected a boolean"};
        case Kind::GameSettings: return {5, "invalid type: integer `5`, expected struct GameSettings"};
        case Kind::KeyMap: return {"k", "invalid type: string \"k\", expected a map"};
        default: return {nullptr, ""};
    }
}

std::string prefix(const ArgSpec& a, const Command& c) {
    return "invalid args `" + std::string(a.key) + "` for command `" + std::string(c.name) + "`: ";
}

class DispatcherTest : public ::testing::Test {
protected:
    test::TestApp t;
    Dispatcher d{t.app};
};

TEST_F(DispatcherTest, TableHasTheFiftyFiveCommandsEightOfThemSynchronous) {
    const auto& table = command_table();
    ASSERT_EQ(table.size(), 55u);
    std::set<std::string_view> names, sync;
    for (const auto& c : table) {
        names.insert(c.name);
        if (c.sync) sync.insert(c.name);
    }
    EXPECT_EQ(names.size(), 55u);
    EXPECT_EQ(sync, (std::set<std::string_view>{"get_install_path", "get_saved_version", "save_install_path",
                                                "save_selected_version", "check_files_exist", "cancel_download",
                                                "get_api_config", "get_app_version"}));
    const Command* launch = d.find("launch_game");
    ASSERT_NE(launch, nullptr);
    EXPECT_EQ(launch->args.size(), 19u);
}

// For every row: dropping or retyping each parsed key (with every earlier key valid) gives that
// key's text; a bytes payload names the first parsed key; unknown extra keys change nothing.
TEST_F(DispatcherTest, EveryParsedKeyOfEveryCommandIsRejectedWithItsOwnText) {
    for (const auto& c : command_table()) {
        SCOPED_TRACE(std::string(c.name));
        Json good = Json::object();
        for (const auto& a : c.args)
            if (parsed(a.kind)) good[a.key] = good_value(a.kind);
        good["someUnknownKey"] = "ignored";
        auto ok = d.extract(c, good, t.events);
        ASSERT_TRUE(ok.ok()) << ok.error();
        EXPECT_EQ(ok->values.size(), c.args.size());

        bool first_parsed = true;
        for (std::size_t i = 0; i < c.args.size(); ++i) {
            const auto& a = c.args[i];
            if (!parsed(a.kind)) continue;
            // Later keys absent too: the first failing key in declaration order wins.
            Json args = Json::object();
            for (std::size_t j = 0; j < i; ++j)
                if (parsed(c.args[j].kind)) args[c.args[j].key] = good_value(c.args[j].kind);
            auto missing = d.extract(c, args, t.events);
            if (a.kind == Kind::OptText) {
                EXPECT_TRUE(missing.ok() || missing.error().find("`" + std::string(a.key) + "`") == std::string::npos);
            } else {
                ASSERT_FALSE(missing.ok());
                EXPECT_EQ(missing.error(), prefix(a, c) + "command " + std::string(c.name) + " missing required key " +
                                               a.key);
                EXPECT_EQ(missing.kind(), ErrKind::BadArgs);
            }
            if (a.kind != Kind::AnyJson) {
                auto [bad, reason] = wrong_value(a.kind);
                args[a.key] = bad;
                auto wrong = d.extract(c, args, t.events);
                ASSERT_FALSE(wrong.ok());
                EXPECT_EQ(wrong.error(), prefix(a, c) + reason);
                EXPECT_EQ(wrong.kind(), ErrKind::BadArgs);
            }
            if (first_parsed) {
                auto bytes = d.extract(c, std::vector<std::uint8_t>{1, 2, 3}, t.events);
                ASSERT_FALSE(bytes.ok());
                EXPECT_EQ(bytes.error(), prefix(a, c) + "command " + std::string(c.name) + " expected a value for key " +
                                             a.key + " but the IPC call used a bytes payload");
                EXPECT_EQ(bytes.kind(), ErrKind::BadArgs);
                first_parsed = false;
            }
        }
        if (first_parsed) {
            // Nothing to parse: no object, an empty one, unrelated keys or bytes all work.
            for (CallArgs args : {CallArgs{Json()}, CallArgs{Json::object()}, CallArgs{Json{{"a", 1}}},
                                  CallArgs{std::vector<std::uint8_t>{9}}})
                EXPECT_TRUE(d.extract(c, args, t.events).ok());
        }
    }
}

TEST_F(DispatcherTest, NumbersAreCheckedForTypeAndRange) {
    const Command& launch = *d.find("launch_game");
    const Command& asset = *d.find("get_asset_base64");
    Json base = {{"version", "v"}, {"installPath", "p"}, {"serverIp", "1.2.3.4"}, {"serverPort", 0},
                 {"username", "u"}, {"classId", 1}, {"skinId", 1}, {"headId", 1}, {"mountId", 1},
                 {"contrailId", 1}, {"mapMarkerId", 1}, {"fillTeamWithBots", false},
                 {"fillTeamWithHumans", true}, {"isReconnect", false}};
    struct Case {
        const Command* cmd;
        const char* key;
        Json value;
        std::string error;  // empty: accepted
    } cases[] = {
        {&launch, "serverPort", 0, ""},
        {&launch, "serverPort", 65535, ""},
        {&launch, "serverPort", 70000, "invalid value: integer `70000`, expected u16"},
        {&launch, "serverPort", -1, "invalid value: integer `-1`, expected u16"},
        {&launch, "serverPort", 7777.5, "invalid type: floating point `7777.5`, expected u16"},
        {&launch, "serverPort", "7777", "invalid type: string \"7777\", expected u16"},
        {&launch, "partyId", nullptr, ""},
        {&launch, "partyId", 3, "invalid type: integer `3`, expected a string"},
        {&asset, "assetId", -5, ""},
        {&asset, "assetId", 2147483647, ""},
        {&asset, "assetId", -2147483648LL, ""},
        {&asset, "assetId", 3000000000LL, "invalid value: integer `3000000000`, expected i32"},
        {&asset, "assetId", -2147483649LL, "invalid value: integer `-2147483649`, expected i32"},
        {&asset, "assetId", 12.5, "invalid type: floating point `12.5`, expected i32"},
        {&asset, "assetId", 12.0, "invalid type: floating point `12.0`, expected i32"},
        {&asset, "assetId", nullptr, "invalid type: null, expected i32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value.dump());
        Json args = c.cmd == &launch ? base : Json{{"assetType", "skin"}};
        args[c.key] = c.value;
        auto r = d.extract(*c.cmd, args, t.events);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), "invalid args `" + std::string(c.key) + "` for command `" + std::string(c.cmd->name) +
                                     "`: " + c.error);
            EXPECT_EQ(r.kind(), ErrKind::BadArgs);
        }
    }
    Json no_party = base;
    auto r = d.extract(launch, no_party, t.events);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->opt_text(5).has_value());
}

TEST_F(DispatcherTest, PayloadNullReachesTheBodyAsNull) {
    auto r = d.extract(*d.find("login"), Json{{"payload", nullptr}}, t.events);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->json(3).is_null());
}

TEST(DispatcherStates, AnUnregisteredStateRejectsTheCall) {
    test::TestApp t("http://127.0.0.1:9/api", /*register_settings=*/false);
    Dispatcher d(t.app);
    auto r = d.extract(*d.find("get_install_path"), Json::object(), t.events);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "state not managed for field `state` on command `get_install_path`. You must call `.manage()` before "
              "using this command");
    EXPECT_EQ(r.kind(), ErrKind::BadArgs);
    // A parsed key that comes first still wins.
    auto s = d.extract(*d.find("save_install_path"), Json::object(), t.events);
    EXPECT_EQ(s.error(), "invalid args `path` for command `save_install_path`: command save_install_path missing "
                         "required key path");
}

TEST_F(DispatcherTest, UnknownNamesAreNotHandledAndEveryCallIsAnsweredOnce) {
    int answered = 0;
    for (const char* name : {"Login", "login ", "", "plugin:dialog|message"}) {
        EXPECT_FALSE(d.invoke(name, Json::object(), t.events, [&](Outcome) { ++answered; }));
        EXPECT_EQ(Dispatcher::not_found_text(name), "Command " + std::string(name) + " not found");
    }
    EXPECT_EQ(answered, 0);

    // A body that throws still answers, with an error text.
    std::vector<Command> table = {{"boom", true, {}, [](const Args&) -> Outcome { throw std::runtime_error("x"); }}};
    Dispatcher custom(t.app, table);
    std::vector<Outcome> replies;
    EXPECT_TRUE(custom.invoke("boom", Json::object(), t.events, [&](Outcome o) { replies.push_back(std::move(o)); }));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].ok());
}

// What one call came to, in order: its answer where it arrived, and the body's step.
class Happenings {
public:
    void add(std::string what) {
        std::lock_guard lk(m_);
        all_.push_back(std::move(what));
    }
    // What came so far; the record starts again.
    std::vector<std::string> take() {
        std::lock_guard lk(m_);
        return std::exchange(all_, {});
    }

private:
    std::mutex m_;
    std::vector<std::string> all_;
};

// A waiting body that answers `outcome` after a wait on the runtime's workers and asks for a
// step that records itself.
Task<OutcomeThen> answer_with_a_step(Runtime& rt, Outcome outcome, std::shared_ptr<Happenings> seen) {
    co_await rt.on_blocking([] { return 0; });
    co_return OutcomeThen{std::move(outcome), [seen] { seen->add("step"); }};
}

// Rows whose bodies answer a value or an error, each with a step.
std::vector<Command> stepping_table(Runtime& rt, const std::shared_ptr<Happenings>& seen) {
    return {
        {"answers_a_value", false, {}, [&rt, seen](const Args&) {
             return answer_with_a_step(rt, JsonText{"7"}, seen);
         }},
        {"answers_an_error", false, {}, [&rt, seen](const Args&) {
             return answer_with_a_step(rt, err("refused"), seen);
         }},
    };
}

// The dispatcher takes a body's step once, after the reply has handed the answer on: for a value
// and an error alike, and when the reply got the answer nowhere.
TEST_F(DispatcherTest, ABodysStepIsTakenOnceAfterItsAnswer) {
    struct Case {
        const char* name;
        bool delivered;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"answers_a_value", true, {R"(answer {"ok":7})", "step"}},
        {"answers_an_error", true, {R"(answer {"err":"refused"})", "step"}},
        {"answers_a_value", false, {"step"}},
        {"answers_an_error", false, {"step"}},
    };
    auto seen = std::make_shared<Happenings>();
    auto table = stepping_table(t.runtime, seen);
    Dispatcher custom(t.app, table);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.delivered ? "" : ", answer lost"));
        ASSERT_TRUE(custom.invoke(c.name, Json::object(), t.events, [&, seen](Outcome o) {
            if (c.delivered) seen->add("answer " + platform::answer_text(o));
        }));
        t.runtime.wait_idle();
        EXPECT_EQ(seen->take(), c.want);
    }
}

// The window's way of a call, from the page's message through the dispatcher: the page's answer
// is handed on before the body's step is taken, once.
TEST_F(DispatcherTest, ThePagesAnswerComesBeforeTheBodysStep) {
    auto seen = std::make_shared<Happenings>();
    auto table = stepping_table(t.runtime, seen);
    Dispatcher custom(t.app, table);
    // The launcher as the window sees it, as far as the page's calls reach it.
    struct Launcher final : platform::WindowBridge {
        Dispatcher& d;
        explicit Launcher(Dispatcher& dispatcher) : d(dispatcher) {}
        platform::PluginContext start_up(platform::EventSink&) override { std::abort(); }
        platform::WindowConfig app_config() override { return {}; }
        [[noreturn]] void build_failed(const std::string&) override { std::abort(); }
        void loop_ready() override {}
        void invoke(std::string_view name, CallArgs args, platform::EventSink& window, Reply reply) override {
            if (!d.invoke(name, std::move(args), window, reply)) reply(err(Dispatcher::not_found_text(name)));
        }
        void page_ended(std::string_view) override {}
        void exit_requested() override {}
    } launcher(custom);
    test::PagePlugins plugins(t);
    platform::PageCalls page(launcher, *plugins.plugins, t.events);
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"answers_a_value", {R"(page {"ok":7})", "step"}},
        {"answers_an_error", {R"(page {"err":"refused"})", "step"}},
        {"no_such_command", {R"(page {"err":"Command no_such_command not found"})"}},
    };
    for (const auto& [name, want] : cases) {
        SCOPED_TRACE(name);
        page.receive("pellwick://localhost/index.html", R"({"cmd":")" + name + R"("})",
                     [seen](std::string answer) { seen->add("page " + answer); });
        t.runtime.wait_idle();
        EXPECT_EQ(seen->take(), want);
    }
}

// In a process that may start no further thread (an unprivileged user of its own with a process
// limit of one), an asynchronous call is answered at once with an error text instead of aborting
// the process, and a synchronous one still runs. Exits with the number of failures.
[[noreturn]] void calls_without_threads() {
    test::TestApp t;
    Dispatcher d(t.app);
    test::limit_threads(1);
    int failures = 0;
    std::vector<Outcome> replies;
    auto keep = [&](Outcome o) { replies.push_back(std::move(o)); };
    for (int i = 0; i < 3; ++i) d.invoke("get_servers", Json::object(), t.events, keep);
    d.invoke("get_install_path", Json::object(), t.events, keep);
    if (replies.size() != 4) ++failures;
    for (int i = 0; i < 3 && i < static_cast<int>(replies.size()); ++i)
        if (replies[i].ok() || replies[i].error() != Dispatcher::not_scheduled_text("get_servers")) ++failures;
    if (replies.size() == 4 && !replies[3].ok()) ++failures;
    std::_Exit(failures);
}

// The commands whose bodies are file work run it on the blocking pool, not on the worker their
// task starts on: while every thread of the pool is busy, none of them answers; once the pool is
// free, each does.
TEST_F(DispatcherTest, FileWorkOfCommandsWaitsForTheBlockingPool) {
    const char* const names[] = {"get_game_settings", "save_game_settings", "get_keybindings", "save_keybindings",
                                 "reset_keybindings", "get_selected_system_preset", "save_selected_system_preset",
                                 "launch_game", "get_asset_base64", "get_auth_logo_base64", "get_main_logo_base64",
                                 // They read the chosen version first, under the settings lock.
                                 "update_tgmod", "join_queue"};
    std::mutex m;
    std::condition_variable cv;
    bool pool_free = false;
    std::size_t holding = 0;
    std::vector<std::string> answered;
    for (std::size_t i = 0; i < t.runtime.blocking_threads(); ++i) {
        ASSERT_TRUE(t.runtime.post_blocking([&] {
            std::unique_lock lk(m);
            ++holding;
            cv.notify_all();
            cv.wait(lk, [&] { return pool_free; });
        }));
    }
    {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return holding == t.runtime.blocking_threads(); });
    }
    for (const char* name : names) {
        const Command* c = d.find(name);
        ASSERT_NE(c, nullptr) << name;
        Json args = Json::object();
        for (const auto& a : c->args)
            if (parsed(a.kind)) args[a.key] = good_value(a.kind);
        ASSERT_TRUE(d.invoke(name, args, t.events, [&m, &cv, &answered, name](Outcome) {
            std::lock_guard lk(m);
            answered.push_back(name);
            cv.notify_all();
        }));
    }
    {
        std::unique_lock lk(m);
        EXPECT_FALSE(cv.wait_for(lk, std::chrono::milliseconds(500), [&] { return !answered.empty(); }))
            << answered.front() << " answered while the pool was busy";
        pool_free = true;
        cv.notify_all();
        EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return answered.size() == std::size(names); }));
    }
    t.runtime.wait_idle();
}

TEST(DispatcherLimits, ACallThatCannotBeScheduledIsAnsweredWithAnError) {
    EXPECT_EQ(Dispatcher::not_scheduled_text("get_servers"),
              "command get_servers could not be started: no worker thread is available");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(calls_without_threads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pw::shell
