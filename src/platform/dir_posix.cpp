/*
 * Gives POSIX access to files and folders through open descriptors. A Dir holds a folder
 * descriptor and a display path. Most of its methods accept only a plain child name, checked by
 * c_name, and act through the *at calls relative to that descriptor, refusing a link at the last
 * step with O_NOFOLLOW or AT_SYMLINK_NOFOLLOW. A File wraps one descriptor, either owned or
 * borrowed, and close leaves a borrowed one open. replace_file writes a sibling temporary named
 * ".<name>.tmp-<pid>-<counter>", renames it over the name, then deletes temporaries whose process
 * is gone. Methods that reach the system first call refuse_on_lane_thread with their own name,
 * directly or through each_entry.
 */
#include "platform/dir.hpp"

#include "platform/os_error.hpp"
#include "platform/posix_fd.hpp"
#include "support/lane_thread.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace pw::platform {

namespace {

// Used when opening a named child. O_NOFOLLOW makes a link in the last place fail, and O_CLOEXEC
// keeps the descriptor out of programs started by exec.
constexpr int kNoFollow = O_NOFOLLOW | O_CLOEXEC;
// All three write bits. Setting a file read-only removes every one of them.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
// Block size for read_all. Its buffer is the smaller of this and limit + 1, so a small limit never
// allocates a full block.
constexpr std::size_t kReadBlock = 64 * 1024;

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// The default argument is read at the call, so callers must call this before anything else can
// change errno.
Err system_error(int e = errno) { return os_error(e); }

// A name that is no plain name, or a refusal of what stands at a name.
Err bad_name() { return os_refusal(EINVAL); }
// Carries readable text under ErrKind::Refused, whereas os_refusal carries an errno.
Err refusal(std::string text) { return err(ErrKind::Refused, std::move(text)); }

// One plain name: a child of the folder, nothing further away.
bool plain_name(std::string_view name) {
    // For example "a" passes, while "", ".", "..", "a/b" and a view holding an embedded NUL fail.
    // The NUL check matters because c_str would cut such a name short.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The name as the system takes it; false (errno EINVAL) when it is no plain name.
bool c_name(std::string_view name, std::string& out) {
    if (!plain_name(name)) {
        errno = EINVAL;
        return false;
    }
    // The copy gives a NUL-terminated string, which a string_view need not be.
    out.assign(name);
    return true;
}

// For base "log" this gives ".log.tmp-". write_temp_at appends pid, dash and counter, for example
// ".log.tmp-1234-0", and remove_orphan_temps_at matches names by this same prefix.
std::string temp_prefix(std::string_view base) { return "." + std::string(base) + ".tmp-"; }

// What a name stands for when opening it as a folder failed with `e`.
Err folder_refusal(int dir, const std::string& name, int e) {
    struct stat st {};
    // O_DIRECTORY together with O_NOFOLLOW reports a link or a non-folder as ELOOP or ENOTDIR.
    // lstat tells which was found. If the entry is a folder, or lstat fails, the original errno is
    // returned.
    if ((e == ELOOP || e == ENOTDIR) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(st.st_mode))
        return refusal(not_folder_text(posix::kind_of(st.st_mode)));
    return system_error(e);
}

}  // namespace

namespace posix {

// Writes all n bytes, looping over short writes and retrying EINTR. An offset of 0 or more uses
// pwrite and advances with each piece, so 10 bytes written as 4 then 6 land at offset and offset +
// 4. An offset of -1 uses the descriptor's own position. A zero-byte write is reported as EIO, so
// callers always find an errno set.
bool write_fully(int fd, const char* p, std::size_t n, long long offset) {
    while (n > 0) {
        ssize_t w = offset >= 0 ? ::pwrite(fd, p, n, static_cast<off_t>(offset)) : ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        if (offset >= 0) offset += w;
    }
    return true;
}

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Directory;
    if (S_ISLNK(mode)) return FileKind::Link;
    if (S_ISFIFO(mode)) return FileKind::Fifo;
    // Character and block devices both map to Device.
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::Device;
    if (S_ISSOCK(mode)) return FileKind::Socket;
    return FileKind::Other;
}

FileInfo info_of(const struct stat& st) {
    FileInfo out;
    out.kind = kind_of(st.st_mode);
    // A negative size is reported as 0.
    out.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    out.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    // Nanoseconds since the epoch. For example, 2 s and 5 ns give 2000000005.
    out.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return out;
}

// path may carry a folder part relative to dir_fd. The temporary goes into that same folder, so a
// later rename stays within one file system. Returns the temporary's name including the folder
// part.
Result<std::string> write_temp_at(int dir_fd, const std::string& path, std::string_view bytes, bool durable, int mode) {
    refuse_on_lane_thread("write_temp");
    // Shared by all threads of the process. Together with the pid it makes names that differ
    // between processes and calls.
    static std::atomic<unsigned> counter{0};
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        tmp = folder + temp_prefix(base) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | kNoFollow, 0666);
        // O_EXCL refuses any existing entry, links included. On EEXIST the next counter value is
        // tried, and the call gives up after 101 names are found taken.
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) return system_error();
    }
    // The steps run in a fixed order (write, chmod, fsync, close) and only the first failure's
    // errno is kept. Close still runs after a failure so the descriptor is not leaked.
    int failure = posix::write_fully(fd, bytes.data(), bytes.size(), -1) ? 0 : errno;
    // A mode of 0 or more is set explicitly, so the umask that applied to 0666 at creation does
    // not limit it. A mode of -1 keeps the created bits.
    if (!failure && mode >= 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) failure = errno;
    if (!failure && durable && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && !failure) failure = errno;
    if (failure) {
        ::unlinkat(dir_fd, tmp.c_str(), 0);
        return system_error(failure);
    }
    return tmp;
}

