/*
 * Linux answers to Paths: the XDG variables and $HOME, or the passwd entry, give the per-user
 * folders, and /proc/self/exe gives the program. Resources come from an override variable, then
 * the program's folder, then the source tree. system_paths hands out one shared instance created
 * on first use.
 */
#include "platform/paths.hpp"

#include "build_config.hpp"
#include "support/lane_thread.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef PW_SOURCE_DIR
#define PW_SOURCE_DIR "."
#endif

namespace pw::platform {

namespace {

std::optional<std::string> env_dir(const char* name) {
    const char* v = std::getenv(name);
    // Only an absolute value counts; an unset, empty or relative variable falls back.
    if (v && *v == '/') return std::string(v);
    return std::nullopt;
}

class LinuxPaths final : public Paths {
public:
    std::optional<std::string> home_dir() const override {
        if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
        return std::nullopt;
    }
    std::optional<std::string> app_config_dir() const override { return xdg("XDG_CONFIG_HOME", ".config"); }
    std::optional<std::string> app_cache_dir() const override { return xdg("XDG_CACHE_HOME", ".cache"); }
    std::optional<std::string> app_data_dir() const override { return xdg("XDG_DATA_HOME", ".local/share"); }

    std::optional<std::string> resource_dir() const override {
    refuse_on_lane_thread("Paths::resource_dir");
        if (auto d = env_dir("PELLWICK_RESOURCE_DIR")) return d;
        std::error_code ec;
        if (auto exe = executable_path()) {
            auto dir = std::filesystem::path(*exe).parent_path();
            // A failed check leaves ec set and counts as no assets folder here.
            if (std::filesystem::is_directory(dir / "assets", ec)) return dir.string();
        }
        // Build tree: the program runs from build/bin, the resources stay in the source tree.
        return std::string(PW_SOURCE_DIR);
    }

    std::optional<std::string> executable_path() const override {
    refuse_on_lane_thread("Paths::executable_path");
        std::error_code ec;
        // Gives nullopt when the link cannot be read.
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::nullopt;
        return p.string();
    }

private:
    std::optional<std::string> xdg(const char* var, const char* fallback) const {
        // Example: XDG_CONFIG_HOME=/x gives /x/<identifier>; when it is unset, the result is
        // $HOME/.config/<identifier>, or none when there is no home folder.
        if (auto d = env_dir(var)) return (std::filesystem::path(*d) / build::kIdentifier).string();
        auto home = home_dir();
        if (!home) return std::nullopt;
        return (std::filesystem::path(*home) / fallback / build::kIdentifier).string();
    }
};

}  // namespace

Paths& system_paths() {
    static LinuxPaths paths;
    return paths;
}

}  // namespace pw::platform
