#pragma once
// A raw peer on 127.0.0.1 for the targets that read from the network: each accepted connection's request head
// is read, then `answer` writes whatever the input says and the connection is closed.
#include "support/Loopback.h"

#include <glib.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace zm::fuzz {

class Peer {
public:
    using Answer = std::function<void(int fd, const std::string& head)>;
    explicit Peer(Answer answer) : answer_(std::move(answer)) {
        listen_ = zm::test::listenLoopback(16, &port_);
        thread_ = std::thread([this] { loop(); });
        thread_.detach();  // lives until exit
    }
    std::uint16_t port() const { return port_; }
    // Connections fully answered so far.
    unsigned served() const { return served_.load(); }

    static void sendAll(int fd, std::string_view bytes) { zm::test::sendAll(fd, bytes); }

private:
    void loop() {
        for (;;) {
            int c = ::accept(listen_, nullptr, nullptr);
            if (c >= 0) std::thread([this, c] { serve(c); }).detach();
        }
    }

    void serve(int c) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            if (zm::test::waitReady(c, POLLIN, 2000) <= 0) break;
            ssize_t n = zm::test::recvSome(c, buf, sizeof buf);
            if (n <= 0) break;
            head.append(buf, static_cast<size_t>(n));
        }
        answer_(c, head);
        ::shutdown(c, SHUT_WR);
        ++served_;
        // Let the client read everything before the descriptor goes.
        while (zm::test::waitReady(c, POLLIN, 2000) > 0 && zm::test::recvSome(c, buf, sizeof buf) > 0) {
        }
        ::close(c);
    }

    Answer answer_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<unsigned> served_{0};
    std::thread thread_;
};

// Runs the default main context until `done` or `seconds` pass.
inline void runMainUntil(const std::function<bool()>& done, double seconds) {
    bool expired = false;
    guint timer = g_timeout_add(
        static_cast<guint>(seconds * 1000),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(timer);
}

}  // namespace zm::fuzz
