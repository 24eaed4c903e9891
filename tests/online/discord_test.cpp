// Discord link and status, the presence commands, the debug form of logged JSON, the closing frame.
#include "fake_servers.hpp"
#include "host_session.hpp"
#include "online/online.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace pw::test {
namespace {

// debug_form tags each kind: Null, Bool(..), Number(..), and String(..) with quotes, backslashes
// and control characters escaped but non-ASCII kept raw. Arrays print as Array [..] and objects as
// Object {..}, both with ", " separators and object keys sorted ascending.
TEST(DebugForm, EveryKindOfValue) {
    struct Case {
        const char* json;
        const char* form;
    };
    for (const auto& c : std::vector<Case>{
             {"null", "Null"},
             {"true", "Bool(true)"},
             {"false", "Bool(false)"},
             {"5", "Number(5)"},
             {"-3", "Number(-3)"},
             {"2.5", "Number(2.5)"},
             {R"("a\"b\\c\nd\re\tf'g é")", R"(String("a\"b\\c\nd\re\tf'g é"))"},
             {"[]", "Array []"},
             {"{}", "Object {}"},
             {R"([1,[null]])", "Array [Number(1), Array [Null]]"},
             {R"({"z":1,"a":{"k\"":"v"},"m":[true]})",
              R"(Object {"a": Object {"k\"": String("v")}, "m": Array [Bool(true)], "z": Number(1)})"},
         }) {
        // A failure message shows the input JSON.
        EXPECT_EQ(online::debug_form(Json::parse(c.json)), c.form) << c.json;
    }
}

TEST(DiscordLink, LogsThePayloadAndTheReplyWithoutTheCode) {
    ScriptedServer backend;
    // The code appears twice: as verification_code and inside message.
    backend.route("POST", "/api/discord/link",
                  {200, R"({"success":true,"verification_code":"K7Q-22ZX","message":"Send \"K7Q-22ZX\" to the bot\nnow"})"});
    HostSession host;
    // The payload lists z before username; the body sent must have them sorted and compact.
    auto r = host.run1("start_discord_link", {{"payload", Json::parse(R"({"z":0,"username":"p1"})")}},
                       backend.origin() + "/api");
    // The page gets the code.
    EXPECT_EQ(ok_of(r), Json::parse(R"({"message":"Send \"K7Q-22ZX\" to the bot\nnow","success":true,"verification_code":"K7Q-22ZX"})"));
    auto sent = backend.requests_to("/api/discord/link");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"username":"p1","z":0})");
    // The response line drops the verification_code member entirely and replaces each copy of the
    // code inside other strings with <redacted>.
    EXPECT_EQ(host.command_lines(),
              (std::vector<std::string>{
                  R"([Discord] Starting Discord link for: Object {"username": String("p1"), "z": Number(0)})",
                  R"([Discord] Link response: Object {"message": String("Send \"<redacted>\" to the bot\nnow"), "success": Bool(true)})",
              }));
    // The check covers every log line, not only the command lines.
    for (const auto& l : host.log_lines()) EXPECT_EQ(l.find("K7Q-22ZX"), std::string::npos) << l;
}

// A code of another JSON type (a number) is redacted the same way, copies in nested texts too.
TEST(DiscordLink, ANumericCodeAndItsCopiesStayOutOfTheLog) {
    ScriptedServer backend;
    backend.route("POST", "/api/discord/link",
                  {200, R"({"success":true,"verification_code":482913,"message":"Send 482913 to the bot","hints":["code 482913"]})"});
    HostSession host;
    auto r = host.run1("start_discord_link", {{"payload", Json::parse(R"({"username":"p1"})")}}, backend.origin() + "/api");
    // The page still receives the code as a number.
    EXPECT_EQ(ok_of(r)["verification_code"], 482913);
    EXPECT_EQ(host.command_lines().back(),
              R"([Discord] Link response: Object {"hints": Array [String("code <redacted>")], "message": String("Send <redacted> to the bot"), "success": Bool(true)})");
    for (const auto& l : host.log_lines()) EXPECT_EQ(l.find("482913"), std::string::npos) << l;
}

