// join_queue (version checks, the DeDor.u check against an update server, the post) and leave_queue.
#include "fake_servers.hpp"
#include "host_session.hpp"
#include "online/online.hpp"

#include <blake3.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace pw::test {
namespace {

// The tests compare error texts with equality, so any change to these words on the host side fails
// them.
const char* kNotSet = "Game version not set. Please verify files.";
const char* kSpecific = "A specific game version must be selected. Please verify files.";
const char* kOutdated =
    "A critical game component is out of date. Please use the 'Update Component' button in 'Manage Files' to "
    "continue.";
// Path of the checked component below the install folder's version folder, where put_component and
// the host tests write it.
const char* kComponent = "Vaded-Iredad/RealmGame/CookedPCConsole/DeDor.u";

// Hashes `data` with BLAKE3 and writes the BLAKE3_OUT_LEN digest bytes as lowercase hex, high
// nibble first, so a byte 0x3a becomes "3a" and the text is twice the digest length.
std::string blake3_hex(const std::string& data) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, data.data(), data.size());
    unsigned char out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, sizeof out);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned char c : out) {
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

// The update server publishes the digest of `published`; the backend answers the join.
struct Servers {
    ScriptedServer update, backend;
    explicit Servers(const std::string& published = "component v2") {
        // The published line is the hex digest, two spaces and the file name; a component whose
        // bytes hash to the digest of `published` counts as current.
        update.route("GET", "/builds/DeDor.u.blake3", {200, blake3_hex(published) + "  DeDor.u\n", "text/plain"});
        // A 409 with a JSON body: the tests expect this reply back as a success, so the HTTP
        // status does not decide the join's outcome.
        backend.route("POST", "/api/queue/join", {409, R"({"success":false,"message":"Queue closed","joined_prewarm":false})"});
        backend.route("POST", "/api/queue/leave", {200, R"({"success":true})"});
    }
    // The app's base URL, so "/queue/join" appended to it reaches the "/api/queue/join" route.
    std::string api() const { return backend.origin() + "/api"; }
};

const Json kJoin = Json::parse(R"({"username":"p1","queue_id":3})");

// ---- In-process: the body with a settings record of the test's choosing ------------------------

class JoinQueue : public ::testing::Test {
protected:
    // Declared first, so it is destroyed after `t` and the servers outlive the app that calls
    // them.
    Servers servers;
    std::unique_ptr<TestApp> t;
    void SetUp() override {
        t = std::make_unique<TestApp>(servers.api());
        // The in-process tests point the app at the update server through this field; the host
        // tests use an environment variable instead.
        t->api()->update_server_url = servers.update.origin();
    }
    // Writes both fields under the settings lock; nullopt leaves the field unset.
    void settings(std::optional<std::string> install, std::optional<std::string> version) {
        auto lk = t->settings()->settings.lock();
        lk->install_path = std::move(install);
        lk->selected_version = std::move(version);
    }
    // sync_wait blocks until the join finishes, so the requests and log lines are complete when it
    // returns.
    Result<JsonText> join(const Json& payload = kJoin) {
        return sync_wait(online::join_queue(*t->settings(), *t->api(), *t->log(), t->app, payload));
    }
    std::string install() const { return (t->dir / "games").string(); }
    void put_component(const std::string& version, const std::string& content) {
        write_file(t->dir / "games" / version / kComponent, content);
    }
};

// One fixture runs all eight cases, so the checks after the loop cover every case together.
TEST_F(JoinQueue, BadVersionsAreRefusedBeforeAnyRequestOrRead) {
    struct Case {
        std::optional<std::string> version;
        const char* text;
    };
    // No version gives kNotSet; "latest", an empty name, "." or "..", and names with a slash,
    // backslash or colon give kSpecific.
    for (const Case& c : std::vector<Case>{{std::nullopt, kNotSet},
                                           {"latest", kSpecific},
                                           {"", kSpecific},
                                           {".", kSpecific},
                                           {"..", kSpecific},
                                           {"a/b", kSpecific},
                                           {"a\\b", kSpecific},
                                           {"c:d", kSpecific}}) {
        SCOPED_TRACE(c.version.value_or("<none>"));
        settings(install(), c.version);
        auto r = join();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.text);
    }
    EXPECT_TRUE(servers.update.requests().empty());
    EXPECT_TRUE(servers.backend.requests().empty());
    std::string line = "[Queue] User 'p1' attempting to join queue\n";
    std::string all;
    // Eight cases, each writing only its attempt line before being refused.
    for (int i = 0; i < 8; ++i) all += line;
    EXPECT_EQ(t->log_text(), all);
}

