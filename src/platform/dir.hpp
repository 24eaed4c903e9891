#pragma once
// Folders and files reached through open handles. A child is always opened by one plain name
// relative to the open folder that holds it, and a symbolic link is never followed there: a link,
// a FIFO or a device planted inside a tree cannot lead a read or write anywhere else, and cannot
// make a read block or run on without end. Only the folder opened by path (Dir::open), which the
// caller trusts, is reached the usual way.
//
// Errors are the system's text ("No such file or directory (os error 2)", kind NotFound for a
// missing name, else Io, the text also as the cause), or one of the refusal texts below when
// something other than the expected kind of file is met (kind Refused, as for a name that is no
// plain name).
//
// This header is the same on every platform; each platform has its own source file.

#include "support/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw::platform {

enum class FileKind { Regular, Directory, Link, Fifo, Device, Socket, Other };

// What the system tells of one file, links not followed.
struct FileInfo {
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;
    // The permission bits (07777). Where the system has only a read-only attribute, 0444 or 0666.
    std::uint32_t permissions = 0;
    // Equal pairs name the same file.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The last change of its content, in nanoseconds since 1970.
    std::int64_t modified_ns = 0;

    bool read_only() const { return (permissions & 0222) == 0; }
};

struct DirEntry {
    std::string name;
    FileKind kind = FileKind::Other;  // links not followed
};

// Refusals: "Is a symbolic link, not a regular file", "Is a FIFO, not a regular file", "Is a
// device, not a regular file", "Is a socket, not a regular file", and for a folder the
// system's "Is a directory (os error 21)".
std::string not_regular_text(FileKind found);
// "Is a symbolic link, not a folder", or the system's "Not a directory (os error 20)".
std::string not_folder_text(FileKind found);
// "Is larger than 16 MiB" (whole MiB), else "Is larger than N bytes".
std::string too_large_text(std::uint64_t limit);

// The metadata at a path; with `follow_links` the file a link leads to, else the link itself.
Result<FileInfo> stat_path(const std::string& path, bool follow_links);

// Makes the folder at `path` with every missing parent (links on the way followed): true when it
// made the folder, false when one was there already, else the system's error.
Result<bool> make_folders(const std::string& path);

class Dir;

// An open regular file. Moves, never copies; closed when it goes.
class File {
public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool is_open() const;

    // A file by its path, links on the way followed, open for reading. The open never blocks,
    // and a FIFO or device is opened too (its reads then never wait: they fail or end): the
    // caller tells the kind from info() before it trusts the content.
    static Result<File> open_path(const std::string& path);
    // A file by its path, open for appending: created (0644 less the umask) when missing.
    static Result<File> open_append(const std::string& path);
    // Every byte of `bytes` in one go at the end of a file opened for appending (see
    // open_append), so lines of several writers never mix.
    Status append(std::string_view bytes) const;

    // What one read at the file's position gives, up to `size` bytes; 0 at the end. A read that
    // would wait fails at once, except on a regular file, which is then read waiting.
    Result<std::size_t> read(void* buffer, std::size_t size) const;
    // Tells the system the file will be read from start to end.
    void advise_sequential() const;

    // Up to `size` bytes from `offset`; fewer only at the end of the file (0 there).
    Result<std::size_t> read_at(std::uint64_t offset, void* buffer, std::size_t size) const;
    // Every byte of `bytes` at `offset`.
    Status write_at(std::uint64_t offset, std::string_view bytes) const;
    // The whole content; more than `limit` bytes is refused with too_large_text, whatever the
    // file's size said when it was opened.
    Result<std::string> read_all(std::size_t limit) const;

    Result<FileInfo> info() const;
    Status truncate(std::uint64_t size) const;
    Status sync() const;
    // Sets or clears the read-only attribute, the other bits as they are; clearing gives the
    // owner write access back and changes nothing on a file that is writable already.
    Status set_read_only(bool on) const;
    // Sets the permission bits (07777) where the system has them; elsewhere only the read-only
    // attribute follows the write bits.
    Status set_permissions(std::uint32_t bits) const;
    // Closes now and tells the system's error, which the destructor cannot.
    Status close();

