#include "files/cache.hpp"

#include "files/paths.hpp"
#include "shell/app.hpp"
#include "support/json.hpp"
#include "support/json_reader.hpp"
#include "support/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pw::files {

namespace fs = std::filesystem;

Result<std::string> verification_cache_path(const App& app, const std::string& version) {
    auto dir = app.paths().app_cache_dir();
    if (!dir) return err("unknown path");
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return err("Failed to create cache dir: " + os_error_text(ec.value()));
    return (fs::path(*dir) / ("verification_cache_v" + version + ".json")).string();
}

std::string serialize_cache(const VerificationCache& cache) {
    OJson files = OJson::object();
    for (const auto& [path, e] : cache.files) {
        OJson entry = OJson::object();
        entry["size"] = e.size;
        entry["modified"] = e.modified;
        files[path] = std::move(entry);
    }
    OJson root = OJson::object();
    root["version"] = cache.version;
    root["files"] = std::move(files);
    return root.dump(-1, ' ', false, OJson::error_handler_t::strict);
}

Result<VerificationCache> parse_cache(std::string_view text) {
    using jsonr::Node;
    auto doc = jsonr::parse(text);
    if (!doc) return std::move(doc).take_error();
    if (!doc->is_object()) return err("expected an object");
    const Node* version = nullptr;
    const Node* files = nullptr;
    for (const auto& [k, v] : doc->members) {
        if (k == "version") {
            if (version) return err("duplicate field `version`");
            version = &v;
        } else if (k == "files") {
            if (files) return err("duplicate field `files`");
            files = &v;
        }
    }
    if (!version) return err("missing field `version`");
    if (!files) return err("missing field `files`");
    if (!version->is_string()) return err("field `version`: expected a string");
    if (!files->is_object()) return err("field `files`: expected a map");
    VerificationCache out;
    out.version = version->s;
    out.files.reserve(files->members.size());
    for (const auto& [path, entry] : files->members) {
        if (!entry.is_object()) return err("entry `" + path + "`: expected a map");
        const Node* size = nullptr;
        const Node* modified = nullptr;
        for (const auto& [k, v] : entry.members) {
            const Node** slot = k == "size" ? &size : k == "modified" ? &modified : nullptr;
            if (!slot) continue;
            if (*slot) return err("entry `" + path + "`: duplicate field `" + k + "`");
            *slot = &v;
        }
        if (!size || !modified) return err("entry `" + path + "`: missing field");
        if (size->type != Node::Type::UInt || modified->type != Node::Type::UInt)
            return err("entry `" + path + "`: expected u64");
        out.files[path] = CachedFileEntry{size->u, modified->u};  // a repeated path: the last counts
    }
    return out;
}

VerificationCache load_verification_cache(const App& app, const std::string& version, LogState& log) {
    VerificationCache empty{version, {}};
    auto path = verification_cache_path(app, version);
    if (!path) {
        log.line("[VerifyCache] Error getting cache path: " + path.error() + ". Using empty cache.");
        return empty;
    }
    auto no_cache = [&] {
        log.line("[VerifyCache] No cache found for version '" + log_safe(version) + "', creating new.");
        return empty;
    };
    std::ifstream in(*path, std::ios::binary);
    if (!in) return no_cache();
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return no_cache();
    auto cache = parse_cache(ss.str());
    if (!cache) return no_cache();
    if (cache->version != version) {
        log.line("[VerifyCache] Cache version mismatch, creating new cache.");
        return no_cache();
    }
    log.line("[VerifyCache] Loaded cache for version '" + log_safe(version) + "' with " +
             std::to_string(cache->files.size()) + " entries.");
    return std::move(*cache);
}

Status save_verification_cache(const App& app, const VerificationCache& cache, LogState& log) {
    auto path = verification_cache_path(app, cache.version);
    if (!path) return std::move(path).take_error();
    std::string text;
    try {
        text = serialize_cache(cache);
    } catch (const std::exception& e) {
        return err(e.what());
    }
    static std::atomic<unsigned> counter{0};
    std::string tmp = *path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return err(os_error_text(errno));
    const char* p = text.data();
    std::size_t left = text.size();
    int failure = 0;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (!failure && ::fdatasync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && !failure) failure = errno;
    if (!failure && ::rename(tmp.c_str(), path->c_str()) != 0) failure = errno;
    if (failure) {
        ::unlink(tmp.c_str());
        return err(os_error_text(failure));
    }
    log.line("[VerifyCache] Saved cache for version '" + log_safe(cache.version) + "' with " +
             std::to_string(cache.files.size()) + " entries.");
    return {};
}

}  // namespace pw::files
