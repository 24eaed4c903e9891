#include "platform/file_attrs.hpp"

#include "platform/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pw::platform {

namespace {
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// The regular file at `path` itself (no link followed), opened for its attributes only.
Result<int> open_regular_file(const std::string& path, struct stat& st) {
    if (::lstat(path.c_str(), &st) != 0) return err(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return err(os_error_text(S_ISLNK(st.st_mode) ? ELOOP : EINVAL));
    // The name may have been swapped for a link or another file since: O_NOFOLLOW refuses a
    // link, and the identity check anything else.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return err(os_error_text(errno));
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino || !S_ISREG(now.st_mode)) {
        ::close(fd);
        return err(os_error_text(EAGAIN));
    }
    st = now;
    return fd;
}

}  // namespace

Result<bool> is_read_only(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return err(os_error_text(errno));
    return (st.st_mode & kWriteBits) == 0;
}

Status set_read_only(const std::string& path, bool read_only) {
    struct stat st {};
    auto fd = open_regular_file(path, st);
    if (!fd) return std::move(fd).take_error();
    const mode_t mode = st.st_mode & 07777;
    Status result;
    // Never world- or group-writable: clearing the attribute gives the owner write access only.
    if (read_only || (mode & kWriteBits) == 0) {
        const mode_t wanted = read_only ? (mode & ~kWriteBits) : (mode | S_IWUSR);
        if (::fchmod(*fd, wanted) != 0) result = err(os_error_text(errno));
    }
    ::close(*fd);
    return result;
}

}  // namespace pw::platform
