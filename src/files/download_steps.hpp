#pragma once
// The steps of one download run, shared by its source files (not a public header).

#include "files/download.hpp"
#include "files/download_tree.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pw::files::detail {

// One run's parameters, fixed when start_download starts it.
struct DownloadRun {
    std::string version;
    std::string install_folder;
    std::string version_folder;
    std::string manifest_url;
    std::string base_url;
    std::string update_server_url;  // DeDor.u and its digest
    std::shared_ptr<http::Client> client;
    std::shared_ptr<LogState> log;
    platform::EventSink* window = nullptr;
    Runtime* runtime = nullptr;  // never null: the runtime the run's task goes on
    StopSource stop;
    DownloadHooks hooks;
};

// Where a run's "download-progress" events go. A superseded run sends nothing: the newer start
// takes this lock to stop the run, so once it has, no event of the older run follows.
class Emitter {
public:
    Emitter(platform::EventSink& window, StopSource stop) : window_(window), stop_(std::move(stop)) {}
    void emit(const JsonText& payload);
    void emit(std::optional<unsigned> pct, const std::string& text);
    // Stops the run for a newer one (a run the player cancelled stays cancelled).
    void supersede();
    const StopSource& stop() const { return stop_; }

private:
    platform::EventSink& window_;
    StopSource stop_;
    std::mutex m_;
};

// Validation: the entries whose file is missing or differs from its digest, and the bytes found
// valid. At most `n` jobs within the run's share of the blocking pool, awaited together.
struct Collected {
    std::vector<ManifestFileEntry> to_download;
    std::uint64_t valid_bytes = 0;
};
Task<Collected> collect_files_to_download(const std::vector<ManifestFileEntry>& entries, const std::string& version_folder,
                                          std::size_t total_files, Emitter& out, PoolShare& share, std::size_t n,
                                          const StopSource& stop);

// Reuse: the entries taken from other version folders (hard links, or copies). File work from
// start to end: it runs on the blocking pool.
std::vector<ManifestFileEntry> reuse_from_other_versions(const std::vector<ManifestFileEntry>& list,
                                                         const DownloadRun& run, DownloadContext& ctx, Emitter& out);

// The transfers of the download list, at most `n` at a time; each records its outcome in `ctx`.
// A file small enough for one block of the sink costs one job on the blocking pool, which also
// makes the lane's next file ready.
Task<void> run_transfers(const std::vector<ManifestFileEntry>& list, const DownloadRun& run, DownloadContext& ctx,
                         std::size_t n);

// Shared by the transfers: the ".part" file moved onto its destination; the error of a stopped
// transfer; a failure of the file system, with the system's text as its cause.
Status put_in_place(const TreeFile& f, const std::string& part_name, const std::string& part);
Err stopped(const StopSource& stop);
Err io_failure(std::string text, const std::string& cause);

// A wait of `d` that the stop cuts short: the hooks' sleep when one is set, else a timer of the
// runtime, so no thread waits.
Task<void> pause_for(std::chrono::milliseconds d, const StopSource& stop, const DownloadHooks& hooks, Runtime& rt);

// The reporter (report_download_progress) on a run's emitter.
Task<void> report_download_progress(Emitter& out, DownloadContext& ctx, LogState& log, const DownloadHooks& hooks,
                                    Runtime& rt);

// The component step after a complete download.
enum class ComponentEnd { Installed, Failed, Stopped };
Task<ComponentEnd> finish_component(const DownloadRun& run, Emitter& out);

}  // namespace pw::files::detail
