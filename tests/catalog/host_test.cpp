// The catalogue, logos and item pictures through pellwick-host, with a temporary resource folder.
#include "catalog/assets.hpp"
#include "catalog/catalogue.hpp"
#include "common/test_app.hpp"
#include "test_images.hpp"

#include <gtest/gtest.h>

#include <map>

namespace pw::test {
namespace {

// Replies sorts the host's output. Lines parsed as JSON objects with an "id" are keyed by that id,
// and a later line with the same id replaces an earlier one. Everything else is kept in
// other_stdout so tests can require it to be empty.
struct Replies {
    std::map<long, Json> by_id;   // id -> {"ok": ...} or {"err": ...}
    std::vector<std::string> other_stdout;  // lines that are not protocol lines
    std::string stderr_text;
};

// Every run must exit with 0. Standard error is kept whole, so tests can count diagnostics in it.
Replies run(const std::vector<std::string>& input, const TempDir& dir, const std::vector<std::string>& env) {
    HostRun r = run_host(input, dir.path(), env);
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    Replies out;
    out.stderr_text = r.stderr_text;
    for (const auto& line : r.lines) {
        if (!line.empty() && line.front() == '{') {
            Json j = Json::parse(line);  // throws when a line was cut into
            if (j.contains("id")) {
                out.by_id[j["id"].get<long>()] = j;
                continue;
            }
        }
        out.other_stdout.push_back(line);
    }
    return out;
}

// Builds one request line. args must already be JSON text, and cmd is placed between quotes as it
// is, so it must need no escaping.
std::string call(long id, const std::string& cmd, const std::string& args = "{}") {
    return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}";
}

long occurrences(const std::string& text, const std::string& what) {
    long n = 0;
    // The search resumes one character after each match, so overlapping matches are counted too.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(CatalogHost, CatalogueIsTheSameTextOnEveryCall) {
    TempDir dir;
    // Request 2 carries unrelated arguments and must still get the same value, so the command
    // ignores its args.
    HostRun r = run_host({call(1, "get_customization_data"), call(2, "get_customization_data", "{\"x\":[1],\"y\":null}"),
                          call(3, "get_customization_data")},
                         dir.path(), {"PELLWICK_RESOURCE_DIR=" + dir.path().string()});
    ASSERT_EQ(r.exit_code, 0);
    std::map<std::string, std::string> texts;  // id -> value text, cut out of the line as written
    for (const auto& line : r.lines) {
        for (const char* id : {"1", "2", "3"}) {
            const std::string head = std::string("{\"id\":") + id + ",\"ok\":";
            // Answer lines start with the id and then "ok", so the value text is what lies between
            // the head and the final "}". It is compared as written, not after re-parsing.
            if (line.rfind(head, 0) == 0) texts[id] = line.substr(head.size(), line.size() - head.size() - 1);
        }
    }
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts["1"], texts["2"]);
    EXPECT_EQ(texts["1"], texts["3"]);
    // The host's text must match the in-process serialization byte for byte.
    EXPECT_EQ(texts["1"], catalog::get_customization_data()->text);

    OJson j = OJson::parse(texts["1"]);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"classes", "chickens", "mounts", "contrails", "map_markers"}));
    std::size_t skins = 0;
    for (const auto& c : j["classes"]) skins += c["skins"].size();
    EXPECT_EQ(j["classes"].size(), 5u);
    EXPECT_EQ(skins, 108u);
    EXPECT_EQ(j["chickens"].size(), 79u);
    EXPECT_EQ(j["mounts"].size(), 55u);
    EXPECT_EQ(j["contrails"].size(), 28u);
    EXPECT_EQ(j["map_markers"].size(), 7u);
    EXPECT_EQ(j["classes"].back()["id"], 2495);
    EXPECT_EQ(j["classes"][3]["id"], 2496);
}

