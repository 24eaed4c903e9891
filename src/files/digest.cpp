#include "files/digest.hpp"

#include "files/paths.hpp"
#include "platform/os_error.hpp"
#include "support/text.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace pw::files {

namespace {

constexpr std::size_t kReadBlock = 1 << 20;
// Larger files get the kernel's sequential read-ahead; for small ones the call costs more than
// it brings.
constexpr std::uint64_t kAdviseFrom = kReadBlock;

// One read buffer per thread: hashing many small files costs no allocation per file.
char* read_buffer() {
    thread_local std::unique_ptr<char[]> buf(new char[kReadBlock]);
    return buf.get();
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string not_regular(const std::string& path) { return "Failed to open file " + path + ": not a regular file"; }

// Without O_NONBLOCK, opening a FIFO waits for a writer (for ever, and no cancel reaches it).
int open_for_hashing(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Reads of regular files ignore O_NONBLOCK here; should a file system honour it, a regular
// file is read blocking from then on. Anything else that would block is not hashed.
bool may_wait_for(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Hashes what the open file yields, which must be exactly `expected` bytes: a file that ends
// early or goes on past its length (it changed meanwhile, or it is not the file that was looked
// at) is a read error, and reading stops as soon as that shows.
// A descriptor the caller opened (`from_start`) may stand anywhere: it is read by position.
Result<std::string> hash_open(int fd, const std::string& path, std::uint64_t expected, bool from_start = false) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    if (expected > 0) {
        if (expected > kAdviseFrom) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        char* buf = read_buffer();
        std::uint64_t total = 0;
        for (;;) {
            ssize_t n = from_start ? ::pread(fd, buf, kReadBlock, static_cast<off_t>(total)) : ::read(fd, buf, kReadBlock);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN && may_wait_for(fd)) continue;
                return err("Read error " + path + ": " + platform::os_error_text(errno));
            }
            if (n == 0) break;
            total += static_cast<std::uint64_t>(n);
            if (total > expected) break;
            blake3_hasher_update(&h, buf, static_cast<std::size_t>(n));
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

// The file is read with read() in 1 MiB blocks, never mapped: a file that another writer
// shortens meanwhile ends the read early instead of faulting, and that is reported.
Result<std::string> hash_file(const std::string& path) {
    Fd f{open_for_hashing(path)};
    if (f.fd < 0) return err("Failed to open file " + path + ": " + platform::os_error_text(errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return err("Failed to stat " + path + ": " + platform::os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return err(not_regular(path));
    return hash_open(f.fd, path, st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
}

Result<std::string> hash_open_file(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err("Failed to stat " + path + ": " + platform::os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return err(not_regular(path));
    return hash_open(fd, path, st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0, true);
}

Result<std::string> hash_file(const std::string& path, const FileFacts& known) {
    if (!known.regular) return err(not_regular(path));
    Fd f{open_for_hashing(path)};
    if (f.fd < 0) return err("Failed to open file " + path + ": " + platform::os_error_text(errno));
    return hash_open(f.fd, path, known.size);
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
