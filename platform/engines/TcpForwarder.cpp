#include "platform/engines/TcpForwarder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace zm::platform {

namespace {

// Bytes of one direction held between the two sockets. Copied through a buffer of our own: on loopback that
// ran at the speed of a direct connection, where splicing through a pipe lost a fifth of it.
constexpr size_t kPumpBuffer = 1024 * 1024;
constexpr double kAcceptBackoff = 0.1;        // after the process ran out of descriptors or memory

void setNoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

double monotonicNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Descriptors that the links of every forwarder of the process hold.
std::atomic<long> g_linkDescriptors{0};
constexpr long kSplicedDescriptors = 2;  // the two sockets of a spliced link

// How many descriptors the links of all forwarders may hold: the process's limit, less a reserve for the rest
// of the process (its files, its other sockets).
long descriptorBudget() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024 - 256;
    const long soft = r.rlim_cur == RLIM_INFINITY ? (1L << 20) : static_cast<long>(std::min<rlim_t>(r.rlim_cur, 1u << 20));
    return soft - std::max(128L, soft / 8);
}

// One direction of a link: bytes read from one socket wait in a buffer until the other socket takes them.
struct Direction {
    std::unique_ptr<char[]> buf;  // made when the first byte comes
    size_t head = 0, tail = 0;    // the bytes waiting are [head, tail)
    size_t pending() const { return tail - head; }
    bool eof = false;    // the reading side has ended
    bool shut = false;   // and its end was passed on
};

// A spliced connection: side 0 is the accepted client, side 1 the target; direction d reads side d and
// writes side 1 - d.
struct Link {
    std::uint64_t id = 0;
    int fd[2] = {-1, -1};
    Direction dir[2];
    bool waiting = true;     // for the client's first byte; only its socket exists
    bool connecting = true;
    bool hungUp[2] = {false, false};  // both directions of that socket are shut; kept out of the epoll set
    bool peerEnded[2] = {false, false};  // that peer shut its sending side (seen even while its bytes wait)
    bool registered[2] = {false, false};
    std::uint32_t mask[2] = {0, 0};
    size_t addressIndex = 0;
    double deadline = 0;      // of the first byte, then of the connect to the target
    double lastProgress = 0;  // when a byte last moved
    long held = 0;            // descriptors counted in g_linkDescriptors
    void hold(long n) {
        held += n;
        g_linkDescriptors.fetch_add(n);
    }
    ~Link() {
        for (int& f : fd) {
            if (f >= 0) ::shutdown(f, SHUT_RDWR);
            closeFd(f);
        }
        g_linkDescriptors.fetch_sub(held);
    }
    bool finished() const { return dir[0].shut && dir[1].shut; }
    bool ending() const { return dir[0].eof || dir[1].eof || peerEnded[0] || peerEnded[1]; }
    // Bytes wait for a side that does not take them (its peer may be gone with its window full).
    bool blocked() const { return dir[0].pending() > 0 || dir[1].pending() > 0; }
};

}  // namespace

struct TcpForwarder::Loop {
    std::string host;
    std::uint16_t port = 0;
    std::vector<sockaddr_storage> addresses;
    std::vector<socklen_t> addressLengths;
    LogFn log;
    Limits limits;
    std::atomic<size_t> live{0};
    std::atomic<bool> closed{false};

    int epoll = -1;
    int wake = -1;
    int listen = -1;
    bool listening = false;     // the listener is in the epoll set
    double resumeAcceptAt = 0;  // while backing off
    bool refusing = false;      // a refusal was logged and nothing was accepted since
    size_t madeRoom = 0;        // silent links closed for new ones since the last log line
    std::uint64_t nextId = 1;
    std::unordered_map<std::uint64_t, std::unique_ptr<Link>> links;

    static constexpr std::uint64_t kListenTag = 0, kWakeTag = 1;
    static std::uint64_t tag(std::uint64_t id, int side) { return (id << 1) | static_cast<std::uint64_t>(side); }

    ~Loop() {
        links.clear();
        closeFd(listen);
        closeFd(wake);
        closeFd(epoll);
    }

    // The loop must outlive a process that runs out of memory: a line that cannot be made or written is lost.
    template <class MakeLine>
    void say(MakeLine&& make) const noexcept {
        if (!log) return;
        try {
            log(make());
        } catch (...) {
        }
    }