TEST_F(JoinQueue, CurrentComponentPostsThePayloadAndReturnsTheReplyWhateverTheStatus) {
    settings(install(), "1.2.0");
    put_component("1.2.0", "component v2");
    // The extra key with a null value must reach the backend too.
    auto r = join(Json::parse(R"({"username":"p1","queue_id":3,"a":null})"));
    ASSERT_TRUE(r.ok()) << r.error();
    // The returned text has its keys sorted, not in the order the backend sent them, so the body
    // is parsed and written out again.
    EXPECT_EQ(r->text, R"({"joined_prewarm":false,"message":"Queue closed","success":false})");
    auto sent = servers.backend.requests_to("/api/queue/join");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, R"({"a":null,"queue_id":3,"username":"p1"})");
    // Exactly one digest fetch for one join.
    EXPECT_EQ(servers.update.requests_to("/builds/DeDor.u.blake3").size(), 1u);
    EXPECT_EQ(t->log_text(),
              "[Queue] User 'p1' attempting to join queue\n"
              "[Queue] Validating TgMod component before joining...\n"
              "[Queue] TgMod is valid. User 'p1' proceeding to join queue.\n");
}

TEST_F(JoinQueue, OutdatedOrMissingComponentIsRefused) {
    // "Latest" is an ordinary folder name; nothing is installed there.
    for (const std::string version : {"1.1.0", "Latest"}) {
        SCOPED_TRACE(version);
        settings(install(), version);
        // Only 1.1.0 gets a file, one whose hash differs from the published digest; the other
        // version folder is empty, and both give kOutdated.
        if (version == "1.1.0") put_component(version, "component v1");
        // A username that is not a string is logged as 'unknown'.
        auto r = join(Json::parse(R"({"username":7})"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), kOutdated);
    }
    EXPECT_TRUE(servers.backend.requests().empty());
    std::string once =
        "[Queue] User 'unknown' attempting to join queue\n"
        "[Queue] Validating TgMod component before joining...\n"
        "[Queue] User 'unknown' join failed: TgMod component is invalid.\n";
    EXPECT_EQ(t->log_text(), once + once);
}

TEST_F(JoinQueue, UnreachableUpdateServerFailsTheCheck) {
    // closed_port gives a port with no listener, so the digest fetch fails while sending.
    std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
    t->api()->update_server_url = dead;
    settings(install(), "1.2.0");
    put_component("1.2.0", "component v2");
    auto r = join();
    ASSERT_FALSE(r.ok());
    // The fetch error is nested inside the validation message, with the full digest URL.
    EXPECT_EQ(r.error(), "TgMod validation check failed: Failed to fetch TgMod hash: error sending request for url (" +
                             dead + "/builds/DeDor.u.blake3)");
    EXPECT_TRUE(servers.backend.requests().empty());
    // Unlike an invalid component, this failure writes no failure line to the log.
    EXPECT_EQ(t->log_text(),
              "[Queue] User 'p1' attempting to join queue\n"
              "[Queue] Validating TgMod component before joining...\n");
}

TEST_F(JoinQueue, NoSavedFolderUsesTheDefaultOneAndBackendFailuresPassThrough) {
    settings(std::nullopt, "1.2.0");
    // With no install_path saved, the component is looked for under the home folder's
    // Games/Pellwick/<version>.
    write_file(fs::path(*t->paths.home_dir()) / "Games/Pellwick/1.2.0" / kComponent, "component v2");
    // Replaces the 409 route with HTML that cannot be decoded; the decode error is returned as is.
    servers.backend.route("POST", "/api/queue/join", {200, "<html></html>", "text/html"});
    auto r = join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "error decoding response body");
    // The request was still sent once before decoding failed.
    EXPECT_EQ(servers.backend.requests_to("/api/queue/join").size(), 1u);
}

// ---- Through pellwick-host ---------------------------------------------------------------------

// Runs join_queue with a settings file naming the version.
Json host_join(HostSession& host, const Servers& s, const Json& settings_file) {
    // The host reads this settings file from its configuration folder when it starts, so it must
    // be written before the run.
    write_file(host.config_dir() / "pellwick_launcher_settings.json", settings_file.dump());
    // The update server comes from PELLWICK_UPDATE_URL, while run sets API_BASE_URL from s.api().
    return host.run1("join_queue", {{"payload", kJoin}}, s.api(), {"PELLWICK_UPDATE_URL=" + s.update.origin()});
}

