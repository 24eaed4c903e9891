/*
 * Turns a logo file into a resized PNG data URL, and loads libvips at run time, when the first
 * logo is requested. load_logo reads assets/logo/{name}. resize_to_png decodes the bytes through
 * libvips into packed raw samples, resizes them in their own sample type with resize_lanczos3, and
 * re-encodes them as PNG through libvips. png_data_url then wraps the result. decode and
 * encode_png share the function table, its one-time start and the lock around libvips calls, and
 * encode_png relies on decode having run first. Each LogoCache runs this chain once per process
 * and keeps the text.
 */
#include "catalog/logos.hpp"

#include "catalog/data_url.hpp"
#include "catalog/lanczos.hpp"
#include "platform/console.hpp"
#include "platform/file_io.hpp"
#include "platform/library.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace pw::catalog {

namespace {

// libvips is loaded the first time a picture is needed, not with the program: it and the many
// libraries it brings would cost every start the time of loading them, and most starts show
// no picture. Its functions are called through this table, filled once.
struct Vips {
    // Each pointer has the exact type of the libvips or GLib function it stands for, so calls
    // through the table are type-checked like direct calls. They stay null until vips_start binds
    // them.
    decltype(&::vips_version) version = nullptr;
    decltype(&::vips_init) init = nullptr;
    decltype(&::vips_cache_set_max) cache_set_max = nullptr;
    decltype(&::vips_concurrency_set) concurrency_set = nullptr;
    decltype(&::vips_error_buffer_copy) error_buffer_copy = nullptr;
    decltype(&::vips_error_clear) error_clear = nullptr;
    decltype(&::vips_image_new_from_buffer) image_new_from_buffer = nullptr;
    decltype(&::vips_image_new_from_memory) image_new_from_memory = nullptr;
    decltype(&::vips_image_get_width) image_get_width = nullptr;
    decltype(&::vips_image_get_height) image_get_height = nullptr;
    decltype(&::vips_image_get_bands) image_get_bands = nullptr;
    decltype(&::vips_image_get_format) image_get_format = nullptr;
    decltype(&::vips_image_get_interpretation) image_get_interpretation = nullptr;
    decltype(&::vips_band_format_iscomplex) band_format_iscomplex = nullptr;
    decltype(&::vips_format_sizeof) format_sizeof = nullptr;
    decltype(&::vips_image_write_to_memory) image_write_to_memory = nullptr;
    decltype(&::vips_copy) copy = nullptr;
    decltype(&::vips_pngsave_buffer) pngsave_buffer = nullptr;
    // g_free and g_object_unref release the buffers and images that libvips hands out.
    decltype(&::g_free) free = nullptr;
    decltype(&::g_object_unref) object_unref = nullptr;
};

// The library of the ABI these headers describe ("libvips.so.42").
std::string vips_library_name() {
    // The headers' CURRENT minus AGE is the ABI number used in the file name; vips_start compares
    // the loaded library's own pair against it again.
    return "libvips.so." + std::to_string(VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE);
}

// libvips keeps one process-wide error buffer; its calls that may fail run under this lock so
// each failure reads its own text.
std::mutex& vips_mutex() {
    static std::mutex m;
    return m;
}

// Copies the error text and frees the copy, then trims trailing newlines and spaces and turns
// inner newlines into spaces so the message fits on one diagnostic line. For example, "a\nb\n"
// becomes "a b". Callers hold vips_mutex.
std::string take_vips_error(const Vips& v) {
    char* text = v.error_buffer_copy();
    std::string out = text ? text : "";
    // v.free is g_free, which accepts null, so a missing copy needs no check.
    v.free(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    for (char& c : out)
        if (c == '\n') c = ' ';
    return out.empty() ? "unknown error" : out;
}

struct VipsStart {
    Vips vips;
    std::string error;  // empty when libvips is ready
};

// Loads and starts libvips once, whichever thread asks first (the blocking pool's, as the
// picture commands run there); the error text when that failed. The first decode and encode
// then start libvips's worker set, three "libvips worker" threads that stay, idle, until the
// process ends (the thread rule in core/runtime.hpp names them).
const VipsStart& vips_start() {
    // The static initialiser runs once, and concurrent first callers wait for it. A failure is
    // stored as well, so later calls fail at once with the same text and never retry.
    static const VipsStart started = [] {
        VipsStart s;
        auto lib = platform::open_library(vips_library_name());
        if (!lib) {
            s.error = "libvips could not be loaded: " + lib.error();
            return s;
        }
        Vips& v = s.vips;
        bool missing = false;
        // Binds every symbol even after one is missing, but only the first missing name goes into
        // the error. The type of fn selects the cast.
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(platform::library_symbol(*lib, name));
            if (!fn && !missing) {
                missing = true;
                s.error = std::string("libvips could not be loaded: it has no ") + name;
            }
        };
        bind(v.version, "vips_version");
        bind(v.init, "vips_init");
        bind(v.cache_set_max, "vips_cache_set_max");
        bind(v.concurrency_set, "vips_concurrency_set");
        bind(v.error_buffer_copy, "vips_error_buffer_copy");
        bind(v.error_clear, "vips_error_clear");
        bind(v.image_new_from_buffer, "vips_image_new_from_buffer");
        bind(v.image_new_from_memory, "vips_image_new_from_memory");
        bind(v.image_get_width, "vips_image_get_width");
        bind(v.image_get_height, "vips_image_get_height");
        bind(v.image_get_bands, "vips_image_get_bands");
        bind(v.image_get_format, "vips_image_get_format");
        bind(v.image_get_interpretation, "vips_image_get_interpretation");
        bind(v.band_format_iscomplex, "vips_band_format_iscomplex");
        bind(v.format_sizeof, "vips_format_sizeof");
        bind(v.image_write_to_memory, "vips_image_write_to_memory");
        bind(v.copy, "vips_copy");
        bind(v.pngsave_buffer, "vips_pngsave_buffer");
        bind(v.free, "g_free");
        bind(v.object_unref, "g_object_unref");
        // The table is never used unless every name was found.
        if (missing) return s;
        // Taken before vips_init, which can fail and leave text in the shared error buffer.
        std::lock_guard lk(vips_mutex());
        // vips_version(3) and vips_version(5) report the loaded library's ABI current and age.
        // Their difference must equal the one these headers were built for.
        if (v.version(3) - v.version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE) {
            s.error = "libvips could not be loaded: ABI mismatch";
            return s;
        }
        if (v.init("pellwick") != 0) {
            s.error = take_vips_error(v);
            return s;
        }
        // Each logo is decoded once; keeping finished operations around would only hold memory.
        v.cache_set_max(0);
        // One worker per image: with several, a damaged file's read error can land in a tile
        // whose result is never checked, and the image decodes "successfully" half-black.
        v.concurrency_set(1);
        return s;
    }();
    return started;
}

struct ImageUnref {
    void operator()(VipsImage* im) const {
        // An image exists only after vips_start succeeded, so the table is already filled when
        // this runs.
        if (im) vips_start().vips.object_unref(im);
    }
};
using ImagePtr = std::unique_ptr<VipsImage, ImageUnref>;

struct Decoded {
    std::uint32_t width = 0, height = 0, bands = 0;
    VipsBandFormat format = VIPS_FORMAT_UCHAR;
    VipsInterpretation interpretation = VIPS_INTERPRETATION_MULTIBAND;
    struct Free {
        void operator()(void* p) const { vips_start().vips.free(p); }
    };
    // Holds the packed buffer from image_write_to_memory, released with g_free.
    std::unique_ptr<void, Free> pixels;
};

Result<Decoded> decode(std::string_view bytes) {
    const auto& started = vips_start();
    if (!started.error.empty()) return err(started.error);
    const Vips& v = started.vips;
    // The lock covers the whole decode, so no other failing call can overwrite the error buffer
    // between error_clear and take_vips_error.
    std::lock_guard lk(vips_mutex());
    v.error_clear();
    // fail_on set to error makes libvips report decoding errors instead of returning a partly read
    // image. The empty option string leaves the choice of loader to the content.
    ImagePtr im(v.image_new_from_buffer(bytes.data(), bytes.size(), "", "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
    if (!im) return err(take_vips_error(v));
    Decoded d;
    d.width = static_cast<std::uint32_t>(v.image_get_width(im.get()));
    d.height = static_cast<std::uint32_t>(v.image_get_height(im.get()));
    d.bands = static_cast<std::uint32_t>(v.image_get_bands(im.get()));
    d.format = v.image_get_format(im.get());
    d.interpretation = v.image_get_interpretation(im.get());
    // The resize only handles real sample values.
    if (v.band_format_iscomplex(d.format)) return err("complex pixel values cannot be resized");
    // For example, 8-bit RGBA at 1000 x 500 needs 1 * 4 * 1000 * 500 = 2,000,000 bytes, far below
    // the 512 MiB limit.
    const std::uint64_t need = v.format_sizeof(d.format) * d.bands * d.width * d.height;
    if (need > kImageMemoryLimit)
        return err("Memory limit exceeded: the decoded image needs " + std::to_string(need) + " bytes, at most " +
                   std::to_string(kImageMemoryLimit) + " are allowed");
    std::size_t size = 0;
    // Produces one band-interleaved, row-major buffer that resize_lanczos3 reads directly. The
    // size it reports is not used again, because width, height, bands and format fix the layout.
    d.pixels.reset(v.image_write_to_memory(im.get(), &size));
    if (!d.pixels) return err(take_vips_error(v));
    return d;
}

// Only called after decode() has started libvips.
Result<std::string> encode_png(const void* data, std::size_t size, std::uint32_t w, std::uint32_t h,
                               std::uint32_t bands, VipsBandFormat format, VipsInterpretation interpretation) {
    const Vips& v = vips_start().vips;
    std::lock_guard lk(vips_mutex());
    v.error_clear();
    // Describes the resized samples with the decoded image's band count and format.
    ImagePtr raw(v.image_new_from_memory(data, size, int(w), int(h), int(bands), format));
    if (!raw) return err(take_vips_error(v));
    VipsImage* tagged = nullptr;
    // The copy tags the image with the source's interpretation, so the PNG saver does not have to
    // guess it from bands and format alone.
    if (v.copy(raw.get(), &tagged, "interpretation", interpretation, nullptr) != 0) return err(take_vips_error(v));
    ImagePtr im(tagged);
    void* buf = nullptr;
    std::size_t len = 0;
    if (v.pngsave_buffer(im.get(), &buf, &len, nullptr) != 0) return err(take_vips_error(v));
    // The bytes are copied into the string before g_free releases libvips's buffer.
    std::string out(static_cast<const char*>(buf), len);
    v.free(buf);
    return out;
}

// Rounds to the nearest value (halves away from zero) and clamps integers to their type's range.
template <class T>
void store(const std::vector<float>& in, std::vector<unsigned char>& out) {
    out.resize(in.size() * sizeof(T));
    T* dst = reinterpret_cast<T*>(out.data());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if constexpr (std::is_floating_point_v<T>) {
            // Float and double results are stored without rounding or clamping.
            dst[i] = static_cast<T>(in[i]);
        } else {
            const double lo = double(std::numeric_limits<T>::lowest()), hi = double(std::numeric_limits<T>::max());
            // For example, for uint8 an overshoot of 262.7 rounds to 263 and clamps to 255, while
            // -0.5 rounds to -1 and clamps to 0.
            dst[i] = static_cast<T>(std::clamp(std::round(double(in[i])), lo, hi));
        }
    }
}

// Resizes the decoded samples in their own type and stores the result in that type again.
template <class T>
std::vector<unsigned char> resize_typed(const Decoded& d, std::uint32_t nw, std::uint32_t nh) {
    std::vector<unsigned char> out;
    // The samples are read as T, resized into floats and stored back as T bytes, so the output has
    // the decoded format that encode_png declares.
    store<T>(resize_lanczos3(static_cast<const T*>(d.pixels.get()), d.width, d.height, d.bands, nw, nh), out);
    return out;
}

std::vector<unsigned char> resize_samples(const Decoded& d, std::uint32_t nw, std::uint32_t nh) {
    switch (d.format) {
        case VIPS_FORMAT_UCHAR: return resize_typed<std::uint8_t>(d, nw, nh);
        case VIPS_FORMAT_CHAR: return resize_typed<std::int8_t>(d, nw, nh);
        case VIPS_FORMAT_USHORT: return resize_typed<std::uint16_t>(d, nw, nh);
        case VIPS_FORMAT_SHORT: return resize_typed<std::int16_t>(d, nw, nh);
        case VIPS_FORMAT_UINT: return resize_typed<std::uint32_t>(d, nw, nh);
        case VIPS_FORMAT_INT: return resize_typed<std::int32_t>(d, nw, nh);
        case VIPS_FORMAT_DOUBLE: return resize_typed<double>(d, nw, nh);
        // VIPS_FORMAT_FLOAT arrives here; decode has already refused complex formats.
        default: return resize_typed<float>(d, nw, nh);
    }
}

std::string quoted_name(std::string_view name) { return "'" + std::string(name) + "'"; }

}  // namespace

Result<std::string> resize_to_png(std::string_view bytes, std::string_view name, std::uint64_t max_height) {
    auto decoded = decode(bytes);
    if (!decoded)
        return err("Failed to decode image " + quoted_name(name) + " from memory: " + decoded.error());
    const Decoded& d = *decoded;

    // With kLogoMaxWidth this large, max_height nearly always decides the scale factor.
    const Size size = fit_within(d.width, d.height, kLogoMaxWidth, max_height);
    // A logo of extreme proportions (1000 x 1 becomes 1024000 x 1024) would need gigabytes here;
    // it is refused like any other logo that cannot be processed.
    const std::uint64_t per_row = std::uint64_t(d.bands) * sizeof(float);
    // middle is the float buffer after the vertical pass (original width, new height), and result
    // is the final one. For example, an RGB 500 x 250 logo becomes 2048 x 1024 with per_row 12:
    // middle is 6,144,000 bytes and result is 25,165,824.
    const std::uint64_t middle = std::uint64_t(d.width) * size.height * per_row;
    const std::uint64_t result = size.width * size.height * per_row;
    // The width check also keeps the uint32 casts below exact.
    if (size.width > std::uint64_t(VIPS_MAX_COORD) || middle > kImageMemoryLimit || result > kImageMemoryLimit)
        return err("Failed to resize image " + quoted_name(name) + ": the resized image of " +
                   std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels is too large");

    const auto nw = static_cast<std::uint32_t>(size.width), nh = static_cast<std::uint32_t>(size.height);
    std::vector<unsigned char> out;
    // Allocation can still fail below the limits, and that failure becomes the same kind of
    // one-line diagnostic.
    try {
        out = resize_samples(d, nw, nh);
    } catch (const std::bad_alloc&) {
        return err("Failed to resize image " + quoted_name(name) + ": out of memory");
    }
    auto png = encode_png(out.data(), out.size(), nw, nh, d.bands, d.format, d.interpretation);
    if (!png) return err("Failed to write resized image " + quoted_name(name) + " to buffer: " + png.error());
    return png;
}

// Each failure returns a diagnostic line. The readability check comes before reading, so a missing
// file gets its own message.
Result<std::string> load_logo(const platform::Paths& paths, std::string_view name) {
    auto assets = assets_dir(paths);
    if (!assets) return err("Error: Could not determine logo path for " + std::string(name) + ".");
    const std::string path = (std::filesystem::path(*assets) / "logo" / std::string(name)).string();
    if (!metadata_readable(path)) return err("Error: Logo asset not found at path: " + path);
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return err("Failed to read logo file " + path + ": " + bytes.error());
    auto png = resize_to_png(*bytes, name);
    // The error from resize_to_png passes upward unchanged.
    if (!png) return png;
    return png_data_url(*png);
}

std::string load_logo_base64(const App& app, std::string_view name) {
    auto url = load_logo(app.paths(), name);
    if (!url) {
        platform::console_err(url.error() + "\n");
        // An empty string marks failure; the diagnostic has already gone to standard error.
        return {};
    }
    return std::move(url).value();
}

std::string LogoCache::get(const App& app) {
    // call_once would run the lambda again after an exception, but the try block keeps exceptions
    // inside. Even a failure is therefore stored as an empty value and never retried.
    std::call_once(once_, [&] {
        platform::console_err(note_);
        try {
            value_ = load_logo_base64(app, file_name_);
        } catch (const std::exception& e) {
            platform::console_err("Failed to load logo " + file_name_ + ": " + e.what() + "\n");
            value_.clear();
        }
    });
    // Every caller gets its own copy of the stored text, which is never written again after
    // call_once.
    return value_;
}

namespace {
LogoCache& auth_logo_cache() {
    // A function-local static cell per logo, created on first use. Its note and file name are
    // fixed here.
    static LogoCache cell("[Performance] Initializing auth logo cache (Qorv.png)...\n", "Qorv.png");
    return cell;
}
LogoCache& main_logo_cache() {
    static LogoCache cell("[Performance] Initializing main logo cache (Qorv_flat.png)...\n", "Qorv_flat.png");
    return cell;
}
}  // namespace

// The result is a JSON string even when the logo failed; an empty value gives "".
Result<JsonText> get_auth_logo_base64(const App& app) { return json_string(auth_logo_cache().get(app)); }
Result<JsonText> get_main_logo_base64(const App& app) { return json_string(main_logo_cache().get(app)); }

}  // namespace pw::catalog
