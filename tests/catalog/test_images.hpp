#pragma once
// Test pictures made in memory with libvips, and readers for the data URLs the commands answer.

#include <sodium.h>
#include <vips/vips.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pw::test {

inline void start_vips() {
    static const bool ok = VIPS_INIT("catalog_tests") == 0;
    if (!ok) throw std::runtime_error("libvips did not start");
}

// A w x h picture with `bands` bands (1 grey, 2 grey + alpha, 3 RGB, 4 RGBA) whose samples vary
// with x, y and the band, saved by libvips as "png" or "jpeg"; sixteen bits per sample with
// `deep` (PNG only).
inline std::string make_image(int w, int h, int bands, const char* format = "png", bool deep = false) {
    start_vips();
    const std::size_t n = std::size_t(w) * h * bands;
    std::vector<std::uint16_t> wide(n);
    std::vector<std::uint8_t> narrow(n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < bands; ++b) {
                const std::size_t i = (std::size_t(y) * w + x) * bands + b;
                const unsigned v = unsigned(x * 7 + y * 13 + b * 50);
                wide[i] = static_cast<std::uint16_t>(v * 257 % 65536);
                narrow[i] = static_cast<std::uint8_t>(v % 256);
            }
    VipsImage* im = deep ? vips_image_new_from_memory_copy(wide.data(), n * 2, w, h, bands, VIPS_FORMAT_USHORT)
                         : vips_image_new_from_memory_copy(narrow.data(), n, w, h, bands, VIPS_FORMAT_UCHAR);
    if (!im) throw std::runtime_error(vips_error_buffer());
    VipsInterpretation interp = bands >= 3 ? (deep ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB)
                                           : (deep ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W);
    VipsImage* tagged = nullptr;
    if (vips_copy(im, &tagged, "interpretation", interp, nullptr)) throw std::runtime_error(vips_error_buffer());
    void* buf = nullptr;
    size_t len = 0;
    int rc = std::string_view(format) == "jpeg" ? vips_jpegsave_buffer(tagged, &buf, &len, nullptr)
                                                : vips_pngsave_buffer(tagged, &buf, &len, nullptr);
    g_object_unref(tagged);
    g_object_unref(im);
    if (rc) throw std::runtime_error(vips_error_buffer());
    std::string bytes(static_cast<const char*>(buf), len);
    g_free(buf);
    return bytes;
}

inline std::string unbase64(std::string_view text) {
    std::string out(text.size(), '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("not base64");
    out.resize(len);
    return out;
}

// The bytes behind a "data:image/png;base64," URL (throws on any other text).
inline std::string data_url_bytes(std::string_view url) {
    constexpr std::string_view prefix = "data:image/png;base64,";
    if (url.substr(0, prefix.size()) != prefix) throw std::runtime_error("not a PNG data URL");
    return unbase64(url.substr(prefix.size()));
}

struct PngHeader {
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = 0;
};

// The IHDR fields of PNG bytes (throws when the bytes are not a PNG).
inline PngHeader png_header(std::string_view png) {
    constexpr std::string_view sig("\x89PNG\r\n\x1a\n", 8);
    if (png.size() < 33 || png.substr(0, 8) != sig || png.substr(12, 4) != "IHDR")
        throw std::runtime_error("not a PNG");
    auto be32 = [&](std::size_t at) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    };
    return PngHeader{be32(16), be32(20), static_cast<unsigned char>(png[24]), static_cast<unsigned char>(png[25])};
}

}  // namespace pw::test
