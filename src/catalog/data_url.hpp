#pragma once
// Pieces shared by the logo and item-picture commands: the resource paths, whole-file reads
// with the operating system's error text, and PNG data URLs.

#include "platform/paths.hpp"
#include "support/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace pw::catalog {

inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks).
std::string base64(std::string_view bytes);

// "data:image/png;base64," followed by the base64 of the bytes.
std::string png_data_url(std::string_view bytes);

// The "assets" folder of the resource folder, or none when that cannot be determined.
std::optional<std::string> assets_dir(const platform::Paths& paths);

// Whether the path's metadata can be read (links followed).
bool metadata_readable(const std::string& path);

}  // namespace pw::catalog
