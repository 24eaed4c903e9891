/*
 * Keeps the per-version verification cache as a JSON file in the application's cache folder.
 * serialize_cache writes that JSON by hand, and parse_cache reads it back with the streaming
 * record reader straight into the hash map. read_verification_cache resolves the path, reads the
 * file and parses it, turning every failure into an empty cache for the version plus log lines.
 * load_verification_cache writes those lines to the log. save_verification_cache serializes the
 * cache, replaces the file and logs only when the write succeeded.
 */
#include "files/cache.hpp"

#include "core/app.hpp"
#include "files/paths.hpp"
#include "platform/dir.hpp"
#include "platform/file_io.hpp"
#include "platform/os_error.hpp"
#include "support/json.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"

#include <charconv>
#include <cstdio>
#include <filesystem>

namespace pw::files {

namespace fs = std::filesystem;

Result<std::string> verification_cache_path(const App& app, const std::string& version) {
    auto dir = app.paths().app_cache_dir();
    if (!dir) return err(ErrKind::NotFound, "unknown path");
    // Loading resolves its path through here too, so even a read creates the cache folder.
    if (auto made = platform::make_folders(*dir); !made) return std::move(made).take_error().prefixed("Failed to create cache dir: ");
    return (fs::path(*dir) / ("verification_cache_v" + version + ".json")).string();
}

namespace {

// A JSON string: paths of plain printable ASCII (nearly all) are written as they are; anything
// else goes through the JSON writer, which escapes it and refuses text that is not UTF-8.
void append_quoted(std::string& out, const std::string& t) {
    bool plain = true;
    for (unsigned char c : t)
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            plain = false;
            break;
        }
    if (!plain) {
        // With the strict handler, dump throws on text that is not UTF-8; save_verification_cache
        // turns that into an Io error.
        out += Json(t).dump(-1, ' ', false, Json::error_handler_t::strict);
        return;
    }
    out += '"';
    out += t;
    out += '"';
}

void append_number(std::string& out, std::uint64_t v) {
    // Twenty-four bytes hold the twenty digits of the largest 64-bit value, so to_chars cannot run
    // out of room and r.ptr marks the end.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

std::string serialize_cache(const VerificationCache& cache, std::string buffer) {
    // Only a reservation guess: 32 bytes for the frame and version, then 64 per entry for quotes,
    // keys and two numbers beside the path.
    std::size_t size = 32 + cache.version.size();
    for (const auto& [path, e] : cache.files) size += path.size() + 64;
    std::string out = std::move(buffer);
    // Clearing keeps the borrowed string's capacity, so a large buffer from the caller spares a
    // fresh allocation.
    out.clear();
    out.reserve(size);
    out += "{\"version\":";
    append_quoted(out, cache.version);
    out += ",\"files\":{";
    bool first = true;
    for (const auto& [path, e] : cache.files) {
        if (!first) out += ',';
        first = false;
        append_quoted(out, path);
        out += ":{\"size\":";
        append_number(out, e.size);
        out += ",\"modified\":";
        append_number(out, e.modified);
        out += '}';
    }
    out += "}}";
    return out;
}

// Read straight into the map (the file can hold a hundred thousand entries). Strict JSON with
// valid UTF-8; members other than the record's are skipped at any depth; of a path given twice
// the last entry counts.
Result<VerificationCache> parse_cache(std::string_view text) {
    jsonr::Cursor c(text);
    VerificationCache out;
    // For example, 6,400,000 bytes of text reserve room for 100,000 entries before any is read.
    out.files.reserve(text.size() / 64);  // an entry takes at least this much text and its path
    auto read_entry = [&out](std::string& path, jsonr::Cursor& c) -> Status {
        CachedFileEntry e;
        const jsonr::StreamField fields[] = {
            {"size", [&e](jsonr::Cursor& c) { return jsonr::read_u64(c, e.size); }, true},
            {"modified", [&e](jsonr::Cursor& c) { return jsonr::read_u64(c, e.modified); }, true}};
        if (auto st = jsonr::read_object(c, fields, "struct CachedFileEntry"); !st) return st;
        out.files.insert_or_assign(std::move(path), e);
        return {};
    };
    const jsonr::StreamField fields[] = {
        {"version", [&out](jsonr::Cursor& c) { return jsonr::read_string(c, out.version); }, true},
        {"files", [&](jsonr::Cursor& c) { return jsonr::for_each_member(c, "a map", read_entry); }, true}};
    if (auto st = jsonr::read_object(c, fields, "struct VerificationCache"); !st) return std::move(st).take_error();
    // Text left after the top object fails the parse, with the cursor's message as a Decode error.
    if (!c.finish()) return err(ErrKind::Decode, c.error());
    return out;
}

CacheLoad read_verification_cache(const App& app, const std::string& version) {
    // Starts as an empty cache already tagged with the requested version, so every early return
    // hands back a usable cache.
    CacheLoad out{{version, {}}, {}};
    auto path = verification_cache_path(app, version);
    if (!path) {
        out.log_lines.push_back("[VerifyCache] Error getting cache path: " + path.error() + ". Using empty cache.");
        return out;
    }
    // Moves the result out, so it ends the function and runs at most once.
    auto no_cache = [&] {
        out.log_lines.push_back("[VerifyCache] No cache found for version '" + version + "', creating new.");
        return std::move(out);
    };
    auto text = platform::read_whole_file(*path);
    // A missing or unreadable file and text that fails to parse are both reported as no cache.
    if (!text) return no_cache();
    auto cache = parse_cache(*text);
    // Frees the file's memory now rather than when the function returns.
    text = std::string();  // the text is let go before the pass
    if (!cache) return no_cache();
    // The file name already carries the version, so this catches content naming another one; the
    // log then gets the mismatch line and the no-cache line.
    if (cache->version != version) {
        out.log_lines.push_back("[VerifyCache] Cache version mismatch, creating new cache.");
        return no_cache();
    }
    out.log_lines.push_back("[VerifyCache] Loaded cache for version '" + version + "' with " +
                            std::to_string(cache->files.size()) + " entries.");
    out.cache = std::move(*cache);
    return out;
}

VerificationCache load_verification_cache(const App& app, const std::string& version, LogState& log) {
    auto loaded = read_verification_cache(app, version);
    // Each line goes through the log's lock in order; a poisoned lock drops the lines and the
    // cache is still returned.
    for (const auto& line : loaded.log_lines) log.line(line);
    return std::move(loaded.cache);
}

Status save_verification_cache(const App& app, const VerificationCache& cache, LogState& log, std::string buffer) {
    auto path = verification_cache_path(app, cache.version);
    if (!path) return std::move(path).take_error();
    std::string text;
    try {
        // A path that is not UTF-8 makes the JSON writer throw; the exception becomes an Io error
        // instead of leaving the function.
        text = serialize_cache(cache, std::move(buffer));
    } catch (const std::exception& e) {
        return err(ErrKind::Io, e.what());
    }
    // A failed replace returns its status as it is and writes no log line.
    if (auto w = platform::replace_file(*path, text); !w) return w;
    log.line("[VerifyCache] Saved cache for version '" + cache.version + "' with " +
             std::to_string(cache.files.size()) + " entries.");
    return {};
}

}  // namespace pw::files
