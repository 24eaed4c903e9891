// The fixed tables: default key bindings, the rebindable list, the graphics presets.
#include "config/keybindings.hpp"
#include "config/presets.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace pw::config {
namespace {

// Each call to default_keybindings must return its own map: a is edited below while b must keep
// its defaults, so the two cannot share storage. The second half cross-checks the rebindable list
// against that map.
TEST(KeyBindings, MapHas33IndependentEntriesAndAgreesWithTheList) {
    auto a = default_keybindings();
    auto b = default_keybindings();
    EXPECT_EQ(a.size(), 33u);
    EXPECT_EQ(a, b);
    // Only a changes here. b still reading "SpaceBar" afterwards proves the edit did not reach a
    // map that both calls return.
    a["GBA_Jump"] = "J";
    EXPECT_EQ(b.at("GBA_Jump"), "SpaceBar");
    EXPECT_EQ(b.at("GBA_Escape"), "Escape");
    EXPECT_EQ(b.at("GBA_Ability_1"), "Three");
    EXPECT_EQ(b.at("GBA_Ability_2"), "Four");
    EXPECT_EQ(b.at("GBA_Toggle3pFreeCam"), "LeftAlt");

    // The list has 4 category groups and 19 records in all, against the map's 33 entries.
    // GBA_Escape is bound in the map but must never appear in the list, so it is never offered for
    // rebinding.
    auto list = default_keybinding_info();
    ASSERT_EQ(list.size(), 4u);
    std::size_t total = 0;
    for (const auto& [category, records] : list) {
        for (const auto& r : records) {
            EXPECT_EQ(r.category, category);
            // b.at throws std::out_of_range for a command the map lacks, so a record naming an
            // unbound command fails the test instead of comparing against an empty key.
            EXPECT_EQ(b.at(r.command), r.key) << r.command;
            EXPECT_NE(r.command, "GBA_Escape");
        }
        total += records.size();
    }
    // Traced from the per-category counts checked in the next test: 7 + 4 + 5 + 3 = 19.
    EXPECT_EQ(total, 19u);
}

TEST(KeyBindings, InfoReplyIsFourCategoryPairsWithSortedMembers) {
    // The reply is falsy on failure. Its text is a JSON array of [category name, members] pairs,
    // in the fixed order Movement, Combat, Abilities, Interaction.
    auto reply = get_keybinding_info();
    ASSERT_TRUE(reply);
    auto j = Json::parse(reply->text);
    ASSERT_EQ(j.size(), 4u);
    const char* names[] = {"Movement", "Combat", "Abilities", "Interaction"};
    std::size_t counts[] = {7, 4, 5, 3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(j[i][0], names[i]);
        EXPECT_EQ(j[i][1].size(), counts[i]);
    }
    // This compares raw text rather than parsed JSON, so it pins the serialization. There is no
    // whitespace, each member's keys appear alphabetically (category, command, display_name, key),
    // and the first Movement member is GBA_MoveForward on W.
    const std::string head =
        R"([["Movement",[{"category":"Movement","command":"GBA_MoveForward","display_name":"Move Forward","key":"W"},)";
    EXPECT_EQ(reply->text.substr(0, head.size()), head);
    // A raw search for a whole Combat member checks the same key order. It also checks that the
    // slash in "Aim/Cancel Fire" is written unescaped.
    EXPECT_NE(reply->text.find(R"({"category":"Combat","command":"GBA_CancelFire","display_name":"Aim/Cancel Fire","key":"RightMouseButton"})"),
              std::string::npos);
}

TEST(Presets, ListIsFourEntriesInOrderWithOrderedKeys) {
    // The reply is compared byte for byte. That fixes the order Low, Medium, High, Ultra and the
    // key order name, description, folder_name. Each folder_name is the lower-case id that
    // select_preset_text accepts.
    auto reply = get_system_presets();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text,
              R"([{"name":"Low","description":"Low graphics & best performance","folder_name":"low"},)"
              R"({"name":"Medium","description":"Balanced graphics & performance","folder_name":"medium"},)"
              R"({"name":"High","description":"Higher quality graphics","folder_name":"high"},)"
              R"({"name":"Ultra","description":"Maximum visual fidelity","folder_name":"ultra"}])");
}