// A 300x100 logo is scaled to a height of 1024, a factor of 10.24, so its width becomes 300 ×
// 10.24 = 3072.
TEST(CatalogHost, LogoIsResizedOnceAndAMissingOneFailsOnce) {
    TempDir dir;
    const auto res = dir / "res";
    write_file(res / "assets/logo/Qorv.png", make_image(300, 100, 4));  // no Qorv_flat.png

    std::vector<std::string> input;
    for (long i = 1; i <= 6; ++i) input.push_back(call(i, "get_auth_logo_base64"));
    for (long i = 11; i <= 13; ++i) input.push_back(call(i, "get_main_logo_base64"));
    Replies r = run(input, dir, {"PELLWICK_RESOURCE_DIR=" + res.string()});

    ASSERT_EQ(r.by_id.size(), 9u);
    const Json first = r.by_id[1]["ok"];
    ASSERT_TRUE(first.is_string());
    // All six answers must be the same string, and the diagnostics below show the logo was loaded
    // only once.
    for (long i = 1; i <= 6; ++i) EXPECT_EQ(r.by_id[i]["ok"], first) << i;
    auto png = data_url_bytes(first.get<std::string>());
    EXPECT_EQ(png_header(png).width, 3072u);
    EXPECT_EQ(png_header(png).height, 1024u);
    // The missing flat logo answers the empty text three times. Its note and error each appear
    // once, so the failure is cached as well.
    for (long i = 11; i <= 13; ++i) EXPECT_EQ(r.by_id[i]["ok"], "") << i;

    // Diagnostics go to standard error: standard output carries protocol lines only.
    EXPECT_EQ(occurrences(r.stderr_text, "[Performance] Initializing auth logo cache (Qorv.png)...\n"), 1);
    EXPECT_EQ(occurrences(r.stderr_text, "[Performance] Initializing main logo cache (Qorv_flat.png)...\n"), 1);
    EXPECT_TRUE(r.other_stdout.empty());
    const std::string missing = "Error: Logo asset not found at path: " + (res / "assets/logo/Qorv_flat.png").string() + "\n";
    EXPECT_EQ(occurrences(r.stderr_text, missing), 1) << r.stderr_text;
}

// libvips is loaded by the first picture, not with the program: a session that shows none never
// loads it (the loader's own account of the libraries it opens, from LD_DEBUG, tells).
TEST(CatalogHost, LibvipsIsLoadedOnlyWhenAPictureIsFirstNeeded) {
    // LD_DEBUG=files makes the dynamic loader report each library it opens on standard error. The
    // first assertion confirms that report is present, so the absence of libvips is meaningful.
    TempDir dir;
    const auto res = dir / "res";
    write_file(res / "assets/logo/Qorv.png", make_image(30, 10, 4));
    const std::vector<std::string> env{"PELLWICK_RESOURCE_DIR=" + res.string(), "LD_DEBUG=files"};
    Replies none = run({call(1, "get_app_version"), call(2, "get_customization_data")}, dir, env);
    ASSERT_EQ(none.by_id.size(), 2u);
    ASSERT_NE(none.stderr_text.find("file="), std::string::npos) << "the loader wrote no account";
    EXPECT_EQ(none.stderr_text.find("libvips"), std::string::npos) << none.stderr_text;

    // Here the auth logo forces a picture to be decoded. The report must show libvips being opened
    // at run time ("dynamically loaded by") rather than at start.
    Replies logo = run({call(1, "get_app_version"), call(2, "get_auth_logo_base64"), call(3, "get_main_logo_base64")}, dir, env);
    ASSERT_EQ(logo.by_id.size(), 3u);
    EXPECT_TRUE(logo.by_id[2]["ok"].is_string() && !logo.by_id[2]["ok"].get<std::string>().empty());
    EXPECT_EQ(logo.by_id[3]["ok"], "");  // no such file
    EXPECT_NE(logo.stderr_text.find("file=libvips.so"), std::string::npos) << logo.stderr_text;
    EXPECT_NE(logo.stderr_text.find("dynamically loaded by"), std::string::npos);
}

// Qorv.png holds text, so decoding fails. The 1000x1 flat logo would scale by 1024 to 1024000 x
// 1024 pixels and is refused.
TEST(CatalogHost, UndecodableAndExtremeLogosGiveTheEmptyText) {
    TempDir dir;
    const auto res = dir / "res";
    write_file(res / "assets/logo/Qorv.png", "GIF89a but not really");
    write_file(res / "assets/logo/Qorv_flat.png", make_image(1000, 1, 4));
    Replies r = run({call(1, "get_auth_logo_base64"), call(2, "get_main_logo_base64"), call(3, "get_main_logo_base64")},
                    dir, {"PELLWICK_RESOURCE_DIR=" + res.string()});
    EXPECT_EQ(r.by_id[1]["ok"], "");
    EXPECT_EQ(r.by_id[2]["ok"], "");
    EXPECT_EQ(r.by_id[3]["ok"], "");
    // Requests 2 and 3 both ask for the main logo, yet its resize error appears once, so the
    // cached empty result answers the second request.
    EXPECT_EQ(occurrences(r.stderr_text, "Failed to decode image 'Qorv.png' from memory: "), 1) << r.stderr_text;
    EXPECT_EQ(occurrences(r.stderr_text, "Failed to resize image 'Qorv_flat.png': the resized image of 1024000 x "
                                         "1024 pixels is too large\n"),
              1)
        << r.stderr_text;
}

