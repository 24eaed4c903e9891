// The page's two files, Brotli-compressed inside the program and served from memory.
#include "platform/window.hpp"

#include "platform/file_io.hpp"
#include "platform/paths.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace pw::page {
std::string_view embedded(std::string_view name);
}

namespace pw::platform {

namespace {

struct Served {
    std::string_view path;
    std::string_view name;
    std::string_view type;
};

// Requests match a path here exactly; the name is the key the embedded data is stored under.
constexpr Served kFiles[] = {
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/assets/index-CdAaazFF.js", "index-CdAaazFF.js", "text/javascript; charset=utf-8"},
};

// Feeds all input at once and drains output in 64 KiB steps while the decoder reports it needs
// more room; input that ends mid-stream stops with another result and yields false, with part of
// the content already in out.
bool decompress(std::string_view in, std::string& out) {
    auto* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return false;
    out.clear();
    const auto* next_in = reinterpret_cast<const uint8_t*>(in.data());
    size_t avail_in = in.size();
    BrotliDecoderResult r;
    do {
        uint8_t buf[65536];
        uint8_t* next_out = buf;
        size_t avail_out = sizeof buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    return r == BROTLI_DECODER_RESULT_SUCCESS;
}

// The loadout window's class pictures: these five files of the resource folder's
// "assets/classes", and nothing else of that folder, are served under "/assets/classes/".
constexpr std::string_view kClassPicturePath = "/assets/classes/";
constexpr std::string_view kClassPictures[] = {"warrior.png", "hunter.png", "mage.png", "assassin.png", "engineer.png"};

bool class_picture(std::string_view path, PageFile& out) {
    if (path.substr(0, kClassPicturePath.size()) != kClassPicturePath) return false;
    auto name = path.substr(kClassPicturePath.size());
    // Only an exact listed name passes, so a name with a slash or "..", or any other file of the
    // folder, is not served.
    if (std::find(std::begin(kClassPictures), std::end(kClassPictures), name) == std::end(kClassPictures)) return false;
    auto dir = system_paths().resource_dir();
    if (!dir) return false;
    // A missing or unreadable file reports the path as not served rather than as an error.
    auto bytes = read_whole_file((std::filesystem::path(*dir) / "assets" / "classes" / std::string(name)).string());
    if (!bytes) return false;
    out.content = std::move(*bytes);
    out.content_type = "image/png";
    return true;
}

}  // namespace

bool page_file(std::string_view path, PageFile& out) {
    // An empty path or the bare root serves the page itself.
    if (path.empty() || path == "/") path = "/index.html";
    for (const auto& f : kFiles) {
        if (f.path != path) continue;
        auto packed = page::embedded(f.name);
        // A missing embedded file and a failed decompression both report the path as not served.
        if (packed.empty() || !decompress(packed, out.content)) return false;
        out.content_type = std::string(f.type);
        return true;
    }
    // Paths not in the embedded table fall through to the class pictures, which are read from disk
    // on every request.
    return class_picture(path, out);
}

}  // namespace pw::platform