    bool control(int op, int fd, std::uint32_t events, std::uint64_t data) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = data;
        return ::epoll_ctl(epoll, op, fd, &ev) == 0;
    }

    void setListening(bool on) {
        if (on == listening) return;
        listening = on;
        if (on)
            control(EPOLL_CTL_ADD, listen, EPOLLIN, kListenTag);
        else
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, listen, nullptr);
    }

    // `why` makes the reason's text.
    template <class Why>
    void refuse(int clientFd, Why&& why) noexcept {
        if (!refusing) say([&] { return "tunnel: refused a connection to port " + std::to_string(port) + ": " + std::string(why()); });
        refusing = true;
        if (clientFd >= 0) ::close(clientFd);
    }

    void acceptAll(double now) {
        for (int i = 0; i < 64; ++i) {
            int c = ::accept4(listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                // Out of descriptors or memory: the pending connection stays queued; try again shortly.
                const int err = errno;
                if (!refusing) say([&] { return std::string("tunnel: cannot accept a connection for now: ") + std::strerror(err); });
                refusing = true;
                setListening(false);
                resumeAcceptAt = now + kAcceptBackoff;
                return;
            }
            // Room for the link once it is spliced, within the bound or what the descriptors allow.
            const bool full = limits.maxLinks
                                  ? links.size() >= limits.maxLinks
                                  : g_linkDescriptors.load() + kSplicedDescriptors > descriptorBudget();
            // Full: a link that has sent nothing yet makes room (ours send at once, idle ones of other programs
            // never do); without one, the connection is refused.
            if (full && !closeOldestSilent()) {
                refuse(c, [&] { return std::to_string(links.size()) + " connections are open already"; });
                continue;
            }
            try {
                open(c, now);
            } catch (const std::bad_alloc&) {
                refuse(c, [] { return "out of memory"; });
            }
        }
    }

    bool closeOldestSilent() {
        auto oldest = links.end();
        for (auto it = links.begin(); it != links.end(); ++it)
            if (it->second->waiting && (oldest == links.end() || it->first < oldest->first)) oldest = it;
        if (oldest == links.end()) return false;
        links.erase(oldest);
        live.store(links.size());
        ++madeRoom;
        return true;
    }

    // Takes the client's connection; the target is reached once the client sends.
    void open(int clientFd, double now) {
        auto link = std::make_unique<Link>();
        link->id = ++nextId;
        link->fd[0] = clientFd;
        link->hold(1);
        link->lastProgress = now;
        link->deadline = now + limits.firstByteTimeout;
        refusing = false;
        Link& l = *link;
        links.emplace(l.id, std::move(link));
        live.store(links.size());
        update(l);
    }

    // The client has sent: the connect to the target. False (with a log line) when it cannot be made.
    bool begin(Link& l, double now) {
        if (!connectNext(l, now)) {
            const int err = errno;
            refuse(-1, [err] { return std::strerror(err); });
            return false;
        }
        l.hold(1);
        l.waiting = false;
        l.lastProgress = now;
        setNoDelay(l.fd[0]);
        return true;
    }

    // Starts connecting to the next target address; false when none is left or no socket can be made.
    bool connectNext(Link& l, double now) {
        if (l.fd[1] >= 0) {
            if (l.registered[1]) ::epoll_ctl(epoll, EPOLL_CTL_DEL, l.fd[1], nullptr);
            l.registered[1] = false;
            l.mask[1] = 0;
            closeFd(l.fd[1]);
        }
        while (l.addressIndex < addresses.size()) {
            const auto& a = addresses[l.addressIndex];
            const socklen_t len = addressLengths[l.addressIndex++];
            int t = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (t < 0) return false;
            if (::connect(t, reinterpret_cast<const sockaddr*>(&a), len) == 0 || errno == EINPROGRESS) {
                l.fd[1] = t;
                l.connecting = true;
                l.deadline = now + limits.connectTimeout;
                return true;
            }
            ::close(t);
        }
        errno = ECONNREFUSED;
        return false;
    }

    // Registers each socket for what its directions wait on.
    void update(Link& l) {
        for (int side = 0; side < 2; ++side) {
            if (l.fd[side] < 0 || l.hungUp[side]) continue;
            std::uint32_t want = 0;
            if (l.waiting) {
                want = EPOLLIN | EPOLLRDHUP;
            } else if (side == 1 && l.connecting) {
                want = EPOLLOUT;
            } else if (!(side == 0 && l.connecting)) {
                const Direction& in = l.dir[side];       // reads this side
                const Direction& out = l.dir[1 - side];  // writes this side
                if (!in.eof && in.pending() < kPumpBuffer) want |= EPOLLIN;
                if (out.pending() > 0) want |= EPOLLOUT;
                if (!l.peerEnded[side] && !in.eof) want |= EPOLLRDHUP;
            }
            if (l.registered[side] && want == l.mask[side]) continue;
            bool ok = l.registered[side] ? control(EPOLL_CTL_MOD, l.fd[side], want, tag(l.id, side))
                                         : control(EPOLL_CTL_ADD, l.fd[side], want, tag(l.id, side));
            l.registered[side] = l.registered[side] || ok;
            if (ok) l.mask[side] = want;
        }
    }

    void drop(std::uint64_t id) {
        links.erase(id);
        live.store(links.size());
    }

    // Moves what can move in one direction; false on an error that ends the link.
    bool pump(Link& l, int d, double now) {
        Direction& dir = l.dir[d];
        const int in = l.fd[d], out = l.fd[1 - d];
        for (int round = 0; round < 4; ++round) {
            bool moved = false;
            if (!dir.eof && dir.pending() < kPumpBuffer) {
                if (!dir.buf) {
                    dir.buf.reset(new (std::nothrow) char[kPumpBuffer]);
                    if (!dir.buf) {
                        say([] { return std::string("tunnel: out of memory for a connection"); });
                        return false;
                    }
                }
                if (dir.tail == kPumpBuffer) {  // room only at the front
                    std::memmove(dir.buf.get(), dir.buf.get() + dir.head, dir.pending());
                    dir.tail -= dir.head;
                    dir.head = 0;
                }
                ssize_t n = ::recv(in, dir.buf.get() + dir.tail, kPumpBuffer - dir.tail, MSG_DONTWAIT);
                if (n > 0) {
                    dir.tail += static_cast<size_t>(n);
                    moved = true;
                } else if (n == 0) {
                    dir.eof = true;
                } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    return false;
                }
            }
            if (dir.pending() > 0) {
                ssize_t m = ::send(out, dir.buf.get() + dir.head, dir.pending(), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (m > 0) {
                    dir.head += static_cast<size_t>(m);
                    if (dir.head == dir.tail) dir.head = dir.tail = 0;
                    moved = true;
                } else if (m < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    return false;
                }
            }
            if (moved) l.lastProgress = now;
            if (dir.eof && dir.pending() == 0 && !dir.shut) {
                ::shutdown(out, SHUT_WR);
                dir.shut = true;
            }
            if (!moved) break;
        }
        return true;
    }

    void onLinkEvent(std::uint64_t id, int side, std::uint32_t events, double now) {
        auto it = links.find(id);
        if (it == links.end()) return;
        Link& l = *it->second;
        if (l.waiting) {
            char first;
            const ssize_t n = ::recv(l.fd[0], &first, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) {
                if (!begin(l, now)) {
                    drop(id);
                    return;
                }
                update(l);
            } else if (n == 0 || (events & (EPOLLERR | EPOLLHUP)) || (errno != EAGAIN && errno != EINTR)) {
                drop(id);  // gone before it said anything
            }
            return;
        }
        if (side == 1 && l.connecting) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(l.fd[1], SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0 || (events & (EPOLLERR | EPOLLHUP))) {
                if (!connectNext(l, now)) {
                    say([&] { return "tunnel: the target " + host + ":" + std::to_string(port) + " did not accept a connection"; });
                    drop(id);
                    return;
                }
                update(l);
                return;
            }
            l.connecting = false;
            l.lastProgress = now;
            setNoDelay(l.fd[1]);
        } else if (events & EPOLLERR) {
            drop(id);
            return;
        }
        if (events & EPOLLRDHUP) l.peerEnded[side] = true;
        if ((events & EPOLLHUP) && !l.hungUp[side]) {
            // Level-triggered, a hang-up would be reported at every wait; what is left to read on that socket
            // is read whenever the other side takes bytes.
            l.hungUp[side] = true;
            if (l.registered[side]) ::epoll_ctl(epoll, EPOLL_CTL_DEL, l.fd[side], nullptr);
            l.registered[side] = false;
        }
        if (l.connecting) return;  // the client's bytes wait until the target is reached
        if (!pump(l, 0, now) || !pump(l, 1, now) || l.finished()) {
            drop(id);
            return;
        }
        update(l);
    }

    // Cuts the links that waited too long; answers the seconds until the next deadline (-1: none).
    double expire(double now) {
        double next = -1;
        auto soonest = [&](double at) {
            double left = at - now;
            if (next < 0 || left < next) next = left < 0 ? 0 : left;
        };
        // Erased in place: nothing here may allocate, since it also runs when memory has run out.
        size_t silent = 0;
        for (auto it = links.begin(); it != links.end();) {
            Link& l = *it->second;
            bool cut = false;
            if (l.waiting) {
                if (now >= l.deadline) {
                    ++silent;
                    cut = true;
                } else {
                    soonest(l.deadline);
                }
            } else if (l.connecting) {
                if (now >= l.deadline) {
                    say([&] { return "tunnel: the target " + host + ":" + std::to_string(port) + " did not accept a connection"; });
                    cut = true;
                } else {
                    soonest(l.deadline);
                }
            } else if (l.ending() || l.blocked()) {
                if (now >= l.lastProgress + limits.drainTimeout) {
                    say([&] { return "tunnel: cut a connection to port " + std::to_string(port) + " that stalled"; });
                    cut = true;
                } else {
                    soonest(l.lastProgress + limits.drainTimeout);
                }
            }
            it = cut ? links.erase(it) : std::next(it);
        }
        live.store(links.size());
        if (madeRoom) {
            say([&] {
                return "tunnel: closed " + std::to_string(madeRoom) + " connection(s) to port " + std::to_string(port) +
                       " that sent nothing, for newer ones";
            });
            madeRoom = 0;
        }
        if (silent)
            say([&] {
                return "tunnel: closed " + std::to_string(silent) + " connection(s) to port " + std::to_string(port) +
                       " that sent nothing";
            });
        if (!listening && resumeAcceptAt > 0) {
            if (now >= resumeAcceptAt) {
                resumeAcceptAt = 0;
                setListening(true);
            } else {
                soonest(resumeAcceptAt);
            }
        }
        return next;
    }

    void run() {
        epoll_event events[64];
        for (;;) {
            double wait = expire(monotonicNow());
            int timeout = wait < 0 ? -1 : static_cast<int>(wait * 1000) + 1;
            int n = ::epoll_wait(epoll, events, 64, timeout);
            if (n < 0 && errno != EINTR) break;
            if (closed.load()) break;
            const double now = monotonicNow();
            for (int i = 0; i < n; ++i) {
                const std::uint64_t t = events[i].data.u64;
                if (t == kWakeTag) continue;
                if (t == kListenTag) {
                    acceptAll(now);
                    continue;
                }
                onLinkEvent(t >> 1, static_cast<int>(t & 1), events[i].events, now);
            }
        }
        links.clear();
        live.store(0);
        setListening(false);
        closeFd(listen);
    }
};

