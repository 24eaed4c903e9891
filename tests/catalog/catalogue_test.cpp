// The built-in catalogue: its counts, order and invariants, its JSON form, and the data reader.
#include "catalog/catalogue.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace pw::catalog {
namespace {

// The catalogue is built once, the first time any test asks, through a function-local static. A
// failure throws runtime_error with the reader's message, which fails the calling test.
const CustomizationData& data() {
    static const CustomizationData d = [] {
        auto r = builtin_catalogue();
        if (!r) throw std::runtime_error(r.error());
        return *r;
    }();
    return d;
}

// These are pointers into the static catalogue, so they stay valid for the whole run. The order
// here matches the order of the serialized keys after "classes".
std::vector<const std::vector<CosmeticItem>*> other_lists() {
    return {&data().chickens, &data().mounts, &data().contrails, &data().map_markers};
}

// The per-class counts sum to the total: 29+21+23+27+8 = 108. Class ids are checked in stored
// order, not sorted, so 2496 comes before 2495.
TEST(Catalogue, CountsAndClassOrder) {
    const auto& d = data();
    ASSERT_EQ(d.classes.size(), 5u);
    std::vector<std::pair<int, std::string>> classes;
    std::size_t skins = 0;
    for (const auto& c : d.classes) {
        classes.emplace_back(c.id, c.name);
        skins += c.skins.size();
    }
    EXPECT_EQ(classes, (std::vector<std::pair<int, std::string>>{
                           {2285, "Warrior"}, {2493, "Hunter"}, {2494, "Mage"}, {2496, "Assassin"}, {2495, "Engineer"}}));
    std::vector<std::size_t> per_class;
    for (const auto& c : d.classes) per_class.push_back(c.skins.size());
    EXPECT_EQ(per_class, (std::vector<std::size_t>{29, 21, 23, 27, 8}));
    EXPECT_EQ(skins, 108u);
    EXPECT_EQ(d.chickens.size(), 79u);
    EXPECT_EQ(d.mounts.size(), 55u);
    EXPECT_EQ(d.contrails.size(), 28u);
    EXPECT_EQ(d.map_markers.size(), 7u);
}

// Nine ids are expected: the five classes' first skins, then the first entry of chickens, mounts,
// contrails and map markers, in that order.
TEST(Catalogue, EveryListBeginsWithItsDefault) {
    const auto& d = data();
    std::vector<int> firsts;
    for (const auto& c : d.classes) {
        ASSERT_FALSE(c.skins.empty());
        EXPECT_EQ(c.skins.front().name, "Default") << c.name;
        firsts.push_back(c.skins.front().id);
    }
    for (const auto* list : other_lists()) {
        EXPECT_EQ(list->front().name, "Default");
        firsts.push_back(list->front().id);
    }
    EXPECT_EQ(firsts, (std::vector<int>{14173, 23297, 23256, 23254, 23255, 23274, 12616, 23383, 24069}));
}

// Indices follow the class order fixed above: 0 Warrior, 1 Hunter, 3 Assassin, 4 Engineer. The
// same skin id may appear in two classes. The same name may appear under two ids, as with
// hunter[5] and hunter[12].
TEST(Catalogue, RepeatsStandAsListed) {
    const auto& d = data();
    const auto& warrior = d.classes[0].skins;
    const auto& hunter = d.classes[1].skins;
    const auto& assassin = d.classes[3].skins;
    const auto& engineer = d.classes[4].skins;
    EXPECT_EQ(warrior[13].id, 23682);
    EXPECT_EQ(warrior[13].name, "Privateer");
    EXPECT_EQ(assassin[13].id, 23682);
    EXPECT_EQ(assassin[13].name, "Privateer");
    EXPECT_EQ(warrior.back().id, 23939);
    EXPECT_EQ(engineer.back().id, 23939);
    EXPECT_EQ(engineer.back().name, "Purple Hi-Tek Trooper");
    EXPECT_EQ(hunter[5].id, 23863);
    EXPECT_EQ(hunter[12].id, 24013);
    EXPECT_EQ(hunter[5].name, "Cyber Rider I");
    EXPECT_EQ(hunter[12].name, "Cyber Rider I");
    EXPECT_EQ(warrior[7].id, 23525);
    EXPECT_EQ(warrior[7].name, "Forgefire Knight");
    EXPECT_EQ(engineer[5].id, 24676);
    EXPECT_EQ(engineer[5].name, "Forgefire Knight");

    // 108 skin entries, 106 distinct ids: exactly the two shared skins repeat.
    std::map<int, int> uses;
    // uses counts how often each id appears across all classes. 108 entries over 106 keys leaves
    // room for exactly two extra uses, and the set check below names the two ids.
    for (const auto& c : d.classes)
        for (const auto& s : c.skins) ++uses[s.id];
    EXPECT_EQ(uses.size(), 106u);
    std::set<int> repeated;
    for (auto [id, n] : uses)
        if (n > 1) repeated.insert(id);
    EXPECT_EQ(repeated, (std::set<int>{23682, 23939}));
    // Within a class no id may repeat. set::insert returns false in .second for a duplicate, which
    // fails the expectation with the class name.
    for (const auto& c : d.classes) {
        std::set<int> in_class;
        for (const auto& s : c.skins) EXPECT_TRUE(in_class.insert(s.id).second) << c.name << " repeats " << s.id;
    }
}

TEST(Catalogue, NoIdInTwoListsAndNamesArePlain) {
    const auto& d = data();
    std::map<int, std::string> owner;  // id -> list
    // emplace fails for an id already seen. That is allowed only when it was seen in a list with
    // the same label. All classes share the label "skins", so cross-class skin repeats pass.
    // Repeats inside one non-skin list would also pass this check.
    auto claim = [&](const std::vector<CosmeticItem>& list, const std::string& which) {
        for (const auto& item : list) {
            auto [it, fresh] = owner.emplace(item.id, which);
            EXPECT_TRUE(fresh || it->second == which) << item.id << " in " << it->second << " and " << which;
        }
    };
    for (const auto& c : d.classes) claim(c.skins, "skins");
    claim(d.chickens, "chickens");
    claim(d.mounts, "mounts");
    claim(d.contrails, "contrails");
    claim(d.map_markers, "map_markers");

    int apostrophes = 0, temp = 0;
    // Names must be 3 to 25 bytes of printable ASCII (0x20..0x7e) with no quote or backslash, so
    // none needs an escape in a JSON string.
    auto check_name = [&](const std::string& name) {
        EXPECT_GE(name.size(), 3u) << name;
        EXPECT_LE(name.size(), 25u) << name;
        for (unsigned char ch : name) {
            EXPECT_TRUE(ch >= 0x20 && ch <= 0x7e) << name;
            EXPECT_NE(ch, '"') << name;
            EXPECT_NE(ch, '\\') << name;
        }
        if (name.find('\'') != std::string::npos) ++apostrophes;
        // rfind with position 0 only matches at the start, so this counts names beginning with
        // "TEMP".
        if (name.rfind("TEMP", 0) == 0) ++temp;
    };
    for (const auto& c : d.classes)
        for (const auto& s : c.skins) check_name(s.name);
    for (const auto* list : other_lists())
        for (const auto& item : *list) check_name(item.name);
    EXPECT_EQ(apostrophes, 4);
    EXPECT_EQ(temp, 4);
}

// Stored order is checked directly on the first four mounts and on the contrails whose names start
// with "Antigravity", which must come in this order.
TEST(Catalogue, StoredOrderAndExactNames) {
    const auto& d = data();
    std::vector<int> mounts4;
    for (std::size_t i = 0; i < 4; ++i) mounts4.push_back(d.mounts[i].id);
    EXPECT_EQ(mounts4, (std::vector<int>{12616, 12612, 16526, 14613}));
    std::vector<int> antigravity;
    for (const auto& c : d.contrails)
        if (c.name.rfind("Antigravity", 0) == 0) antigravity.push_back(c.id);
    EXPECT_EQ(antigravity, (std::vector<int>{23992, 23994, 23995}));

    std::set<std::string> names;
    for (const auto& c : d.classes)
        for (const auto& s : c.skins) names.insert(s.name);
    for (const auto* list : other_lists())
        for (const auto& item : *list) names.insert(item.name);
    // Exact spellings are kept as listed, including the differing "Sneak Beak I" and "Sneakbeak
    // II".
    for (const char* n : {"Gummy bok", "Sneak Beak I", "Sneakbeak II", "Sneakbeak III", "Kaleidoscope Reforanged",
                          "R0B0K-OG", "F.I.D.O", "Default Jetpack", "TEMP_Haldro7", "TEMP MechSuit T4",
                          "TEMP_Alpacalypse", "TEMP FemaleDamage Fantasy", "Death's Edge", "Digi-Pixelf"})
        EXPECT_TRUE(names.count(n)) << n;
}

// Two separate calls must produce byte-identical text. The prefix check uses rfind at position 0,
// so it only passes if the text starts with the first class and its first skin.
TEST(Catalogue, JsonIsCompactOrderedAndTheSameOnEveryCall) {
    auto a = get_customization_data();
    auto b = get_customization_data();
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(a->text, b->text);
    const std::string& t = a->text;
    EXPECT_EQ(t.rfind("{\"classes\":[{\"id\":2285,\"name\":\"Warrior\",\"skins\":[{\"id\":14173,\"name\":\"Default\","
                      "\"image_url\":\"\"},",
                      0),
              0u);
    // Keys of the catalogue in field order, class keys with image_url after skins.
    auto at = [&](const char* key) { return t.find(key); };
    EXPECT_LT(at("\"classes\":"), at("\"chickens\":"));
    EXPECT_LT(at("\"chickens\":"), at("\"mounts\":"));
    EXPECT_LT(at("\"mounts\":"), at("\"contrails\":"));
    EXPECT_LT(at("\"contrails\":"), at("\"map_markers\":"));
    // This matches the end of the Warrior class: its last skin object closes, the class's own
    // image_url follows the skins array, and the next class (2493) begins.
    EXPECT_NE(t.find("\"image_url\":\"\"}],\"image_url\":\"\"},{\"id\":2493,"), std::string::npos);
    EXPECT_NE(t.find("\"name\":\"Death's Edge\""), std::string::npos);  // the apostrophe as it is
    EXPECT_TRUE(t.ends_with("{\"id\":24268,\"name\":\"Orbital Cannon\",\"image_url\":\"\"}]}"));

    // Dumping the parsed value back must reproduce t exactly, so the text has no extra white
    // space. The key checks below read members back in the order they appear.
    auto j = OJson::parse(t);
    EXPECT_EQ(j.dump(), t);  // compact: no white space outside names
    std::size_t items = 0, empty_urls = 0;
    for (const auto& c : j["classes"]) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : c.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "skins", "image_url"}));
        // Adding a bool counts 1 per empty URL. 277 items (108 skins + 79 + 55 + 28 + 7) plus the
        // 5 class URLs gives 282.
        empty_urls += c["image_url"] == "";
        for (const auto& s : c["skins"]) ++items, empty_urls += s["image_url"] == "";
    }
    for (const char* list : {"chickens", "mounts", "contrails", "map_markers"})
        for (const auto& item : j[list]) {
            std::vector<std::string> keys;
            for (const auto& [k, v] : item.items()) keys.push_back(k);
            EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "image_url"}));
            ++items, empty_urls += item["image_url"] == "";
        }
    EXPECT_EQ(items, 277u);
    EXPECT_EQ(empty_urls, 282u);
}

