#include "platform/engines/TcpForwarder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace zm::platform {

namespace {

constexpr double kTargetConnectTimeout = 3.0;
constexpr size_t kPumpBuffer = 1024 * 1024;  // the largest pipe an unprivileged process may ask for

void setNoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

int connectTcp(const std::string& host, std::uint16_t port, double timeoutSeconds) {
    if (host.empty() || port == 0) return -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || !res) return -1;
    int fd = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next) {
        int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (s < 0) continue;
        int rc = ::connect(s, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            for (;;) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                pollfd p{s, POLLOUT, 0};
                int n = ::poll(&p, 1, static_cast<int>(left.count()));
                if (n < 0 && errno == EINTR) continue;
                if (n == 1) {
                    int err = 0;
                    socklen_t len = sizeof err;
                    ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
                    rc = err == 0 ? 0 : -1;
                }
                break;
            }
        }
        if (rc == 0) {
            int flags = ::fcntl(s, F_GETFL);
            ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
            fd = s;
        } else {
            ::close(s);
        }
    }
    ::freeaddrinfo(res);
    return fd;
}

// One spliced connection: the accepted socket and the one to the target. The descriptors are closed only
// when the last pump lets go, so a shutdown from close() never hits a reused descriptor.
struct TcpForwarder::Link {
    std::mutex mutex;
    int client = -1;
    int target = -1;
    bool cut = false;
    ~Link() {
        if (client >= 0) ::close(client);
        if (target >= 0) ::close(target);
    }
    void shutdownAll() {
        std::lock_guard lock(mutex);
        cut = true;
        if (client >= 0) ::shutdown(client, SHUT_RDWR);
        if (target >= 0) ::shutdown(target, SHUT_RDWR);
    }
};

namespace {

// Copies one direction with read and send until end of stream, then half-closes the far side; an error
// cuts both. Answers false on an error.
void copyPump(const std::shared_ptr<TcpForwarder::Link>& link, int in, int out) {
    std::unique_ptr<char[]> buf(new char[kPumpBuffer]);
    for (;;) {
        ssize_t n = ::recv(in, buf.get(), kPumpBuffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            ::shutdown(out, SHUT_WR);
            return;
        }
        if (n < 0) break;
        size_t off = 0;
        while (off < static_cast<size_t>(n)) {
            ssize_t m = ::send(out, buf.get() + off, static_cast<size_t>(n) - off, MSG_NOSIGNAL);
            if (m < 0 && errno == EINTR) continue;
            if (m <= 0) {
                link->shutdownAll();
                return;
            }
            off += static_cast<size_t>(m);
        }
    }
    link->shutdownAll();
}

// The same through a pipe with splice, so the bytes never pass through user space. A write to a peer that has
// gone raises SIGPIPE on this thread, which is blocked here (the pending signal dies with the thread).
void pump(const std::shared_ptr<TcpForwarder::Link>& link, int in, int out) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return copyPump(link, in, out);
    ::fcntl(p[1], F_SETPIPE_SZ, static_cast<int>(kPumpBuffer));
    bool first = true;
    for (;;) {
        ssize_t n = ::splice(in, nullptr, p[1], nullptr, kPumpBuffer, SPLICE_F_MOVE | SPLICE_F_MORE);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && first && errno == EINVAL) {  // no splice for these descriptors
            ::close(p[0]);
            ::close(p[1]);
            return copyPump(link, in, out);
        }
        first = false;
        if (n == 0) {
            ::shutdown(out, SHUT_WR);
            break;
        }
        if (n < 0) {
            link->shutdownAll();
            break;
        }
        bool failed = false;
        while (n > 0) {
            // No SPLICE_F_MORE here: on a socket it corks the bytes, and a short reply would wait for the cork's
            // time-out before it leaves.
            ssize_t m = ::splice(p[0], nullptr, out, nullptr, static_cast<size_t>(n), SPLICE_F_MOVE);
            if (m < 0 && errno == EINTR) continue;
            if (m <= 0) {
                failed = true;
                break;
            }
            n -= m;
        }
        if (failed) {
            link->shutdownAll();
            break;
        }
    }
    ::close(p[0]);
    ::close(p[1]);
}

}  // namespace

TcpForwarder::TcpForwarder(std::string host, std::uint16_t targetPort, LogFn log)
    : host_(std::move(host)), targetPort_(targetPort), log_(std::move(log)) {}

std::shared_ptr<TcpForwarder> TcpForwarder::start(const std::string& targetHost, std::uint16_t targetPort, LogFn log) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::shared_ptr<TcpForwarder> f(new TcpForwarder(targetHost, targetPort, std::move(log)));
    f->listenFd_ = fd;
    f->localPort_ = ntohs(addr.sin_port);
    f->acceptThread_ = std::thread([raw = f.get()] { raw->acceptLoop(); });
    return f;
}

TcpForwarder::~TcpForwarder() { close(); }

void TcpForwarder::acceptLoop() {
    for (;;) {
        int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (closed_.load()) {
            if (c >= 0) ::close(c);
            return;
        }
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
                errno == ENOMEM) {
                if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            return;
        }
        serve(c);
    }
}

void TcpForwarder::serve(int clientFd) {
    auto link = std::make_shared<Link>();
    link->client = clientFd;
    {
        std::lock_guard lock(mutex_);
        // Forget the links that have ended, so the list stays as long as the live ones.
        std::erase_if(links_, [](const std::weak_ptr<Link>& w) { return w.expired(); });
        links_.push_back(link);
    }
    std::thread([link, host = host_, port = targetPort_, log = log_] {
        int t = connectTcp(host, port, kTargetConnectTimeout);
        {
            std::lock_guard lock(link->mutex);
            if (t >= 0 && link->cut) {
                ::close(t);
                t = -1;
            }
            link->target = t;
        }
        if (t < 0) {
            if (log) log("tunnel: the target " + host + ":" + std::to_string(port) + " did not accept a connection");
            link->shutdownAll();
            return;
        }
        setNoDelay(t);
        setNoDelay(link->client);
        std::thread([link] { pump(link, link->target, link->client); }).detach();
        pump(link, link->client, link->target);
    }).detach();
}

void TcpForwarder::close() {
    if (closed_.exchange(true)) return;
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptThread_.joinable()) {
        if (acceptThread_.get_id() == std::this_thread::get_id())
            acceptThread_.detach();
        else
            acceptThread_.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    std::vector<std::shared_ptr<Link>> live;
    {
        std::lock_guard lock(mutex_);
        for (auto& w : links_)
            if (auto l = w.lock()) live.push_back(std::move(l));
        links_.clear();
    }
    for (auto& l : live) l->shutdownAll();
}

size_t TcpForwarder::liveConnections() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (auto& w : links_)
        if (!w.expired()) ++n;
    return n;
}

}  // namespace zm::platform