std::shared_ptr<TcpForwarder> TcpForwarder::start(const std::string& targetHost, std::uint16_t targetPort, LogFn log) {
    return start(targetHost, targetPort, std::move(log), Limits{});
}

std::shared_ptr<TcpForwarder> TcpForwarder::start(const std::string& targetHost, std::uint16_t targetPort, LogFn log,
                                                  Limits limits) {
    auto say = [&](const std::string& line) {
        if (log) log(line);
    };
    std::shared_ptr<TcpForwarder> f;
    try {
        f.reset(new TcpForwarder());
        f->loop_ = std::make_shared<Loop>();
    } catch (const std::bad_alloc&) {
        say("tunnel: out of memory for a listener");
        return nullptr;
    }
    Loop& loop = *f->loop_;
    loop.host = targetHost;
    loop.port = targetPort;
    loop.limits = limits;
    f->targetPort_ = targetPort;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(targetPort);
    if (targetHost.empty() || targetPort == 0 || ::getaddrinfo(targetHost.c_str(), service.c_str(), &hints, &res) != 0) {
        say("tunnel: the target " + targetHost + ":" + service + " cannot be resolved");
        return nullptr;
    }
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        sockaddr_storage a{};
        std::memcpy(&a, ai->ai_addr, ai->ai_addrlen);
        loop.addresses.push_back(a);
        loop.addressLengths.push_back(ai->ai_addrlen);
    }
    ::freeaddrinfo(res);

    loop.listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    loop.epoll = ::epoll_create1(EPOLL_CLOEXEC);
    loop.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (loop.listen < 0 || loop.epoll < 0 || loop.wake < 0 ||
        ::bind(loop.listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(loop.listen, SOMAXCONN) != 0 ||
        ::getsockname(loop.listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        !loop.control(EPOLL_CTL_ADD, loop.wake, EPOLLIN, Loop::kWakeTag)) {
        say(std::string("tunnel: no local port for ") + targetHost + ":" + service + ": " + std::strerror(errno));
        return nullptr;
    }
    f->localPort_ = ntohs(addr.sin_port);
    loop.log = std::move(log);
    loop.setListening(true);
    try {
        // The thread shares the loop, so that one detached by a close from its own log line outlives the
        // forwarder safely.
        f->thread_ = std::thread([loop = f->loop_] { loop->run(); });
    } catch (const std::system_error& e) {
        loop.say([&] { return std::string("tunnel: no thread for a listener: ") + e.what(); });
        return nullptr;
    }
    return f;
}

TcpForwarder::~TcpForwarder() { close(); }

size_t TcpForwarder::liveConnections() const { return loop_ ? loop_->live.load() : 0; }

void TcpForwarder::close() {
    if (!loop_ || loop_->closed.exchange(true)) return;
    std::uint64_t one = 1;
    if (::write(loop_->wake, &one, sizeof one) < 0) {
        // Cannot fail: one write to a fresh eventfd.
    }
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // closed from a log line of its own loop: it ends after this event
        else
            thread_.join();
    }
}

}  // namespace zm::platform
