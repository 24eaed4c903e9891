#pragma once
// The system's text for an error number, in the launcher's usual form.

#include <string>

namespace pw::platform {

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace pw::platform

#include <system_error>

namespace pw::platform {

// The same form for a std::error_code from the system category.
std::string os_error_text(const std::error_code& ec);

}  // namespace pw::platform
