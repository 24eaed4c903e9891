// Logos and item pictures through their bodies, on real files in a temporary resource folder.
#include "catalog/assets.hpp"
#include "catalog/data_url.hpp"
#include "catalog/logos.hpp"
#include "common/test_app.hpp"
#include "test_images.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace pw::catalog {
namespace {

using test::data_url_bytes;
using test::make_image;
using test::png_header;

// Throws on a rejected result, so the test fails with the error text. Otherwise it parses the
// answer's JSON text, which must be a JSON string.
std::string json_text_value(const Result<JsonText>& r) {
    if (!r.ok()) throw std::runtime_error("rejected: " + r.error());
    return Json::parse(r->text).get<std::string>();
}

// Padding follows the input length modulo 3: one byte gives "==" and two give "=". 0xFB 0xFF 0xFE
// encodes to "+//+", so the standard alphabet with "+" and "/" is used, not the URL-safe one.
TEST(DataUrl, StandardPaddedBase64) {
    EXPECT_EQ(base64(""), "");
    EXPECT_EQ(base64("f"), "Zg==");
    EXPECT_EQ(base64("fo"), "Zm8=");
    EXPECT_EQ(base64("foo"), "Zm9v");
    EXPECT_EQ(base64(std::string("\xfb\xff\xfe", 3)), "+//+");
    EXPECT_EQ(png_data_url("foob"), "data:image/png;base64,Zm9vYg==");
}

// The output height is always 1024, with the width scaled to match. 512x256 gives 2048, 100x300
// gives 341 (100 × 1024 / 300 = 341.3), and 1x1 gives 1024x1024. The PNG colour types follow the
// bands: 4 gives 6 (RGBA), 3 gives 2 (RGB), 1 gives 0 (grey) and 2 gives 4 (grey with alpha).
TEST(LogoResize, SizesFormatsAndContentDetection) {
    struct Case {
        int w, h, bands;
        const char* format;
        bool deep;
        std::uint32_t nw, nh;
        int depth, colour_type;  // PNG IHDR
    };
    for (const Case& c : std::vector<Case>{
             {512, 256, 4, "png", false, 2048, 1024, 8, 6},
             {300, 150, 3, "png", false, 2048, 1024, 8, 2},
             {100, 300, 1, "png", false, 341, 1024, 8, 0},
             {1, 1, 2, "png", false, 1024, 1024, 8, 4},
             {40, 20, 1, "png", true, 2048, 1024, 16, 0},  // sixteen bits stay sixteen bits
             {64, 32, 3, "jpeg", false, 2048, 1024, 8, 2},  // a JPEG named .png: told by its content
         }) {
        auto png = resize_to_png(make_image(c.w, c.h, c.bands, c.format, c.deep), "Qorv.png");
        ASSERT_TRUE(png.ok()) << png.error();
        auto h = png_header(*png);
        EXPECT_EQ(h.width, c.nw) << c.w << "x" << c.h;
        EXPECT_EQ(h.height, c.nh) << c.w << "x" << c.h;
        EXPECT_EQ(h.bit_depth, c.depth) << c.w << "x" << c.h;
        EXPECT_EQ(h.colour_type, c.colour_type) << c.w << "x" << c.h;
    }
}

// Images already taller than 1024 are scaled down too: 3000x1500 becomes 2048x1024.
TEST(LogoResize, LargerLogosAreReduced) {
    auto png = resize_to_png(make_image(3000, 1500, 3), "Qorv_flat.png");
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_EQ(png_header(*png).width, 2048u);
    EXPECT_EQ(png_header(*png).height, 1024u);
}

// Each failure message starts with the file name and contains no newline, so it fits on one
// diagnostic line.
TEST(LogoResize, FailuresNameTheFile) {
    auto bad = resize_to_png("not an image at all", "Qorv.png");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().rfind("Failed to decode image 'Qorv.png' from memory: ", 0), 0u) << bad.error();
    EXPECT_EQ(bad.error().find('\n'), std::string::npos);

    // Cutting a valid image in half must be reported as a decode failure as well.
    auto truncated = make_image(64, 64, 3);
    truncated.resize(truncated.size() / 2);
    auto cut = resize_to_png(truncated, "Qorv.png");
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().rfind("Failed to decode image 'Qorv.png' from memory: ", 0), 0u) << cut.error();

    // 1000 x 1 would become 1024000 x 1024 pixels, gigabytes of samples: refused, not allocated.
    auto wide = resize_to_png(make_image(1000, 1, 4), "Qorv_flat.png");
    ASSERT_FALSE(wide.ok());
    EXPECT_EQ(wide.error(),
              "Failed to resize image 'Qorv_flat.png': the resized image of 1024000 x 1024 pixels is too large");
}

// The fixture's logo folder sits under t.dir/resources. Tests write files there before calling the
// code under test.
struct LogoFolder : ::testing::Test {
    test::TestApp t;
    test::fs::path logo_dir() const { return t.dir / "resources/assets/logo"; }
};

