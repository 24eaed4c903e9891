/*
 * Builds PNG data URLs with libsodium's base64 encoder, locates the resource folder's "assets"
 * directory, and checks whether a path can be examined, for the logo and item-picture commands.
 */
#include "catalog/data_url.hpp"

#include "platform/dir.hpp"

#include <sodium.h>

#include <filesystem>

namespace pw::catalog {

std::string base64(std::string_view bytes) {
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    // The length includes room for a terminating NUL. For example, 5 bytes encode to 8 characters,
    // so 9 bytes are allocated.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string png_data_url(std::string_view bytes) {
    std::string out(kPngDataUrlPrefix);
    out += base64(bytes);
    return out;
}

std::optional<std::string> assets_dir(const platform::Paths& paths) {
    auto dir = paths.resource_dir();
    if (!dir) return std::nullopt;
    return (std::filesystem::path(*dir) / "assets").string();
}

bool metadata_readable(const std::string& path) { return platform::stat_path(path, true).ok(); }


}  // namespace pw::catalog
