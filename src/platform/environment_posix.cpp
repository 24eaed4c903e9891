/*
 * Sets environment variables for this process, and reads test-hook variables only in builds
 * compiled with test overrides; other builds compile the lookup out.
 */
#include "platform/environment.hpp"

#include "build_config.hpp"

#include <cstdlib>

namespace pw::platform {

// The final 1 lets setenv overwrite a value that is already set.
void set_environment_variable(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

std::optional<std::string> test_override(const char* name) {
    if constexpr (!build::kTestOverrides) {
        (void)name;
        return std::nullopt;
    } else {
        const char* v = std::getenv(name);
        if (!v || !*v) return std::nullopt;
        return std::string(v);
    }
}

}  // namespace pw::platform