TEST_F(LogoFolder, LoadGivesADataUrlOrTheDiagnostic) {
    test::write_file(logo_dir() / "Qorv.png", make_image(300, 100, 4));
    auto url = load_logo(t.paths, "Qorv.png");
    ASSERT_TRUE(url.ok()) << url.error();
    auto h = png_header(data_url_bytes(*url));
    EXPECT_EQ(h.width, 3072u);
    EXPECT_EQ(h.height, 1024u);

    const std::string flat = (logo_dir() / "Qorv_flat.png").string();
    auto missing = load_logo(t.paths, "Qorv_flat.png");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Error: Logo asset not found at path: " + flat);

    // A directory in the file's place exists but cannot be read, which gives a read error rather
    // than the not-found message.
    test::fs::create_directories(flat);  // a folder in the file's place: present but unreadable
    auto folder = load_logo(t.paths, "Qorv_flat.png");
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "Failed to read logo file " + flat + ": Is a directory (os error 21)");

    // Once the resource folder cannot be resolved, the request fails before any file is looked at.
    t.paths.resources = false;
    auto nowhere = load_logo(t.paths, "Qorv.png");
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.error(), "Error: Could not determine logo path for Qorv.png.");
}

// The first get stores the empty text for a missing file. Writing the file afterwards changes
// nothing for that cache.
TEST_F(LogoFolder, CacheIsFilledOnceEvenWhenTheFileAppearsLater) {
    LogoCache cell("[Performance] test note\n", "Qorv.png");
    EXPECT_EQ(cell.get(t.app), "");  // missing: the empty text is stored
    test::write_file(logo_dir() / "Qorv.png", make_image(8, 8, 3));
    EXPECT_EQ(cell.get(t.app), "");  // not retried

    LogoCache fresh("[Performance] test note\n", "Qorv.png");
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    // Eight threads share one empty cache. Every thread must receive the same non-empty value, and
    // an 8x8 image scaled to height 1024 gives width 1024.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = fresh.get(t.app); });
    for (auto& th : threads) th.join();
    ASSERT_FALSE(got[0].empty());
    for (const auto& g : got) EXPECT_EQ(g, got[0]);
    EXPECT_EQ(png_header(data_url_bytes(got[0])).width, 1024u);
}

struct ItemFolder : ::testing::Test {
    test::TestApp t;
    test::fs::path assets() const { return t.dir / "resources/assets"; }
};

// Each valid type's file holds its own folder name as content. Getting that content back shows the
// request read from exactly that folder. Near misses, the empty type and a path-like type are all
// refused with the type echoed.
TEST_F(ItemFolder, TypesMapExactly) {
    struct Case {
        const char* type;
        const char* folder;
    };
    for (const Case& c : std::vector<Case>{{"skin", "skins"},
                                           {"chicken", "chickens"},
                                           {"mount", "mounts"},
                                           {"contrail", "contrails"},
                                           {"mapmarker", "map_markers"},
                                           {"Skin", nullptr},
                                           {"skins", nullptr},
                                           {"map_marker", nullptr},
                                           {"", nullptr},
                                           {"../skin", nullptr}}) {
        auto f = asset_folder(c.type);
        if (c.folder) {
            ASSERT_TRUE(f.has_value()) << c.type;
            EXPECT_EQ(*f, c.folder);
            test::write_file(assets() / c.folder / "5.png", c.folder);
            EXPECT_EQ(data_url_bytes(json_text_value(get_asset_base64(t.app, c.type, 5))), c.folder);
        } else {
            EXPECT_FALSE(f.has_value()) << c.type;
            auto r = get_asset_base64(t.app, c.type, 5);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), std::string("Invalid asset type provided: ") + c.type);
        }
    }
}

// All 256 byte values survive the round trip. An empty file gives a data URL with an empty
// payload. 2147483647 is the 32-bit maximum id.
TEST_F(ItemFolder, BytesPassUnchanged) {
    const std::string jpeg = make_image(16, 16, 3, "jpeg");
    test::write_file(assets() / "mounts/-7.png", jpeg);
    test::write_file(assets() / "mounts/0.png", "");
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) all_bytes.push_back(char(i));
    test::write_file(assets() / "skins/2147483647.png", all_bytes);

    EXPECT_EQ(data_url_bytes(json_text_value(get_asset_base64(t.app, "mount", -7))), jpeg);
    EXPECT_EQ(json_text_value(get_asset_base64(t.app, "mount", 0)), "data:image/png;base64,");
    EXPECT_EQ(data_url_bytes(json_text_value(get_asset_base64(t.app, "skin", 2147483647))), all_bytes);
}

TEST_F(ItemFolder, MissingUnreadableAndUnresolvable) {
    EXPECT_EQ(json_text_value(get_asset_base64(t.app, "chicken", 23274)), "");  // missing: empty success

    const auto dir = assets() / "contrails/12.png";
    test::fs::create_directories(dir);
    auto folder = get_asset_base64(t.app, "contrail", 12);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "Failed to read image file " + dir.string() + ": Is a directory (os error 21)");

    t.paths.resources = false;
    // Even the invalid type "Skin" reports the resolution failure, because the folder is resolved
    // before the type is checked.
    for (const char* type : {"skin", "Skin"}) {  // the folder's failure comes before the type check
        auto r = get_asset_base64(t.app, type, 1);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(),
                  "Failed to resolve assets path in release build: the resource folder could not be determined");
    }
}

}  // namespace
}  // namespace pw::catalog
