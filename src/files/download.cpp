#include "files/download.hpp"

#include "files/limits.hpp"
#include "core/app.hpp"
#include "core/runtime.hpp"
#include "files/component.hpp"
#include "files/digest.hpp"
#include "files/paths.hpp"
#include "platform/events.hpp"
#include "platform/file_io.hpp"
#include "platform/os_error.hpp"
#include "support/text.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace pw::files {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

void DownloadHooks::wait(milliseconds d) const {
    if (sleep) sleep(d);
    else std::this_thread::sleep_for(d);
}

std::chrono::steady_clock::time_point DownloadHooks::clock() const {
    return now ? now() : std::chrono::steady_clock::now();
}

JsonText download_progress_payload(std::optional<unsigned> percentage, const std::string& status_text,
                                   std::optional<double> speed_mbs) {
    OJson p = OJson::object();
    p["percentage"] = percentage ? OJson(*percentage) : OJson(nullptr);
    p["status_text"] = status_text;
    p["speed_mbs"] = speed_mbs && std::isfinite(*speed_mbs) ? OJson(*speed_mbs) : OJson(nullptr);
    return to_text(p);
}

milliseconds backoff_delay(unsigned attempt) {
    unsigned shift = std::min(attempt == 0 ? 0u : attempt - 1, 5u);
    return milliseconds(std::min<long long>(200LL << shift, 5000));
}

std::size_t transfer_concurrency() {
    std::size_t n = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(n, 4, 32);
}

namespace {

void emit(platform::EventSink& window, std::optional<unsigned> pct, const std::string& text) {
    try {
        window.emit("download-progress", download_progress_payload(pct, text, std::nullopt));
    } catch (...) {
    }
}

// A file about to be replaced may be read-only (the INI files after a launch): give the owner
// the write bit back first.
void make_writable(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
        ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

bool exists_no_follow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string hex_of(blake3_hasher& h) {
    unsigned char out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
    return to_hex(out, BLAKE3_OUT_LEN);
}

// Hashes a file while another descriptor appends to it, on a thread of its own, reading back
// what has been written in large aligned blocks. The receiving thread then only writes, and the
// digest is ready a moment after the last byte lands; a resumed file is hashed from its start.
class TrailingHasher {
public:
    static constexpr std::size_t kBlock = 1u << 20;

    // `available`: bytes the file already holds (a resumed ".part"); `expected`: its final size.
    TrailingHasher(const std::string& path, std::uint64_t available, std::uint64_t expected)
        : expected_(expected), available_(available) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = platform::os_error_text(errno);
            return;
        }
        blake3_hasher_init(&hasher_);
        thread_ = std::thread([this] { loop(); });
    }
    TrailingHasher(const TrailingHasher&) = delete;
    TrailingHasher& operator=(const TrailingHasher&) = delete;

    ~TrailingHasher() {
        {
            std::lock_guard lk(m_);
            abandon_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    bool started() const { return fd_ >= 0; }
    const std::string& open_error() const { return error_; }

    // The file now holds `length` bytes.
    void advance(std::uint64_t length) {
        bool wake;
        {
            std::lock_guard lk(m_);
            available_ = length;
            wake = length - notified_ >= kBlock;
            if (wake) notified_ = length;
        }
        if (wake) cv_.notify_one();
    }

    // Waits for the digest of the file's first `length` bytes; empty when the file could not be
    // read back (it then cannot count as matching).
    std::string finish(std::uint64_t length) {
        {
            std::lock_guard lk(m_);
            available_ = length;
            closing_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable()) thread_.join();
        if (!started() || failed_ || hashed_ != length) return {};
        return hex_of(hasher_);
    }

private:
    void loop() {
        std::vector<unsigned char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, expected_ + 1)));
        for (;;) {
            std::uint64_t avail;
            bool closing;
            {
                std::unique_lock lk(m_);
                cv_.wait(lk, [&] { return abandon_ || closing_ || available_ - hashed_ >= kBlock; });
                if (abandon_) return;
                avail = available_;
                closing = closing_;
            }
            while (hashed_ < avail && (closing || avail - hashed_ >= kBlock)) {
                std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), avail - hashed_));
                ssize_t r = ::pread(fd_, buf.data(), want, static_cast<off_t>(hashed_));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) {
                    failed_ = true;
                    return;
                }
                blake3_hasher_update(&hasher_, buf.data(), static_cast<std::size_t>(r));
                hashed_ += static_cast<std::uint64_t>(r);
            }
            if (closing) return;
        }
    }

    int fd_ = -1;
    std::string error_;
    std::uint64_t expected_;
    blake3_hasher hasher_{};
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t available_ = 0;  // under m_
    std::uint64_t notified_ = 0;   // under m_
    bool closing_ = false;         // under m_
    bool abandon_ = false;         // under m_
    std::uint64_t hashed_ = 0;     // the thread's own; read after it ends
    bool failed_ = false;          // likewise
    std::thread thread_;
};

