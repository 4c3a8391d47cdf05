/*
 * Opens TCP connections without blocking past a deadline and lets another thread cancel the
 * attempt. connectTcpNonBlocking() resolves the host, starts a non-blocking connect for one
 * address after another and leaves the waiting to waitReady(), which polls in short slices. All
 * addresses share one deadline. The caller owns the descriptor returned; those of failed attempts
 * are closed here.
 */
#include "platform/TcpConnect.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace zm::platform {

namespace {
// Longest single poll, and so about the longest time before a cancel is noticed.
constexpr int kSliceMs = 100;
}

WaitOutcome waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline,
                      const std::atomic<bool>* cancel) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        // Tested before the deadline, so a cancel wins when both apply.
        if (cancel && cancel->load()) return WaitOutcome::Cancelled;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // left is cut to whole milliseconds, so a remainder of 0.6 ms already counts as timed out.
        if (left <= 0) return WaitOutcome::TimedOut;
        pollfd p{fd, events, 0};
        // With 250 ms left and no event the polls last about 100, 100 and 50 ms.
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
        // A signal cut the poll short; the loop works out the time left again, so the deadline
        // does not move.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return WaitOutcome::Failed;
        // Also reached on a socket error or hang-up, which poll reports unasked. A result of 0
        // means that the slice ran out, and the loop goes on.
        if (n == 1) return WaitOutcome::Ready;
    }
}

int connectTcpNonBlocking(const std::string& host, std::uint16_t port, const ConnectOptions& options,
                          ConnectOutcome* outcome) {
    ConnectOutcome result = ConnectOutcome::Failed;
    // Every exit goes through here so that outcome is filled in. A valid descriptor overrides a
    // time-out noted for an earlier address.
    auto done = [&](int fd) {
        if (outcome) *outcome = fd >= 0 ? ConnectOutcome::Connected : result;
        return fd;
    };
    if (host.empty() || port == 0) return done(-1);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (options.numericHost ? AI_NUMERICHOST : 0);
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || !res) return done(-1);
    using Clock = std::chrono::steady_clock;
    // The clock starts after getaddrinfo, so the time spent on name resolution is not counted.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options.timeoutSeconds));
    int fd = -1;
    // Only success or a cancel ends the loop early. After a time-out the other addresses are still
    // tried, but a connect that stays in progress then times out at once.
    for (addrinfo* ai = res; ai && fd < 0 && result != ConnectOutcome::Cancelled; ai = ai->ai_next) {
        int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (s < 0) continue;
        int rc = ::connect(s, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            switch (waitReady(s, POLLOUT, deadline, options.cancel)) {
                case WaitOutcome::Ready: {
                    // Ready says only that the attempt has ended; SO_ERROR tells whether it
                    // succeeded (0) or why it failed.
                    int err = 0;
                    socklen_t len = sizeof err;
                    ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
                    rc = err == 0 ? 0 : -1;
                    break;
                }
                case WaitOutcome::Cancelled: result = ConnectOutcome::Cancelled; break;
                case WaitOutcome::TimedOut: result = ConnectOutcome::TimedOut; break;
                // rc is still -1 here, as in the two cases above, so the socket is closed below.
                case WaitOutcome::Failed: break;
            }
        }
        if (rc == 0)
            fd = s;
        else
            ::close(s);
    }
    ::freeaddrinfo(res);
    return done(fd);
}

int connectTcp(const std::string& host, std::uint16_t port, double timeoutSeconds) {
    ConnectOptions options;
    options.timeoutSeconds = timeoutSeconds;
    const int fd = connectTcpNonBlocking(host, port, options);
    // Clears only O_NONBLOCK and keeps the other status flags.
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace zm::platform
