// The download task, run through start_download on the test app's runtime: the transfer with
// its retries on an injected clock (each file's outcome told by the run's hook), the reporter,
// the component step and the mends (duplicates, read-only files, a new start replacing a run).
#include "download_start.hpp"
#include "files/download.hpp"
#include "files/download_sink.hpp"
#include "files/verify.hpp"
#include "game_tree.hpp"
#include "platform/dir.hpp"
#include "support/lane_thread.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

// Fault descriptions name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace pw::files {
namespace {

namespace fs = std::filesystem;

using test::blake3_hex;
using test::FakeUpdateServer;
using test::read_file;
using test::TestApp;
using test::write_file;

// `n` bytes of a pattern that starts at `c`.
std::string bytes_of(std::size_t n, char c) {
    std::string b;
    for (std::size_t i = 0; i < n; ++i) b += static_cast<char>(c + i % 13);
    return b;
}

std::string text_of(const std::string& payload) {
    auto j = Json::parse(payload);
    return j["status_text"].get<std::string>();
}

struct DownloadFixture : ::testing::Test {
    FakeUpdateServer server;
    TestApp t{"http://127.0.0.1:" + std::to_string(server.port()) + "/api"};
    fs::path install = t.dir / "games";
    fs::path folder = install / "1.0";
    std::vector<std::chrono::milliseconds> slept;
    std::mutex slept_m;
    DownloadHooks hooks;

    void SetUp() override {
        t.api()->update_server_url = server.url();
        hooks.sleep = [this](std::chrono::milliseconds d) {
            std::lock_guard lk(slept_m);
            slept.push_back(d);
        };
        hooks.tick = std::chrono::milliseconds(5);
    }
    ManifestFileEntry entry(const std::string& rel, const std::string& bytes_) {
        return {rel, blake3_hex(bytes_), bytes_.size()};
    }
    // The outcome of each file's transfer in the last run, as the hook told it.
    std::map<std::string, Status> ended;
    std::uint64_t bytes_at_end = 0;  // the run's bytes counted when its last file ended
    std::shared_ptr<BlockPool> blocks;  // the last run's whole blocks
    // One run of start_download on the test app's runtime, to its end, over `base_url` (a
    // trailing "/" too many by default: it is trimmed).
    void run(platform::EventSink* window = nullptr, const std::string& base_url = "") {
        {
            std::lock_guard lk(slept_m);
            ended.clear();
        }
        DownloadHooks h = hooks;
        h.file_ended = [this](const DownloadContext& ctx, const std::string& path, const Status& st) {
            std::lock_guard lk(slept_m);
            ended[path] = st;
            bytes_at_end = ctx.bytes_done.load();
            blocks = ctx.blocks;
        };
        auto ds = t.app.state<DownloadState>();
        auto started = sync_wait(start_download_answered(t.app, window ? *window : t.events, *ds, *t.api(), t.log(), "1.0",
                                                install.string(), base_url.empty() ? server.url() + "/files/1.0//" : base_url, h));
        ASSERT_TRUE(started.ok()) << started.error();
        t.runtime.wait_idle();
    }
    // One file's transfer: a run whose manifest holds `e` alone, and the transfer's outcome
    // (the pause after the transfers is taken off `slept`).
    Status transfer(const ManifestFileEntry& e, const std::string& base_url = "") {
        server.set_manifest("1.0", "[" + test::manifest_entry(e.path, e.hash, e.size) + "]");
        mark = t.events.payloads("download-progress").size();
        run(nullptr, base_url);
        std::lock_guard lk(slept_m);
        EXPECT_FALSE(slept.empty() || slept.back() != std::chrono::seconds(1)) << "the run made no transfer";
        if (!slept.empty() && slept.back() == std::chrono::seconds(1)) slept.pop_back();
        auto it = ended.find(e.path);
        if (it == ended.end()) return err("the run told no outcome of " + e.path);
        return it->second;
    }
    std::size_t mark = 0;  // texts() starts after this many events
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        auto all = t.events.payloads("download-progress");
        for (std::size_t i = mark; i < all.size(); ++i) out.push_back(text_of(all[i]));
        return out;
    }
    std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        std::istringstream ss(t.log_text());
        for (std::string l; std::getline(ss, l);) out.push_back(l);
        return out;
    }
};

// The I/O lanes only move bytes: file work on a lane's thread ends the process with a message,
// in the build the tests run (every download test above and below runs with this check on).
TEST(DownloadThreads, FileWorkOnALaneThreadAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            mark_lane_thread();
            (void)platform::File::open_path("/dev/null");
        },
        "File::open_path on an I/O lane's thread");
    EXPECT_TRUE(platform::File::open_path("/dev/null").ok());  // elsewhere it is allowed
}

TEST(DownloadValues, BackoffAndPayload) {
    std::vector<long> want{200, 400, 800, 1600, 3200, 5000, 5000};
    for (unsigned n = 1; n <= 7; ++n) EXPECT_EQ(backoff_delay(n).count(), want[n - 1]) << n;
    EXPECT_EQ(download_progress_payload(7, "x", 1.5).text, R"({"percentage":7,"status_text":"x","speed_mbs":1.5})");
    EXPECT_EQ(download_progress_payload(std::nullopt, "y", std::nullopt).text,
              R"({"percentage":null,"status_text":"y","speed_mbs":null})");
    EXPECT_EQ(download_progress_payload(0, "z", std::numeric_limits<double>::infinity()).text,
              R"({"percentage":0,"status_text":"z","speed_mbs":null})");
    EXPECT_EQ(download_progress_payload(0, "z", std::nan("")).text, R"({"percentage":0,"status_text":"z","speed_mbs":null})");
    EXPECT_GE(transfer_concurrency(), 4u);
    EXPECT_LE(transfer_concurrency(), 32u);
}

