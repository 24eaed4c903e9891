#pragma once
// A BLAKE3 digest from blocks hashed apart. BLAKE3 is a tree: a block of 2^k chunks that starts
// at a multiple of its own length is a subtree of the file's tree whatever comes after it, so a
// file that arrives as whole 1 MiB blocks at multiples of 1 MiB (a download from byte 0) can
// have each block compressed on its own, on any thread and in any order (compress_subtree), and
// the results joined into the file's hasher in file order (join_subtree); the part of the file
// after its last whole block is fed to the hasher as usual, and the hasher's digest is the
// file's. One large file is then hashed by several threads at once instead of one.

#include <blake3.h>

#include <cstddef>
#include <cstdint>

namespace pw::files {

inline constexpr std::size_t kSubtreeBytes = 1u << 20;

// The top two chaining values of one block's subtree, not yet merged (the last block of a file
// merges them as the root).
struct Subtree {
    std::uint8_t cvs[2 * BLAKE3_OUT_LEN];
};

// The subtree of block `index`: the kSubtreeBytes bytes at `block`, which stand at
// index * kSubtreeBytes in the file.
Subtree compress_subtree(const void* block, std::uint64_t index);

// Joins block `index`'s subtree into `h`, which holds exactly the blocks before it, each joined
// this way (a fresh hasher for block 0). Afterwards `h` holds the file up to the end of the
// block, as blake3_hasher_update with the block's bytes would have left it.
void join_subtree(blake3_hasher& h, const Subtree& s, std::uint64_t index);

}  // namespace pw::files
