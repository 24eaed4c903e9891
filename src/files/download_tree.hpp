#pragma once
// Files inside a version folder as the download reaches them: every folder below the version
// folder is opened one component at a time without following symbolic links, and files are
// opened, renamed and linked relative to their open folder. A link planted in the tree
// therefore never leads a write (or a read of a special file) outside the installation: a linked
// folder refuses the path, a link or special file in the last component is never followed.
// The version folder itself (and what lies above it) is the player's choice and may be a link.

#include "platform/dir.hpp"
#include "support/result.hpp"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace pw::files {

// A file of the tree: its folder (owned by the VersionTree) and its name there.
struct TreeFile {
    std::string name;
    std::string shown;    // the full path, for texts
    bool fresh = false;  // its folder was made during this run: nothing of an earlier run is there
    const platform::Dir* folder = nullptr;  // the folder, open while its tree lasts

    // The folder as a Dir of its own that never closes it.
    platform::Dir borrowed_folder() const;
};

// The folders one run has made, shared by the run's trees.
class FreshFolders {
public:
    void add(const std::string& rel) {
        std::lock_guard lk(m_);
        rels_.insert(rel);
    }
    bool has(const std::string& rel) const {
        std::lock_guard lk(m_);
        return rels_.count(rel) > 0;
    }

private:
    mutable std::mutex m_;
    std::set<std::string> rels_;
};

// What is at a name in a folder, links not followed.
enum class NodeKind { Missing, Regular, Other };
struct Node {
    NodeKind kind = NodeKind::Missing;
    std::uint64_t size = 0;
};
Node node_at(const platform::Dir& dir, const std::string& name);

// The folders of one version folder, reached without following links. Not shared between
// threads: each worker keeps its own; the folder of the last file asked for stays open, so
// files listed folder by folder cost one lookup a folder.
class VersionTree {
public:
    // `fresh`, when given, collects the folders this tree makes and tells the files in them.
    explicit VersionTree(std::string version_folder, FreshFolders* fresh = nullptr);

    // The place of a manifest path (a plain relative path, "/" between folders; empty and "."
    // components are skipped). With `create`, missing folders are made (the version folder with
    // its parents, then each folder below it); without, a missing folder is an error. Errors:
    // a refusal, of kind Refused (a path that names no file, "refused manifest path: {rel}",
    // "{path} names a folder", and "{folder} is a symbolic link" or "is not a folder"), or the
    // system's error with its kind (NotFound for a missing folder), the folder's path before it.
    Result<TreeFile> place(std::string_view rel, bool create);

    // Opens a regular file for reading without following a link and without blocking on a FIFO
    // or device; anything but a regular file is refused.
    static Result<platform::File> open_file(const TreeFile& f);

    const std::string& root() const { return root_; }

private:
    Result<const platform::Dir*> open_root(bool create);

    std::string root_;
    platform::Dir root_dir_;
    FreshFolders* fresh_;
    std::string cached_rel_;  // the folder below the root that cached_ holds ("" for the root)
    platform::Dir cached_;
    bool cached_fresh_ = false;
    // Lookups without `create` that found a folder missing: the next ones for it fail at once.
    bool root_missing_ = false;
    std::string missing_rel_;
    bool missing_ = false;
};

}  // namespace pw::files
