// The twenty forwarding commands through pellwick-host against a fake backend.
#include "fake_servers.hpp"
#include "host_session.hpp"
#include "online/online.hpp"

#include <gtest/gtest.h>

namespace pw::test {
namespace {

// One command, its args, and the exact request it must produce.
struct Row {
    const char* cmd;
    Json args;
    const char* method;
    const char* path;  // below the base URL, as sent
    const char* body;  // nullptr: none
};

// Payload members arrive in descending order and spaced; the backend must get them compact and sorted.
const Json kPayload = Json::parse(R"({"z": 1, "b": [true, null], "a": {"y": "é", "x": 2.5}})");
// kPayload as the backend must receive it: keys sorted at every level, no spaces, and é kept as
// UTF-8 rather than escaped.
const char* kPayloadText = R"({"a":{"x":2.5,"y":"é"},"b":[true,null],"z":1})";

std::vector<Row> rows() {
    // u builds args holding only the path value; up adds the payload, for the POST rows.
    auto u = [](const char* key, const char* v) { return Json{{key, v}}; };
    auto up = [](const char* key, const char* v) { return Json{{key, v}, {"payload", kPayload}}; };
    // The path values exercise encoding: /, ?, space, #, % and non-ASCII are percent-encoded (Zoë
    // becomes Zo%C3%AB, its UTF-8 bytes), while : . ! $ & ' ( ) * + , ; = @ ~ pass unchanged. The
    // argument key differs per command, e.g. inviterUsername.
    return {
        {"get_launcher_requirements", Json::object(), "GET", "launcher/requirements", nullptr},
        {"heartbeat", up("username", "p1"), "POST", "heartbeat/p1", kPayloadText},
        {"get_servers", Json::object(), "GET", "servers", nullptr},
        {"get_queues", Json::object(), "GET", "queues", nullptr},
        {"poll_queue_status", u("username", "p1"), "GET", "queue/status/p1", nullptr},
        {"send_message", Json{{"payload", kPayload}}, "POST", "chat/send", kPayloadText},
        {"get_chat_history", u("channel", "party:7"), "GET", "chat/history/party:7", nullptr},
        {"get_unread_dms", u("username", "p1"), "GET", "chat/unread_dms/p1", nullptr},
        {"get_friends", u("username", "a/b"), "GET", "friends/a%2Fb/list", nullptr},
        {"add_friend", up("username", "p1"), "POST", "friends/p1/add", kPayloadText},
        {"respond_to_friend_request", up("username", "p1"), "POST", "friends/p1/respond", kPayloadText},
        {"get_party_state", u("username", "p?1"), "GET", "party/p%3F1", nullptr},
        {"invite_to_party", up("inviterUsername", "p1"), "POST", "party/p1/invite", kPayloadText},
        {"respond_to_party_invite", up("responderUsername", "p 2"), "POST", "party/p%202/respond", kPayloadText},
        {"leave_party", up("username", "p#1"), "POST", "party/p%231/leave", kPayloadText},
        {"kick_from_party", up("leaderUsername", "100%"), "POST", "party/100%25/kick", kPayloadText},
        {"promote_leader", up("currentLeaderUsername", "Zoë"), "POST", "party/Zo%C3%AB/promote", kPayloadText},
        {"ready_up", up("username", "a.b"), "POST", "party/a.b/ready", kPayloadText},
        {"get_online_count", Json::object(), "GET", "online-count", nullptr},
        {"check_for_reconnect", u("username", "dm:p1:p2!$&'()*+,;=@~"), "GET",
         "user/dm:p1:p2!$&'()*+,;=@~/active_match", nullptr},
    };
}

// All twenty commands run in one session, each against its own route; each path must get exactly
// one request, and each reply must come back as ok whatever its status.
TEST(Forwarding, EachCommandSendsItsRequestAndReturnsTheReplyWhateverTheStatus) {
    FakeBackend backend;
    auto all = rows();
    std::vector<HostSession::Call> calls;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& r = all[i];
        // Spaced, unsorted replies with a mix of statuses: the page gets the JSON, compact and sorted.
        int status = std::vector<int>{200, 201, 400, 404, 500, 503}[i % 6];
        backend.route(r.method, std::string("/api/") + r.path,
                      {status, "{ \"n\" : " + std::to_string(i) + ", \"cmd\": \"" + r.cmd + "\", \"a\": [1, 2] }"});
        calls.push_back({r.cmd, r.args});
    }
    HostSession host;
    auto replies = host.run(calls, backend.origin() + "/api");

