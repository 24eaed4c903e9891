#pragma once
// The read-only attribute of a file (on Linux: no write bit set).

#include "support/result.hpp"

#include <string>

namespace pw::platform {

// Whether the file (links followed) is read-only.
Result<bool> is_read_only(const std::string& path);

// Sets or clears the read-only attribute, leaving the other attributes as they are. Clearing
// gives write access back to the owner only.
Status set_read_only(const std::string& path, bool read_only);

}  // namespace pw::platform
