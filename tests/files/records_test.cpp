// Update-server records, the name and path rules, digest texts and status lines.
#include "files/paths.hpp"
#include "files/records.hpp"
#include "game_tree.hpp"

#include <gtest/gtest.h>

namespace pw::files {
namespace {

// Names with dots at either end (such as "..a") and non-ASCII letters are accepted. Refused are
// the empty name, "." and "..", either kind of slash, a colon as in "C:", and control bytes
// (newline, tab, NUL, DEL). version_folder_of gives no value for a refused name and otherwise
// joins it to the root with one slash.
TEST(VersionNames, OnlyOnePlainFolderName) {
    for (const char* good : {"1.0.3", "latest", "v 2", "ünï", "..a", "a.."}) EXPECT_TRUE(is_plain_folder_name(good)) << good;
    // The NUL case is built with an explicit length of 3 so the string really holds the zero byte;
    // a plain literal would stop at it and test only "a".
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "C:", "a\nb", "a\tb", std::string("a\0b", 3), "a\x7f"})
        EXPECT_FALSE(is_plain_folder_name(bad)) << bad;
    EXPECT_FALSE(version_folder_of("/games", "..").has_value());
    EXPECT_EQ(*version_folder_of("/games", "1.0"), "/games/1.0");
}

// Dot segments are judged whole: "a..b" and "x/..y" pass and "a/./b" passes, but a ".." segment is
// refused whatever comes before it, as "a/.." shows. Absolute paths, backslashes, any colon and
// control bytes are refused too.
TEST(ManifestPaths, OnlyRelativePathsInsideTheFolder) {
    for (const char* good : {"a.txt", "Vaded-Iredad/RealmGame/x.u", "a/./b", "a..b/c", "x/..y", "sp ace#1"})
        EXPECT_TRUE(entry_destination("/v", good).has_value()) << good;
    for (const std::string& bad : std::vector<std::string>{"", "/etc/passwd", "\\x", "../x", "a/../../x", "a\\..\\x", "..", "a/..", "C:/x",
                            "a:b", "a\nb", std::string("a\0b", 3)})
        EXPECT_FALSE(entry_destination("/v", bad).has_value()) << bad;
    EXPECT_EQ(*entry_destination("/v/1.0", "a/b.u"), "/v/1.0/a/b.u");
}

TEST(VersionRecord, StrictReading) {
    const std::string good = R"({"latest_version":"1.2","base_url":"http://h/f","manifest_url":"http://h/m.json"})";
    auto v = parse_version_info(good);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->latest_version, "1.2");
    EXPECT_EQ(v->base_url, "http://h/f");
    EXPECT_EQ(v->manifest_url, "http://h/m.json");
    EXPECT_TRUE(parse_version_info(
        R"( {"x":[{"a":[1,{"b":null}]}],"manifest_url":"m","base_url":"b","latest_version":""} )" "\n"));
    struct Case {
        const char* name;
        std::string body;
    };
    // A duplicate member is refused even when both values are equal, and a member that is null or
    // a number instead of a string counts as missing.
    for (const Case& c : std::vector<Case>{
             {"bom", "\xEF\xBB\xBF" + good},
             {"empty", ""},
             {"blank", " \n"},
             {"trailing value", good + " {}"},
             {"not json", "<html>Not Found</html>"},
             {"array", "[]"},
             {"duplicate equal", R"({"latest_version":"1","base_url":"b","base_url":"b","manifest_url":"m"})"},
             {"missing", R"({"latest_version":"1","base_url":"b"})"},
             {"null member", R"({"latest_version":null,"base_url":"b","manifest_url":"m"})"},
             {"number member", R"({"latest_version":1,"base_url":"b","manifest_url":"m"})"},
         }) {
        // Each bad body fails the parser, and decode_version_info turns every case into one fixed
        // text. Status 404 shows that decoding judges the body, and the 500 case with a good body
        // below succeeds for the same reason.
        EXPECT_FALSE(parse_version_info(c.body)) << c.name;
        http::Response r;
        r.status = 404;
        r.body = c.body;
        auto d = decode_version_info(r);
        ASSERT_FALSE(d) << c.name;
        EXPECT_EQ(d.error(), "error decoding response body");
    }
    http::Response r500;
    r500.status = 500;
    r500.body = good;
    EXPECT_TRUE(decode_version_info(r500));
}

// The size must be a plain unsigned integer that fits 64 bits: 18446744073709551615 passes and one
// more fails, as do a sign, a fraction, an exponent, a quoted number and null. The hash is not
// checked as hex ("zz" passes).
TEST(ManifestRecord, SizesAndEntries) {
    auto entry = [](const std::string& size) {
        return R"({"files":[{"path":"a","hash":"zz","size":)" + size + "}]}";
    };
    auto m = parse_manifest(entry("18446744073709551615"));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->files.at(0).size, 18446744073709551615ull);
    EXPECT_EQ(m->files.at(0).hash, "zz");
    EXPECT_TRUE(parse_manifest(entry("0")));
    EXPECT_TRUE(parse_manifest(R"({"files":[]})"));
    for (const char* bad : {"-1", "-0", "1.0", "1e3", "18446744073709551616", "\"5\"", "null"})
        EXPECT_FALSE(parse_manifest(entry(bad))) << bad;
    EXPECT_FALSE(parse_manifest("{}"));
    EXPECT_FALSE(parse_manifest(R"({"files":null})"));
    // One entry without a size fails the whole manifest, not just that entry.
    EXPECT_FALSE(parse_manifest(R"({"files":[{"path":"a","hash":"h","size":1},{"path":"b","hash":"h"}]})"));
    EXPECT_FALSE(parse_manifest(R"({"files":[{"path":"a","path":"a","hash":"h","size":1}]})"));
}

