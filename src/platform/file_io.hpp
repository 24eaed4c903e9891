#pragma once
// Whole-file reads and writes by path. Code that works inside a folder it must not leave uses
// platform/dir.hpp instead; open files are platform::File (dir.hpp), the Discord connection a
// platform::IpcStream (ipc_stream.hpp).

#include "support/result.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace pw::platform {

// The whole content of a file, or the system's error text.
Result<std::string> read_whole_file(const std::string& path);

// A fresh temporary file beside `path` holding `bytes`: hidden, named after the file and this
// process (".NAME.tmp-PID-N"), created exclusively with mode 0666 less the umask. With `durable`
// it is flushed to disk. Its path, or the system's error text; nothing is left on failure.
Result<std::string> write_temp_beside(const std::string& path, std::string_view bytes, bool durable = false);

struct ReplaceOptions {
    bool durable = false;    // flush the file before the rename and the folder after it
    bool keep_mode = false;  // the new file takes the permission bits of the one it replaces
    // When `path` is a symbolic link: false replaces the link itself with the new file (the
    // link's target is never touched); true replaces the file the link leads to, through a
    // temporary file beside that file, and the link stays.
    bool through_link = false;
    std::function<void()> before_rename;  // runs between the write and the rename (tests stop there)
};

// Replaces `path` with `bytes` through a temporary file beside it and a rename, so a failed or
// killed write leaves the old file whole. Temporary files of dead processes beside it are
// removed after a good replace. Errors carry the system's message.
Status replace_file(const std::string& path, std::string_view bytes, const ReplaceOptions& options = {});

// Where a chain of symbolic links starting at `path` ends (relative links resolve against the
// folder of the link); `path` itself when it is no link or does not exist. The end need not
// exist. Errors: the system's text (a chain of more than 40 links is a loop).
Result<std::string> resolve_link_chain(const std::string& path);

// Removes the temporary files beside `path` that processes which have since ended left behind.
void remove_orphan_temps(const std::string& path);

}  // namespace pw::platform
