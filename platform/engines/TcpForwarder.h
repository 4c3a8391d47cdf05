#pragma once
// A listener on 127.0.0.1 whose every accepted connection is spliced to one target host and port.
// Each listener has an accept thread; each connection has one thread per direction. All members are
// thread-safe; close() stops accepting and cuts the live connections.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <functional>

namespace zm::platform {

// Connects a TCP socket to host:port within `timeoutSeconds`; the descriptor, or -1.
int connectTcp(const std::string& host, std::uint16_t port, double timeoutSeconds);

class TcpForwarder {
public:
    using LogFn = std::function<void(const std::string&)>;

    // Binds 127.0.0.1 on an ephemeral port and starts accepting; nullptr when no port can be bound.
    static std::shared_ptr<TcpForwarder> start(const std::string& targetHost, std::uint16_t targetPort, LogFn log);
    ~TcpForwarder();
    TcpForwarder(const TcpForwarder&) = delete;
    TcpForwarder& operator=(const TcpForwarder&) = delete;

    std::uint16_t localPort() const { return localPort_; }
    std::uint16_t targetPort() const { return targetPort_; }
    // Stops accepting, closes the listener and shuts every live connection down. Idempotent.
    void close();
    // Connections currently spliced.
    size_t liveConnections() const;

    struct Link;

private:
    TcpForwarder(std::string host, std::uint16_t targetPort, LogFn log);
    void acceptLoop();
    void serve(int clientFd);

    std::string host_;
    std::uint16_t targetPort_;
    std::uint16_t localPort_ = 0;
    LogFn log_;
    int listenFd_ = -1;
    std::atomic<bool> closed_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<Link>> links_;
};

}  // namespace zm::platform
