#pragma once
// Base folders of the application, as the platform names them. Nothing here creates a folder.

#include <optional>
#include <string>

namespace pw::platform {

struct Paths {
    virtual ~Paths() = default;
    // The user's home folder.
    virtual std::optional<std::string> home_dir() const = 0;
    // Per-user configuration folder of the application (named after its identifier).
    virtual std::optional<std::string> app_config_dir() const = 0;
    // Per-user cache folder of the application (named after its identifier).
    virtual std::optional<std::string> app_cache_dir() const = 0;
    // Per-user data folder of the application (web-view storage).
    virtual std::optional<std::string> app_data_dir() const = 0;
    // The resource folder shipped beside the program.
    virtual std::optional<std::string> resource_dir() const = 0;
    // The running executable's path.
    virtual std::optional<std::string> executable_path() const = 0;
};

// The platform's paths for the application identifier (Linux: XDG folders, $HOME).
Paths& system_paths();

}  // namespace pw::platform
