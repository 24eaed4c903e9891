#include "files/download_tree.hpp"

#include "files/paths.hpp"
#include "platform/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace pw::files {

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
}

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Node node_at(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? NodeKind::Missing : NodeKind::Other, 0};
    if (!S_ISREG(st.st_mode)) return {NodeKind::Other, 0};
    return {NodeKind::Regular, static_cast<std::uint64_t>(st.st_size)};
}

namespace {

// A freshly opened descriptor that must name a regular file.
Result<Fd> regular_only(int fd, const std::string& shown) {
    if (fd < 0) return err("Failed to open file " + shown + ": " + platform::os_error_text(errno));
    Fd f(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err("Failed to stat " + shown + ": " + platform::os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return err("Failed to open file " + shown + ": not a regular file");
    // Reads of a regular file never block on O_NONBLOCK; clear it all the same.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return f;
}

}  // namespace

Result<Fd> open_regular_file(const std::string& path) {
    return regular_only(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), path);
}

VersionTree::VersionTree(std::string version_folder, FreshFolders* fresh)
    : root_(std::move(version_folder)), fresh_(fresh) {}

Result<Fd> VersionTree::open_regular(const TreeFile& f) {
    return regular_only(::openat(f.dir, f.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), f.shown);
}

Result<int> VersionTree::open_root(bool create) {
    if (root_fd_) return root_fd_.get();
    if (create) {
        std::error_code ec;
        bool made = std::filesystem::create_directories(root_, ec);
        if (ec) return err(root_ + ": " + platform::os_error_text(ec.value()));
        if (made && fresh_) fresh_->add("");
    } else if (root_missing_) {
        return err(root_ + ": " + platform::os_error_text(ENOENT));
    }
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (!create && e == ENOENT) root_missing_ = true;
        return err(root_ + ": " + platform::os_error_text(e));
    }
    root_fd_.reset(fd);
    return fd;
}

Result<TreeFile> VersionTree::place(std::string_view rel, bool create, bool* refused) {
    if (refused) *refused = true;
    auto shown = entry_destination(root_, rel);
    if (!shown) return err("refused manifest path: " + std::string(rel));
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= rel.size();) {
        std::size_t end = rel.find('/', start);
        if (end == std::string_view::npos) end = rel.size();
        std::string_view c = rel.substr(start, end - start);
        if (c == "..") return err("refused manifest path: " + std::string(rel));
        if (end == rel.size() && c.empty()) return err(*shown + " names a folder");
        if (!c.empty() && c != ".") parts.push_back(c);
        start = end + 1;
    }
    if (parts.empty() || rel.back() == '/') return err(*shown + " names a folder");
    std::string folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!folder.empty()) folder += '/';
        folder += parts[i];
    }
    TreeFile out{-1, std::string(parts.back()), std::move(*shown)};
    if (refused) *refused = false;
    if (cached_ && folder == cached_rel_) {
        out.dir = cached_.get();
        out.fresh = cached_fresh_;
        return out;
    }
    if (create) {
        root_missing_ = missing_ = false;
    } else if (missing_ && folder == missing_rel_) {
        return err(root_ + "/" + folder + ": " + platform::os_error_text(ENOENT));
    }
    auto root = open_root(create);
    if (!root) return std::move(root).take_error();
    if (folder.empty()) {
        cached_.reset();
        cached_rel_.clear();
        out.dir = *root;
        out.fresh = fresh_ && fresh_->has("");
        return out;
    }
    Fd cur;
    int at = *root;
    std::string walked = root_, walked_rel;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string name(parts[i]);
        walked += "/" + name;
        walked_rel += (walked_rel.empty() ? "" : "/") + name;
        int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(at, name.c_str(), 0777) == 0) {
                if (fresh_) fresh_->add(walked_rel);
            } else if (errno != EEXIST) {
                return err(walked + ": " + platform::os_error_text(errno));
            }
            fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            int e = errno;
            if (!create && e == ENOENT) {
                missing_ = true;
                missing_rel_ = folder;
            }
            struct stat st {};
            if ((e == ELOOP || e == ENOTDIR) && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (refused) *refused = true;
                return err(walked + (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is not a folder"));
            }
            return err(walked + ": " + platform::os_error_text(e));
        }
        cur.reset(fd);
        at = fd;
    }
    cached_ = std::move(cur);
    cached_fresh_ = fresh_ && fresh_->has(folder);
    cached_rel_ = std::move(folder);
    out.dir = cached_.get();
    out.fresh = cached_fresh_;
    return out;
}

}  // namespace pw::files
