#pragma once
// A connected local stream to another program (the Discord client's IPC socket here, a named
// pipe on Windows). Moves, never copies; closed when it goes.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace pw::platform {

class IpcStream {
public:
    IpcStream() = default;
    // Takes over a connected stream by the platform's handle; it is closed with this object.
    static IpcStream adopt(std::intptr_t handle) { return IpcStream(handle); }
    IpcStream(IpcStream&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    IpcStream& operator=(IpcStream&& other) noexcept;
    IpcStream(const IpcStream&) = delete;
    IpcStream& operator=(const IpcStream&) = delete;
    ~IpcStream() { close(); }

    bool is_open() const { return handle_ >= 0; }
    // Writes every byte; a peer that has gone makes it return false, never raises a signal.
    bool send_all(const void* data, std::size_t size) const;
    void close();

private:
    explicit IpcStream(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

}  // namespace pw::platform