// Removes temporaries of name whose writing process no longer exists. Errors are ignored because
// this is cleanup only.
void remove_orphan_temps_at(int dir_fd, std::string_view name) {
    refuse_on_lane_thread("remove_orphan_temps");
    const std::string prefix = temp_prefix(name);
    // Opening "." gives a fresh descriptor. fdopendir then owns it, so it is closed here only when
    // fdopendir fails.
    int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string_view f = e->d_name;
        if (f.substr(0, prefix.size()) != prefix) continue;
        const std::string_view rest = f.substr(prefix.size());
        const auto dash = rest.find('-');
        // The part after the prefix must begin with digits ended by a dash. ".log.tmp-1234-7"
        // yields pid 1234, while ".log.tmp-12a-3" is skipped because its first non-digit is not
        // the dash.
        if (dash == 0 || dash == std::string_view::npos || rest.find_first_not_of("0123456789") != dash) continue;
        const long pid = std::strtol(std::string(rest.substr(0, dash)).c_str(), nullptr, 10);
        // Temporaries of this process may still be in use and are never touched.
        if (pid <= 0 || pid == ::getpid()) continue;
        // Signal 0 only checks for the process. ESRCH means no such process, so the file is
        // orphaned. EPERM means the process exists and its file is kept.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

// Opens a regular file only to change its attributes. Returns a raw descriptor the caller must
// close, and st holds the open file's state. refusal_texts chooses readable refusals; otherwise a
// link gives ELOOP and any other non-regular kind gives EINVAL.
Result<int> open_for_attributes(int dir_fd, const std::string& name, struct stat& st, bool refusal_texts) {
    refuse_on_lane_thread("open_for_attributes");
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return system_error();
    auto refuse = [&](const struct stat& found) -> Err {
        if (refusal_texts) return refusal(not_regular_text(kind_of(found.st_mode)));
        return os_refusal(S_ISLNK(found.st_mode) ? ELOOP : EINVAL);
    };
    if (!S_ISREG(st.st_mode)) return refuse(st);
    // The name may have been swapped for a link or another file since: O_NOFOLLOW refuses a
    // link, and the identity check anything else.
    int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | kNoFollow);
    // A file unreadable to the caller but writable still yields a descriptor, which is all fchmod
    // needs.
    if (fd < 0 && errno == EACCES) fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | kNoFollow);
    if (fd < 0) return system_error();
    struct stat now {};
    // A different device or inode, or a non-regular file, means the name changed between lstat and
    // open. This is reported as EAGAIN.
    if (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino || !S_ISREG(now.st_mode)) {
        ::close(fd);
        return system_error(EAGAIN);
    }
    st = now;
    return fd;
}

// With on, all write bits are removed, so 0644 becomes 0444. With off, owner write is added only
// when no write bit is set, so 0444 becomes 0644 and 0664 stays as it is.
Status set_read_only_fd(int fd, mode_t mode, bool on) {
    refuse_on_lane_thread("set_read_only");
    // st_mode also carries file-type bits, which fchmod must not receive.
    mode &= 07777;
    // Never world- or group-writable: clearing the attribute gives the owner write access only.
    if (!on && (mode & kWriteBits) != 0) return {};
    const mode_t wanted = on ? (mode & ~kWriteBits) : (mode | S_IWUSR);
    if (::fchmod(fd, wanted) != 0) return system_error();
    return {};
}

}  // namespace posix

std::string not_regular_text(FileKind found) {
    switch (found) {
        case FileKind::Regular: return "Is a regular file";
        // Uses the system's own text for EISDIR.
        case FileKind::Directory: return os_error_text(EISDIR);
        case FileKind::Link: return "Is a symbolic link, not a regular file";
        case FileKind::Fifo: return "Is a FIFO, not a regular file";
        case FileKind::Device: return "Is a device, not a regular file";
        case FileKind::Socket: return "Is a socket, not a regular file";
        // Other falls through to the general text after the switch.
        case FileKind::Other: break;
    }
    return "Is not a regular file";
}

