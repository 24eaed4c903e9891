// Before anything is downloaded: the files already right on disk (validation, on the blocking
// pool) and those another installed version holds (reuse, by hard link or copy).
#include "files/download_steps.hpp"

#include "core/runtime.hpp"
#include "files/digest.hpp"
#include "files/download_tree.hpp"
#include "files/paths.hpp"
#include "files/pool_share.hpp"
#include "platform/dir.hpp"
#include "support/text.hpp"

#include <filesystem>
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
        auto file = VersionTree::open_file(*where);
        if (!file) return entry;
        auto got = hash_open_file(*file, where->shown);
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

// One job on the blocking pool, taking entries until none is left.
Task<void> validation_job(Validation& v, PoolShare& share) {
    co_await share.on_blocking([&v] {
        try {
            v.work();
        } catch (...) {
        }
    });
}

}  // namespace

// At most n jobs in the run's share of the blocking pool, each taking entries in manifest order as it gets free.
Task<Collected> collect_files_to_download(const std::vector<ManifestFileEntry>& entries, const std::string& version_folder,
                                          std::size_t total_files, Emitter& out, PoolShare& share, std::size_t n,
                                          const StopSource& stop) {
    Validation v{entries, version_folder, total_files, out, stop};
    std::vector<Task<void>> jobs;
    for (std::size_t w = 0, workers = std::min(n, entries.size()); w < workers; ++w) jobs.push_back(validation_job(v, share));
    co_await when_all(std::move(jobs));
    co_return Collected{std::move(v.list), v.valid_bytes.load()};
}

namespace {

// Copies an open file into a new file at `to` (created exclusively, links not followed).
Status copy_into(const platform::File& from, const TreeFile& to, std::uint32_t permissions) {
    const platform::Dir dir = to.borrowed_folder();
    auto out = dir.create_file(to.name, permissions & 0777);
    if (!out) return std::move(out).take_error();
    std::vector<char> buf(1 << 20);
    Status failure;
    for (std::uint64_t at = 0;;) {
        auto r = from.read_at(at, buf.data(), buf.size());
        if (!r) failure = std::move(r).take_error();
        if (!r || *r == 0) break;
        if (auto w = out->write_at(at, std::string_view(buf.data(), *r)); !w) {
            failure = std::move(w);
            break;
        }
        at += *r;
    }
    if (auto closed = out->close(); !closed && failure.ok()) failure = std::move(closed);
    if (!failure.ok()) (void)dir.remove(to.name);
    return failure;
}

}  // namespace

std::vector<ManifestFileEntry> reuse_from_other_versions(const std::vector<ManifestFileEntry>& list,
                                                         const DownloadRun& run, DownloadContext& ctx, Emitter& out) {
    // Every folder beside the version's, a link to one too, each opened once: its files are opened
    // and linked through that handle by the manifest path alone, so the length of the installation
    // folder's path never matters.
    std::vector<platform::Dir> donors;
    auto install = run.install_folder.empty() ? Result<platform::Dir>(Err("no folder", ErrKind::NotFound))
                                              : platform::Dir::open(run.install_folder);
    auto entries = install ? install->list() : Result<std::vector<platform::DirEntry>>(install.err());
    for (const auto& e : entries ? *entries : std::vector<platform::DirEntry>{}) {
        if (!is_valid_utf8(e.name) || e.name == run.version) continue;
        if (e.kind != platform::FileKind::Directory && e.kind != platform::FileKind::Link) continue;
        // Opening a link's target as a folder refuses a link to anything else.
        if (auto donor = platform::Dir::open((fs::path(run.install_folder) / e.name).string())) donors.push_back(std::move(*donor));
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
        auto where = tree.place(entry.path, false);
        if (!where && where.kind() == ErrKind::Refused) continue;
        if (where && node_at(where->borrowed_folder(), where->name).kind != NodeKind::Missing) continue;
        for (const auto& donor : donors) {
            auto in = donor.open_below(entry.path);
            if (!in) continue;
            auto st = in->info();
            if (!st || st->kind != platform::FileKind::Regular || st->size != entry.size) continue;
            auto got = hash_open_file(*in, donor.path_of(entry.path));
            if (!got || !digest_matches(entry.hash, *got)) continue;
            auto at = tree.place(entry.path, true);
            if (!at) {
                run.log->line("[Reuse] Failed to copy " + entry.path + " from donor: " + at.error());
                continue;
            }
            if (!at->borrowed_folder().link_below(donor, entry.path, at->name)) {
                if (auto copied = copy_into(*in, *at, st->permissions); !copied) {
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
