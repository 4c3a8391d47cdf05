#pragma once
// A loopback peer that answers every connection with fixed bytes, for replies no HTTP server library will
// write: a body cut short of its Content-Length, a header that never ends. Runs on a thread of its own.
#include <atomic>
#include <string>
#include <thread>

namespace zm::sim {

class RawReplyServer {
public:
    // `reply` is written once the request's header has arrived; with `closeAfter` the connection is then
    // closed, else it stays open until the peer closes it or the server stops.
    RawReplyServer(std::string reply, bool closeAfter);
    ~RawReplyServer();
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string origin() const;
    int connections() const { return connections_.load(); }

private:
    void run();
    std::string reply_;
    bool closeAfter_;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace zm::sim
