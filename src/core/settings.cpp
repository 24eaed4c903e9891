/*
 * Builds the default install folder under the app's home directory, or a relative folder without
 * one.
 */
#include "core/settings.hpp"

#include "core/app.hpp"

#include <filesystem>

namespace pw::config {

std::string default_install_path(const App& app) {
    auto home = app.paths().home_dir();
    if (!home) return "./Pellwick";
    return (std::filesystem::path(*home) / "Games/Pellwick").string();
}

}  // namespace pw::config