TEST(Catalogue, ReaderRejectsMalformedLines) {
    struct Case {
        const char* text;
        const char* error;
    };
    for (const Case& c : std::vector<Case>{
             {"skin\t1\tDefault\n", "catalogue line 1: a skin before the first class"},
             {"# c\nclass\t1\n", "catalogue line 2: expected kind, id and name separated by tabs"},
             {"class\tx1\tWarrior\n", "catalogue line 1: the id is not a 32-bit integer"},
             {"class\t2147483648\tWarrior\n", "catalogue line 1: the id is not a 32-bit integer"},
             {"class\t+1\tWarrior\n", "catalogue line 1: the id is not a 32-bit integer"},
             {"class\t1\t\n", "catalogue line 1: the name is empty or not printable ASCII"},
             {"class\t1\tWar\trior\n", "catalogue line 1: the name is empty or not printable ASCII"},
             {"hat\t1\tTop\n", "catalogue line 1: unknown kind"},
         }) {
        auto r = parse_catalogue(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error);
    }
    // The accepted case checks a negative id, a space in a name, a blank line, a map_marker line
    // and a final line with no newline.
    auto ok = parse_catalogue("class\t-5\tA b\nskin\t7\tDefault\n\nmap_marker\t9\tDefault");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->classes.at(0).id, -5);
    EXPECT_EQ(ok->classes.at(0).skins.at(0).id, 7);
    EXPECT_EQ(ok->map_markers.at(0).id, 9);
}

}  // namespace
}  // namespace pw::catalog
