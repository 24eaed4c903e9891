#pragma once
// How outside names become places on disk: version names as one folder, manifest paths as a
// file inside a version folder. Every operation that forms such a path goes through these.

#include <optional>
#include <string>
#include <string_view>

namespace pw::files {

// One plain folder name: not empty, not "." or "..", without "/", "\", ":" or any control
// character (U+0000 to U+001F, U+007F).
bool is_plain_folder_name(std::string_view name);

// A plain relative path inside a version folder: not empty, not starting with "/" or "\",
// without ":" or control characters, and no component (split at "/" and "\") equal to "..".
bool is_plain_relative_path(std::string_view rel);

// The place of a manifest path inside the version folder, or nothing when the path is not a
// plain relative path (such an entry counts as a failed file).
std::optional<std::string> entry_destination(const std::string& version_folder, std::string_view rel);

// The version folder: the installation folder with the version as one more component, or
// nothing when the version is not one plain folder name.
std::optional<std::string> version_folder_of(const std::string& install_path, std::string_view version);

}  // namespace pw::files
