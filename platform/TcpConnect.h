#pragma once
// Connecting a TCP socket within a bound, for the engines and the transfer links.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace zm::platform {

enum class ConnectOutcome { Connected, Failed, TimedOut, Cancelled };

struct ConnectOptions {
    double timeoutSeconds = 3;                // for all of the host's addresses together
    const std::atomic<bool>* cancel = nullptr;  // looked at every 0.1 s while waiting
    bool numericHost = false;                 // the host is an address, never a name to resolve
};

enum class WaitOutcome { Ready, Failed, TimedOut, Cancelled };

// Waits until `fd` is ready for `events` (or has an error that the next call on it reports) or `deadline`
// passes, looking at `cancel` (when given) every 0.1 s.
WaitOutcome waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline,
                      const std::atomic<bool>* cancel);

// Connects to host:port, trying each of its addresses in turn. A non-blocking descriptor, or -1 with the
// reason in `outcome`.
int connectTcpNonBlocking(const std::string& host, std::uint16_t port, const ConnectOptions& options,
                          ConnectOutcome* outcome = nullptr);

// The same with only a time-out; the descriptor answered blocks.
int connectTcp(const std::string& host, std::uint16_t port, double timeoutSeconds);

}  // namespace zm::platform
