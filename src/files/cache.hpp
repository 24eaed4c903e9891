#pragma once
// The per-version verification cache: files last proven good, by length and modification time.

#include "support/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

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

using CacheEntries = std::unordered_map<std::string, CachedFileEntry>;

struct VerificationCache {
    std::string version;
    CacheEntries files;
};

// "verification_cache_v{version}.json" in the application's cache folder, which is created
// when missing. Errors: the resolver's text, or "Failed to create cache dir: {e}".
Result<std::string> verification_cache_path(const App& app, const std::string& version);

// The file's text form (compact, `version` then `files`; each entry `size` then `modified`).
std::string serialize_cache(const VerificationCache& cache);
// Strict reading of that form; extra members are ignored.
Result<VerificationCache> parse_cache(std::string_view text);

// Never fails: every problem ends in an empty cache for the version, with its log lines.
VerificationCache load_verification_cache(const App& app, const std::string& version, LogState& log);

// Written to a temporary file beside the cache and renamed over it, so concurrent saves never
// mix and an interrupted one leaves the older file whole.
Status save_verification_cache(const App& app, const VerificationCache& cache, LogState& log);

}  // namespace pw::files