// Each retried failure follows the same schedule; the eighth failure ends the transfer with its
// own text, and only a digest mismatch writes the log line.
TEST_F(DownloadFixture, EightAttemptsOnTheInjectedClock) {
    const std::vector<std::chrono::milliseconds> schedule{
        std::chrono::milliseconds(200),  std::chrono::milliseconds(400),  std::chrono::milliseconds(800),
        std::chrono::milliseconds(1600), std::chrono::milliseconds(3200), std::chrono::milliseconds(5000),
        std::chrono::milliseconds(5000)};
    struct Case {
        const char* name;
        FakeUpdateServer::File file;
        std::string error;
        bool logged;
    };
    std::string data(5000, 'q');
    std::vector<Case> cases{
        {"status", {.bytes = data, .fail_first = 100, .fail_status = 503}, "HTTP 503 Service Unavailable", false},
        {"wrong bytes", {.bytes = data, .wrong_bytes = true}, "exhausted retries", true},
        {"longer body", {.bytes = data, .extra = "more"}, "exhausted retries", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        slept.clear();
        server.serve_file(std::string("/files/1.0/") + c.name, c.file);
        auto st = transfer(entry(c.name, data));
        EXPECT_EQ(st.error(), c.error);
        EXPECT_EQ(slept, schedule);
        EXPECT_EQ(server.ranges(std::string("/files/1.0/") + c.name), std::vector<std::string>(8, ""));
        EXPECT_FALSE(fs::exists(folder / (std::string(c.name) + ".part")));
        EXPECT_FALSE(fs::exists(folder / c.name));
        bool logged = t.log_text().find(std::string("[Download] FAILED ") + c.name + " after 8 tries\n") != std::string::npos;
        EXPECT_EQ(logged, c.logged);
    }
    // Two failures, then the file: two sleeps.
    slept.clear();
    server.serve_file("/files/1.0/late", {.bytes = data, .fail_first = 2});
    EXPECT_TRUE(transfer(entry("late", data)).ok());
    EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{schedule[0], schedule[1]}));
    EXPECT_EQ(read_file(folder / "late"), data);
    // Unreachable: the request error of the eighth attempt.
    slept.clear();
    auto st = transfer(entry("u", data), "http://127.0.0.1:9/x");
    EXPECT_EQ(st.error(), "request error: error sending request for url (http://127.0.0.1:9/x/u)");
    EXPECT_EQ(slept, schedule);
    // Only http and https; a refused path touches nothing.
    EXPECT_EQ(transfer(entry("p", data), "file:///etc").error(), "request error: builder error");
    EXPECT_FALSE(transfer(entry("../escape", data)).ok());
    EXPECT_FALSE(fs::exists(install / "escape"));
}

TEST_F(DownloadFixture, PartFilesRangesAndRestarts) {
    std::string data;
    for (int i = 0; i < 300000; ++i) data += static_cast<char>('a' + i % 23);
    const auto e = entry("dir/big.pak", data);
    const fs::path part = folder / "dir/big.pak.part";
    const std::string path = "/files/1.0/dir/big.pak";

    // Resumed with a range; only the new bytes count.
    server.serve_file(path, {.bytes = data});
    write_file(part, data.substr(0, 1000));
    ASSERT_TRUE(transfer(e).ok());
    EXPECT_EQ(server.ranges(path), std::vector<std::string>{"bytes=1000-"});
    EXPECT_EQ(bytes_at_end, data.size() - 1000);
    EXPECT_EQ(read_file(folder / "dir/big.pak"), data);
    EXPECT_FALSE(fs::exists(part));

    // A server that ignores the range: the whole file from byte 0 in the same attempt.
    server.serve_file(path, {.bytes = data, .ranges = false});
    write_file(part, "garbage that is not the start");
    fs::remove(folder / "dir/big.pak");
    ASSERT_TRUE(transfer(e).ok());
    EXPECT_EQ(server.ranges(path).back(), "bytes=29-");
    EXPECT_EQ(read_file(folder / "dir/big.pak"), data);
    EXPECT_TRUE(slept.empty());

    // 416 to a range: the file starts again from zero, without a back-off.
    server.serve_file(path, {.bytes = data, .range_416 = true});
    write_file(part, data.substr(0, 10));
    fs::remove(folder / "dir/big.pak");
    ASSERT_TRUE(transfer(e).ok());
    auto r = server.ranges(path);
    EXPECT_EQ(std::vector<std::string>(r.end() - 2, r.end()), (std::vector<std::string>{"bytes=10-", ""}));
    EXPECT_TRUE(slept.empty());

    // A ".part" already as long as the file: hashed, no request.
    std::size_t before = server.ranges(path).size();
    write_file(part, data);
    fs::remove(folder / "dir/big.pak");
    ASSERT_TRUE(transfer(e).ok());
    EXPECT_EQ(server.ranges(path).size(), before);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(read_file(folder / "dir/big.pak"), data);
    // ... and one that is as long but wrong is fetched again from byte 0.
    write_file(part, std::string(data.size(), 'x'));
    fs::remove(folder / "dir/big.pak");
    server.serve_file(path, {.bytes = data});
    auto seen_before = server.ranges(path).size();
    ASSERT_TRUE(transfer(e).ok());
    EXPECT_EQ(server.ranges(path).size(), seen_before + 1);
    EXPECT_EQ(server.ranges(path).back(), "");
    EXPECT_EQ(read_file(folder / "dir/big.pak"), data);

    // A body cut off mid-transfer ends the transfer; the ".part" keeps what arrived.
    server.serve_file(path, {.bytes = data, .cut_at = 100000});
    fs::remove(folder / "dir/big.pak");
    auto st = transfer(e);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind("chunk: ", 0), 0u) << st.error();
    EXPECT_EQ(fs::file_size(part), 100000u);
    server.serve_file(path, {.bytes = data});
    seen_before = server.ranges(path).size();
    ASSERT_TRUE(transfer(e).ok());
    EXPECT_EQ(server.ranges(path).size(), seen_before + 1);
    EXPECT_EQ(server.ranges(path).back(), "bytes=100000-");

    // An empty folder in the file's place gives way to it; one that holds something is kept,
    // and the fetched bytes wait in the ".part" file.
    fs::remove(folder / "dir/big.pak");
    fs::create_directories(folder / "dir/big.pak");
    ASSERT_TRUE(transfer(e).ok());
    EXPECT_EQ(read_file(folder / "dir/big.pak"), data);
    fs::remove(folder / "dir/big.pak");
    write_file(folder / "dir/big.pak/inside", "kept");
    st = transfer(e);
    EXPECT_EQ(st.error(), "rename " + part.string() + " -> " + (folder / "dir/big.pak").string() +
                              ": Directory not empty (os error 39)");
    EXPECT_EQ(read_file(folder / "dir/big.pak/inside"), "kept");
    EXPECT_EQ(read_file(part), data);
    fs::remove_all(folder / "dir/big.pak");

    // An empty file; a digest in capitals.
    server.serve_file("/files/1.0/empty", {.bytes = ""});
    auto empty = entry("empty", "");
    for (auto& c : empty.hash) c = static_cast<char>(std::toupper(c));
    ASSERT_TRUE(transfer(empty).ok());
    EXPECT_EQ(server.ranges("/files/1.0/empty"), std::vector<std::string>{""});
    EXPECT_TRUE(fs::exists(folder / "empty"));
}