TEST(Presets, OnlyTheExactLowerCaseIdsPickTheirText) {
    // Ultra doubles as the fallback text, so the other three must each differ from it and from one
    // another to show they were really selected.
    auto ultra = select_preset_text("ultra");
    EXPECT_FALSE(ultra.empty());
    EXPECT_NE(select_preset_text("low"), ultra);
    EXPECT_NE(select_preset_text("medium"), ultra);
    EXPECT_NE(select_preset_text("high"), ultra);
    EXPECT_NE(select_preset_text("low"), select_preset_text("high"));
    // Matching is exact, with no trimming and no case folding. The empty id, "default", "Ultra", "
    // low", "Medium" and "medium " all fall back to the ultra text.
    for (const char* id : {"default", "", "Ultra", " low", "Medium", "medium "}) EXPECT_EQ(select_preset_text(id), ultra) << id;
}

// Lines of a text, without their LF.
std::vector<std::string> lines_of(std::string_view t) {
    std::vector<std::string> out;
    std::size_t i = 0;
    // For "a\nb\n", find gives 1, so "a" is pushed and i becomes 2. Next find gives 3, so "b" is
    // pushed and i becomes 4, the size, and the loop stops with no empty trailing line. The preset
    // texts are checked to end with LF before this runs.
    while (i < t.size()) {
        auto nl = t.find('\n', i);
        out.emplace_back(t.substr(i, nl - i));
        i = nl + 1;
    }
    return out;
}

// Every line starting with '[' is kept in text order, duplicates included, so comparing with a
// list checks the count and order of headers as well as their names.
std::vector<std::string> sections_of(const std::vector<std::string>& lines) {
    std::vector<std::string> s;
    for (const auto& l : lines)
        if (!l.empty() && l.front() == '[') s.push_back(l);
    return s;
}

