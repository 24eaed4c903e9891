#pragma once
// BLAKE3 digests of files.

#include "support/result.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pw::platform {
class Dir;
class File;
}

namespace pw::files {

// The block in which a file's bytes go from the system to the hasher, when a file is hashed here
// and when the download hashes what a resumed file already holds: read, then hashed while it is
// still in the processor's own cache. A block that does not fit that cache is read from memory a
// second time by the hasher. Measured with bench/files_bench (32 x 64 MiB, eight files at once):
// 128 KiB about 12 % faster than 1 MiB; 64 KiB no faster than 1 MiB.
inline constexpr std::size_t kHashBlock = 128 << 10;

// The BLAKE3 digest of the whole file as 64 lowercase hexadecimal characters. Fails with
// "Failed to open file {}: {}", "Failed to stat {}: {}" or "Read error {}: {}".
//
// Only regular files are hashed: the file is opened without blocking and its type checked before
// anything is read, so a FIFO, a device or a folder at the path fails at once with
// "Failed to open file {path}: not a regular file" instead of hanging the caller. Every caller
// that hashes a file it did not write itself (the check, the download's validation and reuse,
// the component) goes through here or through hash_open_file.
Result<std::string> hash_file(const std::string& path);

// The same digest of a file already open for reading (its whole content from the start), for
// callers that open it themselves; `path` names it in the texts. A FIFO, device or folder
// fails as above; the file stays open.
Result<std::string> hash_open_file(const platform::File& file, const std::string& path);

// What the caller read of a file just before hashing it.
struct FileFacts {
    bool regular = false;
    std::uint64_t size = 0;
};

// hash_file for a file whose metadata the caller has just read (the verification pass reads it
// for its size and cache tests anyway): `known` stands in for the look after opening. The file
// must yield exactly `known.size` bytes; one that is not regular fails as above without being
// opened, and one swapped for something else after the caller's look fails with a read error,
// never blocks.
Result<std::string> hash_file(const std::string& path, const FileFacts& known);

// The same for the file at `relative` below `folder`, opened through the folder's handle, so the
// length of the folder's own path never matters (links followed as the path would follow them).
// The texts name folder.path_of(relative).
Result<std::string> hash_file_below(const platform::Dir& folder, std::string_view relative, const FileFacts& known);

// The same digest of bytes in memory.
std::string hash_bytes(std::string_view bytes);

// Whether a published digest and a local one match: same length, equal once ASCII capitals
// are taken as small letters.
bool digest_matches(std::string_view published, std::string_view local);

}  // namespace pw::files
