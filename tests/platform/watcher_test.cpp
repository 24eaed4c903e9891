// The recursive inotify watcher: what it reports, new folders, stopping.
#include "platform/watcher.hpp"

#include "common/test_app.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>

namespace pw::test {
namespace {

using platform::WatchKind;

// Collects each watch event as a (kind, text) pair. The callback may run on the watcher's thread
// while the test reads, so both the callback and has() take the mutex.
struct Recorder {
    std::mutex m;
    std::vector<std::pair<WatchKind, std::string>> events;
    platform::WatchCallback callback() {
        return [this](const platform::WatchEvent& ev) {
            std::lock_guard lk(m);
            // An event with no paths is recorded under its error text, so has() can match it only
            // by that exact string. Otherwise only the first path is kept.
            events.emplace_back(ev.kind, ev.paths.empty() ? ev.error : ev.paths.front());
        };
    }
    // Matches on p.string(), so the expected path must be spelled the way the watcher reports it,
    // e.g. d / "v/new.txt".
    bool has(WatchKind k, const fs::path& p) {
        std::lock_guard lk(m);
        for (const auto& e : events)
            if (e.first == k && e.second == p.string()) return true;
        return false;
    }
};

// The checks run only after stop(), which must handle events still queued.
TEST(Watcher, ReportsChangesBelowTheRootAndInNewFolders) {
    TempDir d;
    fs::create_directories(d / "v/sub");
    write_file(d / "v/sub/a.txt", "a");
    write_file(d / "v/b.txt", "b");
    fs::create_directories(d / "outside");
    write_file(d / "outside/in.txt", "in");
    Recorder rec;
    auto w = platform::watch_recursive((d / "v").string(), rec.callback());
    ASSERT_TRUE(w) << w.error();

    // Each step below should produce one of the kinds checked afterwards.
    write_file(d / "v/sub/a.txt", "changed");
    write_file(d / "v/new.txt", "n");
    fs::remove(d / "v/b.txt");
    ::chmod((d / "v/new.txt").c_str(), 0400);
    // A file moved out of the root still reports MoveFrom under its old path inside the root.
    fs::rename(d / "v/sub/a.txt", d / "outside/a.txt");
    fs::rename(d / "outside/in.txt", d / "v/in.txt");
    // "deeper" and f.txt are made right after "fresh", possibly before the watcher has added a
    // watch on "fresh". The test still expects f.txt's Create.
    fs::create_directories(d / "v/fresh/deeper");
    write_file(d / "v/fresh/deeper/f.txt", "f");
    // A folder moved in reports MoveTo for itself and Create for what it already holds: a.txt,
    // moved there two steps earlier.
    fs::rename(d / "outside", d / "v/moved_in");
    (*w)->stop();

    EXPECT_TRUE(rec.has(WatchKind::Modify, d / "v/sub/a.txt"));
    EXPECT_TRUE(rec.has(WatchKind::Create, d / "v/new.txt"));
    EXPECT_TRUE(rec.has(WatchKind::Remove, d / "v/b.txt"));
    EXPECT_TRUE(rec.has(WatchKind::Metadata, d / "v/new.txt"));
    EXPECT_TRUE(rec.has(WatchKind::MoveFrom, d / "v/sub/a.txt"));
    EXPECT_TRUE(rec.has(WatchKind::MoveTo, d / "v/in.txt"));
    EXPECT_TRUE(rec.has(WatchKind::Create, d / "v/fresh"));
    EXPECT_TRUE(rec.has(WatchKind::Create, d / "v/fresh/deeper/f.txt"));
    EXPECT_TRUE(rec.has(WatchKind::MoveTo, d / "v/moved_in"));
    EXPECT_TRUE(rec.has(WatchKind::Create, d / "v/moved_in/a.txt"));
    // outside/a.txt lies outside the root, so no event may name it.
    EXPECT_FALSE(rec.has(WatchKind::Create, d / "outside/a.txt"));
}

TEST(Watcher, NewFoldersAreWatchedAndMovedOutFoldersForgotten) {
    TempDir d;
    fs::create_directories(d / "v");
    fs::create_directories(d / "elsewhere");
    Recorder rec;
    auto w = platform::watch_recursive((d / "v").string(), rec.callback());
    ASSERT_TRUE(w);
    fs::create_directories(d / "v/n");
    // Wait until the new folder's watch is in place (its creation has been handled).
    for (int i = 0; i < 500 && !rec.has(WatchKind::Create, d / "v/n"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // late.txt is written only once v/n's Create was seen (polled up to 500 × 10 ms = 5 s), so it
    // should fall under the new folder's watch.
    write_file(d / "v/n/late.txt", "x");
    fs::rename(d / "v/n", d / "elsewhere/n");
    // Same 5 s poll for v/n's MoveFrom. After it, the moved folder's watch should be dropped, so
    // after.txt must appear in no event.
    for (int i = 0; i < 500 && !rec.has(WatchKind::MoveFrom, d / "v/n"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    write_file(d / "elsewhere/n/after.txt", "x");
    (*w)->stop();
    EXPECT_TRUE(rec.has(WatchKind::Create, d / "v/n/late.txt"));
    std::lock_guard lk(rec.m);
    // Checks every recorded text of any kind, under the recorder's lock.
    for (const auto& e : rec.events) EXPECT_EQ(e.second.find("after.txt"), std::string::npos) << e.second;
}

TEST(Watcher, StopHandlesWhatIsQueuedAndUnwatchEndsReports) {
    TempDir d;
    fs::create_directories(d / "v");
    Recorder rec;
    // The root is given with a trailing slash, yet reports are expected as d / "v/f0" with no
    // doubled separator.
    auto w = platform::watch_recursive((d / "v").string() + "/", rec.callback());
    ASSERT_TRUE(w);
    // Fifty quick writes that may still be queued when stop() runs. stop() is called twice, and
    // all fifty Creates must be recorded once it returns.
    for (int i = 0; i < 50; ++i) write_file(d / ("v/f" + std::to_string(i)), "x");
    (*w)->stop();
    (*w)->stop();
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(rec.has(WatchKind::Create, d / ("v/f" + std::to_string(i)))) << i;

    Recorder rec2;
    auto w2 = platform::watch_recursive((d / "v").string(), rec2.callback());
    ASSERT_TRUE(w2);
    // A path that was never watched gives false. Unwatching the root ends its reports, so v/late
    // gives no Create.
    EXPECT_FALSE((*w2)->unwatch((d / "other").string()));
    ASSERT_TRUE((*w2)->unwatch((d / "v").string()));
    write_file(d / "v/late", "x");
    (*w2)->stop();
    EXPECT_FALSE(rec2.has(WatchKind::Create, d / "v/late"));

    // A missing root fails in watch_recursive itself, with a text carrying the OS error (ENOENT,
    // code 2).
    auto missing = platform::watch_recursive((d / "nope").string(), rec.callback());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to watch " + (d / "nope").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pw::test
