#pragma once
// The process's limit on open descriptors (files, sockets, pipes), which every open file and
// every connection of the HTTP client counts against.

#include <cstdint>
#include <string>

namespace pw::platform {

struct DescriptorLimit {
    std::uint64_t before = 0;  // the limit the process started with
    std::uint64_t now = 0;     // the limit in force after the call
    std::string error;         // why it could not be raised, when it could not
};

// Raises the limit the process works under to the most it may have (as servers and browsers
// do at start), once, before descriptors are counted on. The limit found before is kept: every
// program the launcher starts gets it back, so a game that uses select() or closes every
// descriptor up to its limit runs as it would have without the launcher.
DescriptorLimit raise_descriptor_limit();

// The limit in force now.
std::uint64_t descriptor_limit();

}  // namespace pw::platform
