#pragma once
// The system's text for an error number, in the launcher's usual form.

#include "support/result.hpp"

#include <string>

namespace pw::platform {

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// A failed system call as an error: its text is os_error_text (prefixed() puts the file's name
// before it), its cause the same system text, its kind NotFound for a file or folder that is not
// there, else Io.
Err os_error(int error_number);
// The same kind and cause under a text of the caller's own.
Err os_error(int error_number, std::string text);

// Input the code refuses, with the system's text for it (a name that is no plain name, a link).
Err os_refusal(int error_number);

}  // namespace pw::platform

#include <system_error>

namespace pw::platform {

// The same form for a std::error_code from the system category.
std::string os_error_text(const std::error_code& ec);
Err os_error(const std::error_code& ec);
Err os_error(const std::error_code& ec, std::string text);

}  // namespace pw::platform
