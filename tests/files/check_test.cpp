// check_for_game_updates against the fake update server: every state with its exact result,
// events and log lines, the cache across checks, and the rejections.
#include "files/commands.hpp"
#include "files/limits.hpp"
#include "game_tree.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

namespace pw::files {
namespace {

namespace fs = std::filesystem;

using test::blake3_hex;
using test::FakeUpdateServer;
using test::TestApp;
using test::write_file;

// The critical component's path inside a version folder; the server publishes it and its digest
// under the name DeDor.u.
const std::string kComponent = "Vaded-Iredad/RealmGame/CookedPCConsole/DeDor.u";

// Each test gets a fake server that reports version "1.0" and serves a digest file: the BLAKE3 hex
// of "component bytes", then the file name. Settings point the install at t.dir/games with "1.0"
// selected, so the version folder is games/1.0.
struct CheckFixture : ::testing::Test {
    FakeUpdateServer server;
    TestApp t;
    fs::path install = t.dir / "games";
    fs::path folder = install / "1.0";

    void SetUp() override {
        t.api()->update_server_url = server.url();
        server.set_version("1.0");
        server.set_component("component bytes", blake3_hex("component bytes") + "  DeDor.u\n");
        select("1.0");
    }
    void select(std::optional<std::string> version) {
        auto lk = t.settings()->settings.lock();
        lk->install_path = install.string();
        lk->selected_version = std::move(version);
    }
    void install_good_tree(int extra_files = 2) {
        // The tree is the component plus extra_files pak files. write_tree's manifest text is
        // published for 1.0, so every file matches unless a test changes it.
        std::vector<std::pair<std::string, std::string>> files{{kComponent, "component bytes"}};
        for (int i = 0; i < extra_files; ++i) files.push_back({"data/f" + std::to_string(i) + ".pak", "content " + std::to_string(i)});
        server.set_manifest("1.0", test::write_tree(folder, files));
    }
    // current is raw JSON, so callers pass "null" or a quoted string; baseUrl is the server's
    // /files/ path plus the latest version.
    std::string result(const std::string& status, const std::string& current = "\"1.0\"") {
        return R"({"status":")" + status + R"(","currentVersion":)" + current + R"(,"latestVersion":"1.0","baseUrl":")" +
               server.url() + "/files/1.0\"}";
    }
    // sync_wait blocks until the check's coroutine has finished.
    Result<JsonText> check() { return sync_wait(check_for_game_updates(*t.settings(), *t.api(), *t.log(), t.app)); }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& p : t.events.payloads("verification-progress")) out.push_back(p);
        return out;
    }
};

TEST_F(CheckFixture, NoSavedVersionIsNotInstalled) {
    // With no selected version the check stops after the version record: one progress event, and
    // 'None' in the log.
    select(std::nullopt);
    auto r = check();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, result("notInstalled", "null"));
    EXPECT_EQ(texts(), std::vector<std::string>{R"({"progress":0.0,"status_text":"Fetching latest version info..."})"});
    EXPECT_EQ(t.log_text(), "[Files] Checking for game updates...\n"
                            "[Files] Latest version is '1.0'\n"
                            "[Files] Current saved version is 'None'\n"
                            "[Files] Update check finished. Status: NotInstalled\n");
}

TEST_F(CheckFixture, OtherSavedVersionNeedsAnUpdate) {
    // Any saved text unequal to "1.0" gives updateRequired, whether it has a trailing space, a
    // letter O or a quote and backslash; currentVersion is that text JSON-quoted. The log shows it
    // as Some("...") with the quote and backslash escaped.
    for (const char* saved : {"latest", "1.0 ", "1.O", "1.0\"\\"}) {
        select(saved);
        auto r = check();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->text, result("updateRequired", FakeUpdateServer::quote(saved)));
    }
    EXPECT_NE(t.log_text().find("[Files] Current saved version is 'Some(\"1.0\\\"\\\\\")'\n"), std::string::npos)
        << t.log_text();
}

TEST_F(CheckFixture, MissingFolderOrUnsafeLatestIsNotInstalled) {
    // games/1.0 does not exist yet, so the check reports notInstalled.
    EXPECT_EQ(check()->text, result("notInstalled"));
    // With ".." as both latest and selected version, the check still says notInstalled even though
    // the folder exists, and it never requests the component digest.
    server.set_version("..");
    select("..");
    fs::create_directories(install / "..");
    auto r = check();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, R"({"status":"notInstalled","currentVersion":"..","latestVersion":"..","baseUrl":")" + server.url() +
                           "/files/..\"}");
    EXPECT_EQ(server.count("/builds/DeDor.u.blake3"), 0u);
}

