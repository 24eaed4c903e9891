/*
 * Writes diagnostic lines to standard output or standard error, each line whole under the shared
 * console stream lock.
 */
#include "platform/console.hpp"

#include "platform/posix_fd.hpp"
#include "support/console.hpp"

#include <unistd.h>

namespace pw::platform {

namespace {

void write_line(int fd, std::string_view text) {
    // Holding the lock through the whole write keeps lines from different threads from
    // interleaving.
    std::lock_guard lk(console::stream_mutex());
    (void)posix::write_fully(fd, text.data(), text.size(), -1);
}

}  // namespace

void console_out(std::string_view text) { write_line(STDOUT_FILENO, text); }

void console_err(std::string_view text) { write_line(STDERR_FILENO, text); }

}  // namespace pw::platform
