// Before anything is downloaded: the files already right on disk (validation, on the blocking
// pool) and those another installed version holds (reuse, by hard link or copy).
#include "files/download_steps.hpp"

#include "core/runtime.hpp"
#include "files/digest.hpp"
#include "files/download_tree.hpp"
#include "files/paths.hpp"
#include "platform/file_io.hpp"
#include "platform/os_error.hpp"
#include "support/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <map>

namespace pw::files::detail {

namespace fs = std::filesystem;

namespace {

struct Validation {
    Validation(const std::vector<ManifestFileEntry>& e, const std::string& folder, std::size_t total, Emitter& o,
               const StopSource& s)
        : entries(e), version_folder(folder), total_files(total), out(o), stop(s) {}

    const std::vector<ManifestFileEntry>& entries;
    const std::string& version_folder;
    std::size_t total_files;
    Emitter& out;
    const StopSource& stop;

    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> valid_bytes{0};
    // Counting and sending under one lock, so the percentages reach the page in order even
    // though the jobs run side by side.
    std::mutex progress_m;
    std::size_t validated = 0;
    std::mutex list_m;
    std::vector<ManifestFileEntry> list;

    // One entry: nothing when its file is there with the published digest, else the entry.
    std::optional<ManifestFileEntry> check(const ManifestFileEntry& entry, VersionTree& tree) {
        {
            std::lock_guard lk(progress_m);
            std::size_t k = validated++;
            if (k % 20 == 0 || k + 1 == total_files)
                out.emit(static_cast<unsigned>((k + 1) * 100 / total_files), "Validating: " + entry.path);
        }
        auto where = tree.place(entry.path, false);
        if (!where) return entry;
        auto fd = VersionTree::open_regular(*where);
        if (!fd) return entry;
        auto got = hash_open_file(fd->get(), where->shown);
        if (!got || !digest_matches(entry.hash, *got)) return entry;
        valid_bytes.fetch_add(entry.size);
        return std::nullopt;
    }

    // One worker: takes the next entry until none is left (or a newer run stopped this one).
    void work() {
        VersionTree tree(version_folder);
        for (;;) {
            if (stop.superseded()) return;
            std::size_t i = next.fetch_add(1);
            if (i >= entries.size()) return;
            std::optional<ManifestFileEntry> out;
            try {
                out = check(entries[i], tree);
            } catch (...) {
                continue;  // an entry whose check ends abnormally contributes nothing
            }
            if (out) {
                std::lock_guard lk(list_m);
                list.push_back(std::move(*out));
            }
        }
    }
};

// At most n workers on the blocking pool, each taking entries in manifest order as it gets free.
}  // namespace

Collected collect_files_to_download(const std::vector<ManifestFileEntry>& entries, const std::string& version_folder,
                                    std::size_t total_files, Emitter& out, Runtime* runtime, std::size_t n,
                                    const StopSource& stop) {
    Validation v{entries, version_folder, total_files, out, stop};
    std::size_t workers = std::min(n, entries.size());
    if (runtime) {
        std::vector<std::future<void>> done;
        for (std::size_t w = 0; w < workers; ++w) done.push_back(runtime->blocking([&v] { v.work(); }));
        for (auto& d : done) {
            try {
                d.get();
            } catch (...) {
            }
        }
    } else if (workers > 0) {
        v.work();
    }
    return {std::move(v.list), v.valid_bytes.load()};
}

namespace {

// Copies an open file into a new file at `to` (created exclusively, links not followed).
Status copy_into(int from, const TreeFile& to, mode_t mode) {
    Fd out(::openat(to.dir, to.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
    if (!out) return err(platform::os_error_text(errno));
    std::vector<char> buf(1 << 20);
    int failure = 0;
    for (off_t at = 0;;) {
        ssize_t r = ::pread(from, buf.data(), buf.size(), at);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) failure = errno;
        if (r <= 0) break;
        if (!platform::write_all(out.get(), buf.data(), static_cast<std::size_t>(r))) {
            failure = errno;
            break;
        }
        at += r;
    }
    if (::close(out.release()) != 0 && !failure) failure = errno;
    if (failure) {
        ::unlinkat(to.dir, to.name.c_str(), 0);
        return err(platform::os_error_text(failure));
    }
    return {};
}

}  // namespace

std::vector<ManifestFileEntry> reuse_from_other_versions(const std::vector<ManifestFileEntry>& list,
                                                         const DownloadRun& run, DownloadContext& ctx, Emitter& out) {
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
    const StopSource& stop = run.stop;
    VersionTree tree(run.version_folder);
    auto reuse = [&](const ManifestFileEntry& entry) {
        ctx.bytes_done.fetch_add(entry.size);
        ctx.files_done.fetch_add(1);
        reused.push_back(entry);
        out.emit(std::nullopt, "Reused locally: " + entry.path);
    };
    // Destinations filled in this step: a repeated manifest path with the same digest is
    // served by the same file.
    std::map<std::string, std::string> placed;
    for (const auto& entry : list) {
        if (stop.superseded()) break;
        auto dest = entry_destination(run.version_folder, entry.path);
        if (!dest) continue;
        std::string key = fs::path(*dest).lexically_normal().string();
        if (auto p = placed.find(key); p != placed.end()) {
            if (digest_matches(entry.hash, p->second)) reuse(entry);
            continue;
        }
        // Only a file that is not there at all is taken from a donor; a path through a linked
        // folder is left to the transfer, which refuses it.
        bool refused = false;
        auto where = tree.place(entry.path, false, &refused);
        if (!where && refused) continue;
        if (where && node_at(where->dir, where->name).kind != NodeKind::Missing) continue;
        for (const auto& donor : donors) {
            auto src = entry_destination(donor.string(), entry.path);
            if (!src) break;
            auto in = open_regular_file(*src);
            if (!in) continue;
            struct stat st {};
            if (::fstat(in->get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != entry.size) continue;
            auto got = hash_open_file(in->get(), *src);
            if (!got || !digest_matches(entry.hash, *got)) continue;
            auto at = tree.place(entry.path, true);
            if (!at) {
                run.log->line("[Reuse] Failed to copy " + entry.path + " from donor: " + at.error());
                continue;
            }
            if (::linkat(AT_FDCWD, src->c_str(), at->dir, at->name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                if (auto copied = copy_into(in->get(), *at, st.st_mode); !copied) {
                    run.log->line("[Reuse] Failed to copy " + entry.path + " from donor: " + copied.error());
                    continue;
                }
            }
            placed[key] = *got;
            reuse(entry);
            break;
        }
    }
    if (!reused.empty()) run.log->line("[Reuse] Reused " + std::to_string(reused.size()) + " files from existing versions.");
    return reused;
}

}  // namespace pw::files::detail
