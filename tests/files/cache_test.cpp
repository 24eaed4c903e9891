// The verification cache file: its form, strict reading, log lines and whole-file saves.
#include "files/cache.hpp"
#include "game_tree.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

namespace pw::files {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::TestApp;
using test::write_file;

// The file name carries the version, so "1.0" gives verification_cache_v1.0.json. The file is
// compact JSON with entries keyed by relative path, each holding integer size and modified time.
// Save and load each add one log line with the entry count.
TEST(VerificationCache, SavedCompactAndLoadedBack) {
    TestApp t;
    VerificationCache c{"1.0", {{"a/b.u", {5, 1700000000}}}};
    ASSERT_TRUE(save_verification_cache(t.app, c, *t.log()));
    auto path = t.dir / "cache/verification_cache_v1.0.json";
    EXPECT_EQ(read_file(path), R"({"version":"1.0","files":{"a/b.u":{"size":5,"modified":1700000000}}})");
    auto back = load_verification_cache(t.app, "1.0", *t.log());
    EXPECT_EQ(back.version, "1.0");
    EXPECT_EQ(back.files, c.files);
    EXPECT_EQ(t.log_text(), "[VerifyCache] Saved cache for version '1.0' with 1 entries.\n"
                            "[VerifyCache] Loaded cache for version '1.0' with 1 entries.\n");
}

// Load never fails outward: any file it cannot use gives an empty cache under the asked version
// and logs "No cache found".
TEST(VerificationCache, UnusableFilesGiveAnEmptyCache) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t entries;  // when it loads
        bool loads;
    };
    const std::string entry = R"("a":{"size":1,"modified":2})";
    // Unknown members at any depth are skipped and member order is free, so "b" (size 0, modified
    // 0) loads beside "a", giving 2 entries; whitespace between tokens is accepted. A negative
    // time, a fraction, a missing member, text after the object, a cut-off file or a non-UTF-8 key
    // rejects the whole file, not just that entry.
    for (const Case& c : std::vector<Case>{
             {"extra member", R"({"version":"v","extra":[1],"files":{)" + entry + R"(,"b":{"modified":0,"x":{"size":-1,"l":[{}]},"size":0}}})", 2, true},
             {"whitespace", " {\n\"version\" : \"v\", \"files\" : { } }\n", 0, true},
             {"negative", R"({"version":"v","files":{"a":{"size":1,"modified":-2}}})", 0, false},
             {"fraction", R"({"version":"v","files":{"a":{"size":1.5,"modified":2}}})", 0, false},
             {"missing member", R"({"version":"v","files":{"a":{"size":1}}})", 0, false},
             {"trailing", R"({"version":"v","files":{}}x)", 0, false},
             {"half written", R"({"version":"v","files":{"a":{"si)", 0, false},
             {"not utf-8", "{\"version\":\"v\",\"files\":{\"\xff\":{\"size\":1,\"modified\":2}}}", 0, false},
         }) {
        TestApp t;
        write_file(t.dir / "cache/verification_cache_vv.json", c.text);
        auto got = load_verification_cache(t.app, "v", *t.log());
        // Even a rejected file yields a cache carrying the asked version, not the file's.
        EXPECT_EQ(got.version, "v") << c.name;
        EXPECT_EQ(got.files.size(), c.entries) << c.name;
        if (c.loads)
            EXPECT_EQ(t.log_text(), "[VerifyCache] Loaded cache for version 'v' with " + std::to_string(c.entries) + " entries.\n") << c.name;
        else
            EXPECT_EQ(t.log_text(), "[VerifyCache] No cache found for version 'v', creating new.\n") << c.name;
    }
}

// The file for version "2" declares version "1" inside, so it is dropped: the mismatch line comes
// first, then the fallback line.
TEST(VerificationCache, VersionMismatchAndCacheFolderProblems) {
    TestApp t;
    write_file(t.dir / "cache/verification_cache_v2.json", R"({"version":"1","files":{}})");
    load_verification_cache(t.app, "2", *t.log());
    EXPECT_EQ(t.log_text(), "[VerifyCache] Cache version mismatch, creating new cache.\n"
                            "[VerifyCache] No cache found for version '2', creating new.\n");

    TestApp blocked;  // a file where the cache folder should be
    // A plain file named "cache" stops the folder from being made. Load logs the OS error and
    // returns an empty cache; save returns the same text as its error.
    write_file(blocked.dir / "cache", "x");
    auto c = load_verification_cache(blocked.app, "2", *blocked.log());
    EXPECT_TRUE(c.files.empty());
    EXPECT_EQ(blocked.log_text(), "[VerifyCache] Error getting cache path: Failed to create cache dir: Not a directory (os error 20). "
                                  "Using empty cache.\n");
    EXPECT_EQ(save_verification_cache(blocked.app, c, *blocked.log()).error(),
              "Failed to create cache dir: Not a directory (os error 20)");

    TestApp fresh;  // a missing folder is created
    // Loading alone creates a missing cache folder.
    load_verification_cache(fresh.app, "3", *fresh.log());
    EXPECT_TRUE(fs::is_directory(fresh.dir / "cache"));
}

