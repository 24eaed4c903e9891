// The game-files check under the open-file limit a desktop session usually has, while 1,100
// backend calls wait on a backend that accepts and never answers: the calls keep to their
// share of the descriptors, and an intact installation is still found up to date.
#include "files/commands.hpp"
#include "common/silent_listener.hpp"
#include "game_tree.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace pw::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DescriptorBudgetCheck, AnIntactInstallIsUpToDateBesideElevenHundredStalledBackendCalls) {
    auto child = [] {
        const rlimit usual{1024, 1024};
        if (::setrlimit(RLIMIT_NOFILE, &usual) != 0) std::_Exit(90);
        test::SilentListener silent;
        test::FakeUpdateServer server;
        test::TestApp t(silent.origin() + "/api");
        t.api()->update_server_url = server.url();
        const fs::path install = t.dir / "games";
        server.set_version("1.0");
        server.set_component(test::kComponentBytes, test::blake3_hex(test::kComponentBytes) + "  DeDor.u\n");
        std::vector<std::pair<std::string, std::string>> files{{kComponentRelPath, test::kComponentBytes}};
        for (int i = 0; i < 50; ++i) files.push_back({"data/f" + std::to_string(i) + ".pak", std::string(4000, 'a' + i % 26)});
        server.set_manifest("1.0", test::write_tree(install / "1.0", files));
        {
            auto lk = t.settings()->settings.lock();
            lk->install_path = install.string();
            lk->selected_version = "1.0";
        }

        std::atomic<int> ended{0};
        for (int i = 0; i < 1100; ++i) {
            http::Request r;
            r.url = t.api()->api_base_url + "/online-count";
            t.api()->http_client->start(std::move(r), nullptr, [&](Result<http::Response>) { ended++; });
        }
        std::this_thread::sleep_for(1s);
        for (int run = 0; run < 4; ++run) {
            std::error_code ec;
            fs::remove_all(t.dir / "cache", ec);  // every run hashes every file
            auto r = sync_wait(check_for_game_updates(*t.settings(), *t.api(), *t.log(), t.app));
            const std::string want = R"({"status":"upToDate","currentVersion":"1.0","latestVersion":"1.0","baseUrl":")" +
                                     server.url() + "/files/1.0\"}";
            if (!r || r->text != want) {
                std::fprintf(stderr, "run %d: %s\n%s\n", run, r ? r->text.c_str() : r.error().c_str(), t.log_text().c_str());
                std::_Exit(2);
            }
        }
        if (ended != 0) std::_Exit(3);
        std::_Exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pw::files
