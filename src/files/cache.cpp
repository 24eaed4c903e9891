#include "files/cache.hpp"

#include "core/app.hpp"
#include "files/paths.hpp"
#include "platform/file_io.hpp"
#include "platform/os_error.hpp"
#include "support/json.hpp"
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
    if (ec) return err("Failed to create cache dir: " + platform::os_error_text(ec.value()));
    return (fs::path(*dir) / ("verification_cache_v" + version + ".json")).string();
}

std::string serialize_cache(const VerificationCache& cache) {
    auto quoted = [](const std::string& t) { return Json(t).dump(-1, ' ', false, Json::error_handler_t::strict); };
    std::string out = "{\"version\":" + quoted(cache.version) + ",\"files\":{";
    out.reserve(out.size() + cache.files.size() * 64);
    bool first = true;
    for (const auto& [path, e] : cache.files) {
        if (!first) out += ',';
        first = false;
        out += quoted(path);
        out += ":{\"size\":";
        out += std::to_string(e.size);
        out += ",\"modified\":";
        out += std::to_string(e.modified);
        out += '}';
    }
    out += "}}";
    return out;
}

namespace {

// Reads the cache form in one streaming pass (the file can hold a hundred thousand entries).
// Strict JSON with valid UTF-8; members other than the record's are skipped at any depth.
class CacheReader final : public nlohmann::json_sax<Json> {
public:
    VerificationCache out;
    std::string error;
    bool have_version = false, have_files = false;

    bool null() override { return scalar(Kind::Other); }
    bool boolean(bool) override { return scalar(Kind::Other); }
    bool number_integer(number_integer_t) override { return scalar(Kind::Other); }
    bool number_unsigned(number_unsigned_t v) override {
        num_ = v;
        return scalar(Kind::Unsigned);
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
    bool string(string_t& v) override {
        str_ = std::move(v);
        return scalar(Kind::String);
    }
    bool binary(binary_t&) override { return scalar(Kind::Other); }
    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error = e.what();
        return false;
    }
    bool finish() {
        if (!error.empty()) return false;
        if (!have_version || !have_files) return fail("missing field");
        return true;
    }

private:
    enum class Kind { Other, Unsigned, String, Object, Array };
    // Where a value stands: 0 top, 1 a member of the top object, 2 in `files`, 3 in an entry.
    enum class Place { Skip, Top, Root, Files, Entry };

    Place place_of_value() const {
        if (skip_depth_ > 0) return Place::Skip;
        switch (depth_) {
            case 0: return Place::Top;
            case 1: return Place::Root;
            case 2: return in_files_ ? Place::Files : Place::Skip;
            case 3: return in_entry_ ? Place::Entry : Place::Skip;
            default: return Place::Skip;
        }
    }
    bool fail(const std::string& e) {
        error = e;
        return false;
    }
    bool scalar(Kind k) {
        switch (place_of_value()) {
            case Place::Top: return fail("expected an object");
            case Place::Root:
                if (key_ == "version") {
                    if (have_version) return fail("duplicate field `version`");
                    if (k != Kind::String) return fail("field `version`: expected a string");
                    have_version = true;
                    out.version = std::move(str_);
                } else if (key_ == "files") {
                    return fail("field `files`: expected a map");
                }
                return true;
            case Place::Files: return fail("entry: expected a map");
            case Place::Entry: {
                int* seen = key_ == "size" ? &seen_size_ : key_ == "modified" ? &seen_modified_ : nullptr;
                if (!seen) return true;
                if (*seen) return fail("entry: duplicate field `" + key_ + "`");
                if (k != Kind::Unsigned) return fail("entry: expected u64");
                *seen = 1;
                (key_ == "size" ? entry_.size : entry_.modified) = num_;
                return true;
            }
            case Place::Skip: return true;
        }
        return true;
    }
    bool open(bool object) {
        Place p = place_of_value();
        if (p == Place::Skip) {
            ++skip_depth_;
            return true;
        }
        if (p == Place::Top) {
            if (!object) return fail("expected an object");
        } else if (p == Place::Root) {
            if (key_ == "version") return fail("field `version`: expected a string");
            if (key_ == "files") {
                if (have_files) return fail("duplicate field `files`");
                if (!object) return fail("field `files`: expected a map");
                have_files = true;
                in_files_ = true;
            } else {
                ++skip_depth_;
                return true;
            }
        } else if (p == Place::Files) {
            if (!object) return fail("entry: expected a map");
            in_entry_ = true;
            entry_path_ = std::move(key_);
            seen_size_ = seen_modified_ = 0;
        } else {  // Place::Entry: a nested value of another member
            if (key_ == "size" || key_ == "modified") return fail("entry: expected u64");
            ++skip_depth_;
            return true;
        }
        ++depth_;
        return true;
    }
    bool close() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        --depth_;
        if (depth_ == 2 && in_entry_) {
            in_entry_ = false;
            if (!seen_size_ || !seen_modified_) return fail("entry: missing field");
            out.files[std::move(entry_path_)] = entry_;  // a repeated path: the last counts
        } else if (depth_ == 1 && in_files_) {
            in_files_ = false;
        }
        return true;
    }

    std::size_t depth_ = 0, skip_depth_ = 0;
    bool in_files_ = false, in_entry_ = false;
    std::string key_, str_, entry_path_;
    std::uint64_t num_ = 0;
    CachedFileEntry entry_;
    int seen_size_ = 0, seen_modified_ = 0;
};

}  // namespace

Result<VerificationCache> parse_cache(std::string_view text) {
    // A byte-order mark is not JSON (the reader below would skip one).
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return err("expected value at line 1 column 1");
    CacheReader reader;
    bool ok = Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json, true);
    if (!ok || !reader.finish()) return err(reader.error.empty() ? "unreadable cache" : reader.error);
    return std::move(reader.out);
}

VerificationCache load_verification_cache(const App& app, const std::string& version, LogState& log) {
    VerificationCache empty{version, {}};
    auto path = verification_cache_path(app, version);
    if (!path) {
        log.line("[VerifyCache] Error getting cache path: " + path.error() + ". Using empty cache.");
        return empty;
    }
    auto no_cache = [&] {
        log.line("[VerifyCache] No cache found for version '" + version + "', creating new.");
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
    log.line("[VerifyCache] Loaded cache for version '" + version + "' with " +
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
    if (auto w = platform::replace_file(*path, text); !w) return w;
    log.line("[VerifyCache] Saved cache for version '" + cache.version + "' with " +
             std::to_string(cache.files.size()) + " entries.");
    return {};
}

}  // namespace pw::files
