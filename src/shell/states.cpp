/*
 * Appends newline-terminated lines to the log file. LogState takes the file's Guarded lock first,
 * so writers take turns, and it drops the message when that lock is poisoned.
 */
#include "shell/states.hpp"

#include <unistd.h>

#include <string>

namespace pw {

void LogFile::write_line(std::string_view message) {
    if (fd_ < 0) return;
    std::string buf;
    buf.reserve(message.size() + 1);
    buf.append(message);
    buf.push_back('\n');
    const char* p = buf.data();
    size_t left = buf.size();
    // Loops because write may accept only part of the buffer; the pointer and the count advance by
    // what was taken.
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n <= 0) return;  // a failed write loses the line, nothing more
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void LogState::line(std::string_view message) {
    auto lk = file.lock();
    if (lk.poisoned()) return;
    lk->write_line(message);
}

}  // namespace pw
