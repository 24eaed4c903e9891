#pragma once
// The process's environment variables.

#include <string>

namespace pw::platform {

// Sets the variable for this process and the programs it starts, replacing its value.
void set_environment_variable(const std::string& name, const std::string& value);

}  // namespace pw::platform