std::string not_folder_text(FileKind found) {
    // Every kind other than a link gets the system's ENOTDIR text.
    if (found == FileKind::Link) return "Is a symbolic link, not a folder";
    return os_error_text(ENOTDIR);
}

std::string too_large_text(std::uint64_t limit) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // Whole mebibytes print as MiB: 2097152 gives "2 MiB". 1500000 gives "1500000 bytes", and so
    // does anything under 1 MiB, such as 524288.
    if (limit >= kMiB && limit % kMiB == 0) return "Is larger than " + std::to_string(limit / kMiB) + " MiB";
    return "Is larger than " + std::to_string(limit) + " bytes";
}

// Takes a whole path rather than a plain name. follow_links chooses stat, which reports a link's
// target, or lstat, which reports the link itself.
Result<FileInfo> stat_path(const std::string& path, bool follow_links) {
    refuse_on_lane_thread("stat_path");
    // A NUL would cut c_str short and silently name a different path, so it is refused.
    if (path.find('\0') != std::string::npos) return bad_name();
    struct stat st {};
    if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return system_error();
    return posix::info_of(st);
}

Result<bool> make_folders(const std::string& path) {
    refuse_on_lane_thread("make_folders");
    std::error_code ec;
    // true when at least one folder was made, false when all already existed.
    const bool made = std::filesystem::create_directories(path, ec);
    if (ec) return os_error(ec);
    return made;
}

// ---- File

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), owned_(std::exchange(other.owned_, true)) {}

// Closes this object's own descriptor first and ignores any error. The source is left empty (-1,
// owned) so its destructor does nothing.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        (void)close();
        handle_ = std::exchange(other.handle_, -1);
        owned_ = std::exchange(other.owned_, true);
    }
    return *this;
}

// The File will not close this descriptor; close and the destructor only clear the handle.
File File::borrow(std::intptr_t handle) { return File(handle, false); }

// Opens for reading only. O_NONBLOCK stays set on the returned descriptor, and read copes with it.
// O_NOCTTY keeps a terminal from becoming the controlling terminal.
Result<File> File::open_path(const std::string& path) {
    refuse_on_lane_thread("File::open_path");
    if (path.find('\0') != std::string::npos) return bad_name();
    // Without O_NONBLOCK, opening a FIFO waits for a writer (for ever, and no cancel reaches it).
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return system_error();
    return File(fd);
}

Result<File> File::open_append(const std::string& path) {
    refuse_on_lane_thread("File::open_append");
    if (path.find('\0') != std::string::npos) return bad_name();
    // Creates with 0644 less the umask. O_APPEND puts each write at the current end, even with
    // other writers.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return system_error();
    return File(fd);
}

Status File::append(std::string_view bytes) const {
    refuse_on_lane_thread("File::append");
    // With offset -1 the write uses the descriptor's position, which O_APPEND moves to the end.
    if (!posix::write_fully(fd_of(handle_), bytes.data(), bytes.size(), -1)) return system_error();
    return {};
}

