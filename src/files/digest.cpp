#include "files/digest.hpp"

#include "files/paths.hpp"
#include "platform/dir.hpp"
#include "support/text.hpp"

#include <blake3.h>

#include <memory>

namespace pw::files {

namespace {

constexpr std::size_t kReadBlock = 1 << 20;
// Larger files get the system's sequential read-ahead; for small ones the call costs more than
// it brings.
constexpr std::uint64_t kAdviseFrom = kReadBlock;

// One read buffer per thread: hashing many small files costs no allocation per file.
char* read_buffer() {
    thread_local std::unique_ptr<char[]> buf(new char[kReadBlock]);
    return buf.get();
}

std::string not_regular(const std::string& path) { return "Failed to open file " + path + ": not a regular file"; }

// Hashes what the open file yields, which must be exactly `expected` bytes: a file that ends
// early or goes on past its length (it changed meanwhile, or it is not the file that was looked
// at) is a read error, and reading stops as soon as that shows. A file the caller opened
// (`from_start`) may stand anywhere: it is read by position.
Result<std::string> hash_open(const platform::File& f, const std::string& path, std::uint64_t expected,
                              bool from_start = false) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    if (expected > 0) {
        if (expected > kAdviseFrom) f.advise_sequential();
        char* buf = read_buffer();
        std::uint64_t total = 0;
        for (;;) {
            auto n = from_start ? f.read_at(total, buf, kReadBlock) : f.read(buf, kReadBlock);
            if (!n) return err("Read error " + path + ": " + n.error());
            if (*n == 0) break;
            total += *n;
            if (total > expected) break;
            blake3_hasher_update(&h, buf, *n);
        }
        if (total != expected)
            return err("Read error " + path + ": the file changed size while it was read (" + std::to_string(expected) +
                       " bytes expected, " + std::to_string(total) + " read)");
    }
    unsigned char out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
    return to_hex(out, BLAKE3_OUT_LEN);
}

}  // namespace

// The file is read in 1 MiB blocks, never mapped: a file that another writer shortens meanwhile
// ends the read early instead of faulting, and that is reported.
Result<std::string> hash_file(const std::string& path) {
    auto f = platform::File::open_path(path);
    if (!f) return err("Failed to open file " + path + ": " + f.error());
    auto info = f->info();
    if (!info) return err("Failed to stat " + path + ": " + info.error());
    if (info->kind != platform::FileKind::Regular) return err(not_regular(path));
    return hash_open(*f, path, info->size);
}

Result<std::string> hash_open_file(const platform::File& f, const std::string& path) {
    auto info = f.info();
    if (!info) return err("Failed to stat " + path + ": " + info.error());
    if (info->kind != platform::FileKind::Regular) return err(not_regular(path));
    return hash_open(f, path, info->size, true);
}

Result<std::string> hash_file(const std::string& path, const FileFacts& known) {
    if (!known.regular) return err(not_regular(path));
    auto f = platform::File::open_path(path);
    if (!f) return err("Failed to open file " + path + ": " + f.error());
    return hash_open(*f, path, known.size);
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
