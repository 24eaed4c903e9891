// hash_file: digests of every size class, error texts, a file whose length is not what it reads.
#include "files/digest.hpp"
#include "game_tree.hpp"

#include <sys/stat.h>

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
    auto dir = d.path().string();
    EXPECT_EQ(hash_file(dir).error().rfind("Read error " + dir + ": Is a directory", 0), 0u) << hash_file(dir).error();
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
