#pragma once
// A listener on 127.0.0.1 whose every accepted connection is spliced to one target host and port.
// One event-loop thread per listener accepts and forwards all of its connections, so a connection costs its
// sockets but no thread; until its client sends, only its own. Running out of descriptors or memory refuses the connection
// with a log line and never stops the listener. All members are thread-safe; close() stops accepting and cuts
// the live connections.
#include "platform/TcpConnect.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zm::platform {

class TcpForwarder {
public:
    using LogFn = std::function<void(const std::string&)>;

    struct Limits {
        // Further connections are refused while this many are live; 0: as many as the process's descriptor
        // limit leaves room for, with a reserve for the rest of the process, shared by every forwarder.
        size_t maxLinks = 0;
        // A connection is spliced to the target once its client has sent a first byte; one that sends
        // nothing for this long is closed, so that idle connections of other programs cannot fill the
        // bound or reach the target.
        double firstByteTimeout = 5;
        double connectTimeout = 3;   // to reach the target
        // A connection one of whose ends has finished, or whose bytes wait for a side that does not take
        // them, is cut when no byte moves for this long, so that a target that neither reads nor closes
        // cannot hold it forever.
        double drainTimeout = 120;
    };

    // Binds 127.0.0.1 on an ephemeral port and starts accepting; nullptr (with a log line) when no port can be
    // bound, the target cannot be resolved or the loop cannot be started.
    static std::shared_ptr<TcpForwarder> start(const std::string& targetHost, std::uint16_t targetPort, LogFn log);
    static std::shared_ptr<TcpForwarder> start(const std::string& targetHost, std::uint16_t targetPort, LogFn log,
                                               Limits limits);
    ~TcpForwarder();
    TcpForwarder(const TcpForwarder&) = delete;
    TcpForwarder& operator=(const TcpForwarder&) = delete;

    std::uint16_t localPort() const { return localPort_; }
    std::uint16_t targetPort() const { return targetPort_; }
    // Stops accepting, closes the listener and shuts every live connection down. Idempotent.
    void close();
    // Connections currently spliced (or connecting to the target).
    size_t liveConnections() const;

    struct Loop;

private:
    TcpForwarder() = default;

    std::uint16_t targetPort_ = 0;
    std::uint16_t localPort_ = 0;
    std::shared_ptr<Loop> loop_;
    std::thread thread_;
};

}  // namespace zm::platform