// A large file is hashed in aligned blocks on the shared pool while it is written: a file of
// whole blocks from byte 0 (each hashed apart as a subtree, the last one too), resumed at an
// offset inside a block or at a block's start (the kept prefix is hashed too, and the blocks
// after it in turn), and bodies damaged in each way.
TEST_F(DownloadFixture, LargeFilesHashedWhileWritten) {
    std::string data(24u << 20, '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    for (auto& c : data) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
    }
    const auto e = entry("Paks/huge.pak", data);
    const fs::path dest = folder / "Paks/huge.pak";
    const fs::path part = folder / "Paks/huge.pak.part";
    const std::string path = "/files/1.0/Paks/huge.pak";
    struct Case {
        const char* name;
        FakeUpdateServer::File file;
        std::string part;                      // a ".part" left from before; empty: none
        std::vector<std::string> want_ranges;  // the Range header of each request
        std::size_t sleeps;
    };
    std::vector<Case> cases{
        {"fresh", {.bytes = data}, "", {""}, 0},
        {"resumed at an odd offset", {.bytes = data}, data.substr(0, 12345677), {"bytes=12345677-"}, 0},
        {"resume ignored", {.bytes = data, .ranges = false}, "not the start", {"bytes=13-"}, 0},
        {"damaged prefix", {.bytes = data}, "X" + data.substr(1, (5u << 20) - 1), {"bytes=5242880-", ""}, 1},
        {"wrong bytes once", {.bytes = data, .faulty = 1, .wrong_bytes = true}, "", {"", ""}, 1},
        {"longer body once", {.bytes = data, .faulty = 1, .extra = "tail"}, "", {"", ""}, 1},
        {"cut off once", {.bytes = data, .faulty = 1, .cut_at = 20000000}, "", {""}, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dest);
        fs::remove(part);
        slept.clear();
        server.serve_file(path, c.file);
        auto before = server.ranges(path).size();
        if (!c.part.empty()) write_file(part, c.part);
        auto st = transfer(e);
        if (std::string(c.name) == "cut off once") {
            // The cut ends this transfer; the next one resumes where the bytes stopped.
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(fs::file_size(part), 20000000u);
            st = transfer(e);
            c.want_ranges.push_back("bytes=20000000-");
        }
        ASSERT_TRUE(st.ok()) << st.error();
        auto r = server.ranges(path);
        EXPECT_EQ(std::vector<std::string>(r.begin() + static_cast<long>(before), r.end()), c.want_ranges);
        EXPECT_EQ(slept.size(), c.sleeps);
        EXPECT_TRUE(read_file(dest) == data);
        EXPECT_FALSE(fs::exists(part));
    }
}

// The blocks of finished files are kept for the next ones only while a run lasts; once it has
// ended they are freed, also those of a sink let go of after the run.
TEST_F(DownloadFixture, SpareBlocksLastAsLongAsTheRun) {
    const std::string data(BodySink::kBlock, 'q');
    const auto e = entry("spare.bin", data);
    server.serve_file("/files/1.0/spare.bin", {.bytes = data});
    auto held_soon = [this](std::size_t want) {  // the lane lets go of its share of the sink just after the reply
        for (int i = 0; i < 200 && blocks->kept() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return blocks->kept();
    };
    // During the pause after the transfers the run lasts: the file's block is kept.
    std::optional<std::size_t> kept_in_run;
    hooks.sleep = [&](std::chrono::milliseconds d) {
        if (d == std::chrono::seconds(1) && blocks) kept_in_run = held_soon(1);
        std::lock_guard lk(slept_m);
        slept.push_back(d);
    };
    ASSERT_TRUE(transfer(e).ok());
    EXPECT_EQ(kept_in_run, std::optional<std::size_t>(1));
    EXPECT_EQ(blocks->kept(), 0u);
    EXPECT_EQ(held_soon(1), 0u);  // and nothing comes back to it after the run
    EXPECT_EQ(read_file(folder / "spare.bin"), data);
}

// A read-only destination (the INI files after a launch) is replaced.
TEST_F(DownloadFixture, ReadOnlyDestinationIsReplaced) {
    const fs::path ini = folder / "Vaded-Iredad/RealmGame/Config/RealmEngine.ini";
    write_file(ini, "old");
    fs::permissions(ini, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    server.serve_file("/files/1.0/Vaded-Iredad/RealmGame/Config/RealmEngine.ini", {.bytes = "new ini"});
    ASSERT_TRUE(transfer(entry("Vaded-Iredad/RealmGame/Config/RealmEngine.ini", "new ini")).ok());
    EXPECT_EQ(read_file(ini), "new ini");
    EXPECT_TRUE((fs::status(ini).permissions() & fs::perms::owner_write) != fs::perms::none);
}

// A step of a body's writer that throws (the allocator out of memory) fails that file as a write
// that failed, once, without a retry; its ".part" keeps what was written for the next run.
TEST_F(DownloadFixture, AWriterStepThatThrowsFailsItsFileAsAFailedWrite) {
    const std::string small(3000, 's'), large(6u << 20, 'L');
    server.serve_file("/files/1.0/small.bin", {.bytes = small});
    server.serve_file("/files/1.0/large.bin", {.bytes = large, .trickle = 1u << 20});
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"small.bin", small}, {"large.bin", large}}) {
        SCOPED_TRACE(name);
        std::atomic<int> writes{0};
        hooks.before_write = [&] {
            if (writes++ == (name == "large.bin" ? 2 : 0)) throw std::bad_alloc();
        };
        const auto st = transfer(entry(name, bytes));
        EXPECT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "write: std::bad_alloc");
        EXPECT_EQ(server.count("/files/1.0/" + name), 1u);
        EXPECT_FALSE(fs::exists(folder / name));
    }
    hooks.before_write = nullptr;
}

