// The verification pass over real folders: markers, launcher-written INI files, refused paths,
// the cache shortcut, digest case and complete failure lists.
#include "files/verify.hpp"
#include "game_tree.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace pw::files {
namespace {

namespace fs = std::filesystem;

using test::blake3_hex;
using test::TestApp;
using test::write_file;

ManifestFileEntry entry(const std::string& rel, const std::string& content) {
    return {rel, blake3_hex(content), content.size()};
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(VerificationPass, JobCountBounds) {
    EXPECT_EQ(verification_job_count(1), 4u);
    EXPECT_EQ(verification_job_count(2), 4u);
    EXPECT_EQ(verification_job_count(3), 6u);
    EXPECT_EQ(verification_job_count(6), 12u);
    EXPECT_EQ(verification_job_count(64), 12u);
}

TEST(VerificationPass, EachRuleGivesItsVerdict) {
    TestApp t;
    auto v = t.dir / "install/1.0";
    const std::string ini = "Vaded-Iredad/RealmGame/Config/RealmGame.ini";
    write_file(v / "good.bin", "good");
    write_file(v / ini, "written by the launcher, any size");
    write_file(v / "wrong.bin", "abcd");
    write_file(v / "short.bin", "ab");
    write_file(v / "upper.bin", "case");
    write_file(t.dir / "install/outside.bin", "outside");  // a hostile path's target, never read
    // Links inside the version folder are followed, at the end of a path and on its way.
    write_file(t.dir / "elsewhere/moved.bin", "moved");
    fs::create_symlink(t.dir / "elsewhere/moved.bin", v / "linked.bin");
    fs::create_symlink(t.dir / "elsewhere", v / "via");
    fs::create_symlink(t.dir / "nowhere", v / "dangling.bin");
    std::vector<ManifestFileEntry> m = {
        entry("good.bin", "good"),
        {ini, blake3_hex("other"), 3},
        {"Vaded-Iredad/RealmGame/Config/DefaultGame.ini", "00", 1},  // missing INI
        entry("a/ChatLogsOld.dat", "x"),                               // "Logs" inside a name
        entry("a/Saved/x", "x"), entry("b/Cache/y", "y"), entry("WorkingDirectory.z", "z"), entry("old.bak", "b"),
        entry("OLD.BAK", "b"),  // markers are case-sensitive
        entry("wrong.bin", "abce"),
        entry("short.bin", "abc"),
        {"upper.bin", [] { auto h = blake3_hex("case"); std::transform(h.begin(), h.end(), h.begin(), ::toupper); return h; }(), 4},
        entry("../outside.bin", "outside"),
        entry("/etc/hostname", "x"),
        entry("x/../../outside.bin", "outside"),
        entry(std::string("good.bin\0.x", 11), "good"),
        entry("missing.bin", "m"),
        entry("linked.bin", "moved"),
        entry("via/moved.bin", "moved"),
        entry("dangling.bin", "d"),
        entry("via/../good.bin", "good"),
    };
    auto out = sync_wait(run_verification_pass(t.app, v.string(), m, {}));
    EXPECT_FALSE(out.all_jobs_passed);
    EXPECT_EQ(sorted(out.failures), sorted({
                                        "Vaded-Iredad/RealmGame/Config/DefaultGame.ini (not found)",
                                        "OLD.BAK (not found)",
                                        "wrong.bin (hash mismatch)",
                                        "short.bin (size mismatch: expected 3, got 2)",
                                        "../outside.bin (not found)",
                                        "/etc/hostname (not found)",
                                        "x/../../outside.bin (not found)",
                                        std::string("good.bin\0.x (not found)", 23),
                                        "missing.bin (not found)",
                                        "dangling.bin (not found)",
                                        "via/../good.bin (not found)",
                                    }));
    EXPECT_EQ(out.cache_hits, 0u);
    // Proven files enter the cache; INI and marker files do not.
    EXPECT_EQ(out.cache.size(), 4u);
    EXPECT_TRUE(out.cache.count("good.bin") && out.cache.count("upper.bin"));
    EXPECT_TRUE(out.cache.count("linked.bin") && out.cache.count("via/moved.bin"));
    // The second pass takes the linked files from the cache too.
    out = sync_wait(run_verification_pass(t.app, v.string(), m, out.cache));
    EXPECT_EQ(out.cache_hits, 4u);
}

TEST(VerificationPass, CacheEntryTrustedBySizeAndTime) {
    TestApp t;
    auto v = t.dir / "v";
    write_file(v / "f.bin", "XXXX");  // content differs from the manifest, size and time match the entry
    struct stat st {};
    ASSERT_EQ(::stat((v / "f.bin").c_str(), &st), 0);
    CacheEntries cache{{"f.bin", {4, static_cast<std::uint64_t>(st.st_mtim.tv_sec)}}, {"gone.bin", {1, 1}}};
    auto out = sync_wait(run_verification_pass(t.app, v.string(), {entry("f.bin", "good")}, cache));
    EXPECT_TRUE(out.all_jobs_passed);
    EXPECT_TRUE(out.failures.empty());
    EXPECT_EQ(out.cache_hits, 1u);
    EXPECT_EQ(out.cache.size(), 2u);  // entries the manifest no longer lists stay

    // A touched file is not trusted: hashed again (and here found wrong).
    struct utimbuf times {st.st_atime, st.st_mtime + 10};
    ASSERT_EQ(::utime((v / "f.bin").c_str(), &times), 0);
    out = sync_wait(run_verification_pass(t.app, v.string(), {entry("f.bin", "good")}, cache));
    EXPECT_EQ(out.cache_hits, 0u);
    EXPECT_EQ(out.failures, std::vector<std::string>{"f.bin (hash mismatch)"});
}

TEST(VerificationPass, EveryFailureRecordedAndLastEventAtOne) {
    TestApp t;
    std::vector<ManifestFileEntry> m;
    for (int i = 0; i < 200; ++i) m.push_back(entry("missing/" + std::to_string(i), "x"));
    auto out = sync_wait(run_verification_pass(t.app, (t.dir / "v").string(), m, {}));
    EXPECT_EQ(out.failures.size(), 200u);
    auto events = t.events.payloads("verification-progress");
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.back().find(R"({"progress":1.0,"status_text":"Verifying: )"), std::string::npos) << events.back();
    EXPECT_NE(events.back().find("(200/200)\"}"), std::string::npos) << events.back();

    TestApp one;
    write_file(one.dir / "v/a", "a");
    sync_wait(run_verification_pass(one.app, (one.dir / "v").string(), {entry("a", "a")}, {}));
    EXPECT_EQ(one.events.payloads("verification-progress"),
              std::vector<std::string>{R"x({"progress":1.0,"status_text":"Verifying: a (1/1)"})x"});
}

// A FIFO, a device or a folder at a manifest path is a failed file and the pass goes on: nothing
// waits on it, and a cache entry that matches its size and time does not vouch for it.
TEST(VerificationPass, SpecialFilesFailWithoutWaiting) {
    TestApp t;
    auto v = t.dir / "v";
    write_file(v / "good.bin", "good");
    test::plant_fifo(v / "pipe0");
    test::plant_fifo(v / "pipe5");
    test::plant_fifo(v / "cached");
    fs::create_directories(v / "folder");
    struct stat cached {}, folder {};
    ASSERT_EQ(::stat((v / "cached").c_str(), &cached), 0);
    ASSERT_EQ(::stat((v / "folder").c_str(), &folder), 0);
    const auto dir_size = static_cast<std::uint64_t>(folder.st_size);
    CacheEntries cache{{"cached", {0, static_cast<std::uint64_t>(cached.st_mtim.tv_sec)}}};
    std::vector<ManifestFileEntry> m = {
        {"pipe0", blake3_hex(""), 0}, {"pipe5", blake3_hex("12345"), 5}, {"cached", blake3_hex(""), 0},
        {"folder", blake3_hex(""), dir_size}, entry("good.bin", "good"),
    };
    VerificationOutcome out;
    EXPECT_TRUE(test::ends_within(std::chrono::seconds(5), [&] { out = sync_wait(run_verification_pass(t.app, v.string(), m, cache)); },
                                  {v / "pipe0", v / "pipe5", v / "cached"}));
    auto not_regular = [&](const std::string& rel) {
        return rel + " (error: Failed to open file " + (v / rel).string() + ": not a regular file)";
    };
    EXPECT_EQ(sorted(out.failures), sorted({not_regular("pipe0"), "pipe5 (size mismatch: expected 5, got 0)",
                                            not_regular("cached"), not_regular("folder")}));
    EXPECT_EQ(out.cache_hits, 0u);
    EXPECT_FALSE(out.all_jobs_passed);
    EXPECT_TRUE(out.cache.count("good.bin"));
}

// What the jobs prove reaches the map once they have all ended: every proven file, entries
// taken over from the loaded cache, and a replaced entry with its new size and time.
TEST(VerificationPass, ProvenFilesFromEveryWorkerReachTheCache) {
    TestApp t;
    auto v = t.dir / "v";
    std::vector<ManifestFileEntry> m;
    for (int i = 0; i < 300; ++i) {
        const std::string rel = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        write_file(v / rel, "content " + std::to_string(i));
        m.push_back(entry(rel, "content " + std::to_string(i)));
    }
    CacheEntries cache{{"gone.bin", {1, 1}}, {"d0/f0", {999, 1}}};
    auto out = sync_wait(run_verification_pass(t.app, v.string(), m, cache));
    ASSERT_TRUE(out.failures.empty()) << out.failures.front();
    EXPECT_EQ(out.cache.size(), 301u);
    EXPECT_EQ(out.cache.at("gone.bin"), (CachedFileEntry{1, 1}));
    struct stat st {};
    ASSERT_EQ(::stat((v / "d0/f0").c_str(), &st), 0);
    EXPECT_EQ(out.cache.at("d0/f0"), (CachedFileEntry{9, static_cast<std::uint64_t>(st.st_mtim.tv_sec)}));
    // A second pass takes every file from the cache.
    out = sync_wait(run_verification_pass(t.app, v.string(), m, out.cache));
    EXPECT_EQ(out.cache_hits, 300u);
}

}  // namespace
}  // namespace pw::files

namespace pw::files {
namespace {
TEST(VerificationPass, ProgressNumbersInShortestFloatForm) {
    EXPECT_EQ(format_f32(0.0f), "0.0");
    EXPECT_EQ(format_f32(0.1f), "0.1");
    EXPECT_EQ(format_f32(0.2f), "0.2");
    EXPECT_EQ(format_f32(1.0f), "1.0");
    EXPECT_EQ(format_f32(1.0f / 3.0f), "0.33333334");
    EXPECT_EQ(format_f32(1e-5f), "0.00001");
    EXPECT_EQ(format_f32(1e-6f), "1e-6");
    EXPECT_EQ(format_f32(1.5e-6f), "1.5e-6");
    EXPECT_EQ(format_f32(std::numeric_limits<float>::quiet_NaN()), "null");
}
}  // namespace
}  // namespace pw::files
