// Typed rows: a body that does not take its keys' values, in order and of their exact types, is
// refused when the table is compiled; one that does gets each value from its own key.
#include "common/test_app.hpp"
#include "shell/row.hpp"
#include "shell/table.hpp"

#include <gtest/gtest.h>

namespace pw::shell {
namespace {

// What a body is checked against: the keys' kinds as a row would name them.
template <class F, Kind... Ks>
constexpr bool fits(F) {
    return BodyFor<F, Ks...>;
}

using Log = const std::shared_ptr<LogState>&;

// Each case is a body for the keys (Text, I32, LogState), compiled here; only the first fits.
static_assert(fits<decltype([](const std::string&, std::int32_t, Log) { return Outcome(json_null()); }), K::Text,
                   K::I32, K::LogState>({}));
static_assert(!fits<decltype([](std::int32_t, const std::string&, Log) { return Outcome(json_null()); }), K::Text,
                    K::I32, K::LogState>({}),
              "two values swapped");
static_assert(!fits<decltype([](const std::string&, std::int32_t) { return Outcome(json_null()); }), K::Text, K::I32,
                    K::LogState>({}),
              "one parameter too few");
static_assert(!fits<decltype([](const std::string&, std::int32_t, Log, bool) { return Outcome(json_null()); }),
                    K::Text, K::I32, K::LogState>({}),
              "one parameter too many");
static_assert(!fits<decltype([](const std::string&, bool, Log) { return Outcome(json_null()); }), K::Text, K::I32,
                    K::LogState>({}),
              "a number taken as a flag");
static_assert(!fits<decltype([](std::string, std::int32_t, Log) { return Outcome(json_null()); }), K::Text, K::I32,
                    K::LogState>({}),
              "a text copied, which a waiting body could outlive");
static_assert(!fits<decltype([](const std::string&, std::int32_t, LogState&) { return Outcome(json_null()); }),
                    K::Text, K::I32, K::LogState>({}),
              "a state taken otherwise than as the managed pointer");
static_assert(!fits<decltype([](const auto&, std::int32_t, Log) { return Outcome(json_null()); }), K::Text, K::I32,
                    K::LogState>({}),
              "a parameter whose type is left open");
static_assert(!fits<decltype([](const std::string&, std::int32_t, Log) { return 1; }), K::Text, K::I32,
                    K::LogState>({}),
              "no outcome returned");
// The application before the keys' values, for a row without an appHandle key.
static_assert(fits<decltype([](App&, const std::string&) { return Outcome(json_null()); }), K::Text>({}));
static_assert(!fits<decltype([](const std::string&, App&) { return Outcome(json_null()); }), K::Text>({}));
static_assert(fits<decltype([](App&) -> Task<Outcome> { co_return json_null(); })>({}));

TEST(TypedRows, EachParameterGetsItsOwnKeysValue) {
    test::TestApp t;
    std::vector<std::string> seen;
    std::vector<Command> table = {
        row("all_kinds", kSync, arg<K::Text>("name"), arg<K::OptText>("party"), arg<K::I32>("classId"),
            arg<K::Port>("port"), arg<K::Bool>("flag"), arg<K::AppHandle>("appHandle"), arg<K::LogState>("logState"),
            arg<K::Window>("window"), arg<K::AnyJson>("payload"))
            .to([&seen, &t](const std::string& name, const std::optional<std::string>& party, std::int32_t class_id,
                            std::uint16_t port, bool flag, App& app, const std::shared_ptr<LogState>& log,
                            platform::EventSink& window, const Json& payload) {
                seen = {name, party.value_or("(none)"), std::to_string(class_id), std::to_string(port),
                        flag ? "true" : "false", &app == &t.app ? "app" : "other app",
                        log == t.log() ? "log" : "other log", &window == &t.events ? "window" : "other window",
                        payload.dump()};
                return Outcome(json_string(name));
            }),
        row("with_app", kSync, arg<K::Text>("name")).to([](App& app, const std::string& name) {
            return Outcome(json_string(name + (app.state<LogState>() ? " with the app" : "")));
        }),
    };
    ASSERT_EQ(table[0].args.size(), 9u);
    EXPECT_STREQ(table[0].args[2].key, "classId");
    EXPECT_EQ(table[0].args[2].kind, Kind::I32);
    EXPECT_TRUE(table[0].sync);

    Dispatcher d(t.app, table);
    std::vector<Outcome> replies;
    auto keep = [&](Outcome o) { replies.push_back(std::move(o)); };
    ASSERT_TRUE(d.invoke("all_kinds",
                         Json::parse(R"({"payload":[1],"flag":true,"port":7777,"classId":-3,"name":"n"})"), t.events,
                         keep));
    ASSERT_TRUE(d.invoke("with_app", Json::parse(R"({"name":"m"})"), t.events, keep));
    ASSERT_EQ(replies.size(), 2u);
    ASSERT_TRUE(replies[0].ok()) << replies[0].error();
    EXPECT_EQ(replies[0]->text, "\"n\"");
    EXPECT_EQ(seen, (std::vector<std::string>{"n", "(none)", "-3", "7777", "true", "app", "log", "window", "[1]"}));
    ASSERT_TRUE(replies[1].ok()) << replies[1].error();
    EXPECT_EQ(replies[1]->text, "\"m with the app\"");
}

}  // namespace
}  // namespace pw::shell