// Moves a finished ".part" file onto its destination, replacing what stood there.
Status put_in_place(const std::string& part, const std::string& dest) {
    make_writable(dest);
    std::error_code ec;
    if (exists_no_follow(dest)) fs::remove(dest, ec);
    fs::create_directories(fs::path(dest).parent_path(), ec);
    if (::rename(part.c_str(), dest.c_str()) != 0)
        return err("rename " + part + " -> " + dest + ": " + platform::os_error_text(errno));
    return {};
}

}  // namespace

Status download_file_resumable(http::Client& client, const std::string& base_url, const std::string& version_folder,
                               const ManifestFileEntry& entry, const CancelFlag& cancel,
                               std::atomic<std::uint64_t>& bytes_done, LogState& log, const DownloadHooks& hooks) {
    auto dest_opt = entry_destination(version_folder, entry.path);
    if (!dest_opt) return err("refused manifest path: " + entry.path);
    auto url = game_file_url(base_url, entry.path);
    if (!url) return err("request error: " + url.error());  // only http and https
    const std::string& dest = *dest_opt;
    const std::string part = dest + ".part";

    fs::path parent = fs::path(dest).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return err("mkdirs " + parent.string() + ": " + platform::os_error_text(ec.value()));
    }

    std::uint64_t offset = 0;
    {
        struct stat st {};
        if (::stat(part.c_str(), &st) == 0) {
            auto len = static_cast<std::uint64_t>(st.st_size);
            // A ".part" file that already holds the whole file needs no request: hash it.
            if (len >= entry.size) {
                auto got = hash_file(part);
                if (got && digest_matches(entry.hash, *got)) return put_in_place(part, dest);
                ::unlink(part.c_str());
            } else {
                offset = len;
            }
        }
    }

    unsigned attempt = 0;
    for (;;) {
        if (cancel.load()) return err("Cancelled");
        ++attempt;

        http::Request req;
        req.url = *url;
        if (offset > 0) req.range = "bytes=" + std::to_string(offset) + "-";
        req.cancel = &cancel;

        int fd = -1;
        std::optional<TrailingHasher> hasher;
        std::uint64_t length = offset;  // bytes the ".part" file holds
        bool answered = false, too_long = false, restart = false;
        long status = 0;
        std::string failure;

        auto on_headers = [&](const http::Response& r) {
            answered = true;
            status = r.status;
            if (offset > 0 && status == 200) {  // the whole file instead of the range
                ::unlink(part.c_str());
                offset = 0;
                length = 0;
            } else if (offset > 0 && status == 416) {  // the range is past the end: start over
                restart = true;
                return false;
            }
            if (!r.success()) return false;
            if (offset == 0) {
                fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0) {
                    failure = "open " + part + ": " + platform::os_error_text(errno);
                    return false;
                }
            } else {
                fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
                if (fd < 0) {
                    failure = "open append " + part + ": " + platform::os_error_text(errno);
                    return false;
                }
            }
            hasher.emplace(part, offset, entry.size);
            if (!hasher->started()) {
                failure = "open " + part + ": " + hasher->open_error();
                return false;
            }
            return true;
        };
        auto on_chunk = [&](std::string_view chunk) {
            if (cancel.load()) {
                failure = "Cancelled";
                return false;
            }
            if (chunk.size() > entry.size - std::min(length, entry.size)) {
                too_long = true;  // more than the manifest says: it cannot match
                return false;
            }
            if (!platform::write_all(fd, chunk.data(), chunk.size())) {
                failure = "write: " + platform::os_error_text(errno);
                return false;
            }
            length += chunk.size();
            bytes_done.fetch_add(chunk.size(), std::memory_order_relaxed);
            hasher->advance(length);
            return true;
        };
        auto resp = client.stream(req, on_headers, on_chunk);
        if (fd >= 0 && ::close(fd) != 0 && failure.empty()) failure = "write: " + platform::os_error_text(errno);

        if (!failure.empty()) return err(failure);
        if (!resp) {
            if (cancel.load()) return err("Cancelled");
            if (answered) return err("chunk: " + resp.error());
            if (attempt > 7) return err("request error: " + resp.error());
            hooks.wait(backoff_delay(attempt));
            continue;
        }
        if (restart) {
            ::unlink(part.c_str());
            offset = 0;
            --attempt;  // a fresh request from byte 0, not a failed attempt
            continue;
        }
        if (status < 200 || status > 299) {
            if (attempt > 7) return err("HTTP " + status_line(status));
            hooks.wait(backoff_delay(attempt));
            continue;
        }

        // A body longer than the manifest says cannot match.
        std::string got = hasher && !too_long ? hasher->finish(length) : std::string();
        if (!got.empty() && digest_matches(entry.hash, got)) return put_in_place(part, dest);

        ::unlink(part.c_str());
        offset = 0;
        if (attempt > 7) {
            log.line("[Download] FAILED " + entry.path + " after " + std::to_string(attempt) + " tries");
            return err("exhausted retries");
        }
        hooks.wait(backoff_delay(attempt));
    }
}

