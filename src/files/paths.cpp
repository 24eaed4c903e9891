/*
 * Checks names that come from outside before they become paths on disk. The two predicates reject
 * empty names, absolute paths, ":", control characters and ".." components, and the two builders
 * form a path only when their check passes, giving nullopt otherwise.
 */
#include "files/paths.hpp"

#include "platform/os_error.hpp"
#include "support/text.hpp"

#include <cstring>
#include <filesystem>

namespace pw::files {

bool is_plain_folder_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\:") != std::string_view::npos) return false;
    return !has_control_char(name);
}

bool is_plain_relative_path(std::string_view rel) {
    if (rel.empty() || rel.front() == '/' || rel.front() == '\\') return false;
    if (rel.find(':') != std::string_view::npos || has_control_char(rel)) return false;
    std::size_t start = 0;
    // Splits at both "/" and "\", and runs once past the last separator so the last component is
    // checked too: "a\..\b" fails at its second component.
    while (start <= rel.size()) {
        std::size_t end = rel.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = rel.size();
        if (rel.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> entry_destination(const std::string& version_folder, std::string_view rel) {
    if (!is_plain_relative_path(rel)) return std::nullopt;
    std::string out;
    out.reserve(version_folder.size() + 1 + rel.size());
    out = version_folder;
    // A separator is added only when missing: "game/1.2" and "data/x.pak" give
    // "game/1.2/data/x.pak".
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(rel);
    return out;
}

std::optional<std::string> version_folder_of(const std::string& install_path, std::string_view version) {
    if (!is_plain_folder_name(version)) return std::nullopt;
    return (std::filesystem::path(install_path) / std::filesystem::path(version)).string();
}


}  // namespace pw::files
