#pragma once
// Pieces the POSIX sources of src/platform share: descriptor-level forms of what Dir offers, for
// the older path and descriptor interfaces (file_io.hpp, file_attrs.hpp) built on the same code.
// Only src/platform includes this.

#include "platform/dir.hpp"
#include "support/result.hpp"

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace pw::platform::posix {

// Writes every byte at `offset` (at the file position when it is negative); false with errno
// set when a write fails or accepts nothing.
bool write_fully(int fd, const char* data, std::size_t size, long long offset);

FileKind kind_of(mode_t mode);
FileInfo info_of(const struct stat& st);

// A fresh hidden temporary file ".NAME.tmp-PID-N" beside `path` (taken relative to `dir_fd`; its
// folder part, if any, is kept), holding `bytes`, created exclusively and never through a link.
// With `mode` >= 0 it gets those permission bits. Its path (relative as `path` is), or the
// system's error text; nothing is left on failure.
Result<std::string> write_temp_at(int dir_fd, const std::string& path, std::string_view bytes, bool durable,
                                  int mode = -1);

// Removes the temporary files beside `name` in the open folder that ended processes left.
void remove_orphan_temps_at(int dir_fd, std::string_view name);

// The regular file `name` in the open folder itself (no link followed), opened for its
// attributes only: read access, or write access when reading is not allowed. A link fails with
// the system's ELOOP text, anything else that is not a regular file with EINVAL's, when
// `refusal_texts` is false; with it, with not_regular_text. `st` gets its metadata.
Result<int> open_for_attributes(int dir_fd, const std::string& name, struct stat& st, bool refusal_texts);

// Sets or clears the write bits as File::set_read_only describes; `mode` is the file's now.
Status set_read_only_fd(int fd, mode_t mode, bool on);

// For a program about to start in this process's place (between a fork and its exec, or right
// before an exec): gives back the limits the process found at its start, before it raised its
// own (raise_descriptor_limit). Only calls that are safe after a fork.
void restore_start_limits() noexcept;

}  // namespace pw::platform::posix
