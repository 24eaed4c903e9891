/*
 * Computes the Lanczos3 kernel and, for each output sample of one axis, its window of source
 * indices with normalised weights, plus the aspect-preserving target size. resize_lanczos3 in the
 * header consumes the taps. The weights are stored flat, and offset marks each output's slice.
 */
#include "catalog/lanczos.hpp"

#include <algorithm>
#include <numbers>

namespace pw::catalog {

namespace {
double sinc(double x) {
    // sinc(0) is its limit, 1; the division below would give 0/0.
    if (x == 0.0) return 1.0;
    const double a = std::numbers::pi * x;
    return std::sin(a) / a;
}
}  // namespace

double lanczos3(double x) {
    if (std::fabs(x) >= 3.0) return 0.0;
    return sinc(x) * sinc(x / 3.0);
}

AxisTaps lanczos3_taps(std::uint32_t in_size, std::uint32_t out_size) {
    AxisTaps t;
    t.first.reserve(out_size);
    t.offset.reserve(std::size_t(out_size) + 1);
    t.offset.push_back(0);
    const double ratio = double(in_size) / double(out_size);
    // When enlarging, ratio is below 1 and stretch stays 1, so support spans 3 source samples. For
    // in 4 and out 2, ratio is 2, so support is 6. Output 0 then has centre 1.0 and window
    // floor(-5)..ceil(7), clamped to [0, 4).
    const double stretch = std::max(ratio, 1.0);
    const double support = 3.0 * stretch;
    std::vector<double> w;
    for (std::uint32_t o = 0; o < out_size; ++o) {
        const double centre = (o + 0.5) * ratio;
        auto left = static_cast<std::int64_t>(std::floor(centre - support));
        auto right = static_cast<std::int64_t>(std::ceil(centre + support));
        left = std::clamp<std::int64_t>(left, 0, std::int64_t(in_size) - 1);
        // right is kept at least left + 1, so every window holds at least one sample.
        right = std::clamp<std::int64_t>(right, left + 1, std::int64_t(in_size));
        w.clear();
        double sum = 0.0;
        for (std::int64_t i = left; i < right; ++i) {
            // Source sample i has its centre at i + 0.5, and dividing the distance by stretch
            // widens the kernel when reducing.
            const double v = lanczos3((double(i) + 0.5 - centre) / stretch);
            w.push_back(v);
            sum += v;
        }
        if (sum == 0.0) {
            // Cannot happen for a window around its own centre; keep the nearest sample then.
            std::fill(w.begin(), w.end(), 0.0);
            w[std::clamp<std::int64_t>(std::int64_t(centre), left, right - 1) - left] = 1.0;
            sum = 1.0;
        }
        t.first.push_back(static_cast<std::uint32_t>(left));
        // Dividing by sum makes each window's weights total 1, so a flat input stays flat even
        // where a border has cut the window.
        for (double v : w) t.weights.push_back(static_cast<float>(v / sum));
        t.offset.push_back(t.weights.size());
    }
    return t;
}

Size fit_within(std::uint64_t width, std::uint64_t height, std::uint64_t max_width, std::uint64_t max_height) {
    // For example, fitting 200 x 100 into the logo limits (height 1024) gives factor min(huge,
    // 10.24) = 10.24, so the result is 2048 x 1024.
    const double factor = std::min(double(max_width) / double(width), double(max_height) / double(height));
    auto side = [&](std::uint64_t v) {
        const double r = std::round(double(v) * factor);
        // Sides that round below 1 become 1. For example, 1 x 1000 fitted into height 10 has
        // factor 0.01 and width 0.01, which rounds to 0 and is raised to 1.
        return r < 1.0 ? std::uint64_t(1) : static_cast<std::uint64_t>(r);
    };
    return Size{side(width), side(height)};
}

}  // namespace pw::catalog
