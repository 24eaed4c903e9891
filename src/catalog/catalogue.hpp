#pragma once
// The built-in cosmetics catalogue: the playable classes with their skins, and the chickens,
// mounts, contrails and map markers, each list in its stored order. The ids are the game's own
// identifiers; they reach the game's launch options through the page's loadout.

#include "support/json.hpp"
#include "support/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pw::catalog {

struct CosmeticItem {
    std::int32_t id = 0;
    std::string name;
    std::string image_url;  // always empty: pictures come from get_asset_base64
};

struct CharacterClass {
    std::int32_t id = 0;
    std::string name;
    std::vector<CosmeticItem> skins;
    std::string image_url;  // always empty
};

struct CustomizationData {
    std::vector<CharacterClass> classes;
    std::vector<CosmeticItem> chickens;
    std::vector<CosmeticItem> mounts;
    std::vector<CosmeticItem> contrails;
    std::vector<CosmeticItem> map_markers;
};

// Reads the catalogue's data form: one entry per line, "kind<TAB>id<TAB>name", kinds "class",
// "skin" (of the class above it), "chicken", "mount", "contrail", "map_marker"; lines that are
// empty or begin with "#" are skipped. Fails with the line number on anything else.
Result<CustomizationData> parse_catalogue(std::string_view text);

// The data form compiled into the program.
std::string_view builtin_catalogue_text();

// Builds the built-in catalogue afresh.
Result<CustomizationData> builtin_catalogue();

// The JSON form, keys in field order.
OJson to_json(const CustomizationData& data);

// Command body: the catalogue as one compact JSON object, the same text on every call.
Result<JsonText> get_customization_data();

}  // namespace pw::catalog