// ---------------------------------------------------------------------------------------------
// The reporter

void report_download_progress(platform::EventSink& window, DownloadContext& ctx, LogState& log, ReporterStop& stop,
                              const DownloadHooks& hooks) {
    std::uint64_t baseline = ctx.bytes_done.load();
    auto last = hooks.clock();
    std::size_t last_files = ctx.files_done.load();
    unsigned stalled = 0;
    for (;;) {
        if (ctx.cancelled()) break;
        {
            std::unique_lock lk(stop.m);
            if (stop.cv.wait_for(lk, hooks.tick, [&] { return stop.stop; })) break;
        }
        std::uint64_t b = ctx.bytes_done.load();
        std::size_t f = ctx.files_done.load();
        std::size_t d = ctx.downloads_finished.load();
        auto now = hooks.clock();
        double interval = std::chrono::duration<double>(now - last).count();
        double rate = interval > 0 ? static_cast<double>(b - baseline) / interval : 0.0;
        baseline = b;
        last = now;
        if (interval > 5.0 && f == last_files) ++stalled;
        else stalled = 0;
        last_files = f;
        if (stalled > 12) log.line("[Download] WARNING: Download appears stalled at " + std::to_string(f) + " files");
        unsigned pct = 0;
        if (ctx.total_bytes > 0) pct = static_cast<unsigned>(std::min<std::uint64_t>(b * 100 / ctx.total_bytes, 100));
        std::string text = d < ctx.files_to_download
                               ? "Downloading files (" + std::to_string(f) + "/" + std::to_string(ctx.total_files) + ")..."
                               : "Finalizing... (" + std::to_string(f) + "/" + std::to_string(ctx.total_files) + ")";
        {
            // Emitted under the stop lock, so nothing follows a stop request once it returns.
            std::lock_guard lk(stop.m);
            if (stop.stop) break;
            try {
                window.emit("download-progress", download_progress_payload(pct, text, rate / 1048576.0));
            } catch (...) {
            }
        }
    }
    std::lock_guard lk(stop.m);
    stop.ended = true;
    stop.cv.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Validation and reuse

namespace {

std::optional<ManifestFileEntry> validate_file_job(const ManifestFileEntry& entry, const std::string& version_folder,
                                                   std::atomic<std::size_t>& validated, std::atomic<std::uint64_t>& valid_bytes,
                                                   std::size_t total_files, platform::EventSink& window) {
    {
        // Counting and sending under one lock, so the percentages reach the page in order even
        // though the jobs run side by side.
        static std::mutex order;
        std::lock_guard lk(order);
        std::size_t k = validated.fetch_add(1);
        if (k % 20 == 0 || k + 1 == total_files)
            emit(window, static_cast<unsigned>((k + 1) * 100 / total_files), "Validating: " + entry.path);
    }
    auto path = entry_destination(version_folder, entry.path);
    if (!path) return entry;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return entry;
    auto got = hash_file(*path);
    if (!got || !digest_matches(entry.hash, *got)) return entry;
    valid_bytes.fetch_add(entry.size);
    return std::nullopt;
}

struct Collected {
    std::vector<ManifestFileEntry> to_download;
    std::uint64_t valid_bytes = 0;
};

Collected collect_files_to_download(const std::vector<ManifestFileEntry>& entries, const std::string& version_folder,
                                    std::size_t total_files, platform::EventSink& window, Runtime* runtime,
                                    std::size_t n) {
    struct Shared {
        std::atomic<std::size_t> validated{0};
        std::atomic<std::uint64_t> valid_bytes{0};
        std::mutex m;
        std::condition_variable cv;
        std::size_t running = 0;
        std::vector<ManifestFileEntry> list;
    };
    auto sh = std::make_shared<Shared>();
    for (const auto& entry : entries) {
        {
            std::unique_lock lk(sh->m);
            sh->cv.wait(lk, [&] { return sh->running < n; });
            ++sh->running;
        }
        auto job = [sh, entry, version_folder, total_files, &window] {
            std::optional<ManifestFileEntry> out;
            try {
                out = validate_file_job(entry, version_folder, sh->validated, sh->valid_bytes, total_files, window);
            } catch (...) {
                out.reset();  // a job that ends abnormally contributes nothing
            }
            std::lock_guard lk(sh->m);
            if (out) sh->list.push_back(std::move(*out));
            --sh->running;
            sh->cv.notify_all();
        };
        if (runtime) runtime->blocking(std::move(job));
        else job();
    }
    std::unique_lock lk(sh->m);
    sh->cv.wait(lk, [&] { return sh->running == 0; });
    return {std::move(sh->list), sh->valid_bytes.load()};
}

std::vector<ManifestFileEntry> reuse_from_other_versions(const std::vector<ManifestFileEntry>& list,
                                                         const DownloadRun& run, DownloadContext& ctx) {
    std::vector<fs::path> donors;
    std::error_code ec;
    for (fs::directory_iterator it(run.install_folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_directory(e2)) continue;
        std::string name = it->path().filename().string();
        if (!is_valid_utf8(name) || name == run.version) continue;
        donors.push_back(it->path());
    }
    std::vector<ManifestFileEntry> reused;
    if (donors.empty()) return reused;
    // Destinations filled in this step: a repeated manifest path with the same digest is
    // served by the same file.
    std::map<std::string, std::string> placed;
    for (const auto& entry : list) {
        auto dest = entry_destination(run.version_folder, entry.path);
        if (!dest) continue;
        std::string key = fs::path(*dest).lexically_normal().string();
        if (auto p = placed.find(key); p != placed.end()) {
            if (digest_matches(entry.hash, p->second)) {
                ctx.bytes_done.fetch_add(entry.size);
                ctx.files_done.fetch_add(1);
                reused.push_back(entry);
                emit(*run.window, std::nullopt, "Reused locally: " + entry.path);
            }
            continue;
        }
        if (exists_no_follow(*dest)) continue;
        for (const auto& donor : donors) {
            auto src = entry_destination(donor.string(), entry.path);
            if (!src) break;
            struct stat st {};
            if (::stat(src->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (static_cast<std::uint64_t>(st.st_size) != entry.size) continue;
            auto got = hash_file(*src);
            if (!got || !digest_matches(entry.hash, *got)) continue;
            fs::create_directories(fs::path(*dest).parent_path(), ec);
            std::error_code link_ec;
            fs::create_hard_link(*src, *dest, link_ec);
            if (link_ec) {
                std::error_code copy_ec;
                fs::copy_file(*src, *dest, copy_ec);
                if (copy_ec) {
                    run.log->line("[Reuse] Failed to copy " + entry.path + " from donor: " + platform::os_error_text(copy_ec.value()));
                    continue;
                }
            }
            ctx.bytes_done.fetch_add(entry.size);
            ctx.files_done.fetch_add(1);
            reused.push_back(entry);
            placed[key] = *got;
            emit(*run.window, std::nullopt, "Reused locally: " + entry.path);
            break;
        }
    }
    if (!reused.empty()) run.log->line("[Reuse] Reused " + std::to_string(reused.size()) + " files from existing versions.");
    return reused;
}

// ---------------------------------------------------------------------------------------------
// Transfers

// The entries of the download list that name one file, fetched once and counted for each.
struct Group {
    std::vector<ManifestFileEntry> entries;
};

std::vector<Group> group_by_destination(const std::vector<ManifestFileEntry>& list, const std::string& version_folder) {
    std::vector<Group> groups;
    std::map<std::string, std::size_t> index;
    for (const auto& e : list) {
        auto dest = entry_destination(version_folder, e.path);
        if (dest) {
            std::string key = fs::path(*dest).lexically_normal().string();
            auto [it, fresh] = index.emplace(key, groups.size());
            if (!fresh) {
                groups[it->second].entries.push_back(e);
                continue;
            }
        }
        groups.push_back({{e}});
    }
    return groups;
}

void download_group(const Group& g, const DownloadRun& run, DownloadContext& ctx) {
    const auto& first = g.entries.front();
    Status st = download_file_resumable(*run.client, run.base_url, run.version_folder, first, *ctx.cancel_flag,
                                        ctx.bytes_done, *run.log, run.hooks);
    for (std::size_t i = 0; i < g.entries.size(); ++i) {
        const auto& e = g.entries[i];
        // A repeat with another digest cannot be satisfied by the same file.
        bool ok = st.ok() && (i == 0 || digest_matches(first.hash, e.hash));
        if (ok) {
            ctx.files_done.fetch_add(1);
        } else {
            std::lock_guard lk(ctx.failed_m);
            ctx.failed_files.push_back(e.path);
        }
        ctx.downloads_finished.fetch_add(1);
    }
}

std::optional<std::string> published_component_digest(http::Client& client) {
    bool answered = false;
    auto digest = fetch_component_digest(client, answered);
    if (!digest) return std::nullopt;
    return std::move(*digest);
}

// The component step after a complete download.
void finish_component(const DownloadRun& run) {
    LogState& log = *run.log;
    platform::EventSink& window = *run.window;
    log.line("[Download] Checking DeDor.u (BLAKE3)...");
    std::string comp = (fs::path(run.version_folder) / kComponentRelPath).string();
    std::optional<std::string> expected;
    bool valid = false;
    if (!exists_no_follow(comp)) {
        log.line("[Download] DeDor.u not found at: " + comp);
    } else if ((expected = published_component_digest(*run.client))) {
        if (auto local = hash_file(comp)) {
            if (digest_matches(*expected, *local)) valid = true;
            else log.line("[Download] DeDor.u hash mismatch. Expected: " + *expected + ", Got: " + *local);
        }
    }
    if (!valid) {
        log.line("[Download] Downloading DeDor.u separately...");
        emit(window, 99, "Downloading critical component (DeDor.u)...");
        bool answered = false;
        long status = 0;
        auto resp = fetch_component(*run.client, answered, status);
        if (!answered) {
            log.line("[Download] ERROR: Failed to download DeDor.u: " + resp.error());
            emit(window, std::nullopt, "Error: Failed to download DeDor.u: " + resp.error());
            return;
        }
        if (status < 200 || status > 299) {
            log.line("[Download] ERROR: DeDor.u download failed with status: " + status_line(status));
            emit(window, std::nullopt, "Error: DeDor.u download failed: " + status_line(status));
            return;
        }
        if (!resp) {
            log.line("[Download] ERROR: Failed to read DeDor.u bytes: " + resp.error());
            emit(window, std::nullopt, "Error: Failed to download DeDor.u: " + resp.error());
            return;
        }
        std::error_code ec;
        fs::create_directories(fs::path(comp).parent_path(), ec);
        auto tmp = platform::write_temp_beside(comp, resp->body);
        if (!tmp) {
            log.line("[Download] ERROR: Failed to write DeDor.u: " + tmp.error());
            emit(window, std::nullopt, "Error: Failed to save DeDor.u: " + tmp.error());
            return;
        }
        // The new copy replaces the old one only when it matches the published digest.
        if (!expected) expected = published_component_digest(*run.client);
        auto local = hash_file(*tmp);
        if (!expected || !local || !digest_matches(*expected, *local)) {
            ::unlink(tmp->c_str());
            std::string why = !expected ? "the published digest could not be read"
                                        : "the downloaded file does not match the published digest";
            log.line("[Download] ERROR: DeDor.u not accepted: " + why + ". Expected: " + expected.value_or("") +
                     ", Got: " + (local ? *local : local.error()));
            emit(window, std::nullopt, "Error: Failed to download DeDor.u: " + why);
            return;
        }
        make_writable(comp);
        if (::rename(tmp->c_str(), comp.c_str()) != 0) {
            std::string e = platform::os_error_text(errno);
            ::unlink(tmp->c_str());
            log.line("[Download] ERROR: Failed to write DeDor.u: " + e);
            emit(window, std::nullopt, "Error: Failed to save DeDor.u: " + e);
            return;
        }
    }
    log.line("[Download] All files (incl. DeDor.u) ready.");
    emit(window, 100, "Installation complete!");
}

// One run at a time: a new start cancels the run it replaces, which ends before the new one
// touches the disk, so two runs never write the same ".part" or destination file.
std::mutex g_run_order;

}  // namespace

void run_download(const DownloadRun& run) {
    std::lock_guard order(g_run_order);
    LogState& log = *run.log;
    platform::EventSink& window = *run.window;

    emit(window, 0, "Fetching file manifest...");
    http::Request req;
    req.url = run.manifest_url;
    req.max_body = kMaxManifestBody;
    bool answered = false;
    auto resp = fetch(*run.client, req, answered);
    if (!resp && !answered) {
        log.line("[Download] ERROR: fetch manifest: " + resp.error());
        emit(window, std::nullopt, "Error: Failed to fetch manifest: " + resp.error());
        return;
    }
    Result<Manifest> manifest = resp ? decode_manifest(*resp) : Result<Manifest>(err(resp.error()));
    if (!manifest) {
        log.line("[Download] ERROR: parse manifest: " + manifest.error());
        emit(window, std::nullopt, "Error: Failed to parse manifest: " + manifest.error());
        return;
    }
    log.line("[Download] Parsed manifest.");
    const auto& entries = manifest->files;

    DownloadContext ctx;
    ctx.cancel_flag = run.cancel;
    ctx.total_files = entries.size();

    log.line("[Download] Validating local files...");
    emit(window, 0, "Validating local files...");
    std::size_t n = run.hooks.concurrency ? run.hooks.concurrency : transfer_concurrency();
    auto collected = collect_files_to_download(entries, run.version_folder, ctx.total_files, window, run.runtime, n);
    auto list = std::move(collected.to_download);
    ctx.bytes_done = collected.valid_bytes;
    ctx.files_done = ctx.total_files - list.size();

    auto reused = reuse_from_other_versions(list, run, ctx);
    if (!reused.empty()) {
        std::multiset<std::string> gone;
        for (const auto& r : reused) gone.insert(r.path);
        std::erase_if(list, [&](const ManifestFileEntry& e) { return gone.count(e.path) > 0; });
        log.line("[Reuse] After reuse, " + std::to_string(list.size()) + " files remain to download.");
    }
    if (list.empty()) {
        emit(window, 100, "All files verified. Installation complete!");
        return;
    }

    for (const auto& e : entries) ctx.total_bytes += e.size;
    ctx.files_to_download = list.size();

    ReporterStop stop;
    auto reporter = [&] { report_download_progress(window, ctx, log, stop, run.hooks); };
    std::thread reporter_thread;
    if (run.runtime) run.runtime->spawn(reporter);
    else reporter_thread = std::thread(reporter);

    auto groups = group_by_destination(list, run.version_folder);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    std::size_t width = std::min(n, groups.size());
    for (std::size_t w = 0; w < width; ++w)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < groups.size();) download_group(groups[i], run, ctx);
        });
    for (auto& t : workers) t.join();

    run.hooks.wait(std::chrono::seconds(1));

    std::size_t done = ctx.files_done.load();
    emit(window, static_cast<unsigned>(done * 100 / ctx.total_files),
         "Processing complete (" + std::to_string(done) + "/" + std::to_string(ctx.total_files) + ")...");

    {
        std::unique_lock lk(stop.m);
        stop.stop = true;
        stop.cv.notify_all();
        stop.cv.wait(lk, [&] { return stop.ended; });
    }
    if (reporter_thread.joinable()) reporter_thread.join();

    std::vector<std::string> failed;
    {
        std::lock_guard lk(ctx.failed_m);
        failed = ctx.failed_files;
    }
    if (ctx.cancelled()) {
        log.line("[Download] Download was cancelled by user.");
        emit(window, std::nullopt, "Download cancelled.");
        return;
    }
    if (!failed.empty()) {
        log.line("[Download] Download incomplete. Failed files: " + std::to_string(failed.size()));
        for (const auto& p : failed) log.line("[Download] Failed file: " + p);
        emit(window, std::nullopt,
             "Download incomplete. " + std::to_string(failed.size()) + " files failed after retries. Please try again.");
        return;
    }
    finish_component(run);
}

