#pragma once
// Separable Lanczos3 resampling (windowed sinc with three lobes), the same kernel for enlarging
// and reducing. Each output sample centre maps back to (out + 0.5) * in / out in the source;
// when reducing, the kernel is stretched by the reduction ratio so every source sample counts.
// Windows that reach past an edge are cut at the border and their weights normalised to 1.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pw::catalog {

// The Lanczos3 kernel: sinc(x) * sinc(x / 3) for |x| < 3, else 0.
double lanczos3(double x);

// The taps of one axis: for output index o, weights[offset[o] .. offset[o + 1]) apply to the
// source indices first[o], first[o] + 1, ...
struct AxisTaps {
    std::vector<std::uint32_t> first;
    std::vector<std::size_t> offset;
    std::vector<float> weights;
};
AxisTaps lanczos3_taps(std::uint32_t in_size, std::uint32_t out_size);

// Output size when fitting width x height into max_width x max_height, keeping the aspect ratio:
// the smaller of the two scale factors, each side rounded half away from zero, at least 1.
struct Size {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};
Size fit_within(std::uint64_t width, std::uint64_t height, std::uint64_t max_width, std::uint64_t max_height);

// Resizes band-interleaved samples (row-major, `bands` samples per pixel) from w x h to
// nw x nh: first along the columns, then along the rows. Returns nw * nh * bands samples.
template <class In>
std::vector<float> resize_lanczos3(const In* in, std::uint32_t w, std::uint32_t h, std::uint32_t bands,
                                   std::uint32_t nw, std::uint32_t nh) {
    const std::size_t row_in = std::size_t(w) * bands;
    const AxisTaps vt = lanczos3_taps(h, nh);
    std::vector<float> tmp(row_in * nh, 0.0f);
    for (std::uint32_t y = 0; y < nh; ++y) {
        float* dst = tmp.data() + std::size_t(y) * row_in;
        for (std::size_t k = vt.offset[y]; k < vt.offset[y + 1]; ++k) {
            const float wt = vt.weights[k];
            const In* src = in + std::size_t(vt.first[y] + (k - vt.offset[y])) * row_in;
            for (std::size_t i = 0; i < row_in; ++i) dst[i] += wt * static_cast<float>(src[i]);
        }
    }
    const AxisTaps ht = lanczos3_taps(w, nw);
    const std::size_t row_out = std::size_t(nw) * bands;
    std::vector<float> out(row_out * nh, 0.0f);
    for (std::uint32_t y = 0; y < nh; ++y) {
        const float* src = tmp.data() + std::size_t(y) * row_in;
        float* dst = out.data() + std::size_t(y) * row_out;
        for (std::uint32_t x = 0; x < nw; ++x) {
            float* px = dst + std::size_t(x) * bands;
            for (std::size_t k = ht.offset[x]; k < ht.offset[x + 1]; ++k) {
                const float wt = ht.weights[k];
                const float* s = src + std::size_t(ht.first[x] + (k - ht.offset[x])) * bands;
                for (std::uint32_t b = 0; b < bands; ++b) px[b] += wt * s[b];
            }
        }
    }
    return out;
}

}  // namespace pw::catalog
