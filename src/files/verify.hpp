#pragma once
// The verification pass: every manifest entry checked against the version folder on the
// blocking pool, with the cache's size-and-time shortcut and throttled progress events.

#include "files/cache.hpp"
#include "files/records.hpp"
#include "platform/dir.hpp"
#include "support/task.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <vector>

namespace pw {
class App;
}

namespace pw::files {

// The four INI files the launcher writes before each launch; they pass whatever they hold.
inline constexpr std::array<const char*, 4> kManagedIniFiles = {
    "Vaded-Iredad/RealmGame/Config/DefaultInput.ini",
    "Vaded-Iredad/RealmGame/Config/RealmSystemSettings.ini",
    "Vaded-Iredad/RealmGame/Config/RealmGame.ini",
    "Vaded-Iredad/RealmGame/Config/DefaultGame.ini",
};

// A 32-bit float in its shortest JSON form ("0.1", "1.0", "1e-6"); "null" when not finite.
std::string format_f32(float f);

// "verification-progress" with {progress, status_text}; a progress that is not finite is null.
void emit_verification_progress(const App& app, float progress, const std::string& text);

// Whether a manifest path passes without any look at the disk (backups, working folder,
// saved data, logs, caches).
bool is_passed_marker(std::string_view rel);

struct VerificationPassState {
    std::string version_folder;
    std::uint64_t total = 0;
    // Jobs started; a worker takes the entry with this number as it adds 1.
    std::atomic<std::uint64_t> verified_count{0};
    std::atomic<std::uint64_t> cache_hits{0};
    std::mutex failures_m;
    std::vector<std::string> verify_failures;
    // The place in verify_failures of the first file that could not be read.
    std::optional<std::size_t> first_read_error;
    std::mutex progress_m;
    std::chrono::steady_clock::time_point last_progress_emit;
    // The same time point, readable without the lock, so jobs that are not due skip it.
    std::atomic<std::chrono::steady_clock::rep> last_emit_ticks{0};
    // The loaded entries. Jobs only read them while the pass runs, so a lookup needs no lock and
    // no job waits for another; what the jobs prove is kept by each worker (VerifyWorker) and
    // put into the map once, after every job has ended.
    CacheEntries cache;
    const App* app = nullptr;

    // `read_error`: the file could not be read (its digest could not be computed), which is no
    // proof of a modified file.
    void record_failure(std::string text, bool read_error = false);
};

// What one worker of the pass keeps for itself: the files it proved, for the cache, a buffer
// for full paths, and its own handle of the version folder, through which it reads each file's
// metadata and opens the file by the manifest path alone, so the length of the whole path never
// matters (not open when the folder could not be opened: then by the full path).
struct VerifyWorker {
    std::vector<std::pair<const ManifestEntryRef*, CachedFileEntry>> proven;
    std::string path;
    platform::Dir folder;
};

struct VerificationOutcome {
    std::vector<std::string> failures;  // in the order they were recorded
    std::optional<std::size_t> first_read_error;  // the first failure that is a read error
    bool all_jobs_passed = true;
    std::uint64_t cache_hits = 0;
    CacheEntries cache;
};

// The parallel job bound: 2 x the logical processors, within 4 to 12.
std::size_t verification_job_count(unsigned logical_processors);

// One file's verdict; records one failure text whenever it yields false. `n` is the job's
// number in starting order, from 1.
bool verify_file_job(const ManifestEntryRef& entry, std::uint64_t n, VerificationPassState& state,
                     VerifyWorker& worker);

// Awaits every job on the blocking pool; `app` and `entries` stay alive until the pass ends.
Task<VerificationOutcome> run_verification_pass(const App& app, std::string version_folder,
                                                std::span<const ManifestEntryRef> entries, CacheEntries cache);
Task<VerificationOutcome> run_verification_pass(const App& app, std::string version_folder,
                                                const std::vector<ManifestFileEntry>& entries, CacheEntries cache);

}  // namespace pw::files