// A single read that may return fewer bytes than size; 0 means end of file.
Result<std::size_t> File::read(void* buffer, std::size_t size) const {
    refuse_on_lane_thread("File::read");
    for (;;) {
        ssize_t n = ::read(fd_of(handle_), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        // Reads of regular files ignore O_NONBLOCK here; should a file system honour it, a
        // regular file is read blocking from then on. Anything else that would wait fails.
        const int e = errno;
        struct stat st {};
        // errno was saved in e first because fstat may overwrite it. For a regular file,
        // O_NONBLOCK is cleared and the read retried; any other kind returns the saved error.
        if (e == EAGAIN && ::fstat(fd_of(handle_), &st) == 0 && S_ISREG(st.st_mode)) {
            const int flags = ::fcntl(fd_of(handle_), F_GETFL);
            if (flags >= 0 && ::fcntl(fd_of(handle_), F_SETFL, flags & ~O_NONBLOCK) == 0) continue;
        }
        return system_error(e);
    }
}

void File::advise_sequential() const {
    refuse_on_lane_thread("File::advise_sequential");
    ::posix_fadvise(fd_of(handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
}

// A close error cannot be reported from here and is dropped.
File::~File() { (void)close(); }

bool File::is_open() const { return handle_ >= 0; }

// pread leaves the descriptor's position alone, so this does not disturb read or append. It loops
// until size bytes are read or end of file: asking for 100 where 30 remain gives 30 and then 0, so
// 30 is returned.
Result<std::size_t> File::read_at(std::uint64_t offset, void* buffer, std::size_t size) const {
    refuse_on_lane_thread("File::read_at");
    auto* p = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd_of(handle_), p + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_error();
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

Status File::write_at(std::uint64_t offset, std::string_view bytes) const {
    refuse_on_lane_thread("File::write_at");
    if (!posix::write_fully(fd_of(handle_), bytes.data(), bytes.size(), static_cast<long long>(offset))) return system_error();
    return {};
}

// Reads from offset 0 whatever the current position is. Fails with TooLarge when the file holds
// more than limit bytes.
Result<std::string> File::read_all(std::size_t limit) const {
    refuse_on_lane_thread("File::read_all");
    std::string out;
    struct stat st {};
    // Capacity is reserved from the size at the start only. The loop, not the size, decides the
    // result, so a file that grows or shrinks meanwhile is still handled.
    if (::fstat(fd_of(handle_), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit));
    // One byte past the limit tells a file that is too large, however it grew.
    const std::size_t most = limit == SIZE_MAX ? limit : limit + 1;
    std::string block(std::min(kReadBlock, most), '\0');
    for (std::uint64_t at = 0;;) {
        // The request shrinks as out fills, so out never exceeds most.
        const std::size_t want = std::min<std::size_t>(block.size(), most - out.size());
        if (want == 0) break;
        auto n = read_at(at, block.data(), want);
        if (!n) return std::move(n).take_error();
        if (*n == 0) break;
        out.append(block.data(), *n);
        at += *n;
    }
    if (out.size() > limit) return err(ErrKind::TooLarge, too_large_text(limit));
    return out;
}

Result<FileInfo> File::info() const {
    refuse_on_lane_thread("File::info");
    struct stat st {};
    if (::fstat(fd_of(handle_), &st) != 0) return system_error();
    return posix::info_of(st);
}

Status File::truncate(std::uint64_t size) const {
    refuse_on_lane_thread("File::truncate");
    // Retried while interrupted. Any other error is returned.
    while (::ftruncate(fd_of(handle_), static_cast<off_t>(size)) != 0)
        if (errno != EINTR) return system_error();
    return {};
}

Status File::sync() const {
    refuse_on_lane_thread("File::sync");
    if (::fsync(fd_of(handle_)) != 0) return system_error();
    return {};
}

Status File::set_read_only(bool on) const {
    refuse_on_lane_thread("File::set_read_only");
    struct stat st {};
    if (::fstat(fd_of(handle_), &st) != 0) return system_error();
    // Starts from the file's current mode, so bits other than write are kept.
    return posix::set_read_only_fd(fd_of(handle_), st.st_mode, on);
}

Status File::set_permissions(std::uint32_t bits) const {
    refuse_on_lane_thread("File::set_permissions");
    // fchmod sets the bits exactly, without the umask.
    if (::fchmod(fd_of(handle_), static_cast<mode_t>(bits & 07777)) != 0) return system_error();
    return {};
}

// Clears the handle before closing, so a second call returns at once. owned_ goes back to true,
// leaving the empty state the move operations also leave.
Status File::close() {
    refuse_on_lane_thread("File::close");
    if (handle_ < 0) return {};
    int fd = fd_of(std::exchange(handle_, -1));
    // A borrowed descriptor is dropped here without being closed.
    if (!std::exchange(owned_, true)) return {};
    // After close the descriptor is gone even when it reports EINTR: never close twice.
    if (::close(fd) != 0 && errno != EINTR) return system_error();
    return {};
}

// ---- Dir

Dir::Dir(Dir&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)), owned_(std::exchange(other.owned_, true)) {}

Dir& Dir::operator=(Dir&& other) noexcept {
    if (this != &other) {
        // Close errors are ignored here, as in the destructor.
        if (handle_ >= 0 && owned_) ::close(fd_of(handle_));
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
        owned_ = std::exchange(other.owned_, true);
    }
    return *this;
}

Dir::~Dir() {
    if (handle_ >= 0 && owned_) ::close(fd_of(handle_));
}

Dir Dir::borrow(std::intptr_t handle, std::string path) { return Dir(handle, std::move(path), false); }

// An empty path opens "." but keeps path_ empty, so path_of then yields bare names.
Result<Dir> Dir::open(const std::string& path) {
    refuse_on_lane_thread("Dir::open");
    if (path.find('\0') != std::string::npos) return bad_name();
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return system_error();
    return Dir(fd, path);
}

bool Dir::is_open() const { return handle_ >= 0; }

// Builds display paths for messages and child handles; the operations themselves use the
// descriptor. With path_ "" this gives "a", with "/" it gives "/a", and with "x" it gives "x/a".
std::string Dir::path_of(std::string_view name) const {
    if (path_.empty()) return std::string(name);
    if (path_.back() == '/') return path_ + std::string(name);
    return path_ + "/" + std::string(name);
}

Result<Dir> Dir::open_dir(std::string_view name) const {
    refuse_on_lane_thread("Dir::open_dir");
    std::string n;
    if (!c_name(name, n)) return bad_name();
    int fd = ::openat(fd_of(handle_), n.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | kNoFollow);
    // A link or non-folder gets a readable refusal; other failures keep their errno.
    if (fd < 0) return folder_refusal(fd_of(handle_), n, errno);
    return Dir(fd, path_of(n));
}

Status Dir::make_dir(std::string_view name) const {
    refuse_on_lane_thread("Dir::make_dir");
    std::string n;
    if (!c_name(name, n)) return bad_name();
    // 0777 less the umask.
    if (::mkdirat(fd_of(handle_), n.c_str(), 0777) != 0) return system_error();
    return {};
}

// Opens each part of relative in turn from a new descriptor of this folder. Each step refuses a
// link, so the result lies below this folder by real folders only. Empty parts and "." are
// skipped, so "a//./b" opens a then b, and an empty relative gives a second handle of this folder.
// Every error carries the display path reached.
Result<Dir> Dir::open_dirs(std::string_view relative, bool create) const {
    refuse_on_lane_thread("Dir::open_dirs");
    int dup = ::openat(fd_of(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dup < 0) return os_error(errno).prefixed(path_ + ": ");
    Dir at(dup, path_);
    // For "a/b", the first part ends at 1 and start becomes 2. The second ends at 3 and start
    // becomes 4, which ends the loop, so a final part without a trailing slash is still visited.
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return bad_name().prefixed(at.path_of(part) + ": ");
        auto next = at.open_dir(part);
        // A folder is made only where nothing stands. Anything already at the name leaves the open
        // error to be reported.
        if (!next && create && !at.exists(part)) {
            auto made = at.make_dir(part);
            next = at.open_dir(part);  // also when another made it meanwhile
            // make_dir's error counts only when the open also fails. If another caller made the
            // folder meanwhile, the open succeeds and EEXIST is ignored.
            if (!next && !made) return std::move(made).take_error().prefixed(at.path_of(part) + ": ");
        }
        if (!next) return std::move(next).take_error().prefixed(at.path_of(part) + ": ");
        // The move assignment closes the previous step's descriptor.
        at = std::move(*next);
    }
    return at;
}

// Opens a regular child only, checking its kind both before opening (by lstat) and after (by fstat
// on the descriptor). Read maps to O_RDONLY, Write to O_WRONLY, and any other access to O_RDWR.
Result<File> Dir::open_file(std::string_view name, Access access) const {
    refuse_on_lane_thread("Dir::open_file");
    std::string n;
    if (!c_name(name, n)) return bad_name();
    struct stat st {};
    if (::fstatat(fd_of(handle_), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return system_error();
    if (!S_ISREG(st.st_mode)) return refusal(not_regular_text(posix::kind_of(st.st_mode)));
    const int how = access == Access::Read ? O_RDONLY : access == Access::Write ? O_WRONLY : O_RDWR;
    // Without blocking: a name swapped for a FIFO since the look above must not hang the open.
    int fd = ::openat(fd_of(handle_), n.c_str(), how | O_NONBLOCK | O_NOCTTY | kNoFollow);
    if (fd < 0) {
        // With O_NOFOLLOW, ELOOP means a link now stands at the name.
        if (errno == ELOOP) return refusal(not_regular_text(FileKind::Link));
        return system_error();
    }
    // f owns the descriptor from here, so the early returns below close it.
    File f(fd);
    struct stat now {};
    if (::fstat(fd, &now) != 0) return system_error();
    // Only a regular file passes. The next line clears O_NONBLOCK so later reads and writes block
    // as usual.
    if (!S_ISREG(now.st_mode)) return refusal(not_regular_text(posix::kind_of(now.st_mode)));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return f;
}

// O_EXCL fails with EEXIST when anything, a link included, stands at the name. permissions are
// reduced by the umask.
Result<File> Dir::create_file(std::string_view name, std::uint32_t permissions) const {
    refuse_on_lane_thread("Dir::create_file");
    std::string n;
    if (!c_name(name, n)) return bad_name();
    int fd = ::openat(fd_of(handle_), n.c_str(), O_RDWR | O_CREAT | O_EXCL | kNoFollow,
                      static_cast<mode_t>(permissions & 07777));
    if (fd < 0) return system_error();
    return File(fd);
}

// Opens or creates read-write. O_TRUNC empties an existing file, and a non-regular entry found
// after opening is refused.
Result<File> Dir::open_or_create(std::string_view name, bool truncate, std::uint32_t permissions) const {
    refuse_on_lane_thread("Dir::open_or_create");
    std::string n;
    if (!c_name(name, n)) return bad_name();
    // Without blocking: a FIFO at the name must not hang the open.
    const int flags = O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | kNoFollow | (truncate ? O_TRUNC : 0);
    int fd = ::openat(fd_of(handle_), n.c_str(), flags, static_cast<mode_t>(permissions & 07777));
    if (fd < 0) return system_error();
    File f(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return system_error();
    if (!S_ISREG(st.st_mode)) return refusal(not_regular_text(posix::kind_of(st.st_mode)));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return f;
}

// O_TMPFILE makes a file with no name in this folder, and link_unnamed can give it one later. An
// empty optional means the file system has no such files, so the caller can choose another route.
Result<std::optional<File>> Dir::make_unnamed(std::uint32_t permissions) const {
    refuse_on_lane_thread("Dir::make_unnamed");
    int fd = ::openat(fd_of(handle_), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(permissions & 07777));
    if (fd < 0) {
        // A file system (or kernel) without unnamed files tells so by one of these.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::optional<File>();
        return system_error();
    }
    return std::optional<File>(File(fd));
}

Status Dir::link_unnamed(const File& file, std::string_view name) const {
    refuse_on_lane_thread("Dir::link_unnamed");
    std::string n;
    if (!c_name(name, n)) return bad_name();
    const int fd = fd_of(file.native_handle());
    // linkat fails with EEXIST when the name is taken, and nothing is replaced.
    if (::linkat(fd, "", fd_of(handle_), n.c_str(), AT_EMPTY_PATH) == 0) return {};
    // Linking by the handle alone needs a privilege; through the process's own view of its
    // handles it needs none.
    if (errno != ENOENT && errno != EPERM) return system_error();
    // Names the descriptor through procfs. AT_SYMLINK_FOLLOW makes linkat link the open file
    // rather than that entry.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), fd_of(handle_), n.c_str(), AT_SYMLINK_FOLLOW) != 0) return system_error();
    return {};
}

Result<FileInfo> Dir::info() const {
    refuse_on_lane_thread("Dir::info");
    struct stat st {};
    if (::fstat(fd_of(handle_), &st) != 0) return system_error();
    return posix::info_of(st);
}

Result<FileInfo> Dir::stat(std::string_view name) const {
    refuse_on_lane_thread("Dir::stat");
    std::string n;
    if (!c_name(name, n)) return bad_name();
    struct stat st {};
    // Reports a link itself rather than its target.
    if (::fstatat(fd_of(handle_), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return system_error();
    return posix::info_of(st);
}

// Every failure counts as absent, permission errors included.
bool Dir::exists(std::string_view name) const { return stat(name).ok(); }

namespace {

// A relative path that stays below its folder, as the system takes it (in a buffer of the
// thread's own, which lives until its next use); nullptr for an empty one, one that begins with
// "/", and one with a ".." part or a NUL.
const char* below_path(std::string_view relative) {
    // "a/b", "a//b" and "." pass, while "../x", "a/../b", "a/.." and "/x" fail. The check is on
    // the text alone: links among the parts are still followed by the system.
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos) return nullptr;
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        if (relative.substr(start, end - start) == "..") return nullptr;
        start = end + 1;
    }
    thread_local std::string path;
    path.assign(relative);
    return path.c_str();
}

}  // namespace

Result<FileInfo> Dir::stat_below(std::string_view relative, bool follow_links) const {
    refuse_on_lane_thread("Dir::stat_below");
    const char* path = below_path(relative);
    if (!path) return bad_name();
    struct stat st {};
    // follow_links decides only whether a link in the last place is reported or followed.
    if (::fstatat(fd_of(handle_), path, &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return system_error();
    return posix::info_of(st);
}

Result<File> Dir::open_below(std::string_view relative) const {
    refuse_on_lane_thread("Dir::open_below");
    const char* path = below_path(relative);
    if (!path) return bad_name();
    // O_NONBLOCK as in File::open_path: a FIFO does not wait for a writer.
    int fd = ::openat(fd_of(handle_), path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return system_error();
    return File(fd);
}

Status Dir::link_below(const Dir& from, std::string_view relative, std::string_view name) const {
    refuse_on_lane_thread("Dir::link_below");
    std::string n;
    if (!c_name(name, n)) return bad_name();
    const char* path = below_path(relative);
    if (!path) return bad_name();
    // relative is resolved from from's descriptor. AT_SYMLINK_FOLLOW links the target of a final
    // link rather than the link.
    if (::linkat(fd_of(from.handle_), path, fd_of(handle_), n.c_str(), AT_SYMLINK_FOLLOW) != 0) return system_error();
    return {};
}

Result<std::optional<FileInfo>> Dir::find(std::string_view name) const {
    refuse_on_lane_thread("Dir::find");
    std::string n;
    if (!c_name(name, n)) return bad_name();
    struct stat st {};
    if (::fstatat(fd_of(handle_), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A missing entry is an empty optional rather than an error, so callers can tell absence
        // apart from a failure.
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileInfo>();
        return system_error();
    }
    return std::optional<FileInfo>(posix::info_of(st));
}

Status Dir::rename(std::string_view from, const Dir& to, std::string_view to_name) const {
    refuse_on_lane_thread("Dir::rename");
    std::string a, b;
    if (!c_name(from, a) || !c_name(to_name, b)) return bad_name();
    // renameat replaces an existing to_name in one step.
    if (::renameat(fd_of(handle_), a.c_str(), fd_of(to.handle_), b.c_str()) != 0) return system_error();
    return {};
}

Status Dir::link(std::string_view from, const Dir& to, std::string_view to_name) const {
    refuse_on_lane_thread("Dir::link");
    std::string a, b;
    if (!c_name(from, a) || !c_name(to_name, b)) return bad_name();
    // Fails with EEXIST when to_name already exists.
    if (::linkat(fd_of(handle_), a.c_str(), fd_of(to.handle_), b.c_str(), 0) != 0) return system_error();
    return {};
}

Status Dir::link_from_path(const std::string& path, std::string_view name) const {
    refuse_on_lane_thread("Dir::link_from_path");
    std::string n;
    if (!c_name(name, n) || path.find('\0') != std::string::npos) return bad_name();
    // A relative path here is taken from the process's current directory, not from this folder.
    if (::linkat(AT_FDCWD, path.c_str(), fd_of(handle_), n.c_str(), AT_SYMLINK_FOLLOW) != 0) return system_error();
    return {};
}

Status Dir::remove(std::string_view name) const {
    refuse_on_lane_thread("Dir::remove");
    std::string n;
    if (!c_name(name, n)) return bad_name();
    // Flag 0 removes non-folders only; remove_dir removes empty folders.
    if (::unlinkat(fd_of(handle_), n.c_str(), 0) != 0) return system_error();
    return {};
}

Status Dir::remove_dir(std::string_view name) const {
    refuse_on_lane_thread("Dir::remove_dir");
    std::string n;
    if (!c_name(name, n)) return bad_name();
    if (::unlinkat(fd_of(handle_), n.c_str(), AT_REMOVEDIR) != 0) return system_error();
    return {};
}

Status Dir::sync() const {
    refuse_on_lane_thread("Dir::sync");
    // Flushes the folder itself, which makes entries created, renamed or removed in it durable.
    if (::fsync(fd_of(handle_)) != 0) return system_error();
    return {};
}

// Calls visit once per entry other than "." and "..", in the order readdir returns them. Returning
// false ends the listing early with a successful status.
Status Dir::each_entry(const std::function<bool(const DirEntry&)>& visit) const {
    refuse_on_lane_thread("Dir::each_entry");
    // A descriptor of its own: the listing's position is not shared with this handle.
    int fd = ::openat(fd_of(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return system_error();
    DIR* d = ::fdopendir(fd);
    if (!d) {
        int e = errno;
        ::close(fd);
        return system_error(e);
    }
    Status result;
    for (;;) {
        // readdir returns null both at the end and on error, and only a changed errno tells the
        // two apart.
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            if (errno != 0) result = system_error();
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        DirEntry entry{std::string(name), FileKind::Other};
        switch (e->d_type) {
            case DT_REG: entry.kind = FileKind::Regular; break;
            case DT_DIR: entry.kind = FileKind::Directory; break;
            case DT_LNK: entry.kind = FileKind::Link; break;
            case DT_FIFO: entry.kind = FileKind::Fifo; break;
            case DT_CHR:
            case DT_BLK: entry.kind = FileKind::Device; break;
            case DT_SOCK: entry.kind = FileKind::Socket; break;
            // For DT_UNKNOWN and other types the entry is lstat'ed. If that fails the kind stays
            // Other.
            default: {
                struct stat st {};
                if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) entry.kind = posix::kind_of(st.st_mode);
            }
        }
        if (!visit(entry)) break;
    }
    ::closedir(d);
    return result;
}

// Collects every entry into a vector. The order is readdir's, not sorted.
Result<std::vector<DirEntry>> Dir::list() const {
    std::vector<DirEntry> out;
    if (auto st = each_entry([&](const DirEntry& e) {
            out.push_back(e);
            return true;
        });
        !st)
        return std::move(st).take_error();
    return out;
}

namespace {

// One folder of a walk; false once the walk is to stop.
bool walk_folder(const Dir& dir, const std::string& prefix,
                 const std::function<Dir::Walk(const std::string&, const DirEntry&)>& visit, Status& failure) {
    // Descends depth-first, visiting each folder's entry before its contents: a containing x is
    // seen as "a" and then "a/x". Only entries of kind Directory are entered, so a link to a
    // folder is reported but not followed. failure keeps the first error, and go_on carries Stop
    // up through every level.
    bool go_on = true;
    auto listed = dir.each_entry([&](const DirEntry& e) {
        const std::string rel = prefix.empty() ? e.name : prefix + "/" + e.name;
        const Dir::Walk step = visit(rel, e);
        if (step == Dir::Walk::Stop) return go_on = false;
        if (step == Dir::Walk::Skip || e.kind != FileKind::Directory) return true;
        // open_dir refuses a link, so an entry swapped for one since listing is reported as an
        // error rather than entered.
        auto sub = dir.open_dir(e.name);
        if (!sub) {
            failure = std::move(sub).take_error().prefixed(dir.path_of(e.name) + ": ");
            return go_on = false;
        }
        return go_on = walk_folder(*sub, rel, visit, failure);
    });
    // A listing error is recorded only when no deeper error was recorded first.
    if (!listed && failure.ok()) failure = std::move(listed).take_error().prefixed(dir.path() + ": ");
    return go_on && listed.ok() && failure.ok();
}

}  // namespace

// Stop ends the walk with a successful status; only errors are returned.
Status Dir::walk(const std::function<Walk(const std::string& relative, const DirEntry&)>& visit) const {
    Status failure;
    walk_folder(*this, "", visit, failure);
    return failure;
}

Result<std::string> Dir::read_file(std::string_view name, std::size_t limit) const {
    // The file is read from offset 0 through read_all, so limit applies as described there.
    auto f = open_file(name);
    if (!f) return std::move(f).take_error();
    return f->read_all(limit);
}

Status Dir::set_read_only(std::string_view name, bool on) const {
    refuse_on_lane_thread("Dir::set_read_only");
    std::string n;
    if (!c_name(name, n)) return bad_name();
    struct stat st {};
    auto fd = posix::open_for_attributes(fd_of(handle_), n, st, true);
    if (!fd) return std::move(fd).take_error();
    // f takes ownership, so the descriptor is closed on every return.
    File f(*fd);
    return posix::set_read_only_fd(*fd, st.st_mode, on);
}

Result<std::string> Dir::write_temp(std::string_view name, std::string_view bytes, bool durable) const {
    refuse_on_lane_thread("Dir::write_temp");
    std::string n;
    if (!c_name(name, n)) return bad_name();
    // Leaves the temporary under its own name and returns that name. Renaming it or removing it is
    // the caller's task.
    return posix::write_temp_at(fd_of(handle_), n, bytes, durable);
}

// Replaces name with bytes by writing a temporary and renaming it over the name. Readers see
// either the whole old file or the whole new one.
Status Dir::replace_file(std::string_view name, std::string_view bytes, const ReplaceOptions& options) const {
    refuse_on_lane_thread("Dir::replace_file");
    std::string n;
    if (!c_name(name, n)) return bad_name();
    int mode = -1;
    struct stat old {};
    // Only ENOENT counts as no existing file. Any other lstat failure stops before anything is
    // written.
    if (::fstatat(fd_of(handle_), n.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (options.only_regular && !S_ISREG(old.st_mode))
            return refusal(not_regular_text(posix::kind_of(old.st_mode)));
        // The bits of the file under this very name: a link that is being replaced has none.
        if (options.keep_mode && S_ISREG(old.st_mode)) mode = static_cast<int>(old.st_mode & 07777);
    } else if (errno != ENOENT) {
        return system_error();
    }
    // A mode of -1 leaves the temporary with 0666 less the umask.
    auto tmp = posix::write_temp_at(fd_of(handle_), n, bytes, options.durable, mode);
    if (!tmp) return std::move(tmp).take_error();
    // Runs after the temporary is complete and before the name is switched.
    if (options.before_rename) options.before_rename();
    // On failure the temporary is deleted and the rename's errno is returned.
    if (::renameat(fd_of(handle_), tmp->c_str(), fd_of(handle_), n.c_str()) != 0) {
        int e = errno;
        ::unlinkat(fd_of(handle_), tmp->c_str(), 0);
        return system_error(e);
    }
    // Makes the rename itself durable; a failure here leaves a complete file either way.
    if (options.durable) ::fsync(fd_of(handle_));
    // Reached only after a successful rename, so it removes temporaries of dead processes and
    // never this call's own, which is already renamed.
    remove_orphan_temps(n);
    return {};
}

void Dir::remove_orphan_temps(std::string_view name) const {
    refuse_on_lane_thread("Dir::remove_orphan_temps");
    // A name that is not plain is silently ignored.
    if (plain_name(name)) posix::remove_orphan_temps_at(fd_of(handle_), name);
}

}  // namespace pw::platform
