#pragma once
// For a test's child process: from here on it may start no further thread (nor process) beyond
// the ones it has, or `room` more. It becomes an unprivileged user of its own, whose process
// limit counts only its own threads, and ends with code 90 when it cannot.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

namespace pw::test {

inline void limit_threads(rlim_t limit = 1) {
    const auto uid = static_cast<uid_t>(200000 + getpid() % 100000);
    const rlimit lim{limit, limit};
    if (setgid(uid) != 0 || setuid(uid) != 0 || setrlimit(RLIMIT_NPROC, &lim) != 0) std::_Exit(90);
}

}  // namespace pw::test
