// Special files (a FIFO) at a manifest path during a download: its validation fails the file
// at once instead of waiting on it, and the transfer puts the real file in its place.
#include "download_start.hpp"
#include "files/download.hpp"
#include "game_tree.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace pw::files {
namespace {

namespace fs = std::filesystem;

using test::blake3_hex;
using test::FakeUpdateServer;
using test::read_file;
using test::TestApp;

TEST(SpecialFiles, DownloadReplacesAFifoAtAManifestPath) {
    FakeUpdateServer server;
    TestApp t{"http://127.0.0.1:" + std::to_string(server.port()) + "/api"};
    t.api()->update_server_url = server.url();
    server.set_component(test::kComponentBytes, blake3_hex(test::kComponentBytes) + "  DeDor.u\n");
    const fs::path folder = t.dir / "games/1.0";
    server.set_manifest("1.0", test::write_tree(t.dir / "origin", {{"data/pipe.pak", "real bytes"}}));
    server.serve_file("/files/1.0/data/pipe.pak", {.bytes = "real bytes"});
    test::plant_fifo(folder / "data/pipe.pak");

    DownloadHooks hooks;
    hooks.sleep = [](std::chrono::milliseconds) {};
    auto ds = t.app.state<DownloadState>();
    const auto run = [&] {
        auto started = sync_wait(start_download_answered(t.app, t.events, *ds, *t.api(), t.log(), "1.0", (t.dir / "games").string(),
                                                server.url() + "/files/1.0", hooks));
        EXPECT_TRUE(started.ok()) << started.error();
        t.runtime.wait_idle();
    };
    EXPECT_TRUE(test::ends_within(std::chrono::seconds(10), run, {folder / "data/pipe.pak"}));
    struct stat st {};
    ASSERT_EQ(::lstat((folder / "data/pipe.pak").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(folder / "data/pipe.pak"), "real bytes");
}

}  // namespace
}  // namespace pw::files
