/*
 * Reads and changes a file's read-only state through its POSIX write permission bits; the setter
 * works on a descriptor opened for the path, not on the path again.
 */
#include "platform/file_attrs.hpp"

#include "platform/os_error.hpp"
#include "platform/posix_fd.hpp"
#include "support/lane_thread.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pw::platform {

Result<bool> is_read_only(const std::string& path) {
    refuse_on_lane_thread("is_read_only");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return os_error(errno);
    // Read-only means none of the owner, group or other write bits is set, so a file writable by
    // anyone counts as writable.
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

Status set_read_only(const std::string& path, bool read_only) {
    refuse_on_lane_thread("set_read_only");
    struct stat st {};
    auto fd = posix::open_for_attributes(AT_FDCWD, path, st, false);
    if (!fd) return std::move(fd).take_error();
    Status result = posix::set_read_only_fd(*fd, st.st_mode, read_only);
    ::close(*fd);
    return result;
}

}  // namespace pw::platform
