// login and register through pellwick-host.
#include "fake_servers.hpp"
#include "host_session.hpp"

#include <gtest/gtest.h>

namespace pw::test {
namespace {

// The reply is passed on as the ok value despite status 426, for each payload type. The comparison
// parses the expected text, so key order does not matter.
TEST(Login, SetsTheClientVersionLogsNothingAndPassesAnyJsonReplyOn) {
    ScriptedServer backend;
    backend.route("POST", "/api/auth/login",
                  {426, R"({"success":false,"error_code":"VERSION_TOO_OLD","minimum_version":"1.0.0"})"});
    HostSession host;
    auto r = host.run({{"login", {{"payload", {{"username", "p1"}, {"password", "s3cret"}, {"client_version", "1.0"}}}}},
                       {"login", {{"payload", Json::array({1, "x"})}}},
                       {"login", {{"payload", "text"}}},
                       {"get_app_version"}},
                      backend.origin() + "/api");
    for (int id = 1; id <= 3; ++id)
        EXPECT_EQ(ok_of(r[id]),
                  Json::parse(R"({"error_code":"VERSION_TOO_OLD","minimum_version":"1.0.0","success":false})"));
    EXPECT_EQ(ok_of(r[4]), "0.9.77");
    std::vector<std::string> bodies;
    for (const auto& q : backend.requests_to("/api/auth/login")) {
        EXPECT_EQ(q.method, "POST");
        EXPECT_EQ(q.headers.at("content-type"), "application/json");
        bodies.push_back(q.body);
    }
    // Sorting makes the check independent of the order in which the server recorded the three
    // requests. The object payload's client_version is replaced by the host's own version, the
    // same value get_app_version returns, while array and text payloads go out unchanged.
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"\"text\"", "[1,\"x\"]",
                                                R"({"client_version":"0.9.77","password":"s3cret","username":"p1"})"}));
    // Login writes no command log lines, and the password appears in no log line.
    EXPECT_TRUE(host.command_lines().empty()) << HostSession::joined(host.command_lines());
    for (const auto& l : host.log_lines()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
}

TEST(Login, FailuresGiveTheClientsTexts) {
    ScriptedServer backend;
    backend.route("POST", "/api/auth/login", {200, ""});
    HostSession host;
    std::string dead = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api";
    // An empty 200 body is not JSON, so it gives the decoding error. A closed port gives the send
    // error naming the full URL, which is the base plus /auth/login.
    EXPECT_EQ(err_of(host.run1("login", {{"payload", Json::object()}}, backend.origin() + "/api")),
              "error decoding response body");
    EXPECT_EQ(err_of(host.run1("login", {{"payload", Json::object()}}, dead)),
              "error sending request for url (" + dead + "/auth/login)");
    EXPECT_TRUE(host.command_lines().empty());
}

// A JSON reply passes through as ok whatever its status. The logged outcome is "successful" only
// for a boolean true success member, so the string "true", a non-object reply and a non-JSON body
// all log "failed".
TEST(Register, LogsTheAttemptAndTheOutcome) {
    struct Case {
        const char* name;
        int status;
        const char* reply;  // nullptr: not JSON
        Json payload;
        const char* outcome;  // "successful" or "failed"
    };
    const Json named = {{"username", "new\nuser"}, {"password", "pw-XYZ"}};
    const std::vector<Case> cases = {
        {"success true", 200, R"({"success":true})", named, "successful"},
        {"success true with an error status", 500, R"({"success":true,"message":"odd"})", named, "successful"},
        {"success as text", 200, R"({"success":"true"})", named, "failed"},
        {"refused", 409, R"({"success":false,"message":"Name taken"})", named, "failed"},
        {"not an object", 200, "[true]", named, "failed"},
        {"no string name", 200, R"({"success":true})", Json{{"username", 5}}, "successful"},
        {"not JSON", 200, nullptr, named, "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer backend;
        // With no reply, "<html>" is still served as application/json, so the failure comes from
        // the body, not the header.
        backend.route("POST", "/api/auth/register", {c.status, c.reply ? c.reply : "<html>", "application/json"});
        HostSession host;
        auto r = host.run1("register", {{"payload", c.payload}}, backend.origin() + "/api");
        if (c.reply)
            EXPECT_EQ(ok_of(r), Json::parse(c.reply));
        else
            EXPECT_EQ(err_of(r), "error decoding response body");
        // The username is logged with its newline escaped as backslash-n, so it cannot split a log
        // line. A name that is not a string is logged as unknown.
        std::string name = c.payload["username"].is_string() ? "new\\nuser" : "unknown";
        EXPECT_EQ(host.command_lines(),
                  (std::vector<std::string>{"[Auth] Register attempt for user: '" + name + "'",
                                            "[Auth] Registration " + std::string(c.outcome) + " for user: '" + name + "'"}));
        auto sent = backend.requests_to("/api/auth/register");
        ASSERT_EQ(sent.size(), 1u);
        // Register sends the payload exactly as dumped, with no client_version added as login
        // does.
        EXPECT_EQ(sent[0].body, c.payload.dump());
        for (const auto& l : host.log_lines()) EXPECT_EQ(l.find("pw-XYZ"), std::string::npos);
    }
}

TEST(Register, UnreachableBackendLeavesOnlyTheAttemptLine) {
    HostSession host;
    std::string dead = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api";
    EXPECT_EQ(err_of(host.run1("register", {{"payload", {{"username", "p1"}}}}, dead)),
              "error sending request for url (" + dead + "/auth/register)");
    // When the request cannot be sent, no outcome line follows the attempt line.
    EXPECT_EQ(host.command_lines(), std::vector<std::string>{"[Auth] Register attempt for user: 'p1'"});
}

}  // namespace
}  // namespace pw::test
