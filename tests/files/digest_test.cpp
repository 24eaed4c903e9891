// hash_file: digests of every size class, error texts, a file whose length is not what it reads.
#include "files/digest.hpp"
#include "game_tree.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

namespace pw::files {
namespace {

namespace fs = std::filesystem;

using test::blake3_hex;
using test::TempDir;

TEST(HashFile, SameDigestAtEverySize) {
    TempDir d;
    for (std::size_t size : {0ul, 1ul, 1023ul, 524288ul, 524289ul, 1048576ul, 1048577ul, 3145728ul + 17}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        auto p = d / ("f" + std::to_string(size));
        test::write_file(p, bytes);
        auto h = hash_file(p.string());
        ASSERT_TRUE(h) << h.error();
        EXPECT_EQ(*h, blake3_hex(bytes)) << size;
    }
    EXPECT_EQ(*hash_file((d / "f0").string()), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(HashFile, ErrorTexts) {
    TempDir d;
    auto missing = (d / "missing.u").string();
    EXPECT_EQ(hash_file(missing).error(), "Failed to open file " + missing + ": No such file or directory (os error 2)");
}

// Only regular files are hashed: a FIFO (which would make opening it wait for a writer), a device
// and a folder fail at once with one text, whichever form of hash_file is called.
TEST(HashFile, SpecialFilesFailWithoutWaiting) {
    TempDir d;
    test::plant_fifo(d / "pipe.u");
    ASSERT_EQ(::mknod((d / "zero.u").c_str(), S_IFCHR | 0644, makedev(1, 5)), 0);  // as /dev/zero
    fs::create_directories(d / "folder.u");
    for (const char* name : {"pipe.u", "zero.u", "folder.u"}) {
        const std::string p = (d / name).string();
        const std::string want = "Failed to open file " + p + ": not a regular file";
        Result<std::string> got = err("not run");
        EXPECT_TRUE(test::ends_within(std::chrono::seconds(3), [&] { got = hash_file(p); }, {d / "pipe.u"})) << name;
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error(), want) << name;
    }
}

// With the caller's facts: a file it found not regular is refused unopened; one that is not what
// the caller looked at a moment before (swapped for a FIFO or a device, or of another length)
// fails with a read error and never waits or reads without end.
TEST(HashFile, KnownFactsThatNoLongerHold) {
    TempDir d;
    test::write_file(d / "f.u", "four");
    test::plant_fifo(d / "pipe.u");
    ASSERT_EQ(::mknod((d / "zero.u").c_str(), S_IFCHR | 0644, makedev(1, 5)), 0);
    EXPECT_EQ(*hash_file((d / "f.u").string(), FileFacts{true, 4}), blake3_hex("four"));
    const std::string pipe = (d / "pipe.u").string();
    EXPECT_EQ(hash_file(pipe, FileFacts{false, 0}).error(), "Failed to open file " + pipe + ": not a regular file");
    struct Case {
        const char* name;
        std::uint64_t size;
    };
    for (const Case& c : std::vector<Case>{{"f.u", 3}, {"f.u", 5}, {"pipe.u", 4}, {"zero.u", 4}}) {
        const std::string p = (d / c.name).string();
        Result<std::string> got = err("not run");
        EXPECT_TRUE(test::ends_within(std::chrono::seconds(3), [&] { got = hash_file(p, FileFacts{true, c.size}); },
                                      {d / "pipe.u"}))
            << c.name;
        ASSERT_FALSE(got) << c.name << " " << c.size;
        EXPECT_EQ(got.error().rfind("Read error " + p + ": the file changed size while it was read", 0), 0u) << got.error();
    }
}

// A file that yields fewer bytes than its length says (as one shortened while it is read does)
// gives a read error, never a digest of part of it or an end of the process.
TEST(HashFile, ShortReadIsAnError) {
    for (const char* p : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/profiling",
                          "/sys/devices/system/cpu/online"}) {
        struct stat st {};
        if (::stat(p, &st) != 0 || st.st_size <= 64) continue;
        auto h = hash_file(p);
        ASSERT_FALSE(h);
        EXPECT_NE(h.error().find("changed size while it was read"), std::string::npos) << h.error();
        return;
    }
    GTEST_SKIP() << "no file here reads shorter than its length";
}

TEST(DigestMatch, AsciiCaseOnly) {
    EXPECT_TRUE(digest_matches("ABCdef", "abcdef"));
    EXPECT_FALSE(digest_matches("abc", "abcd"));
    EXPECT_FALSE(digest_matches("\xC3\x84", "\xC3\xA4"));
}

}  // namespace
}  // namespace pw::files
