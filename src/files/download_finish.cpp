// The end of a run: the progress reporter that ticks beside the transfers, and the component
// step after a complete download.
#include "files/download_steps.hpp"

#include "files/component.hpp"
#include "files/digest.hpp"
#include "files/download_tree.hpp"
#include "core/runtime.hpp"
#include "platform/dir.hpp"

#include <filesystem>

namespace pw::files {

namespace fs = std::filesystem;

namespace detail {

// Each pass waits one tick on the runtime's timer, then reads the counters and emits one payload.
// The rate is the bytes gained since the previous pass over the seconds between the two clock
// reads: 2,621,440 bytes in 0.25 s gives 10,485,760 B/s, emitted as 10.0 MB/s. A player's cancel
// is only noticed at the check at the top of the loop.
Task<void> report_download_progress(Emitter& out, DownloadContext& ctx, LogState& log, const DownloadHooks& hooks,
                                    Runtime& rt) {
    std::uint64_t baseline = ctx.bytes_done.load();
    auto last = hooks.clock();
    std::size_t last_files = ctx.files_done.load();
    unsigned stalled = 0;
    for (;;) {
        if (ctx.stop.stopped()) break;
        // The end of the reporting cuts the wait short; the player's cancel is seen at the next tick.
        const bool full = co_await rt.sleep(hooks.tick, ctx.reporting_token());
        // A false result means the wait was cut short through the reporting token, so the loop
        // ends without emitting.
        if (!full) break;
        std::uint64_t b = ctx.bytes_done.load();
        std::size_t f = ctx.files_done.load();
        std::size_t d = ctx.downloads_finished.load();
        auto now = hooks.clock();
        double interval = std::chrono::duration<double>(now - last).count();
        // A zero interval gives a rate of 0 rather than a division by zero; baseline and last move
        // forward on every pass, so each rate covers one pass only.
        double rate = interval > 0 ? static_cast<double>(b - baseline) / interval : 0.0;
        baseline = b;
        last = now;
        // A pass counts as stalled only if over 5 s passed since the previous one and the
        // finished-file count did not move. Any other pass resets the count. With the default 250
        // ms tick this needs delayed ticks.
        if (interval > 5.0 && f == last_files) ++stalled;
        else stalled = 0;
        last_files = f;
        // The warning starts on the 13th stalled pass in a row and repeats on each stalled pass
        // after that.
        if (stalled > 12) log.line("[Download] WARNING: Download appears stalled at " + std::to_string(f) + " files");
        unsigned pct = 0;
        // With total_bytes 50,000 and 12,500 bytes done, this gives 25. It is capped at 100, and
        // stays 0 while the total is 0.
        if (ctx.total_bytes > 0) pct = static_cast<unsigned>(std::min<std::uint64_t>(b * 100 / ctx.total_bytes, 100));
        // The text switches to "Finalizing" once downloads_finished reaches files_to_download,
        // even while files_done still lags behind.
        std::string text = d < ctx.files_to_download
                               ? "Downloading files (" + std::to_string(f) + "/" + std::to_string(ctx.total_files) + ")..."
                               : "Finalizing... (" + std::to_string(f) + "/" + std::to_string(ctx.total_files) + ")";
        // Emitted under the reporting lock, so no tick follows the end of the reporting.
        if (!ctx.tick_emit([&] { out.emit(download_progress_payload(pct, text, rate / 1048576.0)); })) break;
    }
}

// The component step after a complete download. A stop ends its requests; the run then ends as
// the stop says (Stopped).
Task<ComponentEnd> finish_component(const DownloadRun& run, Emitter& out) {
    LogState& log = *run.log;
    const StopSource& stop = run.stop;
    // A stop takes precedence over a failure: the lambda answers Stopped without logging or
    // emitting. Otherwise it logs the line and emits the text with no percentage.
    auto failed = [&](const std::string& line, const std::string& text) {
        if (stop.stopped()) return ComponentEnd::Stopped;
        log.line(line);
        out.emit(std::nullopt, text);
        return ComponentEnd::Failed;
    };
    log.line("[Download] Checking DeDor.u (BLAKE3)...");
    VersionTree tree(run.version_folder);
    std::string comp = (fs::path(run.version_folder) / kComponentRelPath).string();
    std::optional<std::string> expected;
    bool valid = false;
    std::optional<TreeFile> where;
    // The lookup runs on the blocking pool. `where` keeps the placed file so the hash step opens
    // the same entry.
    const bool present = co_await run.runtime->on_blocking([&] {
        auto w = tree.place(kComponentRelPath, false);
        if (!w) return false;
        where = std::move(*w);
        return node_at(where->borrowed_folder(), where->name).kind != NodeKind::Missing;
    });
    if (!present) {
        log.line("[Download] DeDor.u not found at: " + comp);
    } else {
        // The digest is fetched only when the file is present. If the fetch fails, expected stays
        // empty, so the existing copy is not hashed and is downloaded again.
        auto digest = co_await fetch_component_digest(*run.client, run.update_server_url, stop.token());
        if (digest) expected = std::move(*digest);
    }
    if (present && expected) {
        auto local = co_await run.runtime->on_blocking([&] {
            auto file = VersionTree::open_file(*where);
            return file ? hash_open_file(*file, comp) : Result<std::string>(file.err());
        });
        // A failed open or hash leaves valid false and falls through to the separate download,
        // with nothing logged here.
        if (local) {
            if (digest_matches(*expected, *local)) valid = true;
            else log.line("[Download] DeDor.u hash mismatch. Expected: " + *expected + ", Got: " + *local);
        }
    }
    if (!valid) {
        // The stop is checked before the request, so a stopped run starts no component download.
        if (stop.stopped()) co_return ComponentEnd::Stopped;
        log.line("[Download] Downloading DeDor.u separately...");
        out.emit(99, "Downloading critical component (DeDor.u)...");
        auto resp = co_await fetch_component(*run.client, run.update_server_url, stop.token());
        // The three branches split the failures: first errors for which answered() is false, then
        // HTTP status errors, then any other error, logged as a failure to read the bytes.
        if (!resp && !answered(resp.err()))
            co_return failed("[Download] ERROR: Failed to download DeDor.u: " + resp.error(),
                          "Error: Failed to download DeDor.u: " + resp.error());
        if (!resp && resp.kind() == ErrKind::HttpStatus)
            co_return failed("[Download] ERROR: DeDor.u download failed with status: " + resp.error(),
                          "Error: DeDor.u download failed: " + resp.error());
        if (!resp)
            co_return failed("[Download] ERROR: Failed to read DeDor.u bytes: " + resp.error(),
                          "Error: Failed to download DeDor.u: " + resp.error());
        // The new copy replaces the old one only when it matches the published digest.
        if (!expected) {
            // The digest is fetched again here if the first fetch was skipped because the file was
            // absent, or if it failed.
            auto digest = co_await fetch_component_digest(*run.client, run.update_server_url, stop.token());
            if (digest) expected = std::move(*digest);
        }
        std::string local = hash_bytes(resp->body);
        if (!expected || !digest_matches(*expected, local)) {
            std::string why = !expected ? "the published digest could not be read"
                                        : "the downloaded file does not match the published digest";
            co_return failed("[Download] ERROR: DeDor.u not accepted: " + why + ". Expected: " + expected.value_or("") +
                              ", Got: " + local,
                          "Error: Failed to download DeDor.u: " + why);
        }
        // Written beside its place and moved there, so a cut write never stands as the component.
        Status written = co_await run.runtime->on_blocking([&]() -> Status {
            auto at = tree.place(kComponentRelPath, true);
            if (!at) return std::move(at).take_error();
            const platform::Dir dir = at->borrowed_folder();
            auto tmp = dir.write_temp(at->name, resp->body);
            if (!tmp) return std::move(tmp).take_error();
            // If the rename fails, the temporary file is removed (its own result ignored) and the
            // rename's error is returned.
            if (auto moved = dir.rename(*tmp, dir, at->name); !moved) {
                (void)dir.remove(*tmp);
                return moved;
            }
            return {};
        });
        if (!written)
            co_return failed("[Download] ERROR: Failed to write DeDor.u: " + written.error(),
                          "Error: Failed to save DeDor.u: " + written.error());
    }
    // A stop that arrives after a successful write still ends the run as Stopped rather than
    // Installed.
    if (stop.stopped()) co_return ComponentEnd::Stopped;
    log.line("[Download] All files (incl. DeDor.u) ready.");
    out.emit(100, "Installation complete!");
    co_return ComponentEnd::Installed;
}

}  // namespace detail

}  // namespace pw::files
