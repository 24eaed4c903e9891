#pragma once
// The most body bytes each fetch from the update server accepts: enough for its job with a wide
// margin, and a bound on what a hostile or broken server can make the launcher hold in memory.

#include <cstdint>

namespace pw::files {

// The version record: a few small members.
inline constexpr std::uint64_t kMaxVersionRecordBody = 1ull << 20;
// A manifest: one entry (path, size, digest) is some 200 bytes, so this holds over a million.
inline constexpr std::uint64_t kMaxManifestBody = 256ull << 20;
// The digest text of DeDor.u: one hexadecimal digest.
inline constexpr std::uint64_t kMaxComponentDigestBody = 64ull << 10;
// DeDor.u itself, held whole in memory before it is checked and written.
inline constexpr std::uint64_t kMaxComponentBody = 512ull << 20;

}  // namespace pw::files
