#include "files/subtree.hpp"

extern "C" {
#include <blake3_impl.h>
}

#include <cstring>

namespace pw::files {

namespace {

constexpr std::uint64_t kChunks = kSubtreeBytes / BLAKE3_CHUNK_LEN;

// The hasher's stack of chaining values after `total_chunks` chunks: every pair above the
// count's one-bits merged into its parent, as the hasher itself merges before it pushes.
void merge_stack(blake3_hasher& h, std::uint64_t total_chunks) {
    const std::size_t keep = popcnt(total_chunks);
    while (h.cv_stack_len > keep) {
        std::uint8_t* parent = &h.cv_stack[(h.cv_stack_len - 2) * BLAKE3_OUT_LEN];
        std::uint32_t cv[8];
        std::memcpy(cv, h.key, sizeof cv);
        blake3_compress_in_place(cv, parent, BLAKE3_BLOCK_LEN, 0, static_cast<std::uint8_t>(h.chunk.flags | PARENT));
        store_cv_words(parent, cv);
        h.cv_stack_len -= 1;
    }
}

void push(blake3_hasher& h, const std::uint8_t* cv, std::uint64_t chunk_counter) {
    merge_stack(h, chunk_counter);
    std::memcpy(&h.cv_stack[h.cv_stack_len * BLAKE3_OUT_LEN], cv, BLAKE3_OUT_LEN);
    h.cv_stack_len += 1;
}

}  // namespace

Subtree compress_subtree(const void* block, std::uint64_t index) {
    // A fresh hasher placed at the block's first chunk takes the whole block as one subtree and
    // leaves its top two chaining values on its stack, unmerged: nothing before them is there.
    blake3_hasher t;
    blake3_hasher_init(&t);
    t.chunk.chunk_counter = index * kChunks;
    blake3_hasher_update(&t, block, kSubtreeBytes);
    Subtree s;
    std::memcpy(s.cvs, t.cv_stack, sizeof s.cvs);
    return s;
}

void join_subtree(blake3_hasher& h, const Subtree& s, std::uint64_t index) {
    const std::uint64_t first = index * kChunks;
    push(h, s.cvs, first);
    push(h, s.cvs + BLAKE3_OUT_LEN, first + kChunks / 2);
    h.chunk.chunk_counter = first + kChunks;
}

}  // namespace pw::files
