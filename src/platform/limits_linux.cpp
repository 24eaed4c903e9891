#include "platform/limits.hpp"

#include "platform/posix_fd.hpp"
#include "support/lane_thread.hpp"

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace pw::platform {

namespace {

// The kernel's ceiling on a process's limit: an unlimited hard limit cannot be taken as it is.
std::uint64_t kernel_ceiling() {
    refuse_on_lane_thread("kernel_ceiling");
    std::ifstream in("/proc/sys/fs/nr_open");
    std::uint64_t n = 0;
    if (in >> n && n > 0) return n;
    return 1u << 20;
}

// The descriptor limit found before the first raise, set once and then only read (also between
// a fork and an exec, where no lock may be taken).
rlimit g_start_limit{};
std::atomic<bool> g_raised{false};

}  // namespace

// Only the soft limit was raised; the hard one stays as it is now.
void posix::restore_start_limits() noexcept {
    if (!g_raised.load(std::memory_order_acquire)) return;
    rlimit now{};
    if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return;
    now.rlim_cur = now.rlim_max == RLIM_INFINITY || g_start_limit.rlim_cur < now.rlim_max ? g_start_limit.rlim_cur : now.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &now);
}

std::uint64_t descriptor_limit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
    return r.rlim_cur == RLIM_INFINITY ? kernel_ceiling() : static_cast<std::uint64_t>(r.rlim_cur);
}

DescriptorLimit raise_descriptor_limit() {
    DescriptorLimit out;
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) {
        out.error = std::strerror(errno);
        out.before = out.now = 1024;
        return out;
    }
    out.before = out.now = descriptor_limit();
    rlim_t target = r.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(kernel_ceiling()) : r.rlim_max;
    if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < target) {
        rlimit raised{target, r.rlim_max};
        if (!g_raised.load(std::memory_order_acquire)) g_start_limit = r;
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0)
            out.error = std::strerror(errno);
        else
            g_raised.store(true, std::memory_order_release);
    }
    out.now = descriptor_limit();
    return out;
}

}  // namespace pw::platform
