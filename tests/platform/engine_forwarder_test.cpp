// The forwarder under hostile and unlucky load: many links on one loop, a bound on live links, targets that
// neither read nor close, and a process that runs out of descriptors or address space.
#include "platform/engines/TcpForwarder.h"
#include "EngineTestPeers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <new>
#include <mutex>
#include <thread>
#include <vector>

using namespace zm::test;
using zm::platform::TcpForwarder;

namespace {

int threadCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    TcpForwarder::LogFn fn() {
        return [this](const std::string& l) {
            std::lock_guard lock(mutex);
            lines.push_back(l);
        };
    }
    bool has(const std::string& part) {
        std::lock_guard lock(mutex);
        for (auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

std::string fetch(std::uint16_t port, int n) {
    return bodyOf(httpExchange(port, "GET /bytes?n=" + std::to_string(n) +
                                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
}

TEST(Forwarder, SplicesManyLinksOnItsOneLoop) {
    FarEnd far;
    TcpForwarder::Limits limits;
    limits.drainTimeout = 0.3;  // the far end never ends a hanging request
    auto f = TcpForwarder::start("127.0.0.1", far.port(), nullptr, limits);
    ASSERT_TRUE(f);
    const int before = threadCount();
    std::vector<int> fds;
    const std::string hang = "GET /hang HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < 20; ++i) {
        int fd = connectLoopback(f->localPort());
        ASSERT_GE(fd, 0);
        ::send(fd, hang.data(), hang.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
    }
    ASSERT_TRUE(waitFor([&] { return f->liveConnections() == 20 && far.requests() == 20; }));
    EXPECT_EQ(threadCount(), before) << "links took threads of their own";
    // While they hang, others pass through whole.
    std::string body = fetch(f->localPort(), 300000);
    ASSERT_EQ(body.size(), 300000u);
    for (size_t i = 0; i < body.size(); i += 997) ASSERT_EQ(body[i], patternByte(i));
    for (int fd : fds) ::close(fd);
    EXPECT_TRUE(waitFor([&] { return f->liveConnections() == 0; }));
}

TEST(Forwarder, RefusesLinksBeyondItsBound) {
    SilentListener target;
    Log log;
    TcpForwarder::Limits limits;
    limits.maxLinks = 3;
    auto f = TcpForwarder::start("127.0.0.1", target.port(), log.fn(), limits);
    ASSERT_TRUE(f);
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i) {
        fds.push_back(connectLoopback(f->localPort()));
        ::send(fds.back(), "G", 1, MSG_NOSIGNAL);  // spliced, so none of them makes room
    }
    ASSERT_TRUE(waitFor([&] { return f->liveConnections() == 3; }));
    int extra = connectLoopback(f->localPort());
    ASSERT_GE(extra, 0);
    std::string rest;
    EXPECT_TRUE(readToEnd(extra, rest, 2)) << "a fourth link was kept";
    EXPECT_TRUE(log.has("refused"));
    EXPECT_EQ(f->liveConnections(), 3u);
    ::close(extra);
    ::close(fds[0]);
    // Closing the client of a link whose target is silent ends it once nothing moves.
    for (int i = 1; i < 3; ++i) ::close(fds[i]);
}

// Out of memory, a log line cannot even be made: the refusal and the cut still happen and the loop goes on.
TEST(Forwarder, KeepsGoingWhenALogLineCannotBeMade) {
    FarEnd far;
    std::atomic<int> attempts{0};
    TcpForwarder::Limits limits;
    limits.maxLinks = 1;
    limits.drainTimeout = 0.2;
    auto f = TcpForwarder::start("127.0.0.1", far.port(), [&](const std::string&) {
        ++attempts;
        throw std::bad_alloc();
    }, limits);
    ASSERT_TRUE(f);
    int held = connectLoopback(f->localPort());
    const std::string hang = "GET /hang HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(held, hang.data(), hang.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(waitFor([&] { return f->liveConnections() == 1 && far.requests() == 1; }));
    int extra = connectLoopback(f->localPort());
    std::string rest;
    EXPECT_TRUE(readToEnd(extra, rest, 2)) << "the link beyond the bound was kept";
    ::close(extra);
    ::shutdown(held, SHUT_WR);  // ended on one side and silent: cut once nothing moves
    EXPECT_TRUE(waitFor([&] { return f->liveConnections() == 0; }, 3));
    ::close(held);
    EXPECT_GE(attempts.load(), 2);
    EXPECT_EQ(fetch(f->localPort(), 5000).size(), 5000u);
}

// A listener that counts the connections it accepts and holds them.
class CountingTarget {
public:
    CountingTarget() {
        fd_ = listenLoopback(SOMAXCONN, &port_);
        thread_ = std::thread([this] {
            while (!stop_) {
                if (waitReady(fd_, POLLIN, 20) <= 0) continue;
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                ++accepted_;
                held_.push_back(c);
            }
            for (int c : held_) ::close(c);
        });
    }
    ~CountingTarget() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;
    std::thread thread_;
};

// A connection that sends nothing never reaches the target and is closed after its first-byte time.
TEST(Forwarder, ClosesLinksThatSendNothingWithoutReachingTheTarget) {
    CountingTarget target;
    Log log;
    TcpForwarder::Limits limits;
    limits.firstByteTimeout = 0.3;
    auto f = TcpForwarder::start("127.0.0.1", target.port(), log.fn(), limits);
    ASSERT_TRUE(f);
    std::vector<int> idle;
    for (int i = 0; i < 5; ++i) idle.push_back(connectLoopback(f->localPort()));
    ASSERT_TRUE(waitFor([&] { return f->liveConnections() == 5; }));
    for (int fd : idle) {
        std::string rest;
        EXPECT_TRUE(readToEnd(fd, rest, 3)) << "an idle link stayed";
        ::close(fd);
    }
    EXPECT_EQ(target.accepted(), 0);
    EXPECT_EQ(f->liveConnections(), 0u);
    EXPECT_TRUE(log.has("sent nothing"));
    // One that speaks is spliced as before.
    int speaking = connectLoopback(f->localPort());
    ::send(speaking, "x", 1, MSG_NOSIGNAL);
    EXPECT_TRUE(waitFor([&] { return target.accepted() == 1; }));
    ::close(speaking);
}

// At the bound, the oldest link that has sent nothing makes room for a new one.
TEST(Forwarder, ASilentLinkMakesRoomAtTheBound) {
    FarEnd far;
    TcpForwarder::Limits limits;
    limits.maxLinks = 2;
    limits.firstByteTimeout = 60;
    auto f = TcpForwarder::start("127.0.0.1", far.port(), nullptr, limits);
    ASSERT_TRUE(f);
    int oldest = connectLoopback(f->localPort());
    ASSERT_TRUE(waitFor([&] { return f->liveConnections() == 1; }));
    int newer = connectLoopback(f->localPort());
    ASSERT_TRUE(waitFor([&] { return f->liveConnections() == 2; }));
    EXPECT_EQ(fetch(f->localPort(), 100000).size(), 100000u);
    std::string rest;
    EXPECT_TRUE(readToEnd(oldest, rest, 2)) << "the oldest silent link stayed";
    EXPECT_FALSE(readToEnd(newer, rest, 0.2)) << "a newer one went first";
    ::close(oldest);
    ::close(newer);
}

// Without a bound of its own, the forwarder carries as many spliced links as the descriptors allow, far
// more than a fixed few hundred.
TEST(Forwarder, CarriesAsManyLinksAsTheDescriptorsAllow) {
    constexpr int kLinks = 600;
    DescriptorRoom room(kLinks * 9 + 512);
    if (!room.enough()) GTEST_SKIP() << "the descriptor limit cannot be raised far enough";
    CountingTarget target;
    auto f = TcpForwarder::start("127.0.0.1", target.port(), nullptr);
    ASSERT_TRUE(f);
    auto fds = connectUntilRefused(f->localPort(), kLinks, 5, "GET / HTTP/1.1\r\n");
    ASSERT_EQ(fds.size(), static_cast<size_t>(kLinks));
    EXPECT_TRUE(waitFor([&] { return f->liveConnections() == kLinks && target.accepted() == kLinks; }, 20))
        << f->liveConnections() << " links, " << target.accepted() << " reached the target";
    for (int fd : fds) ::close(fd);
}

// Thousands of idle connections of another program and a download through the forwarder at once: the
// download passes whole.
TEST(Forwarder, ADownloadPassesWhileThousandsOfIdleConnectionsAreOpen) {
    constexpr int kIdle = 2000;
    DescriptorRoom room(kIdle * 3 + 512);
    if (!room.enough()) GTEST_SKIP() << "the descriptor limit cannot be raised far enough";
    FarEnd far;
    auto f = TcpForwarder::start("127.0.0.1", far.port(), nullptr);
    ASSERT_TRUE(f);
    auto idle = openIdleConnections(f->localPort(), kIdle, 10);
    ASSERT_EQ(idle.size(), static_cast<size_t>(kIdle));
    ASSERT_TRUE(waitFor([&] { return f->liveConnections() >= kIdle; }, 10));
    const std::string body = fetch(f->localPort(), 8 << 20);
    ASSERT_EQ(body.size(), 8u << 20);
    for (size_t i = 0; i < body.size(); i += 4093) ASSERT_EQ(body[i], patternByte(i)) << i;
    EXPECT_EQ(far.requests(), 1);
    for (int fd : idle) ::close(fd);
}

// The client sends more than the target will ever read, then goes; the link must not stay forever.
TEST(Forwarder, CutsALinkWhoseTargetNeitherReadsNorCloses) {
    SilentListener target;
    Log log;
    TcpForwarder::Limits limits;
    limits.drainTimeout = 0.3;
    auto f = TcpForwarder::start("127.0.0.1", target.port(), log.fn(), limits);
    ASSERT_TRUE(f);
    int fd = connectLoopback(f->localPort());
    ASSERT_GE(fd, 0);
    // Seen while idle: once its bytes wait, the link may be cut before a loaded machine looks again.
    ASSERT_TRUE(waitFor([&] { return f->liveConnections() == 1; }));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string block(1 << 20, 'x');
    for (int i = 0; i < 16; ++i) ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
    ::close(fd);
    EXPECT_TRUE(waitFor([&] { return f->liveConnections() == 0; }, 3)) << "the stalled link stayed";
    EXPECT_TRUE(log.has("stalled"));
}

// In a child: with the descriptor table nearly full, links are refused and logged, never fatal, and the
// listener takes links again once descriptors are free. Where no sanitizer reserves address space, the
// address space is bounded too, so that a thread per link could not be had.
int linksUnderExhaustion() {
    FarEnd far;
    SilentListener silent;
    Log log;
    TcpForwarder::Limits limits;
    limits.drainTimeout = 0.3;  // the silent target never ends a link
    auto f = TcpForwarder::start("127.0.0.1", far.port(), log.fn(), limits);
    auto g = TcpForwarder::start("127.0.0.1", silent.port(), log.fn(), limits);
    if (!f || !g) return 10;
    // A first link through each loop, while memory is not bounded, so that their threads have their allocator
    // arenas before the bound is set.
    if (fetch(f->localPort(), 10).size() != 10) return 17;
    int first = connectLoopback(g->localPort());
    if (!waitFor([&] { return g->liveConnections() == 1; })) return 18;
    ::close(first);
    if (!waitFor([&] { return g->liveConnections() == 0; })) return 19;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    {
        // Room for the links' small needs, far from the 40 stacks of 8 MiB that a thread per link would take.
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        statm >> pages;
        rlimit as{static_cast<rlim_t>(pages * 4096 + (128ul << 20)), RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &as);
    }
    std::vector<int> many;
    for (int i = 0; i < 40; ++i) many.push_back(connectLoopback(g->localPort()));
    if (!waitFor([&] { return g->liveConnections() == 40; })) return 11;
    for (int fd : many) ::close(fd);
    if (!waitFor([&] { return g->liveConnections() == 0; })) return 12;
#endif
    bool refused;
    {
        LowDescriptorLimit low(24);
        auto clients = connectUntilRefused(g->localPort(), 256, 0.2, "x");  // each reaches the target too
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        refused = log.has("refused") || log.has("cannot accept");
        for (int fd : clients) ::close(fd);
    }
    if (!refused) return 13;
    if (!waitFor([&] { return g->liveConnections() == 0; })) return 14;
    int again = connectLoopback(g->localPort());
    if (!waitFor([&] { return g->liveConnections() == 1; })) return 15;
    ::close(again);
    return fetch(f->localPort(), 5000).size() == 5000 ? 0 : 16;
}

TEST(Forwarder, SurvivesRunningOutOfDescriptorsAndAddressSpace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(linksUnderExhaustion()), ::testing::ExitedWithCode(0), "");
}

TEST(Forwarder, AnUnresolvableTargetStartsNothing) {
    Log log;
    EXPECT_EQ(TcpForwarder::start("no-such-host.invalid", 80, log.fn()), nullptr);
    EXPECT_EQ(TcpForwarder::start("", 80, log.fn()), nullptr);
    EXPECT_TRUE(log.has("cannot be resolved"));
}

}  // namespace
