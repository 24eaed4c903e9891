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

}  // namespace

// The file is read with read() in 1 MiB blocks, never mapped: a file that another writer
// shortens meanwhile ends the read early instead of faulting, and that is reported.
Result<std::string> hash_file(const std::string& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return err("Failed to open file " + path + ": " + platform::os_error_text(errno));
    return hash_open_file(f.fd, path);
}

Result<std::string> hash_open_file(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err("Failed to stat " + path + ": " + platform::os_error_text(errno));
    blake3_hasher h;
    blake3_hasher_init(&h);
    std::uint64_t expected = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (expected > 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        char* buf = read_buffer();
        std::uint64_t total = 0;
        for (;;) {
            ssize_t n = ::pread(fd, buf, kReadBlock, static_cast<off_t>(total));
            if (n < 0) {
                if (errno == EINTR) continue;
                return err("Read error " + path + ": " + platform::os_error_text(errno));
            }
            if (n == 0) break;
            blake3_hasher_update(&h, buf, static_cast<std::size_t>(n));
            total += static_cast<std::uint64_t>(n);
        }
        if (total != expected)
            return err("Read error " + path + ": the file changed size while it was read (" + std::to_string(expected) +
                       " bytes expected, " + std::to_string(total) + " read)");
    }
    unsigned char out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
    return to_hex(out, BLAKE3_OUT_LEN);
}

bool digest_matches(const std::string& published, const std::string& local) {
    if (published.size() != local.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < published.size(); ++i)
        if (lower(published[i]) != lower(local[i])) return false;
    return true;
}

}  // namespace pw::files
