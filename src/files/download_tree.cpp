/*
 * Turns manifest paths into an open folder and a file name inside one version folder, reaching
 * each folder below the root by opening it from its parent rather than by a whole path. place
 * checks the path, splits it, and reuses the folder of the previous call when it is the same.
 * Otherwise it opens the root once through open_root and walks down, making missing folders when
 * asked and noting them in the shared FreshFolders. Lookups without create that meet a missing
 * folder remember it, so repeats fail at once, and any call with create forgets that. A returned
 * TreeFile points at root_dir_ or cached_, so it should be used before the next place call for
 * another folder.
 */
#include "files/download_tree.hpp"

#include "files/paths.hpp"
#include "platform/os_error.hpp"

#include <cerrno>
#include <filesystem>
#include <vector>

namespace pw::files {

// Borrowing wraps the handle without taking it over, so the returned Dir leaves the tree's folder
// open when it goes away; folder must not be null.
platform::Dir TreeFile::borrowed_folder() const { return platform::Dir::borrow(folder->native_handle(), folder->path()); }

// A failed lookup counts as Other and an absent name as Missing; a folder, link or special file is
// also Other, so only a regular file reports a size.
Node node_at(const platform::Dir& dir, const std::string& name) {
    auto found = dir.find(name);
    if (!found) return {NodeKind::Other, 0};
    if (!*found) return {NodeKind::Missing, 0};
    if ((*found)->kind != platform::FileKind::Regular) return {NodeKind::Other, 0};
    return {NodeKind::Regular, (*found)->size};
}

VersionTree::VersionTree(std::string version_folder, FreshFolders* fresh)
    : root_(std::move(version_folder)), fresh_(fresh) {}

// Any open error is prefixed with the file's full path, for messages.
Result<platform::File> VersionTree::open_file(const TreeFile& f) {
    auto file = f.borrowed_folder().open_file(f.name);
    if (!file) return std::move(file).take_error().prefixed("Failed to open file " + f.shown + ": ");
    return file;
}

// The root is opened once and kept in root_dir_ for the tree's life, so later calls return it
// without a system call.
Result<const platform::Dir*> VersionTree::open_root(bool create) {
    if (root_dir_.is_open()) return &root_dir_;
    if (create) {
        auto made = platform::make_folders(root_);
        if (!made) return std::move(made).take_error().prefixed(root_ + ": ");
        // A true result means the folder was made by this call, so the root ("") is recorded as
        // made in this run.
        if (*made && fresh_) fresh_->add("");
    } else if (root_missing_) {
        return platform::os_error(ENOENT).prefixed(root_ + ": ");
    }
    auto dir = platform::Dir::open(root_);
    if (!dir) {
        // Noted only when the folder is really not there (not for a folder that cannot be read).
        if (!create) {
            // The stat tells a folder that is absent from one that cannot be read, so only
            // NotFound sets root_missing_.
            auto st = platform::stat_path(root_, true);
            if (!st && st.kind() == ErrKind::NotFound) root_missing_ = true;
        }
        return std::move(dir).take_error().prefixed(root_ + ": ");
    }
    root_dir_ = std::move(*dir);
    return &root_dir_;
}

namespace {

// The TreeFile keeps the address of dir, so dir must stay open while the TreeFile is used.
TreeFile tree_file(const platform::Dir& dir, std::string name, std::string shown, bool fresh) {
    return TreeFile{std::move(name), std::move(shown), fresh, &dir};
}

}  // namespace

Result<TreeFile> VersionTree::place(std::string_view rel, bool create) {
    auto shown = entry_destination(root_, rel);
    // entry_destination refuses absolute paths, ":", control characters and ".." components before
    // anything on disk is touched.
    if (!shown) return err(ErrKind::Refused, "refused manifest path: " + std::string(rel));
    std::vector<std::string_view> parts;
    // Splits at "/" only; the loop runs once past the end so the last component is seen too. For
    // "a/./b//c.txt" the parts are a, b and c.txt: folder "a/b", name "c.txt".
    for (std::size_t start = 0; start <= rel.size();) {
        std::size_t end = rel.find('/', start);
        if (end == std::string_view::npos) end = rel.size();
        std::string_view c = rel.substr(start, end - start);
        if (c == "..") return err(ErrKind::Refused, "refused manifest path: " + std::string(rel));
        // An empty last component means the path ends in "/", e.g. "data/".
        if (end == rel.size() && c.empty()) return err(ErrKind::Refused, *shown + " names a folder");
        if (!c.empty() && c != ".") parts.push_back(c);
        start = end + 1;
    }
    // A path of only "." or empty components, such as "./", leaves no parts and names no file.
    if (parts.empty() || rel.back() == '/') return err(ErrKind::Refused, *shown + " names a folder");
    std::string folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!folder.empty()) folder += '/';
        folder += parts[i];
    }
    std::string name(parts.back());
    // Same folder as the last call: no system call, and the fresh flag is the one found when that
    // folder was opened.
    if (cached_.is_open() && folder == cached_rel_)
        return tree_file(cached_, std::move(name), std::move(*shown), cached_fresh_);
    if (create) {
        // This call may make the folders, so what earlier lookups found missing no longer holds.
        root_missing_ = missing_ = false;
    } else if (missing_ && folder == missing_rel_) {
        return platform::os_error(ENOENT).prefixed(root_ + "/" + folder + ": ");
    }
    auto root = open_root(create);
    if (!root) return std::move(root).take_error();
    // A file directly in the root needs no walk; the cache is dropped and the fresh flag comes
    // from the root's own entry.
    if (folder.empty()) {
        cached_ = platform::Dir();
        cached_rel_.clear();
        return tree_file(**root, std::move(name), std::move(*shown), fresh_ && fresh_->has(""));
    }
    platform::Dir cur;
    const platform::Dir* at = *root;
    // walked is the full path for error texts; walked_rel is the key kept in FreshFolders.
    std::string walked = root_, walked_rel;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string part(parts[i]);
        walked += "/" + part;
        walked_rel += (walked_rel.empty() ? "" : "/") + part;
        auto next = at->open_dir(part);
        // The folder is made only when find shows the name absent. When make_dir fails but the
        // name is now there, the error is dropped and the open below is tried again; the make
        // error is returned only if the name is still absent.
        if (!next && create) {
            auto found = at->find(part);
            if (found && !*found) {
                auto made = at->make_dir(part);
                if (made && fresh_) fresh_->add(walked_rel);
                if (!made) {
                    auto again = at->find(part);
                    if (again && !*again) return std::move(made).take_error().prefixed(walked + ": ");
                }
            }
            // Again also when another transfer made the folder between the first open and now.
            next = at->open_dir(part);
        }
        // After the open fails: an absent name is ENOENT, a link or non-folder at the name is a
        // Refused error, and anything else returns the open's own error.
        if (!next) {
            auto found = at->find(part);
            if (found && !*found) {
                if (!create) {
                    missing_ = true;
                    // The whole folder asked for is remembered, not the component that was
                    // missing.
                    missing_rel_ = folder;
                }
                return platform::os_error(ENOENT).prefixed(walked + ": ");
            }
            if (found && (*found)->kind != platform::FileKind::Directory)
                return err(ErrKind::Refused,
                           walked + ((*found)->kind == platform::FileKind::Link ? " is a symbolic link" : " is not a folder"));
            return std::move(next).take_error().prefixed(walked + ": ");
        }
        // cur holds the folder just opened, and at moves down to it for the next component.
        cur = std::move(*next);
        at = &cur;
    }
    // The last folder of the walk becomes the cache for the next call.
    cached_ = std::move(cur);
    cached_fresh_ = fresh_ && fresh_->has(folder);
    cached_rel_ = std::move(folder);
    return tree_file(cached_, std::move(name), std::move(*shown), cached_fresh_);
}

}  // namespace pw::files