    // The platform's handle, for code that still makes its own system calls on it; the File
    // keeps it and closes it.
    std::intptr_t native_handle() const { return handle_; }
    // Gives the handle up: the caller closes it from then on.
    std::intptr_t release() {
        owned_ = true;
        return std::exchange(handle_, -1);
    }
    // A File over a handle that stays its owner's: it is never closed through this File.
    static File borrow(std::intptr_t handle);

private:
    friend class Dir;
    explicit File(std::intptr_t handle, bool owned = true) : handle_(handle), owned_(owned) {}
    std::intptr_t handle_ = -1;  // the platform's handle of the open file
    bool owned_ = true;
};

enum class Access { Read, Write, ReadWrite };

class Dir {
public:
    Dir() = default;
    Dir(Dir&& other) noexcept;
    Dir& operator=(Dir&& other) noexcept;
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir();

    // A folder by its path, links on the way followed. The empty path is the working folder,
    // whose children are then named by their names alone.
    static Result<Dir> open(const std::string& path);

    bool is_open() const;
    // The path it was reached by: the opened path, then "/" and each child's name. For texts.
    const std::string& path() const { return path_; }
    std::string path_of(std::string_view name) const;

    // The child folder `name`; a link or anything else that is no folder is refused.
    Result<Dir> open_dir(std::string_view name) const;
    // Makes the child folder (0777 less the umask); an existing name fails with the system's text.
    Status make_dir(std::string_view name) const;
    // The folders of a relative path ("a/b/c"; empty and "." parts skipped, ".." refused), one
    // by one as open_dir does, with `create` made when missing. Errors name the folder:
    // "{path}: {text}".
    Result<Dir> open_dirs(std::string_view relative, bool create) const;

    // An existing regular file. Opening never blocks and never opens anything else: a link, a
    // FIFO, a device or a folder is refused without being opened.
    Result<File> open_file(std::string_view name, Access access = Access::Read) const;
    // A new file, created exclusively (an existing name, a link included, fails) with the
    // permission bits less the umask, open for reading and writing.
    Result<File> create_file(std::string_view name, std::uint32_t permissions = 0666) const;
    // The regular file `name` open for reading and writing, created (the permission bits less
    // the umask) when missing, and emptied first with `truncate`. A link is never followed (the
    // system's text), and anything else that is no regular file is refused (not_regular_text,
    // ErrKind::Refused) without the open ever blocking.
    Result<File> open_or_create(std::string_view name, bool truncate, std::uint32_t permissions = 0666) const;

    // A new regular file in this folder that has no name yet, open for reading and writing, with
    // the permission bits less the umask. It gets its name with link_unnamed() once it is whole;
    // until then no one sees it, and it goes away with its last handle (also when the process
    // dies). Nothing where the folder's file system has no such files.
    Result<std::optional<File>> make_unnamed(std::uint32_t permissions = 0666) const;
    // Gives `file`, made by make_unnamed() on this folder, the name `name` here: one change of the
    // folder. A name that stands already is not replaced (the system's "File exists").
    Status link_unnamed(const File& file, std::string_view name) const;

    Result<FileInfo> info() const;
    // The child `name` itself, links not followed.
    Result<FileInfo> stat(std::string_view name) const;
    // The same, or nothing when there is no such name (nor, on the way, such a folder).
    Result<std::optional<FileInfo>> find(std::string_view name) const;
    // Whether anything (a dangling link too) has that name.
    bool exists(std::string_view name) const;
    // The file at a relative path below this folder ("a/b/c.pak"), as stat_path tells it for
    // path_of(relative): links on the way followed, and the last one too with `follow_links`.
    // It spares the system a walk of this folder's own path, for a caller that looks at many
    // files in one tree. A path that could lead above the folder is refused without a look (kind
    // Refused, "Invalid argument (os error 22)"): an empty one, one that begins with "/", and one
    // with a ".." part or a NUL.
    Result<FileInfo> stat_below(std::string_view relative, bool follow_links) const;

