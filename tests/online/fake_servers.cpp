#include "fake_servers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace pw::test {

namespace {

// Each byte goes through unsigned char, because std::tolower on a negative char value is
// undefined.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A TCP socket bound to a free port of 127.0.0.1 (not yet listening).
int bind_loopback(int& port, bool reuse_address) {
    // Any failure here aborts the whole process rather than reporting an error to the caller.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) std::abort();
    int one = 1;
    if (reuse_address) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads the chosen one back into
    // `port`.
    a.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

// ---- RawResponder ------------------------------------------------------------------------------

RawResponder::RawResponder(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = bind_loopback(port_, true);
    if (::listen(listen_fd_, 64) != 0) std::abort();
    acceptor_ = std::thread([this] { accept_loop(); });
}

// Order matters: stop_ ends accept_loop within one poll interval, release() frees stalled
// connections so they can return, and conns_ is swapped out only after the acceptor is joined, so
// no thread can be added once the joins start.
RawResponder::~RawResponder() {
    stop_ = true;
    release();
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> conns;
    {
        std::lock_guard lk(m_);
        conns.swap(conns_);
    }
    for (auto& t : conns) t.join();
}

std::string RawResponder::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool RawResponder::wait_stalled(int n, std::chrono::milliseconds timeout) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, timeout, [&] { return stalled_ >= n; });
}

int RawResponder::stalled() const {
    std::lock_guard lk(m_);
    return stalled_;
}

void RawResponder::release() {
    std::lock_guard lk(m_);
    released_ = true;
    cv_.notify_all();
}

void RawResponder::accept_loop() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The lock guards conns_ against the destructor's swap.
        std::lock_guard lk(m_);
        conns_.emplace_back([this, fd] { serve(fd); });
    }
}

void RawResponder::serve(int fd) {
    // Read the head, then the body its Content-Length announces, so closing loses nothing.
    std::string in;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        in.append(buf, static_cast<std::size_t>(n));
        head_end = in.find("\r\n\r\n");
    }
    std::string head = lower(in.substr(0, head_end));
    std::size_t want = 0;
    // The head was lower-cased, so any header capitalisation matches; 15 is the length of
    // "content-length:", and strtoul skips the spaces after it, e.g. "content-length: 42" gives
    // want = 42.
    if (auto cl = head.find("content-length:"); cl != std::string::npos) want = std::strtoul(head.c_str() + cl + 15, nullptr, 10);
    // A peer that closes early ends the loop, and the handler still runs on what arrived.
    while (in.size() < head_end + 4 + want) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
    }
    // The handler sees only the text before the first CRLF, e.g. "GET /api/queues HTTP/1.1".
    Action act = handler_(in.substr(0, in.find("\r\n")));
    if (act.kind == Kind::Stall) {
        std::unique_lock lk(m_);
        ++stalled_;
        cv_.notify_all();
        // After release the connection falls through to the shutdown and close below, without
        // writing anything.
        cv_.wait(lk, [&] { return released_; });
        --stalled_;
    } else {
        const char* p = act.bytes.data();
        std::size_t left = act.bytes.size();
        while (left > 0) {
            // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE; partial
            // sends advance p and continue.
            ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

int closed_port() {
    // Bound, never listening, and open until the process ends: a connection is refused, and no
    // server of a test running beside this one can take the port meanwhile (the socket does not
    // allow its address to be reused, so neither can theirs).
    int port = 0;
    (void)bind_loopback(port, false);
    return port;
}

std::string http_reply(int status, const std::string& body, const std::string& content_type) {
    // The reason phrase is always "X", and Connection: close tells the client not to reuse the
    // socket.
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + content_type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace pw::test
