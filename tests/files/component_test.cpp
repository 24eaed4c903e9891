// DeDor.u: check_tgmod, update_tgmod with its events and log lines, and the failure report.
#include "files/commands.hpp"
#include "files/component.hpp"
#include "game_tree.hpp"

#include <gtest/gtest.h>

namespace pw::files {
namespace {

namespace fs = std::filesystem;

using test::blake3_hex;
using test::FakeUpdateServer;
using test::read_file;
using test::TestApp;
using test::write_file;

struct ComponentFixture : ::testing::Test {
    FakeUpdateServer server;
    // The API base is the fake server's /api path, so failure reports reach it, while the update
    // server is the same server's root.
    TestApp t{"http://127.0.0.1:" + std::to_string(server.port()) + "/api"};
    fs::path folder = t.dir / "games/1.0";
    fs::path component = folder / kComponentRelPath;

    void SetUp() override {
        t.api()->update_server_url = server.url();
        // The digest is published with a trailing newline only, with no file name after it.
        server.set_component("new bytes", blake3_hex("new bytes") + "\n");
        auto lk = t.settings()->settings.lock();
        lk->install_path = (t.dir / "games").string();
        lk->selected_version = "1.0";
    }
    std::vector<std::string> tg_events() {
        std::vector<std::string> out;
        for (const auto& p : t.events.payloads("tgmod-update-progress")) out.push_back(p);
        return out;
    }
    // Each progress payload has the status text as its only member.
    static std::string ev(const std::string& text) { return R"({"status_text":")" + text + "\"}"; }
};

TEST_F(ComponentFixture, CheckMatchesThePublishedDigest) {
    auto check = [&] {
        return sync_wait(check_tgmod(t.runtime, *t.api()->http_client, t.api()->update_server_url, folder.string()));
    };
    // A missing file still costs one digest request before false comes back.
    EXPECT_FALSE(*check());  // missing: false after the request
    EXPECT_EQ(server.count("/builds/DeDor.u.blake3"), 1u);
    write_file(component, "new bytes");
    std::string upper = blake3_hex("new bytes");
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    // The digest is matched regardless of case, and the whitespace around it and the file name
    // after it are ignored.
    server.set("/builds/DeDor.u.blake3", {200, "\n  " + upper + "  DeDor.u\n", "text/plain"});
    EXPECT_TRUE(*check());
    write_file(component, "other bytes");
    EXPECT_FALSE(*check());
    // A 404 body is read as digest text and simply fails to match, giving false rather than an
    // error.
    server.set("/builds/DeDor.u.blake3", {404, "Not Found page", "text/plain"});  // status never examined
    EXPECT_FALSE(*check());
    server.set("/builds/DeDor.u.blake3", {200, " \t\n", "text/plain"});
    EXPECT_EQ(check().error(), "Could not parse expected BLAKE3 hash from server.");
    // An unreachable server gives the fetch error naming the digest URL.
    t.api()->update_server_url = "http://127.0.0.1:9";
    fs::remove(component);
    EXPECT_EQ(check().error(),
              "Failed to fetch TgMod hash: error sending request for url (http://127.0.0.1:9/builds/DeDor.u.blake3)");
}

TEST_F(ComponentFixture, UpdateWritesAndValidates) {
    {
        auto lk = t.settings()->settings.lock();
        lk->selected_version = "latest";  // a folder name like any other; the chain is created
    }
    // The update creates the games/latest folder chain, writes the download and checks it again.
    // It returns null, emits three events and logs the destination and Valid: true.
    auto r = sync_wait(update_tgmod(t.app, *t.settings(), *t.api(), *t.log()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "null");
    auto path = t.dir / "games/latest" / kComponentRelPath;
    EXPECT_EQ(read_file(path), "new bytes");
    EXPECT_EQ(tg_events(), (std::vector<std::string>{ev("Starting critical component update..."), ev("Downloading DeDor.u..."),
                                                     ev("Update complete!")}));
    EXPECT_EQ(t.log_text(), "[Files] Starting DeDor.u component update...\n"
                            "[Files] DeDor.u destination: " + path.string() + "\n"
                            "[Files] DeDor.u update done. Valid: true\n");
}

TEST_F(ComponentFixture, MismatchedDigestStillReplacesTheFile) {
    write_file(component, "old");
    // A digest of 64 zeros cannot match, yet the file is replaced; the last event warns and the
    // log says Valid: false.
    server.set("/builds/DeDor.u.blake3", {200, std::string(64, '0'), "text/plain"});
    auto r = sync_wait(update_tgmod(t.app, *t.settings(), *t.api(), *t.log()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(component), "new bytes");
    EXPECT_EQ(tg_events().back(), ev("Update complete, but hash mismatch\u2014verify files."));
    EXPECT_NE(t.log_text().find("[Files] DeDor.u update done. Valid: false\n"), std::string::npos);
}

TEST_F(ComponentFixture, FailuresLeaveTheOldFile) {
    write_file(component, "old");
    server.set("/builds/DeDor.u", {404, "missing", "text/plain"});
    // A 404 download fails before writing, so events stop at "Downloading" and the old file stays.
    EXPECT_EQ(sync_wait(update_tgmod(t.app, *t.settings(), *t.api(), *t.log())).error(), "Failed to download DeDor.u: Status 404 Not Found");
    EXPECT_EQ(read_file(component), "old");
    EXPECT_EQ(tg_events(), (std::vector<std::string>{ev("Starting critical component update..."), ev("Downloading DeDor.u...")}));

    // With the fourth reply field set, reading the body fails, and the old file is still intact.
    server.set("/builds/DeDor.u", {200, std::string(100000, 'x'), "application/octet-stream", true});
    auto r = sync_wait(update_tgmod(t.app, *t.settings(), *t.api(), *t.log()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Failed to read DeDor.u bytes: ", 0), 0u) << r.error();
    EXPECT_EQ(read_file(component), "old");

    // Unset, "..", a slash or a newline in the version are all refused with the same "not set"
    // text.
    for (std::optional<std::string> bad : {std::optional<std::string>{}, std::optional<std::string>{".."},
                                           std::optional<std::string>{"a/b"}, std::optional<std::string>{"x\ny"}}) {
        {
            auto lk = t.settings()->settings.lock();
            lk->selected_version = bad;
        }
        EXPECT_EQ(sync_wait(update_tgmod(t.app, *t.settings(), *t.api(), *t.log())).error(), "Cannot update TgMod: Game version not set.");
    }
}

TEST_F(ComponentFixture, DigestFetchFailureKeepsTheNewFile) {
    // The digest read fails after the new file was written, so it stays, and the error is the
    // client's text with no prefix.
    server.set("/builds/DeDor.u.blake3", {200, std::string(200, 'a'), "text/plain", true});
    auto r = sync_wait(update_tgmod(t.app, *t.settings(), *t.api(), *t.log()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().find("Failed"), std::string::npos) << r.error();  // the client's text alone
    EXPECT_EQ(read_file(component), "new bytes");
}

TEST_F(ComponentFixture, FailureReport) {
    // The report is a JSON POST with the username escaped; 204 gives null. A 400 or 500 gives "API
    // Error: " plus the body, even an empty one, and an unreachable base gives the client's text
    // alone.
    server.set("/api/server/report_verification_failure", {204, ""});
    auto report = [&] { return sync_wait(report_verification_failure(*t.api(), *t.log(), "pl\"ay\\er", "inst-1")); };
    auto r = report();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "null");
    ASSERT_FALSE(server.seen().empty());
    auto seen = server.seen().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, R"({"instance_id":"inst-1","username":"pl\"ay\\er"})");
    EXPECT_EQ(seen.headers["content-type"], "application/json");
    EXPECT_EQ(t.log_text(), "[Verify] Reporting verification failure for user 'pl\"ay\\er' in instance 'inst-1'\n");

    server.set("/api/server/report_verification_failure", {400, R"({"error": "bad instance"})"});
    EXPECT_EQ(report().error(), R"(API Error: {"error": "bad instance"})");
    server.set("/api/server/report_verification_failure", {500, "", "text/plain"});
    EXPECT_EQ(report().error(), "API Error: ");

    t.api()->api_base_url = "http://127.0.0.1:9/api";
    EXPECT_EQ(report().error(), "error sending request for url (http://127.0.0.1:9/api/server/report_verification_failure)");
}

}  // namespace
}  // namespace pw::files