    std::vector<std::string> expected_log;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& r = all[i];
        SCOPED_TRACE(r.cmd);
        std::string target = std::string("/api/") + r.path;
        auto got = backend.requests_to(target);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].method, r.method);
        if (r.body) {
            EXPECT_EQ(got[0].body, r.body);
            // Requests with a body carry a JSON content type; bodiless GETs carry no content-type
            // header at all.
            EXPECT_EQ(got[0].headers["content-type"], "application/json");
        } else {
            EXPECT_EQ(got[0].body, "");
            EXPECT_EQ(got[0].headers.count("content-type"), 0u);
        }
        // Command i has id i + 1, and its ok value is the reply re-emitted compact with keys
        // sorted: a, cmd, n.
        EXPECT_EQ(replies[static_cast<int>(i) + 1].dump(),
                  "{\"id\":" + std::to_string(i + 1) + ",\"ok\":{\"a\":[1,2],\"cmd\":\"" + r.cmd +
                      "\",\"n\":" + std::to_string(i) + "}}");
        // The log names the path below the base, in its encoded form as sent.
        expected_log.push_back(std::string("[API] Forwarding ") + r.method + " request to '" + r.path + "'");
    }
    // The total count rules out extra requests such as retries.
    EXPECT_EQ(backend.requests().size(), all.size());
    // Calls run at once, so their lines come in any order; each is whole and appears once.
    auto lines = host.command_lines();
    std::sort(lines.begin(), lines.end());
    std::sort(expected_log.begin(), expected_log.end());
    EXPECT_EQ(lines, expected_log);
}

// "", "." and ".." are refused with a fixed text before any log line or request; "..." is
// accepted.
TEST(Forwarding, PathValuesThatCannotBeASegmentAreRefusedBeforeAnything) {
    FakeBackend backend;
    HostSession host;
    auto replies = host.run({{"get_friends", {{"username", ".."}}},
                             {"leave_party", {{"username", ""}, {"payload", Json::object()}}},
                             {"get_chat_history", {{"channel", "."}}},
                             {"check_for_reconnect", {{"username", "..."}}}},
                            backend.origin() + "/api");
    EXPECT_EQ(err_of(replies[1]), "Invalid path value '..': it cannot be empty, \".\" or \"..\"");
    EXPECT_EQ(err_of(replies[2]), "Invalid path value '': it cannot be empty, \".\" or \"..\"");
    EXPECT_EQ(err_of(replies[3]), "Invalid path value '.': it cannot be empty, \".\" or \"..\"");
    // Three full stops are an ordinary segment.
    EXPECT_EQ(ok_of(replies[4]), Json::parse(R"({"error":"no such route"})"));
    ASSERT_EQ(backend.requests().size(), 1u);
    EXPECT_EQ(backend.requests()[0].target, "/api/user/.../active_match");
    EXPECT_EQ(host.command_lines(), std::vector<std::string>{"[API] Forwarding GET request to 'user/.../active_match'"});
}

// A trailing slash in the base is not trimmed: joining adds another "/", so the request goes to
// "/api//online-count".
TEST(Forwarding, BaseUrlIsUsedExactlyAsConfigured) {
    FakeBackend backend;
    backend.route("GET", "/api//online-count", {200, "{\"online\":3}"});
    HostSession host;
    auto r = host.run1("get_online_count", Json::object(), backend.origin() + "/api/");
    EXPECT_EQ(ok_of(r), Json::parse(R"({"online":3})"));
    ASSERT_EQ(backend.requests().size(), 1u);
    EXPECT_EQ(backend.requests()[0].target, "/api//online-count");
    EXPECT_EQ(host.command_lines(), std::vector<std::string>{"[API] Forwarding GET request to 'online-count'"});
}

// Any JSON type is returned as ok: a null padded with whitespace, an array, a bare number, and a
// string sent with status 418 and a text/plain content type.
TEST(Forwarding, RepliesOfAnyJsonTypeAndNullPayloads) {
    FakeBackend backend;
    backend.route("GET", "/api/servers", {200, "  null \n"});
    backend.route("GET", "/api/queues", {200, "[{\"b\":1,\"a\":2}, \"x\"]"});
    backend.route("GET", "/api/online-count", {200, "42"});
    backend.route("GET", "/api/launcher/requirements", {418, "\"text\"", "text/plain"});
    backend.route("POST", "/api/chat/send", {200, "{}"});
    HostSession host;
    auto r = host.run({{"get_servers"}, {"get_queues"}, {"get_online_count"}, {"get_launcher_requirements"},
                       {"send_message", {{"payload", nullptr}}}},
                      backend.origin() + "/api");
    EXPECT_EQ(r[1].dump(), R"({"id":1,"ok":null})");
    EXPECT_EQ(r[2].dump(), R"({"id":2,"ok":[{"a":2,"b":1},"x"]})");
    EXPECT_EQ(r[3].dump(), R"({"id":3,"ok":42})");
    EXPECT_EQ(r[4].dump(), R"({"id":4,"ok":"text"})");
    EXPECT_EQ(r[5].dump(), R"({"id":5,"ok":{}})");
    auto sent = backend.requests_to("/api/chat/send");
    ASSERT_EQ(sent.size(), 1u);
    // A null payload is sent as the body "null".
    EXPECT_EQ(sent[0].body, "null");
}

