// Until the settings file lands, setup registers an empty record.
#include "config/load.hpp"

#include "shell/app.hpp"

#include <filesystem>

namespace pw::config {

LauncherSettings load_launcher_settings(const App&, LogFile&) { return LauncherSettings{}; }

std::string default_install_path(const App& app) {
    auto home = app.paths().home_dir();
    if (!home) return "./Pellwick";
    return (std::filesystem::path(*home) / "Games/Pellwick").string();
}

}  // namespace pw::config