    // ---- Files below this folder by a relative path, reached through its handle: however long
    // this folder's own path is, only the relative path counts against the system's limit on
    // the length of a path. Relative paths are refused as stat_below refuses them.

    // The file at a relative path, open for reading as File::open_path opens path_of(relative):
    // links on the way and at the end followed, the open never blocks, and the caller tells the
    // kind from info().
    Result<File> open_below(std::string_view relative) const;
    // A hard link `name` here to the file at a relative path below `from` (a link there is
    // followed), as link_from_path links from.path_of(relative).
    Status link_below(const Dir& from, std::string_view relative, std::string_view name) const;

    // Renames `from` to `to_name` in `to`, replacing a file (or link) there. A link is moved
    // as a link.
    Status rename(std::string_view from, const Dir& to, std::string_view to_name) const;
    // A hard link `to_name` in `to` to the file `from` (a link under `from` is linked itself).
    Status link(std::string_view from, const Dir& to, std::string_view to_name) const;
    // A hard link `name` here to the file at `path` (a link at `path` is followed).
    Status link_from_path(const std::string& path, std::string_view name) const;
    // Removes a file or link.
    Status remove(std::string_view name) const;
    // Removes an empty folder.
    Status remove_dir(std::string_view name) const;
    // Flushes the folder's own entries (a rename, a new file) to disk.
    Status sync() const;

    // The entries of this folder ("." and ".." left out), in the system's order; `visit`
    // returns false to stop.
    Status each_entry(const std::function<bool(const DirEntry&)>& visit) const;
    Result<std::vector<DirEntry>> list() const;

    enum class Walk { Continue, Skip, Stop };
    // Every entry below this folder, depth first; `visit` gets the path relative to this folder
    // ("a/b.ini") and the entry. A folder is entered after its own visit unless that returns
    // Skip; links are never entered. The first error ends the walk.
    Status walk(const std::function<Walk(const std::string& relative, const DirEntry&)>& visit) const;

    // The whole content of the regular file `name` (see open_file and File::read_all).
    Result<std::string> read_file(std::string_view name, std::size_t limit) const;
    // The read-only attribute of the regular file `name` (see File::set_read_only).
    Status set_read_only(std::string_view name, bool on) const;

    struct ReplaceOptions {
        bool durable = false;    // flush the file before the rename and the folder after it
        bool keep_mode = false;  // take the permission bits of the regular file being replaced
        // Refuse (with not_regular_text) when anything but a regular file has the name now; else
        // a link there is replaced itself, its target never written.
        bool only_regular = false;
        std::function<void()> before_rename;  // runs between the write and the rename (tests stop there)
    };
    // A fresh hidden temporary file beside `name` (".NAME.tmp-PID-N"), created exclusively, that
    // holds `bytes`; its name. Nothing is left on failure.
    Result<std::string> write_temp(std::string_view name, std::string_view bytes, bool durable = false) const;
    // Replaces `name` with `bytes` through write_temp and a rename, so a failed or killed write
    // leaves the old file whole. Temporary files of ended processes beside it go afterwards.
    Status replace_file(std::string_view name, std::string_view bytes, const ReplaceOptions& options) const;
    // Removes the temporary files beside `name` that processes which have since ended left.
    void remove_orphan_temps(std::string_view name) const;

    // The platform's handle, for code that still makes its own system calls on it; the Dir
    // keeps it and closes it.
    std::intptr_t native_handle() const { return handle_; }
    // A Dir over a handle that stays its owner's: it is never closed through this Dir.
    static Dir borrow(std::intptr_t handle, std::string path);

private:
    Dir(std::intptr_t handle, std::string path, bool owned = true)
        : handle_(handle), path_(std::move(path)), owned_(owned) {}
    std::intptr_t handle_ = -1;  // the platform's handle of the open folder
    std::string path_;
    bool owned_ = true;
};

}  // namespace pw::platform