// The value of a key within one section (first occurrence).
std::string value_in(const std::vector<std::string>& lines, const std::string& section, const std::string& key) {
    // Each header line resets in to whether it names the wanted section. Only lines between
    // [section] and the next header are searched. A key matches only as the prefix "key=", so
    // "ResX" does not match a line such as "ResXYZ=…".
    bool in = false;
    for (const auto& l : lines) {
        if (!l.empty() && l.front() == '[') in = (l == "[" + section + "]");
        else if (in && l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
    }
    // The sentinel makes a missing key fail with a readable value rather than match anything the
    // tests expect.
    return "<missing>";
}

TEST(Presets, TextsKeepTheirSizesSectionsAndListedValues) {
    struct Want {
        const char* id;
        std::size_t bytes, lines;
    };
    // These are the expected byte size and LF count of each text. Ultra runs 1060 - 1047 = 13
    // lines longer than the other three.
    const Want wants[] = {{"low", 50348, 1047}, {"medium", 50402, 1047}, {"high", 50354, 1047}, {"ultra", 52052, 1060}};
    const std::vector<std::string> expected_sections = {
        "[SystemSettings]", "[SystemSettingsBucket1]", "[SystemSettingsBucket2]", "[SystemSettingsBucket3]",
        "[SystemSettingsBucket4]", "[SystemSettingsBucket5]", "[SystemSettingsScreenshot]", "[SystemSettingsEditor]",
        "[SystemSettingsSplitScreen2]", "[SystemSettingsMobile]", "[SystemSettingsMobilePreviewer]",
        "[SystemSettingsMobileTextureBias]", "[SystemSettingsAndroid]",
        "[SystemSettingsAndroid_Performance1_MemoryLow]", "[SystemSettingsAndroid_Performance2_MemoryLow]",
        "[SystemSettingsAndroid_Performance1_Memory1024]", "[SystemSettingsAndroid_Performance2_Memory1024]",
        "[SystemSettingsFlash]", "[SystemSettingsIPhone]", "[SystemSettingsIPhone3GS]", "[SystemSettingsIPhone4]",
        "[SystemSettingsIPhone4S]", "[SystemSettingsIPhone5]", "[SystemSettingsIPodTouch4]",
        "[SystemSettingsIPodTouch5]", "[SystemSettingsIPad]", "[SystemSettingsIPad2]", "[SystemSettingsIPad3]",
        "[SystemSettingsIPad4]", "[SystemSettingsIPadMini]", "[SystemSettingsIPad2_Detail]", "[Configuration]",
        "[OpenAutomateBenchmarks]", "[TextureSettingsSpectator]", "[IniVersion]", "[SettingsCheck]"};
    // Each preset is checked for Unix line ends and a final LF. The checks also cover the exact
    // header list in order, a handful of values shared by all four, and the count of TEXTUREGROUP_
    // rows.
    for (const auto& w : wants) {
        auto t = select_preset_text(w.id);
        SCOPED_TRACE(w.id);
        EXPECT_EQ(t.size(), w.bytes);
        // std::count returns the iterator's signed difference type, hence the cast of the unsigned
        // expected count before comparing.
        EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), static_cast<long>(w.lines));
        EXPECT_EQ(t.find('\r'), std::string_view::npos);
        EXPECT_EQ(t.back(), '\n');
        auto lines = lines_of(t);
        EXPECT_EQ(sections_of(lines), expected_sections);
        EXPECT_EQ(value_in(lines, "SystemSettings", "ResX"), "1920");
        EXPECT_EQ(value_in(lines, "SystemSettings", "ResY"), "1080");
        EXPECT_EQ(value_in(lines, "SystemSettings", "UseVsync"), "False");
        EXPECT_EQ(value_in(lines, "SystemSettings", "GameSettingsVersion"), "-1");
        EXPECT_EQ(value_in(lines, "SettingsCheck", "Initialized"), "True");
        // Only TEXTUREGROUP_ keys under [SystemSettings] are counted. The same prefix under any
        // other header is skipped because in_system goes false at each new header.
        int groups = 0;
        bool in_system = false;
        for (const auto& l : lines) {
            if (!l.empty() && l.front() == '[') in_system = l == "[SystemSettings]";
            else if (in_system && l.rfind("TEXTUREGROUP_", 0) == 0) ++groups;
        }
        EXPECT_EQ(groups, std::string(w.id) == "ultra" ? 34 : 32);
    }
    auto low = lines_of(select_preset_text("low"));
    auto ultra = lines_of(select_preset_text("ultra"));
    EXPECT_EQ(low[1], "GameSettingsVersion=-1");
    // Ultra has an extra MaxActiveDecals line before GameSettingsVersion, which shifts every
    // following line down by one. That also explains why only low, medium and high are compared
    // line by line below.
    EXPECT_EQ(ultra[1], "MaxActiveDecals=100");
    EXPECT_EQ(ultra[2], "GameSettingsVersion=-1");
    // Low, medium and high share one layout: the same keys on the same lines.
    auto keys = [](const std::vector<std::string>& ls) {
        std::vector<std::string> k;
        for (const auto& l : ls) k.push_back(l.substr(0, l.find('=')));
        return k;
    };
    EXPECT_EQ(keys(low), keys(lines_of(select_preset_text("medium"))));
    EXPECT_EQ(keys(low), keys(lines_of(select_preset_text("high"))));
    // The telling row of each preset, TEXTUREGROUP_World.
    const std::pair<const char*, const char*> world[] = {
        {"low", "MinLODSize=16,MaxLODSize=64,MaxLODSizeTexturePack=128,LODBias=4,LODBiasTexturePack=2,MinMagFilter=Aniso,"
                "MipFilter=Point"},
        {"medium", "MinLODSize=64,MaxLODSize=512,MaxLODSizeTexturePack=512,LODBias=1,LODBiasTexturePack=1,"
                   "MinMagFilter=Aniso,MipFilter=Point"},
        {"high", "MinLODSize=16,MaxLODSize=64,MaxLODSizeTexturePack=512,LODBias=4,LODBiasTexturePack=2,MinMagFilter=Aniso,"
                 "MipFilter=Point"},
        {"ultra", "MinLODSize=2048,MaxLODSize=2048,MaxLODSizeTexturePack=4096,LODBias=-1,LODBiasTexturePack=-1,"
                  "MinMagFilter=Aniso,MipFilter=Linear"},
    };
    // Every row is wrapped the same way, so all four also end with
    // MipGenSettings=TMGS_SimpleAverage inside the parentheses.
    for (const auto& [id, row] : world)
        EXPECT_EQ(value_in(lines_of(select_preset_text(id)), "SystemSettings", "TEXTUREGROUP_World"),
                  std::string("(") + row + ",MipGenSettings=TMGS_SimpleAverage)")
            << id;
    // These are case-sensitive string compares, so "False" and "true" are pinned as written. The
    // same key can carry different values in different sections: low has MaxShadowResolution 32
    // under [SystemSettings], 256 under Bucket1 and 512 under Bucket3.
    EXPECT_EQ(value_in(ultra, "SystemSettings", "Fullscreen"), "False");
    EXPECT_EQ(value_in(low, "SystemSettings", "Borderless"), "true");
    EXPECT_EQ(value_in(ultra, "IniVersion", "0"), "1661341420.000000");
    EXPECT_EQ(value_in(low, "IniVersion", "1"), "1751736229.000000");
    EXPECT_EQ(value_in(ultra, "SystemSettingsBucket1", "MaxShadowResolution"), "4096");
    EXPECT_EQ(value_in(low, "SystemSettingsBucket1", "MaxShadowResolution"), "256");
    EXPECT_EQ(value_in(low, "SystemSettingsBucket3", "MaxShadowResolution"), "512");
}

