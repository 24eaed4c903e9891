// The game-files commands through pellwick-host against the fake update server and backend.
#include "files/component.hpp"
#include "game_tree.hpp"
#include "support/json_reader.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

namespace pw::files {
namespace {

namespace fs = std::filesystem;

using test::blake3_hex;
using test::FakeUpdateServer;
using test::read_file;
using test::write_file;

// Every test starts with a version record naming 1.0, so the host looks for
// /builds/manifest-v1.0.json and reports the base URL /files/1.0; no settings file exists until
// save_settings writes one.
struct HostFixture : test::UpdateServerTest {
    void SetUp() override {
        UpdateServerTest::SetUp();
        server.set_version("1.0");
    }
    // The file lands below dir/config, the XDG_CONFIG_HOME of host_env, so the host reads
    // `install` as its folder and `version` as the one to compare with the server's latest "1.0".
    void save_settings(const std::string& version) {
        write_file(dir / "config/com.pellwick.app/pellwick_launcher_settings.json",
                   R"({"install_path":)" + FakeUpdateServer::quote(install.string()) + R"(,"selected_version":)" +
                       FakeUpdateServer::quote(version) + "}");
    }
    // One command per run: the host runs commands at once, and these tests need them in turn.
    struct Out {
        std::string reply;
        std::vector<std::string> events;  // "name payload"
    };
    // A fresh host gets one command with id 1; lines that do not parse as JSON are skipped, events
    // become "name payload" with the payload dumped again, and the last line holding an id (and no
    // event) is the reply.
    Out run(const std::string& cmd, const std::string& args = "{}") {
        auto r = test::run_host({R"({"id":1,"cmd":")" + cmd + R"(","args":)" + args + "}"}, dir.path(), host_env());
        Out out;
        for (const auto& line : r.lines) {
            auto j = jsonr::parse_value(line);
            if (!j) continue;
            if (j->contains("event"))
                out.events.push_back((*j)["event"].get<std::string>() + " " + (*j)["payload"].dump());
            else if (j->contains("id"))
                out.reply = line;
        }
        return out;
    }
    // The expected reply as exact text, so member order and spacing count; `current` is a JSON
    // literal (quotes included), and the latest version is always "1.0".
    std::string ok_result(const std::string& status, const std::string& current = "\"1.0\"") {
        return R"({"id":1,"ok":{"status":")" + status + R"(","currentVersion":)" + current +
               R"(,"latestVersion":"1.0","baseUrl":")" + server.url() + "/files/1.0\"}}";
    }
    // Below dir/cache, the XDG_CACHE_HOME of host_env, with the version in the file name.
    fs::path cache_file() { return dir / "cache/com.pellwick.app/verification_cache_v1.0.json"; }
};

// Without a settings file the default record stands, whose selected version is "latest".
TEST_F(HostFixture, NoSettingsFileComparesTheDefaultVersion) {
    // Only the fetching event comes out, so the reply is given before any file is looked at.
    auto out = run("check_for_game_updates");
    EXPECT_EQ(out.reply, ok_result("updateRequired", "\"latest\""));
    EXPECT_EQ(out.events, std::vector<std::string>{
                              R"(verification-progress {"progress":0.0,"status_text":"Fetching latest version info..."})"});
}

TEST_F(HostFixture, EveryStatusAndTheCache) {
    save_settings("1.0");
    // No manifest is published and the version folder does not exist yet.
    EXPECT_EQ(run("check_for_game_updates").reply, ok_result("notInstalled"));

    std::vector<std::pair<std::string, std::string>> files{{std::string(kComponentRelPath), "component bytes"}};
    // File i holds 1000 + i copies of letter 'a' + i % 26; for i = 7 that is 1007 bytes of 'h',
    // the size the cache entry below must show.
    for (int i = 0; i < 30; ++i) files.push_back({"data/f" + std::to_string(i), std::string(1000 + i, 'a' + i % 26)});
    server.set_manifest("1.0", test::write_tree(folder, files));

    auto out = run("check_for_game_updates");
    EXPECT_EQ(out.reply, ok_result("upToDate"));
    // At least six, so that index 1 and the last one are both there.
    ASSERT_GE(out.events.size(), 6u);
    EXPECT_EQ(out.events[1], R"(verification-progress {"progress":0.1,"status_text":"Verifying critical components..."})");
    EXPECT_EQ(out.events.back(), R"(verification-progress {"progress":1.0,"status_text":"Verification complete!"})");
    ASSERT_TRUE(fs::exists(cache_file()));
    auto first_cache = read_file(cache_file());
    EXPECT_NE(first_cache.find(R"("data/f7":{"size":1007,"modified":)"), std::string::npos);

    // Answered from the cache: a file changed in place with its size and time kept is not read.
    {
        // The times are read before the write and put back after it; with the size still 1003 the
        // cache entry matches and the new bytes go unread.
        struct stat st {};
        ::stat((folder / "data/f3").c_str(), &st);
        write_file(folder / "data/f3", std::string(1003, 'z'));
        struct utimbuf keep {st.st_atime, st.st_mtime};
        ::utime((folder / "data/f3").c_str(), &keep);
    }
    EXPECT_EQ(run("check_for_game_updates").reply, ok_result("upToDate"));

    // A touched file is hashed again and its entry renewed.
    struct stat st {};
    ::stat((folder / "data/f5").c_str(), &st);
    // The content stays the same, so the check still passes, but the cache now records the
    // modification time plus 100.
    struct utimbuf later {st.st_atime, st.st_mtime + 100};
    ::utime((folder / "data/f5").c_str(), &later);
    EXPECT_EQ(run("check_for_game_updates").reply, ok_result("upToDate"));
    EXPECT_NE(read_file(cache_file()).find(R"("data/f5":{"size":1005,"modified":)" + std::to_string(st.st_mtime + 100) + "}"),
              std::string::npos);

    // Corrupt: a changed file that is not trusted.
    write_file(folder / "data/f9", "changed");
    fs::remove(folder / "data/f10");
    // One file with new content and size, one removed: the count in the last event is 2.
    out = run("check_for_game_updates");
    EXPECT_EQ(out.reply, ok_result("corruptOrModified"));
    EXPECT_EQ(out.events.back(), R"(verification-progress {"progress":1.0,"status_text":"Verification failed. 2 files corrupt or missing."})");

    // The component out of date.
    write_file(folder / kComponentRelPath, "old component");
    // f9 and f10 are still broken, yet the out-of-date component decides the status.
    out = run("check_for_game_updates");
    EXPECT_EQ(out.reply, ok_result("tgModUpdateRequired"));

    // update_tgmod: 404, then good, then a digest that does not match.
    server.set("/builds/DeDor.u", {404, "nope", "text/plain"});
    EXPECT_EQ(run("update_tgmod").reply, R"({"id":1,"err":"Failed to download DeDor.u: Status 404 Not Found"})");
    // A digest text of bare hex, with no file name after it, is accepted too.
    server.set_component("component bytes", blake3_hex("component bytes"));
    out = run("update_tgmod");
    EXPECT_EQ(out.reply, R"({"id":1,"ok":null})");
    EXPECT_EQ(out.events, (std::vector<std::string>{
                              R"(tgmod-update-progress {"status_text":"Starting critical component update..."})",
                              R"(tgmod-update-progress {"status_text":"Downloading DeDor.u..."})",
                              R"(tgmod-update-progress {"status_text":"Update complete!"})"}));
    EXPECT_EQ(read_file(folder / kComponentRelPath), "component bytes");
    // A mismatching digest does not fail the command; only the last event reports it.
    server.set("/builds/DeDor.u.blake3", {200, "deadbeef", "text/plain"});
    out = run("update_tgmod");
    EXPECT_EQ(out.reply, R"({"id":1,"ok":null})");
    EXPECT_EQ(out.events.back(), "tgmod-update-progress {\"status_text\":\"Update complete, but hash mismatch\u2014verify files.\"}");

    // A selected version other than the latest gives updateRequired whatever is on disk.
    save_settings("0.9");
    EXPECT_EQ(run("check_for_game_updates").reply, ok_result("updateRequired", "\"0.9\""));
}

TEST_F(HostFixture, FailureReport) {
    // Below /api, the API_BASE_URL that host_env passes.
    const std::string path = "/api/server/report_verification_failure";
    const std::string args = R"({"username":"ann","instanceId":"i-9"})";
    server.set(path, {200, "ignored"});
    EXPECT_EQ(run("report_verification_failure", args).reply, R"({"id":1,"ok":null})");
    ASSERT_FALSE(server.seen().empty());
    // The camelCase arguments reach the backend as snake_case members, in this order.
    EXPECT_EQ(server.seen().back().body, R"({"instance_id":"i-9","username":"ann"})");
    server.set(path, {409, R"({"detail":"already reported"})"});
    // For a non-2xx status the body is copied after "API Error: ", even when empty (next case).
    EXPECT_EQ(run("report_verification_failure", args).reply, R"({"id":1,"err":"API Error: {\"detail\":\"already reported\"}"})");
    server.set(path, {500, "", "text/plain"});
    EXPECT_EQ(run("report_verification_failure", args).reply, R"({"id":1,"err":"API Error: "})");
    EXPECT_EQ(run("report_verification_failure", R"({"username":"ann"})").reply,
              R"({"id":1,"err":"invalid args `instanceId` for command `report_verification_failure`: command report_verification_failure missing required key instanceId"})");
}

}  // namespace
}  // namespace pw::files