TEST_F(DownloadFixture, ReporterTicks) {
    DownloadContext ctx;
    ctx.total_files = 10;
    ctx.total_bytes = 1000;
    ctx.files_to_download = 2;
    ctx.bytes_done = 900;
    ctx.files_done = 8;
    auto clock = std::make_shared<std::atomic<long long>>(0);
    hooks.now = [clock] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock->fetch_add(250))); };
    std::atomic<bool> ended{false};
    std::thread rep([&] {
        sync_wait(report_download_progress(t.events, ctx, *t.log(), hooks, t.runtime));
        ended = true;
    });
    while (t.events.payloads("download-progress").size() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ctx.bytes_done += 262144;  // 0.25 MiB in the next 0.25 s: 1 MiB/s
    ctx.files_done = 9;
    ctx.downloads_finished = 1;
    auto n = t.events.payloads("download-progress").size();
    while (t.events.payloads("download-progress").size() < n + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ctx.downloads_finished = 2;
    n = t.events.payloads("download-progress").size();
    while (t.events.payloads("download-progress").size() < n + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ctx.stop.request(StopReason::Cancelled);
    rep.join();
    auto p = t.events.payloads("download-progress");
    EXPECT_EQ(p.front(), R"({"percentage":90,"status_text":"Downloading files (8/10)...","speed_mbs":0.0})");
    EXPECT_NE(std::find(p.begin(), p.end(), R"({"percentage":100,"status_text":"Downloading files (9/10)...","speed_mbs":1.0})"),
              p.end());
    EXPECT_EQ(p.back(), R"x({"percentage":100,"status_text":"Finalizing... (9/10)","speed_mbs":0.0})x");
    EXPECT_TRUE(ended);
}

// All failing on the injected clock: the run's texts and log lines, the back-off order.
// The window lingers on "Processing complete" while the reporter ticks every millisecond, so a
// tick that could still follow it would land after it.
TEST_F(DownloadFixture, RunWithAFileThatNeverArrives) {
    std::vector<std::pair<std::string, std::string>> files{{"good.bin", "good bytes"}, {"bad.bin", "bad bytes"}};
    server.set_manifest("1.0", test::write_tree(t.dir / "origin", files));
    server.serve_file("/files/1.0/good.bin", {.bytes = "good bytes"});
    server.serve_file("/files/1.0/bad.bin", {.bytes = "bad bytes", .fail_first = 100});
    struct LingeringWindow final : platform::EventSink {
        platform::EventSink& inner;
        explicit LingeringWindow(platform::EventSink& w) : inner(w) {}
        void emit(std::string_view name, const JsonText& payload) override {
            inner.emit(name, payload);
            if (payload.text.find("Processing complete") != std::string::npos)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } window{t.events};
    hooks.tick = std::chrono::milliseconds(1);
    run(&window);
    auto tx = texts();
    ASSERT_GE(tx.size(), 5u);
    EXPECT_EQ(tx[0], "Fetching file manifest...");
    EXPECT_EQ(tx[1], "Validating local files...");
    EXPECT_EQ(tx[tx.size() - 2], "Processing complete (1/2)...");
    EXPECT_EQ(tx.back(), "Download incomplete. 1 files failed after retries. Please try again.");
    std::vector<std::chrono::milliseconds> want;
    for (unsigned n = 1; n <= 7; ++n) want.push_back(backoff_delay(n));
    want.push_back(std::chrono::seconds(1));  // the pause after the transfers
    EXPECT_EQ(slept, want);
    auto log = t.log_text();
    EXPECT_NE(log.find("[Download] Parsed manifest.\n[Download] Validating local files...\n"
                       "[Download] Download incomplete. Failed files: 1\n[Download] Failed file: bad.bin\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(read_file(folder / "good.bin"), "good bytes");
    EXPECT_FALSE(fs::exists(folder / "bad.bin"));
    EXPECT_EQ(server.ranges("/files/1.0/bad.bin").size(), 8u);  // 8 attempts in all, the first one's included
}

// Small files are fetched whole on the I/O lanes, and keep every rule of a transfer: each fault
// of a first attempt ends the way it does on a transfer thread (a retry, or a failure that keeps
// what arrived), a ".part" of an earlier run is continued, a large file goes the usual way.
// Both roads of a body that comes whole: an unnamed file linked under its name once it matches,
// and, as on a file system without unnamed files, the ".part" file renamed. Either way a file
// that stood in the way is replaced, and nothing but the files and the kept ".part" is left.
struct SmallFiles : DownloadFixture, ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(UnnamedOrPart, SmallFiles, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Unnamed" : "PartFile"); });

TEST_P(SmallFiles, OnTheLanesKeepTheTransferRules) {
    hooks.no_unnamed_files = !GetParam();
    struct Case {
        std::string name;
        FakeUpdateServer::File how;
        std::size_t size = 5000;
        std::vector<std::string> ranges;  // of the requests the file got
        bool arrives = true;
    };
    std::vector<Case> cases{
        {"plain.bin", {}, 5000, {""}},
        {"empty.bin", {}, 0, {""}},
        {"wrong.bin", {.faulty = 1, .wrong_bytes = true}, 5000, {"", ""}},
        {"extra.bin", {.faulty = 1, .extra = "more"}, 5000, {"", ""}},
        {"error.bin", {.fail_first = 2}, 5000, {"", "", ""}},
        {"cut.bin", {.faulty = 1, .cut_at = 3000}, 5000, {""}, false},
        {"kept.bin", {}, 5000, {"bytes=1000-"}},
        {"large.bin", {}, 200000, {""}},
        {"replaced.bin", {}, 5000, {""}},
    };
    for (int i = 0; i < 40; ++i) cases.push_back({"many/f" + std::to_string(i) + ".bin", {}, 3000 + 7u * i, {""}});
    std::vector<std::pair<std::string, std::string>> files;
    for (auto& c : cases) {
        c.how.bytes = bytes_of(c.size, static_cast<char>('a' + files.size() % 7));
        files.emplace_back(c.name, c.how.bytes);
        server.serve_file("/files/1.0/" + c.name, c.how);
    }
    server.set_manifest("1.0", test::write_tree(t.dir / "origin", files));
    write_file(folder / "kept.bin.part", cases[6].how.bytes.substr(0, 1000));
    write_file(folder / "replaced.bin", "an older file");
    hooks.tick = std::chrono::milliseconds(1);
    // Few at a time: the test server has a thread for each open connection, kept ones included.
    hooks.concurrency = 2;
    run();
    EXPECT_EQ(texts().back(), "Download incomplete. 1 files failed after retries. Please try again.");
    for (const auto& c : cases) {
        EXPECT_EQ(server.ranges("/files/1.0/" + c.name), c.ranges) << c.name;
        if (c.arrives) {
            EXPECT_EQ(read_file(folder / c.name), c.how.bytes) << c.name;
        }
        EXPECT_EQ(fs::exists(folder / (c.name + ".part")), !c.arrives) << c.name;
    }
    EXPECT_EQ(fs::file_size(folder / "cut.bin.part"), 3000u);  // what arrived stays for the next run
    EXPECT_FALSE(fs::exists(folder / "cut.bin"));
    std::set<std::string> left, expected{"cut.bin.part", "many"};
    for (const auto& c : cases)
        if (c.arrives) expected.insert(c.name);
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        left.insert(fs::relative(it->path(), folder).string());
    EXPECT_EQ(left, expected);
    // One back-off after each failed attempt that is retried (two of error.bin), then the pause.
    std::multiset<std::chrono::milliseconds> got(slept.begin(), slept.end());
    EXPECT_EQ(got, (std::multiset<std::chrono::milliseconds>{backoff_delay(1), backoff_delay(1), backoff_delay(1),
                                                             backoff_delay(2), std::chrono::seconds(1)}));
}

// One transfer after another on one lane, in folders that alternate: each file's last step (its
// placing, the ".part" dropped after a last mismatch, the ".part" kept after a cut) happens in
// its own folder before the lane's next file is made ready, and a retried file stays in its own.
TEST_F(DownloadFixture, OneLaneKeepsEachFileInItsOwnFolder) {
    struct Case {
        std::string path;
        FakeUpdateServer::File how;
        std::size_t size = 4000;
        std::vector<std::string> left;  // what the file leaves in its folder
    };
    std::vector<Case> cases{
        {"a/one.bin", {}, 4000, {"one.bin"}},
        {"b/retried.bin", {.faulty = 1, .wrong_bytes = true}, 4000, {"retried.bin"}},
        {"a/never.bin", {.wrong_bytes = true}, 4000, {}},
        {"c/cut.bin", {.faulty = 1, .cut_at = 1500}, 4000, {"cut.bin.part"}},
        {"b/kept.bin", {}, 4000, {"kept.bin"}},
        {"../escape.bin", {}, 10, {}},
        {"a/late.bin", {.fail_first = 2}, 4000, {"late.bin"}},
        {"c/large.bin", {}, 300000, {"large.bin"}},
        {"b/empty.bin", {}, 0, {"empty.bin"}},
    };
    std::string manifest;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto& c = cases[i];
        c.how.bytes = bytes_of(c.size, static_cast<char>('a' + i));
        server.serve_file("/files/1.0/" + c.path, c.how);
        manifest += (i ? "," : "") + test::manifest_entry(c.path, blake3_hex(c.how.bytes), c.size);
    }
    server.set_manifest("1.0", "[" + manifest + "]");
    write_file(folder / "b" / "kept.bin.part", cases[4].how.bytes);  // whole: placed without a request
    hooks.concurrency = 1;
    run();
    EXPECT_EQ(texts().back(), "Download incomplete. 3 files failed after retries. Please try again.");
    std::map<std::string, std::set<std::string>> want, got;
    for (const auto& c : cases) {
        auto slash = c.path.find('/');
        if (c.path.starts_with("..")) continue;
        for (const auto& name : c.left) want[c.path.substr(0, slash)].insert(name);
        if (!c.left.empty() && c.left.front() == c.path.substr(slash + 1)) {
            EXPECT_EQ(read_file(folder / c.path), c.how.bytes) << c.path;
        }
    }
    for (const char* dir : {"a", "b", "c"}) {
        want[dir];
        for (const auto& e : fs::directory_iterator(folder / dir)) got[dir].insert(e.path().filename().string());
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(fs::file_size(folder / "c" / "cut.bin.part"), 1500u);
    EXPECT_FALSE(fs::exists(install / "escape.bin"));
    EXPECT_TRUE(server.ranges("/files/1.0/b/kept.bin").empty());
    EXPECT_EQ(server.ranges("/files/1.0/a/never.bin"), std::vector<std::string>(8, ""));
    EXPECT_NE(t.log_text().find("[Download] FAILED a/never.bin after 8 tries\n"), std::string::npos);
    ASSERT_EQ(ended.size(), cases.size());
    EXPECT_EQ(ended["c/cut.bin"].error().rfind("chunk: ", 0), 0u) << ended["c/cut.bin"].error();
    EXPECT_EQ(ended["a/never.bin"].error(), "exhausted retries");
}

// Repeated manifest paths are fetched once; a second start stops the run it replaces without
// setting that run's flag, and no later cancel reaches the replaced run.
TEST_F(DownloadFixture, DuplicatesAndReplacedRuns) {
    std::string arr = "[" + test::manifest_entry("a/x.bin", blake3_hex("xx"), 2) + "," +
                      test::manifest_entry("a/./x.bin", blake3_hex("xx"), 2) + "," +
                      test::manifest_entry("a//x.bin", blake3_hex("xx"), 2) + "," +
                      test::manifest_entry(kComponentRelPath, blake3_hex("comp"), 4) + "]";
    server.set_manifest("1.0", arr);
    // Which of the three names of one file is fetched depends on the order in which the local
    // check finished; each run fetches one of them.
    const std::vector<std::string> names = {"/files/1.0/a/x.bin", "/files/1.0/a/./x.bin", "/files/1.0/a//x.bin"};
    auto fetched = [&] {
        std::size_t n = 0;
        for (const auto& name : names) n += server.count(name);
        return n;
    };
    for (const auto& name : names) server.serve_file(name, {.bytes = "xx"});
    server.serve_file(std::string("/files/1.0/") + kComponentRelPath, {.bytes = "comp"});
    server.set_component("comp", blake3_hex("comp"));
    run();
    EXPECT_EQ(texts().back(), "Installation complete!");
    EXPECT_EQ(fetched(), 1u);
    EXPECT_EQ(read_file(folder / "a/x.bin"), "xx");

    // A stalled run, replaced by a new start: the old one stops, then the new one runs.
    fs::remove_all(folder);
    for (const auto& name : names) server.serve_file(name, {.bytes = "xx", .stall_at = 1});
    auto ds = t.app.state<DownloadState>();
    ASSERT_TRUE(sync_wait(start_download_answered(t.app, t.events, *ds, *t.api(), t.log(), "1.0", install.string(),
                               server.url() + "/files/1.0", hooks))
                    .ok());
    while (fetched() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::optional<StopSource> first;
    {
        auto lk = ds->slot.lock();
        first = *lk;
    }
    for (const auto& name : names) server.serve_file(name, {.bytes = "xx"});
    // The call stops the old run before it returns (its last tick may come until then); the new
    // run's first text waits for the start to be answered.
    auto second = start_download_answered(t.app, t.events, *ds, *t.api(), t.log(), "1.0", install.string(),
                                 server.url() + "/files/1.0", hooks);
    mark = t.events.payloads("download-progress").size();
    ASSERT_TRUE(sync_wait(std::move(second)).ok());
    t.runtime.wait_idle();
    auto tx = texts();
    ASSERT_FALSE(tx.empty());
    EXPECT_EQ(tx.front(), "Fetching file manifest...");
    EXPECT_EQ(std::find(tx.begin(), tx.end(), "Download cancelled."), tx.end());
    EXPECT_EQ(tx.back(), "Installation complete!");
    EXPECT_EQ(read_file(folder / "a/x.bin"), "xx");
    EXPECT_EQ(cancel_download(*ds, *t.log()).value().text, "null");
    EXPECT_FALSE(*ds->slot.lock());
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->cancelled());
    EXPECT_FALSE(sync_wait(start_download_answered(t.app, t.events, *ds, *t.api(), t.log(), "../x", install.string(), "", hooks)).ok());
}

// A run's turn opens with the step its start's answer carries, not when the start ends: until
// that step is taken the run says nothing, and a newer start meanwhile stops it; the newer run
// goes once its own step is taken, and the older start's step, taken late, opens nothing.
TEST_F(DownloadFixture, ARunGoesOnlyOnceTheStepAfterItsAnswerIsTaken) {
    std::vector<std::pair<std::string, std::string>> files{{"one.bin", "one"}, {"d/two.bin", "two"}};
    server.set_manifest("1.0", test::write_tree(t.dir / "origin", files));
    for (const auto& [name, bytes] : files) server.serve_file("/files/1.0/" + name, {.bytes = bytes});
    server.set_component("comp", blake3_hex("comp"));
    auto ds = t.app.state<DownloadState>();
    auto start = [&] {
        return sync_wait(start_download(t.app, t.events, *ds, *t.api(), t.log(), "1.0", install.string(),
                                                server.url() + "/files/1.0", hooks));
    };
    auto log_has = [&](const std::string& line) {
        auto lines = log_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    OutcomeThen first = start();
    ASSERT_TRUE(first.outcome.ok()) << first.outcome.error();
    ASSERT_TRUE(first.after_answer);
    // The run has started on a worker; given time, it still waits for its step.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(texts().empty()) << "a run spoke before its start was answered";

    OutcomeThen second = start();
    ASSERT_TRUE(second.outcome.ok()) << second.outcome.error();
    const std::string stopped = "[Download] Download of version '1.0' stopped: a newer download was started.";
    for (int i = 0; i < 1000 && !log_has(stopped); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(log_has(stopped));
    EXPECT_TRUE(texts().empty()) << "a stopped run, or one whose start is not answered, spoke";

    second.after_answer();
    for (int i = 0; i < 2000 && (texts().empty() || texts().back() != "Installation complete!"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    t.runtime.wait_idle();
    first.after_answer();
    t.runtime.wait_idle();
    auto tx = texts();
    ASSERT_FALSE(tx.empty());
    EXPECT_EQ(tx.front(), "Fetching file manifest...");
    EXPECT_EQ(std::count(tx.begin(), tx.end(), "Fetching file manifest..."), 1);
    EXPECT_EQ(tx.back(), "Installation complete!");
    for (const auto& [name, bytes] : files) EXPECT_EQ(read_file(folder / name), bytes) << name;
}

// A run on a runtime of one worker still ends: the reporter beside its transfers waits for its
// ticks on the timer, holding no worker, and the real pause after the transfers does too.
TEST_F(DownloadFixture, RunOnTheLastFreeWorkerEnds) {
    std::vector<std::pair<std::string, std::string>> files{{"one.bin", "one"}, {"two.bin", std::string(300000, 't')}};
    server.set_manifest("1.0", test::write_tree(t.dir / "origin", files));
    for (const auto& [name, bytes] : files) server.serve_file("/files/1.0/" + name, {.bytes = bytes});
    server.set_component("comp", blake3_hex("comp"));
    Runtime one_worker(2, 1);
    App app{t.paths, t.events, one_worker};
    auto ds = t.app.state<DownloadState>();
    hooks.sleep = nullptr;  // real waits, on the timer
    auto started = sync_wait(
        start_download_answered(app, t.events, *ds, *t.api(), t.log(), "1.0", install.string(), server.url() + "/files/1.0", hooks));
    ASSERT_TRUE(started.ok()) << started.error();
    auto ended = [&] {
        auto all = texts();
        return !all.empty() && all.back() == "Installation complete!";
    };
    for (int i = 0; i < 2000 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    one_worker.wait_idle();
    EXPECT_TRUE(ended());
    for (const auto& [name, bytes] : files) EXPECT_EQ(read_file(folder / name), bytes) << name;
}

// The transfer of a small file goes on to the next file in the pool job that wrote it, without
// a hand-over through a worker (each would wake a sleeping thread, the costliest step of a
// small file): with the one worker of the runtime held, the files keep coming.
TEST_F(DownloadFixture, SmallFilesFollowEachOtherWithoutAWorker) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 120; ++i) files.push_back({"s" + std::to_string(i) + ".bin", bytes_of(3000 + i, static_cast<char>('a' + i % 26))});
    server.set_manifest("1.0", test::write_tree(t.dir / "origin", files));
    for (const auto& [name, bytes] : files) server.serve_file("/files/1.0/" + name, {.bytes = bytes});
    Runtime one_worker(4, 1);
    App app{t.paths, t.events, one_worker};
    hooks.concurrency = 2;
    std::mutex m;
    std::condition_variable cv;
    std::size_t done = 0;
    hooks.file_ended = [&](const DownloadContext&, const std::string&, const Status& st) {
        std::lock_guard lk(m);
        if (st.ok()) ++done;
        cv.notify_all();
    };
    auto ds = t.app.state<DownloadState>();
    auto started = sync_wait(
        start_download_answered(app, t.events, *ds, *t.api(), t.log(), "1.0", install.string(), server.url() + "/files/1.0", hooks));
    ASSERT_TRUE(started.ok()) << started.error();
    std::size_t when_held = 0;
    {
        std::unique_lock lk(m);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return done >= 10; })) << "the run did not begin";
    }
    // The one worker is held until the test lets it go.
    std::promise<void> holding, go;
    auto let_go = go.get_future().share();
    ASSERT_TRUE(one_worker.spawn([&holding, let_go] {
        holding.set_value();
        let_go.wait();
    }));
    holding.get_future().wait();
    {
        std::unique_lock lk(m);
        when_held = done;
        const bool all = cv.wait_for(lk, std::chrono::seconds(10), [&] { return done == files.size(); });
        EXPECT_TRUE(all) << "with the worker held, " << done - when_held << " more of " << files.size() - when_held
                         << " files came";
    }
    EXPECT_LT(when_held, files.size());
    go.set_value();
    one_worker.wait_idle();
    for (const auto& [name, bytes] : files) EXPECT_EQ(read_file(folder / name), bytes) << name;
}

// A run whose transfers all wait on stalled bodies holds no worker meanwhile: on a runtime of one
// worker, other work still runs at once, and the run ends once the bodies go on.
TEST_F(DownloadFixture, ARunWaitingOnAStalledServerHoldsNoWorker) {
    std::vector<std::pair<std::string, std::string>> files;
    for (char c : std::string("abcd")) files.push_back({std::string("f") + c + ".bin", std::string(20000, c)});
    server.set_manifest("1.0", test::write_tree(t.dir / "origin", files));
    for (const auto& [name, bytes] : files) server.serve_file("/files/1.0/" + name, {.bytes = bytes, .stall_at = 1000});
    Runtime one_worker(2, 1);
    App app{t.paths, t.events, one_worker};
    hooks.concurrency = files.size();
    auto ds = t.app.state<DownloadState>();
    auto started = sync_wait(
        start_download_answered(app, t.events, *ds, *t.api(), t.log(), "1.0", install.string(), server.url() + "/files/1.0", hooks));
    ASSERT_TRUE(started.ok()) << started.error();
    // Every transfer waits on its stalled body, its ".part" file holding what arrived.
    auto all_waiting = [&] {
        std::error_code ec;
        for (const auto& f : files)
            if (fs::file_size(folder / (f.first + ".part"), ec) != 1000) return false;
        return true;
    };
    for (int i = 0; i < 1000 && !all_waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(all_waiting());
    for (int i = 0; i < 3; ++i) {
        std::promise<void> ran;
        ASSERT_TRUE(one_worker.spawn([&] { ran.set_value(); }));
        EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(2)), std::future_status::ready) << "the worker is held";
    }
    server.release_stalls();
    one_worker.wait_idle();
    for (const auto& [name, bytes] : files) EXPECT_EQ(read_file(folder / name), bytes) << name;
}

// A disk that stops answering holds the writes of a run, and with them at most half of the
// blocking pool: a verification pass of another folder is answered meanwhile, in its usual time,
// however many lanes the run has.
TEST_F(DownloadFixture, AFrozenDiskLeavesHalfThePoolToOtherFileWork) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 12; ++i) files.push_back({"f" + std::to_string(i) + ".bin", bytes_of(20000, static_cast<char>('a' + i))});
    server.set_manifest("1.0", test::write_tree(t.dir / "origin", files));
    for (const auto& [name, bytes] : files) server.serve_file("/files/1.0/" + name, {.bytes = bytes});
    std::vector<ManifestFileEntry> other;
    for (int i = 0; i < 24; ++i) {
        const std::string name = "o" + std::to_string(i) + ".bin", bytes = bytes_of(200000, static_cast<char>('A' + i));
        write_file(t.dir / "other" / name, bytes);
        other.push_back(entry(name, bytes));
    }
    std::mutex m;
    std::condition_variable cv;
    bool thawed = false;
    std::size_t held = 0, most = 0;
    hooks.concurrency = 2 * t.runtime.blocking_threads();  // more lanes than the pool has threads
    hooks.before_write = [&] {
        std::unique_lock lk(m);
        most = std::max(most, ++held);
        cv.notify_all();
        cv.wait(lk, [&] { return thawed; });
        --held;
    };
    const auto thaw = [&] {
        std::lock_guard lk(m);
        thawed = true;
        cv.notify_all();
    };
    auto ds = t.app.state<DownloadState>();
    auto started = sync_wait(start_download_answered(t.app, t.events, *ds, *t.api(), t.log(), "1.0", install.string(),
                                                     server.url() + "/files/1.0", hooks));
    ASSERT_TRUE(started.ok()) << started.error();
    {
        std::unique_lock lk(m);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return held > 0; })) << "no write began";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the other lanes come to their writes
    auto check = std::async(std::launch::async, [&] {
        return sync_wait(run_verification_pass(t.app, (t.dir / "other").string(), other, {}));
    });
    const bool answered = check.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    {
        std::lock_guard lk(m);
        EXPECT_TRUE(answered) << "the frozen writes hold the pool: " << held << " of " << t.runtime.blocking_threads()
                              << " threads";
        EXPECT_LE(most, std::max<std::size_t>(1, t.runtime.blocking_threads() / 2));
    }
    thaw();
    auto outcome = check.get();
    EXPECT_TRUE(outcome.all_jobs_passed && outcome.failures.empty());
    t.runtime.wait_idle();
    for (const auto& [name, bytes] : files) EXPECT_EQ(read_file(folder / name), bytes) << name;
}

// Where the process may start no more threads, a start is refused with the reason instead of
// being answered as begun.
TEST_F(DownloadFixture, StartWithoutAThreadIsRefused) {
    auto start_without_threads = [this] {
        // The test's server has all its threads once it has answered.
        http::Request warm;
        warm.url = manifest_record_url(server.url(), "1.0");
        warm.room = http::Room::UpdateServer;
        if (!t.api()->http_client->send(warm).ok()) std::_Exit(91);
        const auto uid = static_cast<uid_t>(200000 + getpid() % 100000);
        const rlimit one{1, 1};
        if (setgid(uid) != 0 || setuid(uid) != 0 || setrlimit(RLIMIT_NPROC, &one) != 0) std::_Exit(90);
        auto ds = t.app.state<DownloadState>();
        auto r = sync_wait(start_download_answered(t.app, t.events, *ds, *t.api(), t.log(), "1.0", (t.dir / "games").string(),
                                          server.url() + "/files/1.0", hooks));
        bool refused = !r.ok() && r.error() == "Download could not be started: no worker thread is available";
        std::_Exit(refused && t.events.payloads("download-progress").empty() ? 0 : 1);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_without_threads(), ::testing::ExitedWithCode(0), "");
}

// Threads of this process now.
int thread_count() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

bool is_final_text(const std::string& payload) {
    auto t = text_of(payload);
    return t == "Installation complete!" || t == "All files verified. Installation complete!" ||
           t == "Download cancelled." || t.rfind("Error: ", 0) == 0 || t.rfind("Download incomplete.", 0) == 0;
}

// Waits (bounded) for the run's final text; whether it came.
bool ends(test::RecordingEvents& events, std::chrono::seconds limit = std::chrono::seconds(60)) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        for (const auto& p : events.payloads("download-progress"))
            if (is_final_text(p)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Where threads are scarce (a user of its own with room for only a few more threads than the
// process has), a run still ends, with its result or an error text, and the process lives: a
// thread that cannot be started is done without, never fatal.
TEST_F(DownloadFixture, ARunWhereThreadsAreScarceEndsAndTheProcessLives) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 12; ++i) files.push_back({"d/f" + std::to_string(i), std::string(3000 + i, 'a' + i)});
    server.set_manifest("1.0", test::write_tree(t.dir / "origin", files));
    for (const auto& [rel, bytes] : files) server.serve_file("/files/1.0/" + rel, {.bytes = bytes});
    hooks.concurrency = 8;
    auto run_with_room_for = [this](int extra) {
        // The test's server has all its threads once it has answered.
        http::Request warm;
        warm.url = manifest_record_url(server.url(), "1.0");
        warm.room = http::Room::UpdateServer;
        if (!t.api()->http_client->send(warm).ok()) std::_Exit(91);
        const auto uid = static_cast<uid_t>(200000 + getpid() % 100000);
        const rlim_t n = static_cast<rlim_t>(thread_count() + extra);
        const rlimit limit{n, n};
        if (setgid(uid) != 0 || setuid(uid) != 0 || setrlimit(RLIMIT_NPROC, &limit) != 0) std::_Exit(90);
        auto ds = t.app.state<DownloadState>();
        auto r = sync_wait(start_download_answered(t.app, t.events, *ds, *t.api(), t.log(), "1.0", install.string(),
                                          server.url() + "/files/1.0", hooks));
        if (!r.ok()) std::_Exit(r.error().empty() ? 2 : 0);  // refused with a text: it ended
        std::_Exit(ends(t.events) ? 0 : 3);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int extra : {0, 1, 2, 3, 5, 8}) {
        SCOPED_TRACE(extra);
        EXPECT_EXIT(run_with_room_for(extra), ::testing::ExitedWithCode(0), "");
    }
}

// A run whose files fail for lack of descriptors names that cause once in its log, beside the
// list of the files.
TEST_F(DownloadFixture, ARunShortOfDescriptorsNamesTheCauseOnce) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own runtime needs descriptors that the test takes away";
#endif
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 30; ++i) files.push_back({"d" + std::to_string(i % 5) + "/f" + std::to_string(i), std::string(2000, 'a' + i % 26)});
    server.set_manifest("1.0", test::write_tree(t.dir / "origin", files));
    for (const auto& [rel, bytes] : files) server.serve_file("/files/1.0/" + rel, {.bytes = bytes});
    hooks.concurrency = 8;
    auto run_short_of_descriptors = [this] {
        // The I/O lane, its wake-ups and a kept connection exist before the limit, as in a
        // launcher that has been talking to the server.
        http::Request warm;
        warm.url = manifest_record_url(server.url(), "1.0");
        warm.room = http::Room::UpdateServer;
        if (!t.api()->http_client->send(warm).ok()) std::_Exit(91);
        // The limit bounds descriptor numbers, not their count, and a process may start with
        // gaps among its descriptors (a test runner's inherited ones): leave exactly two free
        // numbers below the limit.
        std::set<int> taken;
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) taken.insert(std::stoi(e.path().filename().string()));
        int free_seen = 0, below = 0;
        while (free_seen < 3) {
            if (!taken.contains(below) && ++free_seen == 3) break;
            ++below;
        }
        const rlimit few{static_cast<rlim_t>(below), static_cast<rlim_t>(below)};
        if (setrlimit(RLIMIT_NOFILE, &few) != 0) std::_Exit(90);
        run();
        auto tx = texts();
        auto shown = [&] {  // the death test shows what the child wrote
            for (const auto& x : tx) std::fprintf(stderr, "text: %s\n", x.c_str());
            for (const auto& l : log_lines()) std::fprintf(stderr, "log: %s\n", l.c_str());
        };
        if (tx.empty() || tx.back().rfind("Download incomplete. ", 0) != 0) {
            shown();
            std::_Exit(2);
        }
        std::size_t lines = 0, named = 0;
        for (const auto& l : log_lines()) {
            if (l.rfind("[Download] Cause of the first failure: ", 0) != 0) continue;
            ++lines;
            if (l.find("Too many open files") != std::string::npos) ++named;
        }
        if (lines != 1 || named != 1) shown();
        std::_Exit(lines == 1 && named == 1 ? 0 : 3);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_short_of_descriptors(), ::testing::ExitedWithCode(0), "");
}