// The bridge checks arguments before the command runs, so neither failure logs a line or sends a
// request; the base here has no /api, since nothing is sent.
TEST(Forwarding, MissingArgumentsAreRefusedByTheBridgeWithoutALine) {
    FakeBackend backend;
    HostSession host;
    auto r = host.run({{"heartbeat", {{"username", "p1"}}}, {"get_friends", {{"username", 5}}}}, backend.origin());
    // find is used because the missing-key text may carry more around this phrase.
    EXPECT_NE(err_of(r[1]).find("command heartbeat missing required key payload"), std::string::npos) << err_of(r[1]);
    EXPECT_EQ(err_of(r[2]), "invalid args `username` for command `get_friends`: invalid type: integer `5`, expected a string");
    EXPECT_TRUE(backend.requests().empty());
    EXPECT_TRUE(host.command_lines().empty());
}

// An empty 204 body, HTML, a bare word and two JSON values in a row all fail decoding the same
// way.
TEST(Forwarding, RepliesThatAreNotJsonGiveTheDecodingText) {
    FakeBackend backend;
    backend.route("GET", "/api/servers", {204, "", "application/json"});
    backend.route("GET", "/api/queues", {500, "<html><body>Internal error</body></html>", "text/html"});
    backend.route("GET", "/api/online-count", {200, "ok"});
    backend.route("GET", "/api/launcher/requirements", {200, "{\"a\":1} {}"});
    HostSession host;
    auto r = host.run({{"get_servers"}, {"get_queues"}, {"get_online_count"}, {"get_launcher_requirements"}},
                      backend.origin() + "/api");
    for (int id = 1; id <= 4; ++id) EXPECT_EQ(err_of(r[id]), "error decoding response body") << id;
    // Each of the four still logged its forwarding line before the request.
    EXPECT_EQ(host.command_lines().size(), 4u);
}

TEST(Forwarding, BrokenConnectionsGiveTheClientsTexts) {
    // Matching includes the trailing space of the request line, so only these exact paths select
    // each action.
    RawResponder raw([](const std::string& line) {
        using K = RawResponder::Kind;
        if (line.find("/api/servers ") != std::string::npos) return RawResponder::Action{K::Reply, ""};
        // Content-Length announces 100 bytes but only five follow before the close.
        if (line.find("/api/queues ") != std::string::npos)
            return RawResponder::Action{
                K::Reply, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\":"};
        // Not UTF-8.
        return RawResponder::Action{K::Reply, http_reply(200, "\"\xff\xfe\"")};
    });
    HostSession host;
    auto r = host.run({{"get_servers"}, {"get_queues"}, {"get_online_count"}}, raw.origin() + "/api");
    // Closing before any header counts as a send failure; a truncated body and invalid UTF-8 count
    // as decoding failures.
    EXPECT_EQ(err_of(r[1]), "error sending request for url (" + raw.origin() + "/api/servers)");
    EXPECT_EQ(err_of(r[2]), "error decoding response body");
    EXPECT_EQ(err_of(r[3]), "error decoding response body");
}

// A refused connection gives a send error. An empty base gives the bare builder text, a base that
// parses but names no host gives the builder text with the parsed URL, and a self-redirect gives
// the redirect text.
TEST(Forwarding, ClosedPortEmptyBaseAndRedirectLoop) {
    int port = closed_port();
    std::string base = "http://127.0.0.1:" + std::to_string(port) + "/api";
    {
        HostSession host;
        auto r = host.run1("get_online_count", Json::object(), base);
        EXPECT_EQ(err_of(r), "error sending request for url (" + base + "/online-count)");
        // The forwarding line is logged even though the connection is then refused.
        EXPECT_EQ(host.command_lines(), std::vector<std::string>{"[API] Forwarding GET request to 'online-count'"});
    }
    {
        HostSession host;
        auto r = host.run1("get_friends", {{"username", "p1"}}, std::string());
        // With an empty base the text carries no URL, but the line was already logged.
        EXPECT_EQ(err_of(r), "builder error");
        EXPECT_EQ(host.command_lines(), std::vector<std::string>{"[API] Forwarding GET request to 'friends/p1/list'"});
    }
    // A base URL that parses but names no host: the builder text with the URL as parsed.
    for (const auto& [given, shown] : std::vector<std::pair<std::string, std::string>>{
             {"mailto:x", "mailto:x/online-count"}, {"foo:/api", "foo:/api/online-count"}}) {
        HostSession host;
        auto r = host.run1("get_online_count", Json::object(), given);
        EXPECT_EQ(err_of(r), "builder error for url (" + shown + ")") << given;
    }
    {
        FakeBackend backend;
        // The Location points back at the same path, so following it never ends.
        backend.route("GET", "/api/servers", {302, "", "text/plain", {{"Location", "/api/servers"}}});
        HostSession host;
        auto r = host.run1("get_servers", Json::object(), backend.origin() + "/api");
        EXPECT_EQ(err_of(r), "error following redirect for url (" + backend.origin() + "/api/servers)");
    }
}

