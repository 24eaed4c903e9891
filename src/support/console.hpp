#pragma once
// Diagnostics for the process's console (standard output and standard error), for the few
// messages that do not go to the log file. A line is written whole, under one process-wide
// lock that every writer of standard output also takes, so it never lands inside another line
// (pellwick-host speaks its protocol on standard output). A failed write is ignored.

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>

namespace pw::console {

// Held while one whole line goes to standard output or standard error.
inline std::mutex& stream_mutex() {
    static std::mutex m;
    return m;
}

namespace detail {
inline void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}
}  // namespace detail

// Writes the text (which carries its own line feed) to standard output.
inline void out(std::string_view text) {
    std::lock_guard lk(stream_mutex());
    detail::write_all(STDOUT_FILENO, text);
}

// Writes the text (which carries its own line feed) to standard error.
inline void err(std::string_view text) {
    std::lock_guard lk(stream_mutex());
    detail::write_all(STDERR_FILENO, text);
}

}  // namespace pw::console
