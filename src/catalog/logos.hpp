#pragma once
// The two logos: decoded once per process, resized with Lanczos3 to 1024 pixels high keeping
// the aspect ratio, re-encoded as PNG and served from a process-wide cell as a data URL.

#include "core/app.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace pw::catalog {

inline constexpr std::uint64_t kLogoMaxWidth = 4294967295ULL;  // no width limit of its own
inline constexpr std::uint64_t kLogoHeight = 1024;
// Decoding may allocate at most this much; so may each buffer of the resize.
inline constexpr std::uint64_t kImageMemoryLimit = 512ULL * 1024 * 1024;

// Decodes an image (format told by its content), resizes it to fit within
// kLogoMaxWidth x max_height and encodes the result as PNG. The error is the diagnostic line for
// the file `name`, without its line feed.
Result<std::string> resize_to_png(std::string_view bytes, std::string_view name,
                                  std::uint64_t max_height = kLogoHeight);

// Resolves "assets/logo/{name}" in the resource folder, reads, resizes and encodes it; the data
// URL, or the diagnostic line (without its line feed).
Result<std::string> load_logo(const platform::Paths& paths, std::string_view name);

// load_logo's data URL; on failure prints the diagnostic to standard error and returns "".
std::string load_logo_base64(const App& app, std::string_view name);

// One once-filled cell: the first get() prints the note, loads the logo and stores the result,
// whatever it is; concurrent first callers wait for it; later calls copy the stored text.
class LogoCache {
public:
    LogoCache(std::string note, std::string file_name) : note_(std::move(note)), file_name_(std::move(file_name)) {}
    std::string get(const App& app);

private:
    std::string note_;
    std::string file_name_;
    std::once_flag once_;
    std::string value_;
};

// Command bodies: a JSON string, the logo's data URL or "".
Result<JsonText> get_auth_logo_base64(const App& app);
Result<JsonText> get_main_logo_base64(const App& app);

}  // namespace pw::catalog