TEST_F(CheckFixture, ComponentMissingOrDifferent) {
    install_good_tree();
    // A missing component gives tgModUpdateRequired before the manifest is requested; a component
    // with other content gives the same status.
    fs::remove(folder / kComponent);
    EXPECT_EQ(check()->text, result("tgModUpdateRequired"));
    EXPECT_EQ(texts().back(), R"({"progress":1.0,"status_text":"Critical component (DeDor.u) requires an update."})");
    EXPECT_EQ(server.count("/builds/manifest-v1.0.json"), 0u);
    write_file(folder / kComponent, "old component");
    EXPECT_EQ(check()->text, result("tgModUpdateRequired"));
    EXPECT_NE(t.log_text().find("[Files] Update check finished. Status: TgModUpdateRequired\n"), std::string::npos);
}

TEST_F(CheckFixture, ComponentCheckErrorIsCorrupt) {
    install_good_tree();
    // A whitespace-only digest body cannot be parsed. The error lands in the last progress event
    // and the log as corruptOrModified, not as a returned error.
    server.set("/builds/DeDor.u.blake3", {200, " \n", "text/plain"});
    EXPECT_EQ(check()->text, result("corruptOrModified"));
    EXPECT_EQ(texts().back(),
              R"({"progress":1.0,"status_text":"Verification error: Could not parse expected BLAKE3 hash from server."})");
    EXPECT_NE(t.log_text().find("[Verify] Check ended with an error: Could not parse expected BLAKE3 hash from server.\n"
                                "[Files] Update check finished. Status: CorruptOrModified\n"),
              std::string::npos)
        << t.log_text();
}

TEST_F(CheckFixture, GoodTreeIsUpToDateThenAnsweredFromTheCache) {
    // Four files are checked: the component plus 3 paks. Progress goes 0.0, 0.1, 0.2 through the
    // steps, restarts at 0.0 for file verification, reaches 1.0 on a per-file "Verifying:" event,
    // then ends with "complete". The first pass has no cache, hashes all 4 and saves them.
    install_good_tree(3);
    auto r = check();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, result("upToDate"));
    auto ev = texts();
    ASSERT_GE(ev.size(), 6u);
    EXPECT_EQ(ev[0], R"({"progress":0.0,"status_text":"Fetching latest version info..."})");
    EXPECT_EQ(ev[1], R"({"progress":0.1,"status_text":"Verifying critical components..."})");
    EXPECT_EQ(ev[2], R"({"progress":0.2,"status_text":"Fetching file manifest..."})");
    EXPECT_EQ(ev[3], R"({"progress":0.0,"status_text":"Starting file verification..."})");
    EXPECT_EQ(ev[ev.size() - 2].rfind(R"({"progress":1.0,"status_text":"Verifying: )", 0), 0u) << ev[ev.size() - 2];
    EXPECT_EQ(ev.back(), R"({"progress":1.0,"status_text":"Verification complete!"})");
    const std::string log1 = t.log_text();
    EXPECT_NE(log1.find("[Files] Checking for game updates...\n"
                        "[Files] Latest version is '1.0'\n"
                        "[Files] Current saved version is 'Some(\"1.0\")'\n"
                        "[Verify] Starting concurrent file verification for path: " + folder.string() + "\n"
                        "[VerifyCache] No cache found for version '1.0', creating new.\n"
                        "[Verify] Verification successful. Cache hits: 0/4.\n"
                        "[VerifyCache] Saved cache for version '1.0' with 4 entries.\n"
                        "[Files] Update check finished. Status: UpToDate\n"),
              std::string::npos)
        << log1;
    ASSERT_TRUE(fs::exists(t.dir / "cache/verification_cache_v1.0.json"));

    // Second check: every file from the cache, even one changed in place with its time kept.
    struct stat st {};
    ASSERT_EQ(::stat((folder / "data/f0.pak").c_str(), &st), 0);
    // The cache goes by size and time. "CONTENT 0" has the length of "content 0", and utime puts
    // the old times back, so the changed file is still a hit (4/4).
    write_file(folder / "data/f0.pak", "CONTENT 0");
    struct utimbuf keep {st.st_atime, st.st_mtime};
    ASSERT_EQ(::utime((folder / "data/f0.pak").c_str(), &keep), 0);
    EXPECT_EQ(check()->text, result("upToDate"));
    EXPECT_NE(t.log_text().find("[VerifyCache] Loaded cache for version '1.0' with 4 entries.\n"
                                "[Verify] Verification successful. Cache hits: 4/4.\n"),
              std::string::npos)
        << t.log_text();

    // A touched file is hashed again; here its content differs, so the check fails.
    struct utimbuf later {st.st_atime, st.st_mtime + 5};
    // Moving the modified time 5 seconds on misses the cache, so the file is hashed and the
    // mismatch fails the check.
    ASSERT_EQ(::utime((folder / "data/f0.pak").c_str(), &later), 0);
    EXPECT_EQ(check()->text, result("corruptOrModified"));
    EXPECT_NE(t.log_text().find("[Verify] Verification FAILED. 1 files failed:\n  [1] data/f0.pak (hash mismatch)\n"
                                "[Files] Update check finished. Status: CorruptOrModified\n"),
              std::string::npos);
    EXPECT_EQ(texts().back(), R"({"progress":1.0,"status_text":"Verification failed. 1 files corrupt or missing."})");
}

