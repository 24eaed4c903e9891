#pragma once
// Where a transfer puts the body it receives: the ".part" file and the file's running BLAKE3
// digest, so a file fetched from byte 0 is never read back.
//
// Every piece of the body is written to the ".part" file as it arrives, straight from the
// network's buffer (a copy written later from another buffer costs the disk write several times
// as much), and gathered into 1 MiB blocks that start at multiples of 1 MiB in the file, so the
// hasher gets whole, aligned runs of chunks (twice as fast as hashing the pieces the network
// hands over). A small file's blocks are hashed by the receiving thread. A large file hands its
// blocks, in order, to the runtime's blocking pool (no thread a file), where they are hashed one
// after another while the next ones are received. At most a few blocks of a file are in flight,
// so a slow hasher holds the network back instead of filling memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pw {
class Executor;
}

namespace pw::files {

class BodySink {
public:
    static constexpr std::size_t kBlock = 1u << 20;
    // Files longer than this are hashed on the pool.
    static constexpr std::uint64_t kPooledAbove = 4u << 20;

    // `fd`: the ".part" file, open for reading and writing, holding `offset` bytes already (a
    // resumed file; they are read once more for the digest). `expected`: the manifest's size.
    // `pool`: where a large file is hashed (null, or a pool that takes nothing: right here).
    BodySink(int fd, std::uint64_t offset, std::uint64_t expected, Executor* pool = nullptr);
    ~BodySink();
    BodySink(const BodySink&) = delete;
    BodySink& operator=(const BodySink&) = delete;

    // Writes the next piece of the body and passes it to the digest; false when the write
    // failed (see error()).
    bool take(std::string_view piece);
    // Hashes what is still gathered and waits for the pool; false when a write failed. Called
    // once, however the body ended.
    bool finish();
    // After finish(): the digest of the whole file as 64 lowercase hexadecimal characters, or
    // empty when the kept bytes of a resumed file could not be read back.
    std::string digest();
    // The system's text and number of the first failed write.
    std::string error() const;
    int error_number() const;
    // Bytes the file holds (kept ones included) once finish() has returned.
    std::uint64_t length() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace pw::files
