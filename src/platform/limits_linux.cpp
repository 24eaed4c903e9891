#include "platform/limits.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace pw::platform {

namespace {

// The kernel's ceiling on a process's limit: an unlimited hard limit cannot be taken as it is.
std::uint64_t kernel_ceiling() {
    std::ifstream in("/proc/sys/fs/nr_open");
    std::uint64_t n = 0;
    if (in >> n && n > 0) return n;
    return 1u << 20;
}

}  // namespace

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
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) out.error = std::strerror(errno);
    }
    out.now = descriptor_limit();
    return out;
}

}  // namespace pw::platform