// A 400 reply is still returned as ok. An empty body gives a decoding error with no response line,
// and an unreachable backend adds a failure line carrying the error text.
TEST(DiscordLink, ErrorStatusNonObjectPayloadAndFailures) {
    ScriptedServer backend;
    backend.route("POST", "/api/discord/link", {400, R"({"success":false,"message":"No such user"})"});
    {
        HostSession host;
        // A non-object payload is logged in its debug form and forwarded as is.
        auto r = host.run1("start_discord_link", {{"payload", Json::array({"p1", nullptr})}}, backend.origin() + "/api");
        EXPECT_EQ(ok_of(r), Json::parse(R"({"message":"No such user","success":false})"));
        EXPECT_EQ(host.command_lines(),
                  (std::vector<std::string>{
                      R"([Discord] Starting Discord link for: Array [String("p1"), Null])",
                      R"([Discord] Link response: Object {"message": String("No such user"), "success": Bool(false)})",
                  }));
    }
    {
        ScriptedServer empty;
        empty.route("POST", "/api/discord/link", {200, ""});
        HostSession host;
        // An empty 200 body is not JSON, so only the starting line is logged.
        EXPECT_EQ(err_of(host.run1("start_discord_link", {{"payload", nullptr}}, empty.origin() + "/api")),
                  "error decoding response body");
        EXPECT_EQ(host.command_lines(), std::vector<std::string>{"[Discord] Starting Discord link for: Null"});
    }
    {
        HostSession host;
        std::string dead = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api";
        // The URL in the text is the base, which already ends in /api, followed by
        // "/discord/link".
        std::string text = "error sending request for url (" + dead + "/discord/link)";
        EXPECT_EQ(err_of(host.run1("start_discord_link", {{"payload", "p1"}}, dead)), text);
        EXPECT_EQ(host.command_lines(), (std::vector<std::string>{"[Discord] Starting Discord link for: String(\"p1\")",
                                                                  "[Discord] Link request failed: " + text}));
    }
}

TEST(DiscordStatus, EncodesTheNameAndLogsItUnchanged) {
    ScriptedServer backend;
    // The username is percent-encoded as one path segment, with /, ? and # escaped, while the log
    // line shows it raw.
    backend.route("GET", "/api/discord/status/a%2Fb%3F%23c", {404, R"({"is_linked":false,"is_verified":false})"});
    HostSession host;
    auto r = host.run({{"get_discord_status", {{"username", "a/b?#c"}}}}, backend.origin() + "/api");
    EXPECT_EQ(ok_of(r[1]), Json::parse(R"({"is_linked":false,"is_verified":false})"));
    EXPECT_EQ(host.command_lines(), std::vector<std::string>{"[Discord] Checking status for: a/b?#c"});
    HostSession other;
    // ".." and "" are refused before any request, yet each still logs its checking line.
    auto bad = other.run({{"get_discord_status", {{"username", ".."}}}, {"get_discord_status", {{"username", ""}}}},
                         backend.origin() + "/api");
    EXPECT_EQ(err_of(bad[1]), "Invalid path value '..': it cannot be empty, \".\" or \"..\"");
    EXPECT_EQ(err_of(bad[2]), "Invalid path value '': it cannot be empty, \".\" or \"..\"");
    auto lines = other.command_lines();
    // The two calls run at once, so their lines are compared sorted.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"[Discord] Checking status for: ", "[Discord] Checking status for: .."}));
    // Only the first session's request reached the backend.
    EXPECT_EQ(backend.requests().size(), 1u);
}

// Presence commands return null and only log, so no base URL is needed.
TEST(DiscordPresence, OnlyLogs) {
    HostSession host;
    auto r = host.run({{"update_discord_presence_in_lobby", {{"username", ""}}}}, std::nullopt);
    EXPECT_EQ(r[1].dump(), R"({"id":1,"ok":null})");
    HostSession other;
    auto c = other.run({{"clear_discord_presence"}}, std::nullopt);
    EXPECT_EQ(c[1].dump(), R"({"id":1,"ok":null})");
    EXPECT_EQ(host.command_lines(), std::vector<std::string>{"[Discord] Updating presence for '' in lobby."});
    EXPECT_EQ(other.command_lines(), std::vector<std::string>{"[Discord] Clearing presence."});
}

TEST(DiscordIpcClose, WritesTheClosingFrame) {
    DiscordIpcConnection none;
    // A connection with no socket fails with this text.
    auto r = online::discord_ipc_close(none);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Couldn't retrieve the Discord IPC socket");

    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // sv[0] is handed to the connection; the test reads the frame from sv[1].
    DiscordIpcConnection conn{platform::IpcStream::adopt(sv[0])};
    EXPECT_TRUE(online::discord_ipc_close(conn).ok());
    unsigned char buf[16];
    // The 16-byte buffer is larger than the frame, so n == 10 shows nothing beyond it was written:
    // the bytes 2,0,0,0, then 2,0,0,0, then "{}".
    ssize_t n = ::recv(sv[1], buf, sizeof buf, 0);
    ASSERT_EQ(n, 10);
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + 10),
              (std::vector<unsigned char>{2, 0, 0, 0, 2, 0, 0, 0, '{', '}'}));
    // A peer that went away: the writes fail, the result does not (and no SIGPIPE ends the process).
    ::close(sv[1]);
    // After the peer has gone, closing again still reports ok.
    EXPECT_TRUE(online::discord_ipc_close(conn).ok());
}

}  // namespace
}  // namespace pw::test
