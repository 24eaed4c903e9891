// An installation folder whose path is nearly as long as the system allows (4,000 characters;
// a whole path may hold 4,095): every file below it has a path longer than that, so the
// download, the check, the repair and the reuse from another version reach each file through
// a folder's handle, by its path inside the version folder alone.
#include "download_start.hpp"
#include "files/commands.hpp"
#include "files/download.hpp"
#include "game_tree.hpp"
#include "platform/dir.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace pw::files {
namespace {

namespace fs = std::filesystem;

using test::blake3_hex;
using test::FakeUpdateServer;
using test::TestApp;

const std::string kComponent = "Vaded-Iredad/RealmGame/CookedPCConsole/DeDor.u";

// Removes everything below `dir` through handles (a path from the top would be too long).
void remove_below(const platform::Dir& dir) {
    auto entries = dir.list();
    ASSERT_TRUE(entries) << entries.error();
    for (const auto& e : *entries) {
        if (e.kind == platform::FileKind::Directory) {
            auto sub = dir.open_dir(e.name);
            ASSERT_TRUE(sub) << sub.error();
            remove_below(*sub);
            ASSERT_TRUE(dir.remove_dir(e.name));
        } else {
            ASSERT_TRUE(dir.remove(e.name));
        }
    }
}

struct LongPath : ::testing::Test {
    FakeUpdateServer server;
    TestApp t{"http://127.0.0.1:" + std::to_string(server.port()) + "/api"};
    std::string install;  // 4,000 characters
    platform::Dir top;    // the temporary folder, for cleaning up
    DownloadHooks hooks;
    // Below the version folder: with it, the path of each file of a long name is longer than a
    // whole path may be.
    const std::vector<std::pair<std::string, std::string>> files{
        {kComponent, test::kComponentBytes},
        {"Vaded-Iredad/RealmGame/CookedPCConsole/" + std::string(150, 'c') + ".upk", std::string(3000, 'a')},
        {"Vaded-Iredad/Binaries/Win64/" + std::string(120, 'b') + "/Realm.exe", std::string(3 << 20, 'x')},
        {"Vaded-Iredad/RealmGame/Config/RealmGame.ini", "[ini]"},
        {"data/" + std::string(200, 'd') + ".pak", ""},
    };

    void SetUp() override {
        t.api()->update_server_url = server.url();
        hooks.sleep = [](std::chrono::milliseconds) {};
        hooks.tick = std::chrono::milliseconds(5);
        // Folders of 200 characters, each made through its parent's handle, up to 4,000 in all.
        auto opened = platform::Dir::open(t.dir.path().string());
        ASSERT_TRUE(opened) << opened.error();
        top = std::move(*opened);
        install = top.path();
        std::string rel;
        for (char c = 'A'; install.size() + 1 + 200 < 4000; ++c) {
            std::string part(200, c);
            rel += (rel.empty() ? "" : "/") + part;
            install += "/" + part;
        }
        std::string last(4000 - install.size() - 1, 'Z');
        rel += "/" + last;
        install += "/" + last;
        ASSERT_EQ(install.size(), 4000u);
        ASSERT_TRUE(top.open_dirs(rel, true));
        for (const char* v : {"1.0", "2.0"}) publish(v);
        server.set_version("1.0");
        server.set_component(test::kComponentBytes, blake3_hex(test::kComponentBytes) + "  DeDor.u\n");
        auto lk = t.settings()->settings.lock();
        lk->install_path = install;
        lk->selected_version = "1.0";
    }
    void TearDown() override {
        t.runtime.wait_idle();
        if (top.is_open()) remove_below(top);
    }

