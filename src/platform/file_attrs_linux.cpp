#include "platform/file_attrs.hpp"

#include "platform/os_error.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace pw::platform {

namespace {
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
}

Result<bool> is_read_only(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return err(os_error_text(errno));
    return (st.st_mode & kWriteBits) == 0;
}

Status set_read_only(const std::string& path, bool read_only) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return err(os_error_text(errno));
    mode_t mode = st.st_mode & 07777;
    // Never world- or group-writable: clearing the attribute gives the owner write access only.
    mode_t wanted = read_only ? (mode & ~kWriteBits) : (mode | S_IWUSR);
    if (::chmod(path.c_str(), wanted) != 0) return err(os_error_text(errno));
    return {};
}

}  // namespace pw::platform