// Ten redirects are followed and an eleventh is refused; redirects to file: or ftp: are refused
// outright.
TEST(Forwarding, RedirectPolicy) {
    FakeBackend backend;
    // A chain of n redirects below "/r{n}" that ends in a JSON reply.
    auto chain = [&](int n) {
        std::string root = "/r" + std::to_string(n);
        auto hop = [&](int i) { return root + "/" + std::to_string(i); };
        backend.route("GET", root + "/online-count", {302, "", "text/plain", {{"Location", hop(1)}}});
        for (int i = 1; i < n; ++i) backend.route("GET", hop(i), {307, "", "text/plain", {{"Location", hop(i + 1)}}});
        backend.route("GET", hop(n), {200, "{\"hops\":" + std::to_string(n) + "}"});
        return backend.origin() + root;
    };
    backend.route("GET", "/file/online-count", {302, "", "text/plain", {{"Location", "file:///etc/passwd"}}});
    backend.route("GET", "/ftp/online-count", {302, "", "text/plain", {{"Location", "ftp://127.0.0.1/x"}}});
    HostSession host;
    EXPECT_EQ(ok_of(host.run1("get_online_count", Json::object(), chain(10))), Json::parse(R"({"hops":10})"));
    // The text names the URL whose redirect could not be followed.
    EXPECT_EQ(err_of(host.run1("get_online_count", Json::object(), chain(11))),
              "error following redirect for url (" + backend.origin() + "/r11/10)");
    EXPECT_EQ(err_of(host.run1("get_online_count", Json::object(), backend.origin() + "/file")),
              "error following redirect for url (" + backend.origin() + "/file/online-count)");
    EXPECT_EQ(err_of(host.run1("get_online_count", Json::object(), backend.origin() + "/ftp")),
              "error following redirect for url (" + backend.origin() + "/ftp/online-count)");
    // The refused hop is never requested.
    EXPECT_TRUE(backend.requests_to("/r11/11").empty());
}

// A backend on https that redirects to plain http: the command refuses to follow.
TEST(Forwarding, HttpsBackendNeverRedirectsToHttp) {
    TempDir dir;
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                      (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl could not make a certificate";
    FakeBackend plain;
    plain.route("GET", "/api/online-count", {200, "{\"online\":1}"});
    // The TLS server redirects online-count to the plain backend and serves servers itself.
    httplib::SSLServer tls((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
    tls.Get("/api/online-count", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain.origin() + "/api/online-count", 302);
    });
    tls.Get("/api/servers", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"servers\":[]}", "application/json");
    });
    int port = tls.bind_to_any_port("127.0.0.1");
    std::thread th([&] { tls.listen_after_bind(); });
    while (!tls.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string base = "https://127.0.0.1:" + std::to_string(port) + "/api";

    TestApp t(base);
    http::Options o;
    o.ca_file = (dir / "cert.pem").string();
    // The app's client is replaced with one that trusts the generated certificate, and forward is
    // called directly and waited on synchronously.
    t.api()->http_client = *http::Client::create(o);
    auto ok = sync_wait(online::forward(*t.api(), *t.log(), online::Method::Get, "servers"));
    auto down = sync_wait(online::forward(*t.api(), *t.log(), online::Method::Get, "online-count"));
    // The server stops and its thread is joined before any ASSERT can return early, since
    // destroying a joinable std::thread terminates the process.
    tls.stop();
    th.join();
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->text, "{\"servers\":[]}");
    ASSERT_FALSE(down.ok());
    EXPECT_EQ(down.error(), "error following redirect for url (" + base + "/online-count)");
    // The plain backend was never contacted, so the downgrade was refused before any request.
    EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
}  // namespace pw::test
