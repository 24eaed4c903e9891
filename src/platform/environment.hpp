#pragma once
// The process's environment variables.

#include <optional>
#include <string>

namespace pw::platform {

// Sets the variable for this process and the programs it starts, replacing its value.
void set_environment_variable(const std::string& name, const std::string& value);

// A test hook's variable (dialogs answered from a script, addresses opened recorded, the
// updater's key replaced): read only by a build made for the tests (PW_TEST_OVERRIDES); every
// other build never reads it and gets nothing. An empty value counts as unset.
std::optional<std::string> test_override(const char* name);

}  // namespace pw::platform