// The index reads by the same rules as the owning reader; its texts are views into the body,
// or decoded copies for texts written with escapes, and stay valid when the index moves.
TEST(ManifestRecord, IndexKeepsViewsOfTheBody) {
    const std::string body = R"( {"x":{"files":1},"files":[{"size":3,"path":"a/b.u","hash":"AB","y":[{}]},)"
                             R"({"path":"sp\u0061ce \"q\"","hash":"h\/2","size":0}]} )";
    auto owned = parse_manifest(body);
    ASSERT_TRUE(owned) << owned.error();
    auto index = parse_manifest_index(body);
    ASSERT_TRUE(index) << index.error();
    // Every check below reads the moved index, so its views must still point at live text after
    // the move.
    ManifestIndex moved = std::move(*index);
    ASSERT_EQ(moved.files.size(), 2u);
    ASSERT_EQ(owned->files.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(moved.files[i].path, owned->files[i].path);
        EXPECT_EQ(moved.files[i].hash, owned->files[i].hash);
        EXPECT_EQ(moved.files[i].size, owned->files[i].size);
    }
    EXPECT_EQ(moved.files[1].path, "space \"q\"");
    EXPECT_EQ(moved.files[1].hash, "h/2");
    const char* b = moved.body.data();
    EXPECT_TRUE(moved.files[0].path.data() >= b && moved.files[0].path.data() < b + moved.body.size());
    // Two copies are expected: the escaped path and hash of the second entry. The first entry,
    // written without escapes, needs none.
    EXPECT_EQ(moved.decoded.size(), 2u);
    // Each body is rejected by the owning reader, the index reader and decode_manifest_index
    // alike: a negative size, a repeated top-level "files", a BOM, a trailing value and a lone
    // 0xFF byte in a string.
    for (const std::string& bad : {std::string("{\"files\":[{\"path\":\"a\",\"hash\":\"h\",\"size\":-1}]}"),
                                   std::string("{\"files\":[],\"files\":[]}"), std::string("\xEF\xBB\xBF{\"files\":[]}"),
                                   std::string("{\"files\":[]} []"), std::string("{\"files\":[{\"path\":\"\xff\",\"hash\":\"h\",\"size\":1}]}")}) {
        EXPECT_FALSE(parse_manifest(bad)) << bad;
        EXPECT_FALSE(parse_manifest_index(bad)) << bad;
        http::Response r;
        r.body = bad;
        EXPECT_EQ(decode_manifest_index(std::move(r)).error(), "error decoding response body");
    }
}

// Trailing slashes of the base collapse to one before the path. The path is not percent-encoded
// (space and # stay), and the scheme is matched without regard to case. Only http and https bases
// build a URL; every other base gives "builder error".
TEST(GameFileUrl, BaseUrlAndPath) {
    EXPECT_EQ(*game_file_url("https://h/base///", "a/b c#d"), "https://h/base/a/b c#d");
    EXPECT_EQ(*game_file_url("http://h/base", "x"), "http://h/base/x");
    EXPECT_EQ(*game_file_url("HTTPS://h", "x"), "HTTPS://h/x");
    for (const char* bad : {"///", "file:///etc", "ftp://h/", "javascript:x", ""})
        EXPECT_EQ(game_file_url(bad, "x").error(), "builder error") << bad;
}

// digest_token skips leading whitespace, including the Unicode spaces in the third case, takes
// text up to the next whitespace and lowercases it. Empty or all-blank input gives an empty token.
TEST(DigestText, FirstTokenInLowerCase) {
    const std::string hex(64, 'A');
    EXPECT_EQ(digest_token(hex + "  DeDor.u\n"), std::string(64, 'a'));
    EXPECT_EQ(digest_token("\n\n  \t" + hex), std::string(64, 'a'));
    EXPECT_EQ(digest_token("\xC2\xA0\xE2\x80\x83" "abc\xE3\x80\x80" "def"), "abc");  // NBSP, EM SPACE, IDEOGRAPHIC SPACE
    EXPECT_EQ(digest_token(""), "");
    EXPECT_EQ(digest_token(" \r\n\t\v\f"), "");
}

TEST(StatusLine, CodeAndReason) {
    EXPECT_EQ(status_line(404), "404 Not Found");
    EXPECT_EQ(status_line(500), "500 Internal Server Error");
    // A code with no known reason still gets a line, with a placeholder reason.
    EXPECT_EQ(status_line(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace pw::files