// Item pictures are served as their raw bytes, whatever they contain: a JPEG and plain text both
// come back unchanged. Negative ids are used as they stand in file names.
TEST(CatalogHost, ItemPicturesPassUnchangedWithTheirTexts) {
    TempDir dir;
    const auto res = dir / "res";
    const std::string jpeg = make_image(20, 10, 3, "jpeg");
    write_file(res / "assets/mounts/-7.png", jpeg);
    write_file(res / "assets/map_markers/24069.png", "not a picture");
    fs::create_directories(res / "assets/skins/14173.png");
    Replies r = run({call(1, "get_asset_base64", R"({"assetType":"mount","assetId":-7})"),
                     call(2, "get_asset_base64", R"({"assetType":"mapmarker","assetId":24069})"),
                     call(3, "get_asset_base64", R"({"assetType":"Skin","assetId":14173})"),
                     call(4, "get_asset_base64", R"({"assetType":"skin","assetId":14173})"),
                     call(5, "get_asset_base64", R"({"assetType":"chicken","assetId":1})"),
                     call(6, "get_asset_base64", R"({"assetType":"chicken","assetId":1})"),
                     call(7, "get_asset_base64", R"({"assetType":"chicken","assetId":2147483648})")},
                    dir, {"PELLWICK_RESOURCE_DIR=" + res.string()});
    EXPECT_EQ(data_url_bytes(r.by_id[1]["ok"].get<std::string>()), jpeg);
    EXPECT_EQ(data_url_bytes(r.by_id[2]["ok"].get<std::string>()), "not a picture");
    // The type check is case-sensitive, and the type is echoed in the error.
    EXPECT_EQ(r.by_id[3]["err"], "Invalid asset type provided: Skin");
    EXPECT_EQ(r.by_id[4]["err"], "Failed to read image file " + (res / "assets/skins/14173.png").string() +
                                     ": Is a directory (os error 21)");
    // A missing picture is an empty success, not an error. Unlike logos it is not cached, so the
    // warning appears once per request, twice here.
    EXPECT_EQ(r.by_id[5]["ok"], "");
    EXPECT_EQ(r.by_id[6]["ok"], "");
    // 2147483648 is one past the 32-bit maximum.
    EXPECT_TRUE(r.by_id[7].contains("err"));  // outside the 32-bit range: refused before the body
    EXPECT_EQ(occurrences(r.stderr_text, "Warning: Asset not found at path: " + (res / "assets/chickens/1.png").string() + "\n"), 2);
    EXPECT_TRUE(r.other_stdout.empty());
}

// The shipped resource folder (the source tree's assets/) holds both logos and a picture for
// every item of the catalogue.
TEST(CatalogHost, ShippedAssetsCoverTheCatalogue) {
    // Every catalogue item must have a readable PNG under the shipped assets folder. ASSERT inside
    // the lambda returns only from the lambda, so the first missing file ends the check of that
    // one list.
    auto data = catalog::builtin_catalogue();
    ASSERT_TRUE(data.ok());
    const fs::path assets = fs::path(PW_SOURCE_DIR) / "assets";
    auto check = [&](const std::string& type, const std::vector<catalog::CosmeticItem>& items) {
        for (const auto& item : items) {
            const fs::path p = assets / std::string(*catalog::asset_folder(type)) / (std::to_string(item.id) + ".png");
            ASSERT_TRUE(fs::is_regular_file(p)) << p;
            EXPECT_NO_THROW(png_header(read_file(p))) << p;
        }
    };
    for (const auto& c : data->classes) check("skin", c.skins);
    check("chicken", data->chickens);
    check("mount", data->mounts);
    check("contrail", data->contrails);
    check("mapmarker", data->map_markers);

    // No temporary resources are written for this run. These checks expect the host to serve both
    // shipped logos at a height of 1024, and the skin picture byte for byte as stored in the
    // source tree.
    TempDir dir;
    Replies r = run({call(1, "get_auth_logo_base64"), call(2, "get_main_logo_base64"),
                     call(3, "get_asset_base64", R"({"assetType":"skin","assetId":23682})")},
                    dir, {"PELLWICK_RESOURCE_DIR="});
    for (long id : {1L, 2L}) {
        ASSERT_TRUE(r.by_id[id]["ok"].is_string()) << r.stderr_text;
        EXPECT_EQ(png_header(data_url_bytes(r.by_id[id]["ok"].get<std::string>())).height, 1024u) << r.stderr_text;
    }
    EXPECT_EQ(data_url_bytes(r.by_id[3]["ok"].get<std::string>()), read_file(assets / "skins/23682.png"));
}

}  // namespace
}  // namespace pw::test
