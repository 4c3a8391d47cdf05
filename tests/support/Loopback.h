#pragma once
// Raw loopback sockets for test peers that must send what no HTTP server would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace zm::test {

// A socket listening on 127.0.0.1 at a free port; -1 when that fails.
inline int listenLoopback(int backlog, std::uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    if (port) *port = ntohs(a.sin_port);
    return fd;
}

// A loopback port with nothing listening on it (bound once, then released).
inline std::uint16_t closedPort() {
    std::uint16_t port = 0;
    int fd = listenLoopback(1, &port);
    if (fd >= 0) ::close(fd);
    return port;
}


// Waits up to `ms` for `events` on `fd`, resumed when a signal interrupts the wait (a fuzzer's timer, a
// profiler), so that an interruption never reads as a peer that kept silent. The events seen, 0 after the
// whole wait, -1 on an error.
inline int waitReady(int fd, short events, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (n > 0) return p.revents;
        if (n == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// A connection to 127.0.0.1 at `port`, given up after `seconds` (a full backlog does not answer); the
// descriptor answered blocks. -1 when it fails.
inline int connectLoopback(std::uint16_t port, double seconds) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        int err = errno;
        socklen_t len = sizeof err;
        if (err != EINPROGRESS || waitReady(fd, POLLOUT, static_cast<int>(seconds * 1000)) <= 0 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            ::close(fd);
            errno = err ? err : ETIMEDOUT;
            return -1;
        }
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

inline int connectLoopback(std::uint16_t port) { return connectLoopback(port, 30); }

// recv() resumed after a signal.
inline ssize_t recvSome(int fd, char* buf, size_t size) {
    for (;;) {
        ssize_t n = ::recv(fd, buf, size, 0);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Sends every byte unless the connection fails; resumed after a signal.
inline bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace zm::test