// The separately fetched component replaces the old one only when it matches.
TEST_F(DownloadFixture, ComponentFetchedSeparately) {
    std::vector<std::pair<std::string, std::string>> files{{"one.bin", "one"}};
    server.set_manifest("1.0", test::write_tree(t.dir / "origin", files));
    server.serve_file("/files/1.0/one.bin", {.bytes = "one"});
    write_file(folder / kComponentRelPath, "old component");
    server.set_component("tampered", blake3_hex("published"));
    run();
    EXPECT_EQ(texts().back(), "Error: Failed to download DeDor.u: the downloaded file does not match the published digest");
    EXPECT_EQ(read_file(folder / kComponentRelPath), "old component");
    for (const auto& e : fs::directory_iterator((folder / kComponentRelPath).parent_path()))
        EXPECT_EQ(e.path().filename(), "DeDor.u");

    fs::remove(folder / "one.bin");
    mark = t.events.payloads("download-progress").size();
    server.set_component("published", blake3_hex("published"));
    run();
    auto tx = texts();
    EXPECT_EQ(tx[tx.size() - 2], "Downloading critical component (DeDor.u)...");
    EXPECT_EQ(tx.back(), "Installation complete!");
    EXPECT_EQ(read_file(folder / kComponentRelPath), "published");
    auto log = t.log_text();
    EXPECT_NE(log.find("[Download] Checking DeDor.u (BLAKE3)...\n[Download] DeDor.u hash mismatch. Expected: " +
                       blake3_hex("published") + ", Got: " + blake3_hex("old component") +
                       "\n[Download] Downloading DeDor.u separately...\n[Download] All files (incl. DeDor.u) ready.\n"),
              std::string::npos)
        << log;

    // A FIFO in the component's place is not opened (it would block): it is replaced. A linked
    // folder on the way to it is refused, and nothing is written where it points.
    fs::remove(folder / "one.bin");
    fs::remove(folder / kComponentRelPath);
    ASSERT_EQ(::mkfifo((folder / kComponentRelPath).c_str(), 0644), 0);
    mark = t.events.payloads("download-progress").size();
    run();
    EXPECT_EQ(texts().back(), "Installation complete!");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / kComponentRelPath)));
    EXPECT_EQ(read_file(folder / kComponentRelPath), "published");

    const fs::path cooked = (folder / kComponentRelPath).parent_path();
    fs::remove_all(cooked);
    fs::create_directories(t.dir / "elsewhere");
    fs::create_symlink(t.dir / "elsewhere", cooked);
    fs::remove(folder / "one.bin");
    mark = t.events.payloads("download-progress").size();
    run();
    EXPECT_EQ(texts().back().rfind("Error: Failed to save DeDor.u: ", 0), 0u) << texts().back();
    EXPECT_TRUE(fs::is_empty(t.dir / "elsewhere"));
    fs::remove(cooked);

    server.set("/builds/DeDor.u", {404, "no", "text/plain"});
    fs::remove(folder / "one.bin");
    fs::remove(folder / kComponentRelPath);
    mark = t.events.payloads("download-progress").size();
    run();
    EXPECT_EQ(texts().back(), "Error: DeDor.u download failed: 404 Not Found");
    EXPECT_NE(t.log_text().find("[Download] DeDor.u not found at: " + (folder / kComponentRelPath).string() + "\n"),
              std::string::npos);
}

}  // namespace
}  // namespace pw::files