TEST_F(CheckFixture, FailureSummaryListsTwentyAndCountsTheRest) {
    // Each run uses a fresh app so no cache carries over. The log lists at most 20 failures, each
    // on a line starting "  [", and one "... and N more files" line past 20, giving 1 more for 21
    // and 5 for 25. A failed check leaves no cache file.
    for (int failed : {20, 21, 25}) {
        TestApp fresh;
        fresh.api()->update_server_url = server.url();
        {
            auto lk = fresh.settings()->settings.lock();
            lk->install_path = install.string();
            lk->selected_version = "1.0";
        }
        std::string arr = test::write_tree(folder, {{kComponent, "component bytes"}});
        // The closing bracket is dropped so that entries for files that do not exist can be
        // appended.
        arr.pop_back();
        for (int i = 0; i < failed; ++i) arr += "," + test::manifest_entry("gone/" + std::to_string(i), "00", 1);
        server.set_manifest("1.0", arr + "]");
        auto r = sync_wait(check_for_game_updates(*fresh.settings(), *fresh.api(), *fresh.log(), fresh.app));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->text, result("corruptOrModified"));
        auto log = fresh.log_text();
        EXPECT_NE(log.find("[Verify] Verification FAILED. " + std::to_string(failed) + " files failed:\n"), std::string::npos);
        std::size_t lines = 0;
        // Each hit is a newline followed by "  ["; the search resumes one past it so no hit is
        // counted twice.
        for (std::size_t p = log.find("\n  ["); p != std::string::npos; p = log.find("\n  [", p + 1)) ++lines;
        EXPECT_EQ(lines, 20u);
        bool more = log.find("  ... and " + std::to_string(failed - 20) + " more files\n") != std::string::npos;
        EXPECT_EQ(more, failed > 20) << log;
        EXPECT_FALSE(fs::exists(fresh.dir / "cache/verification_cache_v1.0.json"));
    }
}

TEST_F(CheckFixture, EmptyManifestIsUpToDate) {
    write_file(folder / kComponent, "component bytes");
    // An empty manifest with a matching component passes with 0/0 hits.
    server.set_manifest("1.0", "[]");
    EXPECT_EQ(check()->text, result("upToDate"));
    EXPECT_NE(t.log_text().find("Cache hits: 0/0."), std::string::npos);
}

