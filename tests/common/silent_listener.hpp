#pragma once
// Listening sockets on 127.0.0.1 for the tests' own servers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pw::test {

// A socket listening on a free port of 127.0.0.1 with a backlog of 4,096; `flags` are added to
// its type (SOCK_NONBLOCK for a server that polls it).
class LoopbackListener {
public:
    explicit LoopbackListener(int flags = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4096) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        port_ = ntohs(a.sin_port);
    }
    ~LoopbackListener() { ::close(fd_); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    int fd() const { return fd_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return origin() + path; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A server on 127.0.0.1 that never accepts: the kernel completes each connection and takes its
// request, and no answer ever comes. It costs the test one descriptor however many connections
// wait on it (up to its backlog).
using SilentListener = LoopbackListener;

}  // namespace pw::test
