#pragma once
// Item pictures: one PNG per catalogue item under the resource folder's "assets", passed on
// byte for byte as a data URL.

#include "core/app.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pw::catalog {

// The folder of an item type ("skin" -> "skins", ..., "mapmarker" -> "map_markers"); exact,
// case-sensitive; none for any other text.
std::optional<std::string_view> asset_folder(std::string_view asset_type);

// Command body: the data URL of "assets/{folder}/{assetId}.png", or "" (with a warning on
// standard output) when the file is missing.
Result<JsonText> get_asset_base64(const App& app, const std::string& asset_type, std::int32_t asset_id);

}  // namespace pw::catalog
