#pragma once
// The lock of the process's console (standard output and standard error), for the few messages
// that do not go to the log file. Every writer of a whole line to either stream holds it, so a
// line never lands inside another one (pellwick-host speaks its protocol on standard output).
// The writers of diagnostics are platform::console_out and platform::console_err.

#include <mutex>

namespace pw::console {

// Held while one whole line goes to standard output or standard error.
inline std::mutex& stream_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace pw::console
