// A digest joined from blocks hashed apart equals the digest of the same bytes fed in one go,
// whatever the length after the last whole block and in whatever order the blocks were hashed.
#include "files/subtree.hpp"

#include "support/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace pw::files {
namespace {

std::string hex_of(blake3_hasher& h) {
    unsigned char out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
    return to_hex(out, BLAKE3_OUT_LEN);
}

TEST(Subtree, JoinedBlocksGiveTheDigestOfTheWholeFile) {
    constexpr std::size_t M = kSubtreeBytes;
    const std::size_t lengths[] = {M, M + 1, 2 * M, 3 * M - 1, 4 * M + 1023, 4 * M + 1024, 4 * M + 1025,
                                   5 * M + 100000, 7 * M, 8 * M, 13 * M + 4097};
    std::mt19937_64 rng(1234);
    std::vector<unsigned char> data(14 * M);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    for (std::size_t len : lengths) {
        blake3_hasher whole;
        blake3_hasher_init(&whole);
        blake3_hasher_update(&whole, data.data(), len);

        // The whole blocks hashed in a shuffled order, then joined in file order.
        const std::size_t blocks = len / M;
        std::vector<std::size_t> order(blocks);
        for (std::size_t i = 0; i < blocks; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<Subtree> subtrees(blocks);
        for (std::size_t i : order) subtrees[i] = compress_subtree(data.data() + i * M, i);
        blake3_hasher joined;
        blake3_hasher_init(&joined);
        for (std::size_t i = 0; i < blocks; ++i) join_subtree(joined, subtrees[i], i);
        // The rest after the last whole block, fed in two uneven pieces.
        const std::size_t rest = len - blocks * M, first = rest / 3;
        blake3_hasher_update(&joined, data.data() + blocks * M, first);
        blake3_hasher_update(&joined, data.data() + blocks * M + first, rest - first);

        EXPECT_EQ(hex_of(joined), hex_of(whole)) << len << " bytes";
    }
}

}  // namespace
}  // namespace pw::files
