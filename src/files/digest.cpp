#include "files/digest.hpp"

#include "files/paths.hpp"
#include "platform/dir.hpp"
#include "support/text.hpp"

#include <blake3.h>

#include <memory>

namespace pw::files {

namespace {

// Larger files get the system's sequential read-ahead; for small ones the call costs more than
// it brings.
constexpr std::uint64_t kAdviseFrom = 1 << 20;

// One read buffer per thread: hashing many small files costs no allocation per file. One byte
// past the block, so that the last read of a file can ask for one byte more than is left.
char* read_buffer() {
    thread_local std::unique_ptr<char[]> buf(new char[kHashBlock + 1]);
    return buf.get();
}

std::string not_regular(const std::string& path) { return "Failed to open file " + path + ": not a regular file"; }

// Hashes what the open file yields, which must be exactly `expected` bytes: a file that ends
// early or goes on past its length (it changed meanwhile, or it is not the file that was looked
// at) is a read error, and reading stops as soon as that shows. The read that reaches the length
// asks for one byte more: a regular file that gives less than was asked for has ended there, so
// a file of one block costs one read, and one that grew gives the extra byte. A file the caller
// opened (`from_start`) may stand anywhere: it is read by position. `path()` names the file in
// the texts; it is asked for only on an error.
template <class Path>
Result<std::string> hash_open(const platform::File& f, const Path& path, std::uint64_t expected, bool from_start) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    if (expected > 0) {
        if (expected > kAdviseFrom) f.advise_sequential();
        char* buf = read_buffer();
        std::uint64_t total = 0;
        for (;;) {
            const std::uint64_t rest = expected - total;
            const std::size_t want = rest <= kHashBlock ? static_cast<std::size_t>(rest) + 1 : kHashBlock;
            auto n = from_start ? f.read_at(total, buf, want) : f.read(buf, want);
            if (!n) return std::move(n).take_error().prefixed("Read error " + path() + ": ");
            if (*n == 0) break;
            total += *n;
            if (*n > rest) break;
            blake3_hasher_update(&h, buf, *n);
            if (total == expected && *n < want) break;  // the end, shown by the short read
        }
        if (total != expected)
            return err(ErrKind::Io, "Read error " + path() + ": the file changed size while it was read (" +
                                        std::to_string(expected) + " bytes expected, " + std::to_string(total) + " read)");
    }
    unsigned char out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
    return to_hex(out, BLAKE3_OUT_LEN);
}

Result<std::string> hash_opened(const platform::File& f, const std::string& path, bool from_start) {
    auto info = f.info();
    if (!info) return std::move(info).take_error().prefixed("Failed to stat " + path + ": ");
    if (info->kind != platform::FileKind::Regular) return err(ErrKind::Refused, not_regular(path));
    return hash_open(f, [&] { return path; }, info->size, from_start);
}

}  // namespace

// The file is read in blocks, never mapped: a file that another writer shortens meanwhile ends
// the read early instead of faulting, and that is reported.
Result<std::string> hash_file(const std::string& path) {
    auto f = platform::File::open_path(path);
    if (!f) return std::move(f).take_error().prefixed("Failed to open file " + path + ": ");
    return hash_opened(*f, path, false);
}

Result<std::string> hash_open_file(const platform::File& f, const std::string& path) { return hash_opened(f, path, true); }

Result<std::string> hash_file(const std::string& path, const FileFacts& known) {
    if (!known.regular) return err(ErrKind::Refused, not_regular(path));
    auto f = platform::File::open_path(path);
    if (!f) return std::move(f).take_error().prefixed("Failed to open file " + path + ": ");
    return hash_open(*f, [&] { return path; }, known.size, false);
}

Result<std::string> hash_file_below(const platform::Dir& folder, std::string_view relative, const FileFacts& known) {
    if (!known.regular) return err(ErrKind::Refused, not_regular(folder.path_of(relative)));
    auto f = folder.open_below(relative);
    if (!f) return std::move(f).take_error().prefixed("Failed to open file " + folder.path_of(relative) + ": ");
    return hash_open(*f, [&] { return folder.path_of(relative); }, known.size, false);
}

std::string hash_bytes(std::string_view bytes) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, bytes.data(), bytes.size());
    unsigned char out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
    return to_hex(out, BLAKE3_OUT_LEN);
}

bool digest_matches(std::string_view published, std::string_view local) {
    if (published.size() != local.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < published.size(); ++i)
        if (lower(published[i]) != lower(local[i])) return false;
    return true;
}

}  // namespace pw::files
