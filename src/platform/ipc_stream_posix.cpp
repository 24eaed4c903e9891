/*
 * Implements IpcStream's move assignment, full writes and closing on the POSIX descriptor held in
 * handle_.
 */
#include "platform/ipc_stream.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace pw::platform {

IpcStream& IpcStream::operator=(IpcStream&& other) noexcept {
    // The self check keeps x = std::move(x) from closing its own descriptor.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

bool IpcStream::send_all(const void* data, std::size_t size) const {
    if (handle_ < 0) return false;
    const int fd = static_cast<int>(handle_);
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t w = ::send(fd, p, size, MSG_NOSIGNAL);
        // A descriptor that is not a socket, such as a pipe, fails send with ENOTSOCK, so the same
        // bytes go through write instead.
        if (w < 0 && errno == ENOTSOCK) w = ::write(fd, p, size);
        if (w < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin.
        if (w <= 0) return false;
        p += w;
        size -= static_cast<std::size_t>(w);
    }
    return true;
}

void IpcStream::close() {
    if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

}  // namespace pw::platform
