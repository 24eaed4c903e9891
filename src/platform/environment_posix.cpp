#include "platform/environment.hpp"

#include <cstdlib>

namespace pw::platform {

void set_environment_variable(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace pw::platform