TEST_F(CheckFixture, RejectionsOfUnusableRecords) {
    install_good_tree();
    struct Case {
        FakeUpdateServer::Reply reply;
        std::string text;
    };
    // An HTML 500 page, a body led by a UTF-8 byte order mark and a record with a duplicate key
    // all give the same decoding error. A 404 manifest gives the manifest decoding error.
    for (const auto& c : std::vector<Case>{
             {{500, "<html>oops</html>", "text/html"}, "Failed to parse version info: error decoding response body"},
             {{200, "\xEF\xBB\xBF{}"}, "Failed to parse version info: error decoding response body"},
             {{200, R"({"latest_version":"1.0","latest_version":"1.0","base_url":"b","manifest_url":"m"})"},
              "Failed to parse version info: error decoding response body"},
         }) {
        server.set("/builds/version.json", c.reply);
        auto r = check();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.text);
    }
    server.set_version("1.0");
    server.set("/builds/manifest-v1.0.json", {404, "Not Found", "text/plain"});
    EXPECT_EQ(check().error(), "Failed to parse manifest: error decoding response body");

    // A record of an error status that reads is used like any other.
    server.set("/builds/version.json", {503, R"({"latest_version":"2.0","base_url":"b","manifest_url":"m"})"});
    // The record says 2.0 against the saved 1.0, and baseUrl comes from the record.
    EXPECT_EQ(check()->text, R"({"status":"updateRequired","currentVersion":"1.0","latestVersion":"2.0","baseUrl":"b"})");

    // Only http(s) manifest addresses are followed.
    server.set("/builds/version.json", {200, R"({"latest_version":"1.0","base_url":"b","manifest_url":"file:///etc/passwd"})"});
    // A file: scheme manifest address fails while the request is built, before anything is read.
    EXPECT_EQ(check().error(), "Failed to fetch manifest: builder error");
}

TEST(CheckUnreachable, FetchErrorNamesTheUrl) {
    TestApp t;
    // A failed connection returns an error naming the full version URL; only the first log line is
    // written.
    t.api()->update_server_url = "http://127.0.0.1:9";
    auto r = sync_wait(check_for_game_updates(*t.settings(), *t.api(), *t.log(), t.app));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Failed to fetch version info: error sending request for url (http://127.0.0.1:9/builds/version.json)", 0), 0u)
        << r.error();
    EXPECT_EQ(t.log_text(), "[Files] Checking for game updates...\n");
}

TEST_F(CheckFixture, HostileManifestPathsFailWithoutBeingOpened) {
    // The five paths climb out of the folder, are absolute, climb out through a subfolder, use a
    // backslash or carry a drive letter. Each is listed with the secret's real digest and size, so
    // passing would mean the file outside the folder had been read. All five fail, and the first
    // is reported as not found.
    write_file(install / "secret.pak", "secret");
    std::string arr = test::write_tree(folder, {{kComponent, "component bytes"}});
    arr.pop_back();
    for (const char* p : {"../secret.pak", "/etc/passwd", "data/../../secret.pak", "..\\secret.pak", "C:/x"})
        arr += "," + test::manifest_entry(p, blake3_hex("secret"), 6);
    server.set_manifest("1.0", arr + "]");
    EXPECT_EQ(check()->text, result("corruptOrModified"));
    EXPECT_NE(t.log_text().find("[Verify] Verification FAILED. 5 files failed:\n"), std::string::npos) << t.log_text();
    EXPECT_NE(t.log_text().find("../secret.pak (not found)"), std::string::npos);
}

// A FIFO planted at a manifest path: the check ends, reporting the file as failed.
TEST_F(CheckFixture, FifoAtAManifestPathFailsTheCheck) {
    std::string arr = test::write_tree(folder, {{kComponent, "component bytes"}, {"data/a.pak", "a"}});
    arr.pop_back();
    // The pipe is listed with the digest of empty content and size 0; opening it is refused
    // because it is not a regular file, and the check ends within 5 seconds.
    server.set_manifest("1.0", arr + "," + test::manifest_entry("data/pipe.pak", blake3_hex(""), 0) + "]");
    test::plant_fifo(folder / "data/pipe.pak");
    // r starts as an error so a check that never ran shows up as a failure.
    Result<JsonText> r = err("not run");
    EXPECT_TRUE(test::ends_within(std::chrono::seconds(5), [&] { r = check(); }, {folder / "data/pipe.pak"}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, result("corruptOrModified"));
    EXPECT_NE(t.log_text().find("[Verify] Verification FAILED. 1 files failed:\n  [1] data/pipe.pak (error: Failed to open file " +
                                (folder / "data/pipe.pak").string() + ": not a regular file)\n"
                                "[Verify] First read error: data/pipe.pak (error: Failed to open file " +
                                (folder / "data/pipe.pak").string() + ": not a regular file)\n"),
              std::string::npos)
        << t.log_text();
}

}  // namespace
}  // namespace pw::files

namespace pw::files {
namespace {

// An update server's record past its limit fails the check with a text that names the limit;
// the launcher does not hold more than that of it.
TEST_F(CheckFixture, RecordsPastTheirLimitFail) {
    install_good_tree();
    // kMaxVersionRecordBody spaces after a valid record push the body past the limit by the
    // record's length; the error names the URL and the limit in bytes.
    const std::string padding(kMaxVersionRecordBody, ' ');
    server.set("/builds/version.json", {200, R"({"latest_version":"1.0","base_url":"b","manifest_url":"m"})" + padding});
    EXPECT_EQ(check().error(), "Failed to parse version info: response body too large for url (" + server.url() +
                                   "/builds/version.json): more than " + std::to_string(kMaxVersionRecordBody) + " bytes");
}

}  // namespace
}  // namespace pw::files