// ---------------------------------------------------------------------------------------------
// Commands

Result<JsonText> start_download(App& app, platform::EventSink& window, DownloadState& state, ApiState& api,
                                const std::shared_ptr<LogState>& log, const std::string& version,
                                const std::string& install_path, const std::string& base_url,
                                const DownloadHooks& hooks) {
    auto folder = version_folder_of(install_path, version);
    if (!folder) return err("Invalid game version: '" + version + "' is not a plain folder name.");
    log->line("[Download] Starting download/repair for version '" + version + "' to '" + install_path + "'");

    auto run = std::make_shared<DownloadRun>();
    run->version = version;
    run->install_folder = install_path;
    run->version_folder = *folder;
    run->manifest_url = manifest_record_url(version);
    run->base_url = base_url;
    run->client = api.http_client;
    run->log = log;
    run->window = &window;
    run->runtime = &app.runtime();
    run->cancel = std::make_shared<CancelFlag>(false);
    run->hooks = hooks;

    std::shared_ptr<CancelFlag> replaced;
    {
        auto lk = state.slot.lock();
        replaced = std::exchange(*lk, run->cancel);
    }
    if (replaced) replaced->store(true);  // the run it replaces stops
    app.runtime().spawn([run] { run_download(*run); });
    return json_null();
}

Result<JsonText> cancel_download(DownloadState& state, LogState& log) {
    log.line("[Download] Cancel download requested.");
    {
        auto lk = state.slot.lock();
        if (*lk) (*lk)->store(true);
    }
    {
        auto lk = state.slot.lock();
        lk->reset();
    }
    return json_null();
}

}  // namespace pw::files