TEST(JoinQueueHost, RefusesBadVersionsRefusesOutdatedComponentAndPostsOtherwise) {
    // One pair of servers serves every session below, so their request lists add up across the
    // blocks.
    Servers s;
    {
        HostSession host;
        Json r = host_join(host, s, {{"selected_version", "latest"}});
        EXPECT_EQ(err_of(r), kSpecific);
    }
    // A fresh session for each value, so command_lines holds only that run's lines.
    for (const char* v : {"..", "a/b", ""}) {
        HostSession host;
        EXPECT_EQ(err_of(host_join(host, s, {{"selected_version", v}})), kSpecific) << v;
        EXPECT_EQ(host.command_lines(), std::vector<std::string>{"[Queue] User 'p1' attempting to join queue"});
    }
    {
        HostSession host;
        // An install folder with no selected version gives kNotSet.
        EXPECT_EQ(err_of(host_join(host, s, {{"install_path", (host.root() / "g").string()}})), kNotSet);
    }
    // Covers all refused cases above: none reached either server.
    EXPECT_TRUE(s.update.requests().empty());
    EXPECT_TRUE(s.backend.requests().empty());
    {
        HostSession host;
        write_file(host.root() / "g" / "1.1.0" / kComponent, "component v1");
        Json r = host_join(host, s, {{"install_path", (host.root() / "g").string()}, {"selected_version", "1.1.0"}});
        EXPECT_EQ(err_of(r), kOutdated);
        EXPECT_TRUE(s.backend.requests().empty());
    }
    {
        HostSession host;
        write_file(host.root() / "g" / "1.2.0" / kComponent, "component v2");
        Json r = host_join(host, s, {{"install_path", (host.root() / "g").string()}, {"selected_version", "1.2.0"}});
        // Compared as parsed JSON, so key order does not matter here.
        EXPECT_EQ(ok_of(r), Json::parse(R"({"joined_prewarm":false,"message":"Queue closed","success":false})"));
        auto sent = s.backend.requests_to("/api/queue/join");
        ASSERT_EQ(sent.size(), 1u);
        // Unlike the in-process test, the body has no extra key, because kJoin is the payload.
        EXPECT_EQ(sent[0].body, R"({"queue_id":3,"username":"p1"})");
        EXPECT_EQ(host.command_lines(), (std::vector<std::string>{
                                            "[Queue] User 'p1' attempting to join queue",
                                            "[Queue] Validating TgMod component before joining...",
                                            "[Queue] TgMod is valid. User 'p1' proceeding to join queue.",
                                        }));
    }
}

TEST(LeaveQueueHost, PostsTheNameAndLogsFailures) {
    Servers s;
    {
        HostSession host;
        // Two leave calls in one run, one name containing a quote and one empty; replies are keyed
        // by id 1 and 2.
        auto r = host.run({{"leave_queue", {{"username", "p\"1"}}}, {"leave_queue", {{"username", ""}}}}, s.api());
        EXPECT_EQ(ok_of(r[1]), Json::parse(R"({"success":true})"));
        EXPECT_EQ(ok_of(r[2]), Json::parse(R"({"success":true})"));
        auto sent = s.backend.requests_to("/api/queue/leave");
        ASSERT_EQ(sent.size(), 2u);
        // Sorted so the check holds whichever of the two calls reaches the backend first.
        std::vector<std::string> bodies = {sent[0].body, sent[1].body};
        std::sort(bodies.begin(), bodies.end());
        EXPECT_EQ(bodies, (std::vector<std::string>{R"({"username":""})", R"({"username":"p\"1"})"}));
        auto lines = host.command_lines();
        // The two log lines are sorted for the same reason.
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, (std::vector<std::string>{"[Queue] User '' is leaving the queue",
                                                   "[Queue] User 'p\"1' is leaving the queue"}));
    }
    {
        HostSession host;
        // The base includes "/api", so the failing URL is this base followed by "/queue/leave".
        std::string dead = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api";
        std::string text = "error sending request for url (" + dead + "/queue/leave)";
        EXPECT_EQ(err_of(host.run1("leave_queue", {{"username", "p1"}}, dead)), text);
        // A sending failure is logged with the same text that the call returns.
        EXPECT_EQ(host.command_lines(), (std::vector<std::string>{"[Queue] User 'p1' is leaving the queue",
                                                                  "[Queue] Error leaving queue for 'p1': " + text}));
    }
    {
        HostSession host;
        // Replaces the leave route on the shared server with an empty 200 body, which cannot be
        // decoded as JSON.
        s.backend.route("POST", "/api/queue/leave", {200, ""});
        EXPECT_EQ(err_of(host.run1("leave_queue", {{"username", "p1"}}, s.api())), "error decoding response body");
        // A decoding failure writes no error line, unlike a sending failure.
        EXPECT_EQ(host.command_lines(), std::vector<std::string>{"[Queue] User 'p1' is leaving the queue"});
    }
}

}  // namespace
}  // namespace pw::test
