#pragma once
// The per-version verification cache: files last proven good, by length and modification time.

#include "support/result.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pw {
class App;
struct LogState;
}  // namespace pw

namespace pw::files {

struct CachedFileEntry {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;  // whole seconds since 1970, 0 when unknown
    bool operator==(const CachedFileEntry&) const = default;
};

// Looked up by a view of the path as well (the manifest's texts are views).
struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using CacheEntries = std::unordered_map<std::string, CachedFileEntry, PathHash, std::equal_to<>>;

struct VerificationCache {
    std::string version;
    CacheEntries files;
};

// "verification_cache_v{version}.json" in the application's cache folder, which is created
// when missing. Errors: the resolver's text, or "Failed to create cache dir: {e}".
Result<std::string> verification_cache_path(const App& app, const std::string& version);

// The file's text form (compact, `version` then `files`; each entry `size` then `modified`),
// written into `buffer`, whose memory is reused.
std::string serialize_cache(const VerificationCache& cache, std::string buffer = {});
// Strict reading of that form; extra members are ignored.
Result<VerificationCache> parse_cache(std::string_view text);

// Never fails: every problem ends in an empty cache for the version, with its log lines.
VerificationCache load_verification_cache(const App& app, const std::string& version, LogState& log);

// The same load, its log lines handed back instead of written, for a caller that reads the
// cache beside other work and writes the lines where the load belongs.
struct CacheLoad {
    VerificationCache cache;
    std::vector<std::string> log_lines;
};
CacheLoad read_verification_cache(const App& app, const std::string& version);

// Written to a temporary file beside the cache and renamed over it, so concurrent saves never
// mix and an interrupted one leaves the older file whole. `buffer` lends its memory to the
// file's text.
Status save_verification_cache(const App& app, const VerificationCache& cache, LogState& log,
                               std::string buffer = {});

}  // namespace pw::files