    void publish(const std::string& version) {
        std::string arr = "[";
        for (const auto& [rel, bytes] : files) {
            if (rel.size() > 100) ASSERT_GT(install.size() + 1 + version.size() + 1 + rel.size(), 4095u) << rel;
            if (arr.size() > 1) arr += ",";
            arr += test::manifest_entry(rel, blake3_hex(bytes), bytes.size());
            server.serve_file("/files/" + version + "/" + rel, {bytes});
        }
        server.set_manifest(version, arr + "]");
    }
    std::size_t file_requests(const std::string& version) {
        std::size_t n = 0;
        for (const auto& [rel, bytes] : files) n += server.count("/files/" + version + "/" + rel);
        return n;
    }
    // One start_download to its end; its last progress text.
    std::string download(const std::string& version) {
        auto ds = t.app.state<DownloadState>();
        auto started = sync_wait(start_download_answered(t.app, t.events, *ds, *t.api(), t.log(), version, install,
                                                         server.url() + "/files/" + version, hooks));
        EXPECT_TRUE(started.ok()) << started.error();
        t.runtime.wait_idle();
        auto all = t.events.payloads("download-progress");
        return all.empty() ? "" : Json::parse(all.back())["status_text"].get<std::string>();
    }
    std::string check() {
        auto r = sync_wait(check_for_game_updates(*t.settings(), *t.api(), *t.log(), t.app));
        EXPECT_TRUE(r) << r.error();
        return r ? Json::parse(r->text)["status"].get<std::string>() : "";
    }
    platform::Dir version_dir(const std::string& version) {
        auto d = top.open_dirs(install.substr(top.path().size() + 1) + "/" + version, false);
        EXPECT_TRUE(d) << d.error();
        return d ? std::move(*d) : platform::Dir();
    }
};

// Download, check, repair, check again: every check verifies the files. A file changed on disk
// is found by its digest (not "File name too long"), and the repair brings it back.
TEST_F(LongPath, DownloadCheckRepairAndCheckAgainVerify) {
    EXPECT_EQ(download("1.0"), "Installation complete!");
    EXPECT_EQ(check(), "upToDate") << t.log_text();
    EXPECT_EQ(check(), "upToDate") << t.log_text();  // from the cache (the managed INI file needs none)
    EXPECT_NE(t.log_text().find("Cache hits: 4/5."), std::string::npos) << t.log_text();
    EXPECT_EQ(download("1.0"), "All files verified. Installation complete!");
    EXPECT_EQ(check(), "upToDate") << t.log_text();

    // The same size, other bytes, and another time: the cache does not vouch for it.
    const std::string& changed = files[2].first;
    {
        platform::Dir v = version_dir("1.0");
        auto parent = v.open_dirs(changed.substr(0, changed.rfind('/')), false);
        ASSERT_TRUE(parent) << parent.error();
        auto f = parent->open_file("Realm.exe", platform::Access::Write);
        ASSERT_TRUE(f) << f.error();
        ASSERT_TRUE(f->write_at(5, "y"));
        const struct timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        ASSERT_EQ(::futimens(static_cast<int>(f->native_handle()), old), 0);
    }
    const std::size_t before = file_requests("1.0");
    EXPECT_EQ(check(), "corruptOrModified");
    EXPECT_NE(t.log_text().find("  [1] " + changed + " (hash mismatch)\n"), std::string::npos) << t.log_text();
    EXPECT_EQ(t.log_text().find("too long"), std::string::npos) << t.log_text();
    EXPECT_EQ(download("1.0"), "Installation complete!");
    EXPECT_EQ(file_requests("1.0"), before + 1);  // the changed file alone
    EXPECT_EQ(check(), "upToDate") << t.log_text();
}

// A second version takes every file from the first (as hard links), none from the server, and
// checks as verified.
TEST_F(LongPath, ReuseFromAnotherVersion) {
    EXPECT_EQ(download("1.0"), "Installation complete!");
    EXPECT_EQ(download("2.0"), "All files verified. Installation complete!");
    EXPECT_EQ(file_requests("2.0"), 0u) << t.log_text();
    EXPECT_NE(t.log_text().find("[Reuse] Reused 5 files from existing versions.\n"), std::string::npos) << t.log_text();
    server.set_version("2.0");
    t.settings()->settings.lock()->selected_version = "2.0";
    EXPECT_EQ(check(), "upToDate") << t.log_text();
}

}  // namespace
}  // namespace pw::files
