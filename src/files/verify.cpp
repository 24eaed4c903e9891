#include "files/verify.hpp"

#include "core/app.hpp"
#include "files/digest.hpp"
#include "files/paths.hpp"

#include "platform/dir.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

namespace pw::files {

std::string format_f32(float f) {
    if (!std::isfinite(f)) return "null";
    if (f == 0) return std::signbit(f) ? "-0.0" : "0.0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    std::string sign;
    if (sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    auto e = sci.find('e');
    std::string digits = sci.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exp = std::stoi(sci.substr(e + 1));
    const int length = static_cast<int>(digits.size());
    const int kk = exp + 1;  // 10^(kk-1) <= |f| < 10^kk
    std::string out;
    if (length <= kk && kk <= 16) {
        out = digits + std::string(static_cast<std::size_t>(kk - length), '0') + ".0";
    } else if (0 < kk && kk <= 16) {
        out = digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else {
        out = digits.substr(0, 1);
        if (length > 1) out += "." + digits.substr(1);
        out += "e" + std::to_string(kk - 1);
    }
    return sign + out;
}

void emit_verification_progress(const App& app, float progress, const std::string& text) {
    std::string payload = "{\"progress\":" + format_f32(progress) + ",\"status_text\":" +
                          Json(text).dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
    try {
        app.emit("verification-progress", JsonText{std::move(payload)});
    } catch (...) {
        // A failed emit never changes the sender's course.
    }
}

bool is_passed_marker(std::string_view rel) {
    auto has = [&](std::string_view s) { return rel.find(s) != std::string_view::npos; };
    bool bak = rel.size() >= 4 && rel.substr(rel.size() - 4) == ".bak";
    return bak || has("WorkingDirectory") || has("/Saved/") || has("Logs") || has("/Cache/");
}

void VerificationPassState::record_failure(std::string text, bool read_error) {
    std::lock_guard lk(failures_m);
    if (read_error && !first_read_error) first_read_error = verify_failures.size();
    verify_failures.push_back(std::move(text));
}

std::size_t verification_job_count(unsigned logical_processors) {
    return std::clamp<std::size_t>(2 * static_cast<std::size_t>(logical_processors), 4, 12);
}

namespace {

// Whole seconds, rounded down; a time before 1970 counts as 0.
std::uint64_t mtime_seconds(const platform::FileInfo& info) {
    return info.modified_ns > 0 ? static_cast<std::uint64_t>(info.modified_ns / 1'000'000'000) : 0;
}

constexpr auto kEmitEvery = std::chrono::milliseconds(120);

void report_progress(VerificationPassState& s, std::uint64_t n, std::string_view rel) {
    using clock = std::chrono::steady_clock;
    if (n != s.total) {
        auto last = clock::time_point(clock::duration(s.last_emit_ticks.load(std::memory_order_relaxed)));
        if (clock::now() - last <= kEmitEvery) return;
    }
    std::lock_guard lk(s.progress_m);
    auto now = clock::now();
    if (now - s.last_progress_emit > kEmitEvery || n == s.total) {
        float fraction = static_cast<float>(n) / static_cast<float>(s.total);
        emit_verification_progress(*s.app, fraction,
                                   "Verifying: " + std::string(rel) + " (" + std::to_string(n) + "/" + std::to_string(s.total) + ")");
        s.last_progress_emit = clock::now();
        s.last_emit_ticks.store(s.last_progress_emit.time_since_epoch().count(), std::memory_order_relaxed);
    }
}

}  // namespace

bool verify_file_job(const ManifestEntryRef& entry, std::uint64_t n, VerificationPassState& s, VerifyWorker& w) {
    const std::string_view rel = entry.path;
    if (s.app) report_progress(s, n, rel);

    if (is_passed_marker(rel)) return true;

    // The same rule as entry_destination.
    if (!is_plain_relative_path(rel)) {
        s.record_failure(std::string(rel) + " (not found)");
        return false;
    }
    // The full path, built in the worker's buffer when it is needed.
    std::string& full = w.path;
    auto full_path = [&]() -> const std::string& {
        full.assign(s.version_folder);
        if (!full.empty() && full.back() != '/') full += '/';
        full.append(rel);
        return full;
    };

    // The same metadata either way; through the folder's handle the system walks the manifest
    // path alone instead of the whole path.
    auto st = w.folder.is_open() ? w.folder.stat_below(rel, true) : platform::stat_path(full_path(), true);
    if (!st) {
        s.record_failure(std::string(rel) + " (not found)");
        return false;
    }
    for (const char* ini : kManagedIniFiles)
        if (rel == ini) return true;
    // The metadata read for the existence test serves the size and time tests too; with one
    // read, "(metadata error)" cannot arise apart from it.
    std::uint64_t len = st->size;
    if (len != entry.size) {
        s.record_failure(std::string(rel) + " (size mismatch: expected " + std::to_string(entry.size) + ", got " +
                         std::to_string(len) + ")");
        return false;
    }
    std::uint64_t m = mtime_seconds(*st);
    const bool regular = st->kind == platform::FileKind::Regular;
    if (regular) {  // only a regular file is taken from the cache; anything else fails below
        auto it = s.cache.find(rel);
        if (it != s.cache.end() && it->second.size == len && it->second.modified == m) {
            s.cache_hits.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
    }
    // Opened through the folder's handle as well: the file is found by the manifest path alone,
    // however long the version folder's own path is.
    auto digest = w.folder.is_open() ? hash_file_below(w.folder, rel, FileFacts{regular, len})
                                     : hash_file(full_path(), FileFacts{regular, len});
    if (!digest) {
        s.record_failure(std::string(rel) + " (error: " + digest.error() + ")", true);
        return false;
    }
    if (!digest_matches(entry.hash, *digest)) {
        s.record_failure(std::string(rel) + " (hash mismatch)");
        return false;
    }
    w.proven.emplace_back(&entry, CachedFileEntry{len, m});
    return true;
}

Task<VerificationOutcome> run_verification_pass(const App& app, std::string version_folder,
                                                const std::vector<ManifestFileEntry>& entries, CacheEntries cache) {
    auto refs = entry_refs(entries);
    auto out = co_await run_verification_pass(app, std::move(version_folder), refs, std::move(cache));
    co_return out;
}

namespace {

// One of the pass's parallel lanes: on the blocking pool, it takes the next entry in manifest
// order as soon as its previous one has ended, until none is left.
Task<void> verify_lane(Runtime& rt, std::span<const ManifestEntryRef> entries, VerificationPassState& s,
                       VerifyWorker& w, std::atomic<bool>& all_passed) {
    co_await rt.on_blocking([&] {
        if (auto folder = platform::Dir::open(s.version_folder)) w.folder = std::move(*folder);
        for (std::uint64_t i = s.verified_count.fetch_add(1); i < entries.size(); i = s.verified_count.fetch_add(1)) {
            bool verdict = false;
            try {
                verdict = verify_file_job(entries[i], i + 1, s, w);
            } catch (...) {
                verdict = false;  // an abnormal end: a false verdict without a text
            }
            if (!verdict) all_passed.store(false, std::memory_order_relaxed);
        }
        w.folder = platform::Dir();  // closed here, on the pool
    });
}

}  // namespace

Task<VerificationOutcome> run_verification_pass(const App& app, std::string version_folder,
                                                std::span<const ManifestEntryRef> entries, CacheEntries cache) {
    VerificationPassState s;
    s.version_folder = std::move(version_folder);
    s.total = entries.size();
    s.cache = std::move(cache);
    s.app = &app;
    s.last_progress_emit = std::chrono::steady_clock::now();
    s.last_emit_ticks.store(s.last_progress_emit.time_since_epoch().count());

    // At most `limit` jobs run at once: `limit` lanes on the pool, each starting entries in
    // manifest order, which keeps the bound without a hand-over per file.
    const std::size_t limit = std::min(verification_job_count(std::thread::hardware_concurrency()),
                                       std::max<std::size_t>(1, entries.size()));
    std::vector<VerifyWorker> workers(limit);
    std::atomic<bool> all_passed{true};
    std::vector<Task<void>> lanes;
    lanes.reserve(limit);
    for (std::size_t k = 0; k < limit; ++k) lanes.push_back(verify_lane(app.runtime(), entries, s, workers[k], all_passed));
    co_await when_all(std::move(lanes));
    // Every job has ended: the proven files go into the map, replacing older entries.
    for (auto& w : workers)
        for (const auto& [entry, e] : w.proven) s.cache.insert_or_assign(std::string(entry->path), e);
    VerificationOutcome out;
    out.failures = std::move(s.verify_failures);
    out.first_read_error = s.first_read_error;
    out.all_jobs_passed = all_passed.load();
    out.cache_hits = s.cache_hits.load();
    out.cache = std::move(s.cache);
    co_return out;
}

}  // namespace pw::files
