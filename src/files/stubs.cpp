// Placeholders until the game-files subsystem lands.
#include "build_config.hpp"
#include "files/component.hpp"
#include "files/digest.hpp"

#include <cstdlib>

namespace pw::files {

// Always fails, naming the path.
Result<std::string> hash_file(const std::string& path) { return err("Failed to open file " + path + ": not built yet"); }

// Only ASCII letters are compared without case. Texts of different lengths never match, so
// surrounding white space is never ignored.
bool digest_matches(const std::string& published, const std::string& local) {
    if (published.size() != local.size()) return false;
    for (std::size_t i = 0; i < published.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(published[i]) != lower(local[i])) return false;
    }
    return true;
}

// Always fails.
Result<bool> check_tgmod(http::Client&, const std::string&) { return err("not built yet"); }

std::string update_server_url() {
    // A non-empty PELLWICK_UPDATE_URL overrides the built-in address, and an empty one is ignored.
    if (const char* v = std::getenv("PELLWICK_UPDATE_URL"); v && *v) return v;
    return build::kUpdateServerUrl;
}

}  // namespace pw::files