TEST(Presets, SystemSettingsValuesPerPreset) {
    // values is indexed in the order of ids below (low, medium, high, ultra). In rows, low and
    // high agree on every key except TargetFrameRate (240 against 60).
    struct Row {
        const char* key;
        const char* values[4];
    };
    const Row rows[] = {
        {"ParticleLODBias", {"4", "1", "4", "-1"}},
        {"MaxAnisotropy", {"1", "4", "1", "16"}},
        {"MinShadowResolution", {"16", "32", "16", "1024"}},
        {"MaxShadowResolution", {"32", "128", "32", "1024"}},
        {"ShadowFadeResolution", {"16", "128", "16", "1024"}},
        {"TargetFrameRate", {"240", "60", "60", "60"}},
        {"SpeedTreeLODBias", {"4", "2", "4", "-1"}},
        {"bUseLowQualMaterials", {"True", "False", "True", "False"}},
    };
    // Keys where low, medium and high agree ({them, ultra}).
    const Row lmh_rows[] = {
        {"MaxActiveDecals", {"50", "100"}},
        {"DecalCullDistanceScale", {"0.600000", "2.400000"}},
        {"CompositeDynamicLights", {"True", "False"}},
        {"AmbientOcclusion", {"False", "True"}},
        {"bAllowLightShafts", {"False", "True"}},
        {"DropParticleDistortion", {"True", "False"}},
        {"MeshScreenPixelAreaThreshold", {"196.000000", "100.000000"}},
        {"OctreeScreenPixelAreaThreshold", {"392.000000", "200.000000"}},
        {"AllowSubsurfaceScattering", {"False", "True"}},
        {"AllowImageReflections", {"False", "True"}},
        {"bAllowPostprocessMLAA", {"False", "True"}},
        {"SkeletalMeshLODBias", {"0", "-1"}},
        {"StaticMeshLODBias", {"0", "-1"}},
        {"DetailMode", {"1", "4"}},
        {"MaxDrawDistanceScale", {"1.000000", "10.20000"}},
        {"ShadowFilterQualityBias", {"0", "4"}},
        {"MaxMultisamples", {"1", "16"}},
        {"MobileShadowTextureResolution", {"1120", "2048"}},
        {"MaxWholeSceneDominantShadowResolution", {"1280", "2048"}},
        {"ScreenPercentage", {"100.000000", "200.000000"}},
        {"ShadowTexelsPerPixel", {"2.000000", "1024.000000"}},
        {"ApexGRBEnable", {"false", "True"}},
        {"ApexGRBGPUMemSceneSize", {"128", "256"}},
        {"ApexGRBGPUMemTempDataSize", {"128", "256"}},
        {"PerfScalingBias", {"0.100000", "0.000000"}},
        {"TexturePoolSize", {"450", "15000"}},
        {"FXAAQuality", {"0", "4"}},
        {"AllowScreenDoorFade", {"False", "True"}},
        {"MaterialQualityLevel", {"2", "0"}},
        {"UseCinematicMipCalculations", {"true", "True"}},
    };
    const char* ids[] = {"low", "medium", "high", "ultra"};
    for (int p = 0; p < 4; ++p) {
        auto lines = lines_of(select_preset_text(ids[p]));
        for (const auto& r : rows) EXPECT_EQ(value_in(lines, "SystemSettings", r.key), r.values[p]) << ids[p] << " " << r.key;
        for (const auto& r : lmh_rows)
            EXPECT_EQ(value_in(lines, "SystemSettings", r.key), r.values[p == 3 ? 1 : 0]) << ids[p] << " " << r.key;
    }
    auto ultra = std::string(select_preset_text("ultra"));
    // An LF on both sides pins a whole line, so the key cannot match as part of a longer key or
    // value. High must lack the key altogether, not merely hold another value.
    EXPECT_NE(ultra.find("\nUseHighQualityBloom=True\n"), std::string::npos);
    EXPECT_NE(ultra.find("\nNumPartialInstallBuckets=2\n"), std::string::npos);
    EXPECT_EQ(std::string(select_preset_text("high")).find("UseHighQualityBloom"), std::string::npos);
}

}  // namespace
}  // namespace pw::config