// Paths written as they are or with JSON escapes, whichever they need, read back unchanged; a
// path that is not UTF-8 makes the save fail with the JSON writer's text. A lent buffer only
// lends its memory.
TEST(VerificationCache, PathsNeedingEscapesRoundTrip) {
    TestApp t;
    VerificationCache c{"1.0", {{"plain/a.u", {1, 2}},
                                {"quote\"back\\slash", {3, 4}},
                                {"tab\tnew\nline\x01\x7f", {5, 6}},
                                {"caf\xC3\xA9/\xF0\x9F\x98\x80", {7, 8}},
                                {"", {0, 0}}}};
    // The second argument is a lent buffer holding 1000 'x's; none of them may show up in the
    // text.
    const std::string text = serialize_cache(c, std::string(1000, 'x'));
    EXPECT_NE(text.find(R"("quote\"back\\slash":{"size":3,"modified":4})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("tab\tnew\nline\u0001)" "\x7f" R"(":{"size":5,"modified":6})"), std::string::npos) << text;
    // The text begins with the header at offset 0, so nothing of the buffer's old content sits in
    // front.
    EXPECT_EQ(text.rfind(R"({"version":"1.0","files":{)", 0), 0u) << text;
    auto back = parse_cache(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->files, c.files);
    EXPECT_EQ(back->version, "1.0");

    // A lone 0xff byte is not UTF-8, so the save fails with the writer's text and no cache file is
    // created.
    VerificationCache bad{"1.0", {{"not \xff utf-8", {1, 1}}}};
    auto saved = save_verification_cache(t.app, bad, *t.log(), std::string(64, 'y'));
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("invalid UTF-8 byte"), std::string::npos) << saved.error();
    EXPECT_FALSE(fs::exists(t.dir / "cache/verification_cache_v1.0.json"));
}

// Saves running at once never mix: the file always reads whole, as one of the saves.
TEST(VerificationCache, ConcurrentSavesStayWhole) {
    TestApp t;
    // Tag 1 saves 250 entries and tag 2 saves 300, each entry's size set to the tag. The two
    // savers run 30 times each while the main thread reads 50 times.
    auto saver = [&](std::uint64_t tag) {
        for (int i = 0; i < 30; ++i) {
            VerificationCache c{"v", {}};
            for (std::uint64_t k = 0; k < 200 + tag * 50; ++k) c.files["f" + std::to_string(k)] = {tag, k};
            ASSERT_TRUE(save_verification_cache(t.app, c, *t.log()));
        }
    };
    std::thread a(saver, 1), b(saver, 2);
    for (int i = 0; i < 50; ++i) {
        auto text = read_file(t.dir / "cache/verification_cache_vv.json");
        // An empty read is allowed; any nonempty read must parse whole.
        if (!text.empty()) {
            auto c = parse_cache(text);
            ASSERT_TRUE(c) << c.error();
        }
    }
    a.join();
    b.join();
    auto c = parse_cache(read_file(t.dir / "cache/verification_cache_vv.json"));
    ASSERT_TRUE(c);
    // The winning save's tag is read from any entry. Every entry must share it, and the count must
    // be 200 + tag × 50, so a file mixing the two saves fails.
    auto tag = c->files.begin()->second.size;
    EXPECT_EQ(c->files.size(), 200 + tag * 50);
    for (const auto& [k, e] : c->files) EXPECT_EQ(e.size, tag);
    std::size_t leftovers = 0;
    // No file other than the cache file may remain in the folder after the saves.
    for (const auto& e : fs::directory_iterator(t.dir / "cache")) leftovers += e.path().filename() != "verification_cache_vv.json";
    EXPECT_EQ(leftovers, 0u);
}

}  // namespace
}  // namespace pw::files
