#pragma once
// A real small file system for tests that need a full disk: a tmpfs of a given size mounted on
// a fresh temporary folder (needs the right to mount, which tests running as root have), and a
// filler file that takes all but a given number of its bytes.

#include "common/test_app.hpp"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace pw::test {

class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            why_not_ = std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    const fs::path& path() const { return dir_.path(); }

    std::uint64_t free_bytes() const {
        struct statvfs v {};
        ::statvfs(dir_.path().c_str(), &v);
        return std::uint64_t(v.f_bavail) * v.f_frsize;
    }
    // Fills the disk with one file until at most `left` bytes stay free.
    void fill_leaving(std::uint64_t left) {
        const std::uint64_t free = free_bytes();
        if (free > left) write_file(dir_ / "filler", std::string(free - left, 'f'));
    }

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string why_not_;
};

}  // namespace pw::test
