#pragma once
// BLAKE3 digests of files.

#include "support/result.hpp"

#include <string>

namespace pw::files {

// The BLAKE3 digest of the whole file as 64 lowercase hexadecimal characters. Fails with
// "Failed to open file {}: {}", "Failed to stat {}: {}" or "Read error {}: {}".
Result<std::string> hash_file(const std::string& path);

// The same digest of a file already open for reading (its whole content from the start), for
// callers that open it themselves; `path` names it in the texts. The descriptor stays open.
Result<std::string> hash_open_file(int fd, const std::string& path);

// Whether a published digest and a local one match: same length, equal once ASCII capitals
// are taken as small letters.
bool digest_matches(const std::string& published, const std::string& local);

}  // namespace pw::files
