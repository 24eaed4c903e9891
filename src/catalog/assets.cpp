#include "catalog/assets.hpp"

#include "catalog/data_url.hpp"
#include "platform/console.hpp"
#include "platform/file_io.hpp"

#include <array>
#include <filesystem>
#include <utility>

namespace pw::catalog {

std::optional<std::string_view> asset_folder(std::string_view asset_type) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kFolders{{
        {"skin", "skins"},
        {"mount", "mounts"},
        {"chicken", "chickens"},
        {"contrail", "contrails"},
        {"mapmarker", "map_markers"},
    }};
    for (const auto& [type, folder] : kFolders)
        if (type == asset_type) return folder;
    return std::nullopt;
}

Result<JsonText> get_asset_base64(const App& app, const std::string& asset_type, std::int32_t asset_id) {
    // The resource folder comes first: its failure wins over an unknown type.
    auto assets = assets_dir(app.paths());
    if (!assets) return err("Failed to resolve assets path in release build: the resource folder could not be determined");
    auto folder = asset_folder(asset_type);
    if (!folder) return err("Invalid asset type provided: " + asset_type);
    // The id is an integer, so the file name can only be digits with an optional minus sign.
    const std::string path =
        (std::filesystem::path(*assets) / std::string(*folder) / (std::to_string(asset_id) + ".png")).string();
    if (!metadata_readable(path)) {
        platform::console_err("Warning: Asset not found at path: " + path + "\n");
        return json_string("");
    }
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return err("Failed to read image file " + path + ": " + bytes.error());
    return json_string(png_data_url(*bytes));
}

}  // namespace pw::catalog
