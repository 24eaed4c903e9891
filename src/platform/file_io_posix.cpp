/*
 * Implements whole-file reads and replacement by rename on POSIX. replace_file can follow the link
 * chain to its end, writes a temporary file beside the target through posix::write_temp_at,
 * renames it over the target, can sync the folder, and then sweeps temporaries that ended
 * processes left beside it. Each public function calls refuse_on_lane_thread first.
 */
#include "platform/file_io.hpp"

#include "platform/os_error.hpp"
#include "platform/posix_fd.hpp"
#include "support/lane_thread.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace pw::platform {

namespace fs = std::filesystem;

namespace {

void sync_folder(const fs::path& dir) {
    // An empty parent means the file was named relative to the working directory, so "." is
    // synced; a folder that cannot be opened is skipped silently.
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace

Result<std::string> read_whole_file(const std::string& path) {
    refuse_on_lane_thread("read_whole_file");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    std::string out;
    struct stat st {};
    // Reserves only for a regular file of known size; pipes and files reporting size 0 are still
    // read until end of file.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(std::size_t(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved before close, which may overwrite it.
            int e = errno;
            ::close(fd);
            return os_error(e);
        }
        if (n == 0) break;
        out.append(buf, std::size_t(n));
    }
    ::close(fd);
    return out;
}

Result<std::string> write_temp_beside(const std::string& path, std::string_view bytes, bool durable) {
    refuse_on_lane_thread("write_temp_beside");
    return posix::write_temp_at(AT_FDCWD, path, bytes, durable);
}

Result<std::string> resolve_link_chain(const std::string& path) {
    refuse_on_lane_thread("resolve_link_chain");
    std::string at = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT) return at;
            return os_error(errno);
        }
        if (!S_ISLNK(st.st_mode)) return at;
        if (hops >= 40) return os_error(ELOOP);
        // Sizing at st_size plus one lets truncation show as a read that fills the buffer; links
        // reporting size 0 start at 256 bytes. Example: a 12-byte target gets a 13-byte buffer,
        // readlink returns 12, and the buffer never grows.
        std::string target(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n;
        while ((n = ::readlink(at.c_str(), target.data(), target.size())) >= ssize_t(target.size()))
            target.resize(target.size() * 2);
        if (n < 0) return os_error(errno);
        target.resize(std::size_t(n));
        fs::path next(target);
        // A relative target is joined to the folder of the link it came from: "/a/l" holding
        // "../b" gives "/a/../b", which is not normalised here.
        at = next.is_absolute() ? next.string() : (fs::path(at).parent_path() / next).string();
    }
}

Status replace_file(const std::string& given_path, std::string_view bytes, const ReplaceOptions& options) {
    refuse_on_lane_thread("replace_file");
    std::string path = given_path;
    if (options.through_link) {
        auto end = resolve_link_chain(given_path);
        if (!end) return std::move(end).take_error();
        path = std::move(*end);
    }
    int mode = -1;
    if (options.keep_mode) {
        // The bits of the file under this very name: a link that is being replaced has none.
        struct stat old {};
        if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = static_cast<int>(old.st_mode & 07777);
    }
    auto tmp = posix::write_temp_at(AT_FDCWD, path, bytes, options.durable, mode);
    if (!tmp) return std::move(tmp).take_error();
    if (options.before_rename) options.before_rename();
    // On a failed rename the temporary is unlinked, so nothing is left beside the file.
    if (::rename(tmp->c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp->c_str());
        return os_error(e);
    }
    // Makes the rename itself durable; a failure here leaves a complete file either way.
    if (options.durable) sync_folder(fs::path(path).parent_path());
    remove_orphan_temps(path);
    return {};
}

void remove_orphan_temps(const std::string& path) {
    refuse_on_lane_thread("remove_orphan_temps");
    fs::path target(path);
    fs::path dir = target.parent_path();
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    posix::remove_orphan_temps_at(dfd, target.filename().string());
    ::close(dfd);
}

}  // namespace pw::platform
