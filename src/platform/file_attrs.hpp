#pragma once
// The read-only attribute of a file (on Linux: no write bit set).

#include "support/result.hpp"

#include <string>

namespace pw::platform {

// Whether the file (links followed) is read-only.
Result<bool> is_read_only(const std::string& path);

// Sets or clears the read-only attribute of a regular file, leaving the other attributes as they
// are; clearing it gives write access back to the owner only, and changes nothing on a file that
// is writable already. A symbolic link is never followed: a link, or anything else that is not a
// regular file, is refused with an error and nothing changes.
Status set_read_only(const std::string& path, bool read_only);

}  // namespace pw::platform
