#pragma once
#include "support/Loopback.h"
#include "support/LoopbackServer.h"
// Peers for the engine suites: a small HTTP server on its own thread (the far end of a tunnel, a device for
// the probe), a listener that never accepts, and a raw HTTP/1.1 exchange over a socket.
#include <libsoup/soup.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zm::test {

// The byte at offset i of every generated body.
inline char patternByte(std::uint64_t i) { return static_cast<char>('a' + (i * 7 + i / 251) % 26); }

// GET /bytes?n=N answers N pattern bytes; POST /echo answers the body it got, with the method in
// "X-Method"; /hang accepts and never answers; anything else 404.
class FarEnd {
public:
    FarEnd() {
        ctx_ = g_main_context_new();
        loop_ = g_main_loop_new(ctx_, FALSE);
        g_main_context_push_thread_default(ctx_);
        server_ = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(server_, nullptr, &FarEnd::handle, this, nullptr);
        port_ = static_cast<std::uint16_t>(listenOnLoopback(server_));
        g_main_context_pop_thread_default(ctx_);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(ctx_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(ctx_);
        });
    }
    ~FarEnd() {
        GSource* quit = g_idle_source_new();  // from inside the loop, which may not be running yet
        g_source_set_callback(
            quit,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(quit, ctx_);
        g_source_unref(quit);
        thread_.join();
        g_main_context_push_thread_default(ctx_);
        soup_server_disconnect(server_);
        g_object_unref(server_);
        while (g_main_context_iteration(ctx_, FALSE)) {
        }
        g_main_context_pop_thread_default(ctx_);
        g_main_loop_unref(loop_);
        g_main_context_unref(ctx_);
    }
    std::uint16_t port() const { return port_; }
    int requests() const { return requests_.load(); }

private:
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self) {
        static_cast<FarEnd*>(self)->requests_++;
        std::string p = path;
        std::string method = soup_server_message_get_method(msg);
        if (p == "/hang") {
            soup_server_message_pause(msg);  // never resumed
            return;
        }
        if (p == "/bytes") {
            const char* n = query ? static_cast<const char*>(g_hash_table_lookup(query, "n")) : nullptr;
            std::uint64_t count = n ? std::strtoull(n, nullptr, 10) : 0;
            std::string body(count, '\0');
            for (std::uint64_t i = 0; i < count; ++i) body[i] = patternByte(i);
            soup_server_message_set_status(msg, 200, nullptr);
            soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY, body.data(),
                                             body.size());
            return;
        }
        if (p == "/echo") {
            GBytes* b = soup_message_body_flatten(soup_server_message_get_request_body(msg));
            gsize len = 0;
            const char* d = static_cast<const char*>(g_bytes_get_data(b, &len));
            soup_message_headers_append(soup_server_message_get_response_headers(msg), "X-Method", method.c_str());
            soup_server_message_set_status(msg, 200, nullptr);
            soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY, d ? d : "", len);
            g_bytes_unref(b);
            return;
        }
        soup_server_message_set_status(msg, 404, nullptr);
    }

    GMainContext* ctx_ = nullptr;
    GMainLoop* loop_ = nullptr;
    SoupServer* server_ = nullptr;
    std::thread thread_;
    std::uint16_t port_ = 0;
    std::atomic<int> requests_{0};
};

// A listening socket that never accepts: connections complete through the backlog and nothing answers.
// The backlog is the kernel's largest, so that it does not fill: a full one drops connections instead.
class SilentListener {
public:
    SilentListener() {
        fd_ = zm::test::listenLoopback(SOMAXCONN, &port_);
    }
    ~SilentListener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

using zm::test::closedPort;
using zm::test::connectLoopback;

// Reads until the peer closes or `seconds` pass; false on a time-out.
inline bool readToEnd(int fd, std::string& out, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buf[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (waitReady(fd, POLLIN, static_cast<int>(left.count())) <= 0) return false;
        ssize_t n = recvSome(fd, buf, sizeof buf);
        if (n <= 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

// One HTTP/1.1 exchange with "Connection: close": the whole answer (status line, headers, body), or "" when
// the connection fails or nothing ends within `seconds`.
inline std::string httpExchange(std::uint16_t port, const std::string& requestText, double seconds = 5) {
    int fd = connectLoopback(port);
    if (fd < 0) return "";
    sendAll(fd, requestText);
    std::string out;
    bool ended = readToEnd(fd, out, seconds);
    ::close(fd);
    return ended ? out : "";
}

inline bool waitFor(const std::function<bool()>& pred, double seconds = 5) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// Lowers this process's descriptor limit to `spare` more than are open, for its life. For child processes.
class LowDescriptorLimit {
public:
    explicit LowDescriptorLimit(int spare) {
        int used = 0;
        for (int fd = 0; fd < 4096; ++fd)
            if (::fcntl(fd, F_GETFD) != -1) used = fd + 1;
        ::getrlimit(RLIMIT_NOFILE, &old_);
        rlimit low{static_cast<rlim_t>(used + spare), old_.rlim_max};
        ::setrlimit(RLIMIT_NOFILE, &low);
    }
    ~LowDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

private:
    rlimit old_{};
};

// Raises this process's descriptor limit to at least `wanted` for its life, as far as the hard limit allows.
class DescriptorRoom {
public:
    explicit DescriptorRoom(rlim_t wanted) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        rlimit more = old_;
        if (more.rlim_cur < wanted) more.rlim_cur = std::min(wanted, more.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &more);
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        enough_ = now.rlim_cur >= wanted;
    }
    ~DescriptorRoom() { ::setrlimit(RLIMIT_NOFILE, &old_); }
    bool enough() const { return enough_; }

private:
    rlimit old_{};
    bool enough_ = false;
};

// Opens `count` connections to the port that never send a byte, and waits up to `seconds` until the kernel
// has established them all (in the listener's queue or accepted); the descriptors, or fewer when some did not
// get through in time.
inline std::vector<int> openIdleConnections(std::uint16_t port, int count, double seconds) {
    std::vector<int> fds;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    for (int i = 0; i < count; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
            ::close(fd);
            break;
        }
        fds.push_back(fd);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<int> open;
    for (int fd : fds) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        int err = 0;
        socklen_t len = sizeof err;
        if (waitReady(fd, POLLOUT, static_cast<int>(std::max<long>(0, left.count()))) > 0 &&
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
            open.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    return open;
}

// Connects to the port until a connection cannot be had within `seconds` (a full table or backlog).
inline std::vector<int> connectUntilRefused(std::uint16_t port, int most, double seconds, const std::string& send = "") {
    std::vector<int> fds;
    for (int i = 0; i < most; ++i) {
        int fd = connectLoopback(port, seconds);
        if (fd < 0) break;
        if (!send.empty()) ::send(fd, send.data(), send.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
    }
    return fds;
}

inline std::string bodyOf(const std::string& answer) {
    auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

inline int statusOf(const std::string& answer) {
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
    return std::atoi(answer.c_str() + 9);
}

}  // namespace zm::test
