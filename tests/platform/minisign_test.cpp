/*
 * Checks the minisign verifier against real keys and signatures from the external minisign tool,
 * and the base64 decoder against padded and malformed text. Signed makes a fresh key pair in a
 * temporary folder, signs the data file with a fixed trusted comment, and reads back the public
 * key and signature text. The tests then change the data, key, comment or whole inputs and expect
 * each change to be refused.
 */
#include "platform/minisign.hpp"

#include "common/test_app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace pw::platform {
namespace {

// Keys and signatures come from the minisign tool itself.
struct Signed {
    test::TempDir dir;
    std::string pub, sig, data;
    Signed(const std::string& content, const char* key = "k") {
        data = content;
        test::write_file(dir / "data.bin", data);
        std::string d = dir.path().string();
        std::string k = d + "/" + key;
        std::string cmd = "minisign -G -W -f -p " + k + ".pub -s " + k + ".key >/dev/null 2>&1 && minisign -S -s " + k +
                          ".key -m " + d + "/data.bin -x " + d + "/data.sig -t 'trusted words' >/dev/null 2>&1";
        // The tool must be on the path; if key generation or signing fails, the whole test process
        // aborts instead of going on with empty files.
        if (std::system(cmd.c_str()) != 0) std::abort();
        pub = test::read_file(k + ".pub");
        sig = test::read_file(d + "/data.sig");
    }
};

TEST(Minisign, VerifiesWhatTheToolSignedAndRefusesEveryChange) {
    Signed s("package bytes\n" + std::string(10000, 'x'));
    EXPECT_TRUE(verify_minisign(s.data, s.sig, s.pub).ok());

    std::string flipped = s.data;
    flipped[5] ^= 1;
    EXPECT_EQ(verify_minisign(flipped, s.sig, s.pub).error(), "the signature does not match the data");
    EXPECT_FALSE(verify_minisign(s.data + "!", s.sig, s.pub).ok());

    Signed other("package bytes\n", "other");
    EXPECT_EQ(verify_minisign(s.data, s.sig, other.pub).error(), "the signature was made with another key");

    std::string comment = s.sig;
    // 13 is the length of "trusted words". Changing one letter leaves the data untouched but no
    // longer matches the trusted comment's signature.
    comment.replace(comment.find("trusted words"), 13, "trusted wordz");
    EXPECT_EQ(verify_minisign(s.data, comment, s.pub).error(), "the trusted comment's signature does not match");

    EXPECT_FALSE(verify_minisign(s.data, "garbage", s.pub).ok());
    EXPECT_FALSE(verify_minisign(s.data, s.sig, "garbage").ok());
    EXPECT_FALSE(verify_minisign(s.data, "", "").ok());
}

TEST(Base64, DecodesStandardPaddedTextOnly) {
    EXPECT_EQ(*base64_decode("aGVsbG8="), "hello");
    EXPECT_FALSE(base64_decode("aGVsbG8").ok());
    EXPECT_FALSE(base64_decode("aGVs*G8=").ok());
}

}  // namespace
}  // namespace pw::platform
