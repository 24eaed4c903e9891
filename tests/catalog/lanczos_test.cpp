// Lanczos3 resampling against hand-computed values, and the logo's output size.
#include "catalog/lanczos.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace pw::catalog {
namespace {

std::vector<int> rounded(const std::vector<float>& v) {
    std::vector<int> out;
    for (float f : v) out.push_back(int(std::lround(std::clamp(f, 0.0f, 255.0f))));
    return out;
}

TEST(Lanczos3, KernelValues) {
    EXPECT_DOUBLE_EQ(lanczos3(0.0), 1.0);
    EXPECT_NEAR(lanczos3(0.25), 0.890067, 1e-6);  // sinc(1/4) * sinc(1/12)
    EXPECT_NEAR(lanczos3(-0.25), 0.890067, 1e-6);
    EXPECT_NEAR(lanczos3(0.75), 0.270190, 1e-6);
    EXPECT_NEAR(lanczos3(1.25), -0.132871, 1e-6);
    EXPECT_NEAR(lanczos3(1.0), 0.0, 1e-12);
    EXPECT_EQ(lanczos3(3.0), 0.0);
    EXPECT_EQ(lanczos3(-4.5), 0.0);
}

// Enlarging the row [0, 255] to 4 samples: output centres 0.25 and 0.75 (in source pixels from
// the first centre: -0.25 and 0.25); the window is cut at the edges and renormalised:
//   o0 = 255 * L(1.25) / (L(0.25) + L(1.25)) = -44.7 -> 0
//   o1 = 255 * L(0.75) / (L(0.25) + L(0.75)) = 59.4  -> 59
TEST(Lanczos3, EnlargesWithTheSameKernel) {
    const std::uint8_t row[] = {0, 255};
    auto out = resize_lanczos3(row, 2, 1, 1, 4, 1);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_NEAR(out[0], -44.75, 0.05);
    EXPECT_NEAR(out[1], 59.38, 0.05);
    EXPECT_EQ(rounded(out), (std::vector<int>{0, 59, 196, 255}));
    // The same along the columns.
    auto col = resize_lanczos3(row, 1, 2, 1, 1, 4);
    EXPECT_EQ(rounded(col), (std::vector<int>{0, 59, 196, 255}));
}

// Reducing [0, 0, 255, 255] to 2: the kernel is stretched by 2, so all four samples count with
// weights L(-0.25), L(0.25), L(0.75), L(1.25) for the first output:
//   255 * (0.270190 - 0.132871) / 1.917453 = 18.26 -> 18, and 237 by symmetry.
TEST(Lanczos3, ReducesWithAStretchedKernel) {
    const std::uint8_t row[] = {0, 0, 255, 255};
    EXPECT_EQ(rounded(resize_lanczos3(row, 4, 1, 1, 2, 1)), (std::vector<int>{18, 237}));
}

TEST(Lanczos3, KeepsFlatAreasAndBandsApart) {
    // Two bands, 5 x 3 -> 12 x 7: a flat image stays flat in each band (the weights sum to 1).
    std::vector<std::uint16_t> in(5 * 3 * 2);
    for (std::size_t i = 0; i < in.size(); i += 2) in[i] = 40000, in[i + 1] = 7;
    auto out = resize_lanczos3(in.data(), 5, 3, 2, 12, 7);
    ASSERT_EQ(out.size(), 12u * 7 * 2);
    for (std::size_t i = 0; i < out.size(); i += 2) {
        EXPECT_NEAR(out[i], 40000.0f, 0.05f);
        EXPECT_NEAR(out[i + 1], 7.0f, 1e-4f);
    }
    // Same size: every sample is kept (the kernel is 1 at 0 and 0 at the other integers).
    const float ramp[] = {1, 5, 2, 8, 3, 9};
    auto same = resize_lanczos3(ramp, 3, 2, 1, 3, 2);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(same[i], ramp[i], 1e-5f);
}

TEST(Lanczos3, TapsStayInsideTheSource) {
    for (auto [in, out] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1024}, {3000, 7}, {7, 3000}, {1, 1}}) {
        auto t = lanczos3_taps(in, out);
        ASSERT_EQ(t.first.size(), out);
        for (std::uint32_t o = 0; o < out; ++o) {
            const std::size_t n = t.offset[o + 1] - t.offset[o];
            ASSERT_GE(n, 1u);
            EXPECT_LE(t.first[o] + n, in);
            double sum = 0;
            for (std::size_t k = t.offset[o]; k < t.offset[o + 1]; ++k) sum += t.weights[k];
            EXPECT_NEAR(sum, 1.0, 1e-5);
        }
    }
}

TEST(LogoSize, FitsWithinTheHeightKeepingTheRatio) {
    struct Case {
        std::uint64_t w, h, nw, nh;
    };
    for (const Case& c : std::vector<Case>{{512, 256, 2048, 1024},
                                           {3000, 1500, 2048, 1024},
                                           {100, 300, 341, 1024},
                                           {1, 1, 1024, 1024},
                                           {1000, 1, 1024000, 1024},
                                           {3, 2048, 2, 1024},
                                           {1, 5000, 1, 1024},
                                           {300, 100, 3072, 1024}}) {
        Size s = fit_within(c.w, c.h, 4294967295ULL, 1024);
        EXPECT_EQ(s.width, c.nw) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.nh) << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace pw::catalog
