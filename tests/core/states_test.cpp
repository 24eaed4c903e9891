// The log: one message is one line, whatever the message holds and however many threads write.
#include "common/test_app.hpp"
#include "core/states.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace pw {
namespace {

// The first message holds a CR LF pair, and the log writes it as the escapes \r and \n, so it
// stays one line and no "[Fake]" line appears. Then 8 threads each write 200 lines of more than
// 300 bytes, and the file must hold exactly 8 × 200 = 1600 more lines.
TEST(LogState, OneMessageIsOneLineAndConcurrentLinesNeverMix) {
    test::TempDir dir;
    auto file = platform::File::open_append((dir / "log").string());
    ASSERT_TRUE(file) << file.error();
    LogState log{LogFile(std::move(*file))};
    log.line("[API] Forwarding GET request to 'a\r\n[Fake] b'");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) log.line("[Test] thread " + std::to_string(t) + " " + std::string(300, 'x'));
        });
    for (auto& t : threads) t.join();
    std::istringstream ss(test::read_file(dir / "log"));
    std::string first;
    std::getline(ss, first);
    EXPECT_EQ(first, "[API] Forwarding GET request to 'a\\r\\n[Fake] b'");
    int n = 0;
    // Thread numbers run from 0 to 7, so one \d covers them; a line cut short or joined to another
    // would fail the full match.
    for (std::string l; std::getline(ss, l); ++n) ASSERT_TRUE(std::regex_match(l, std::regex(R"(\[Test\] thread \d x{300})")));
    EXPECT_EQ(n, 1600);
    // A poisoned lock skips the line.
    {
        // Poisoning through the lock guard leaves the file marked unusable; line() then writes
        // nothing and does not fail.
        auto lk = log.file.lock();
        lk.poison();
    }
    log.line("[Test] skipped");
    EXPECT_EQ(test::read_file(dir / "log").find("skipped"), std::string::npos);
}

}  // namespace
}  // namespace pw
