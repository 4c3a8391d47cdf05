// The tunnel stand-in against real loopback peers: opening by identifier through the service settings, the
// forwarding listeners, on-demand mappings, stop cutting live connections, and the ways a tunnel never opens.
#include "platform/Xdg.h"
#include "platform/engines/ZMTutkEngine.h"
#include "support/TestSupport.h"
#include "EngineTestPeers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace zm::test;

namespace {

// Stores the identifier-to-address map as the settings file the engine resolves from while no
// resolver is installed. The folder has to exist before the write. A failed ASSERT here returns
// only from this helper; the calling SetUp carries on with the failure recorded.
void writeTargets(const nlohmann::json& targets) {
    std::string dir = zm::platform::configHome() + "/Morvanti";
    zm::platform::makeDirs(dir);
    nlohmann::json j{{"tunnelTargets", targets}};
    ASSERT_TRUE(zm::platform::writeFileAtomically(dir + "/service.json", j.dump()));
}

// Connection: close asks the peer to hang up after its reply, so the end of the stream also marks
// the end of the answer.
std::string get(std::uint16_t port, const std::string& path) {
    return httpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// Gives each test its own engine with far ends on loopback. Two of them stand behind the engine's
// fixed ports; the third is reached only through mappings a test adds itself.
class TunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The resolver is static and outlives a test. One left behind by a test that ended early
        // would hide the settings file written next.
        ZMTutkEngine::setTargetResolver(nullptr);
        // Both identifiers lead to the same address, so a test that tells the devices apart does
        // so by identifier alone.
        writeTargets({{"DEV-A", "127.0.0.1"}, {"DEV-B", "127.0.0.1"}});
        // Log lines can come from the engine's worker while the test thread searches them, so both
        // sides take the mutex.
        engine = std::make_unique<ZMTutkEngine>([this](const std::string& l) {
            std::lock_guard lock(logMutex);
            logs.push_back(l);
        });
        engine->setDeviceNgixPort(web.port());
        engine->setDeviceTransmitPort(transfer.port());
    }
    bool logged(const std::string& part) {
        std::lock_guard lock(logMutex);
        for (auto& l : logs)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::mutex logMutex;
    std::vector<std::string> logs;
    // Separate peers with their own request counts show which far port a forwarded connection
    // really reached.
    FarEnd web, transfer, extra;
    std::unique_ptr<ZMTutkEngine> engine;  // last: its stop logs while it goes
};

TEST_F(TunnelTest, OpensForAKnownIdentifierAndForwardsBothPorts) {
    EXPECT_FALSE(engine->isOpenNormalTunnel());
    // Port 0 stands for "no listener".
    EXPECT_EQ(engine->mappingNgixPort(), 0);
    engine->startNormalTunnelWithP2PUUID("DEV-A", true);
    // The start returns before the opening is done, so the result has to be waited for.
    ASSERT_TRUE(waitFor([&] { return engine->tunnelModelWithP2PUUID("DEV-A") != nullptr; }));
    EXPECT_TRUE(engine->isOpenNormalTunnel());
    EXPECT_EQ(engine->tunnelModelWithP2PUUID("DEV-B"), nullptr);  // ready only for its own device

    std::uint16_t webLocal = engine->mappingNgixPort(), transferLocal = engine->mappingTransmitPort();
    ASSERT_NE(webLocal, 0);
    ASSERT_NE(transferLocal, 0);
    // The local port differs from the far one, so the requests below cannot reach the peer without
    // passing through the listener.
    EXPECT_NE(webLocal, web.port());

    // A body larger than one pump buffer arrives byte for byte through each listener.
    const std::uint64_t n = 3 * 1024 * 1024 + 17;
    std::string body = bodyOf(get(webLocal, "/bytes?n=" + std::to_string(n)));
    // Must stop the test on a mismatch, because the loop below indexes the body up to n, which is
    // 3145745.
    ASSERT_EQ(body.size(), n);
    // Samples 769 positions. As 4093 does not divide a power of two, the samples drift through
    // buffers of such sizes instead of hitting the same offset each time.
    for (std::uint64_t i = 0; i < n; i += 4093) ASSERT_EQ(body[i], patternByte(i)) << i;
    // The last sample falls on 3143424, so the final byte, 3145744, needs its own check.
    EXPECT_EQ(body.back(), patternByte(n - 1));
    EXPECT_EQ(web.requests(), 1);
    std::string post = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello";
    // A body sent through the second listener covers the direction from client to far end as well
    // as the way back.
    std::string echoed = httpExchange(transferLocal, post);
    EXPECT_EQ(bodyOf(echoed), "hello");
    EXPECT_EQ(transfer.requests(), 1);

    // A repeat of the same start (every pipe check sends one) changes nothing.
    engine->startNormalTunnelWithP2PUUID("DEV-A", true);
    EXPECT_TRUE(engine->isOpenNormalTunnel());
    // An unchanged local port shows that the listener was kept, not closed and opened anew.
    EXPECT_EQ(engine->mappingNgixPort(), webLocal);
}

TEST_F(TunnelTest, MapsPortsOnDemandOnlyWhileOpen) {
    EXPECT_FALSE(engine->addMappingPortWithP2PUUID("DEV-A", extra.port()));  // nothing open yet
    engine->startNormalTunnelWithP2PUUID("DEV-A", false);
    ASSERT_TRUE(waitFor([&] { return engine->isOpenNormalTunnel(); }));

    EXPECT_FALSE(engine->addMappingPortWithP2PUUID("DEV-B", extra.port()));  // another device's tunnel
    EXPECT_FALSE(engine->addMappingPortWithP2PUUID("DEV-A", 0));
    // A port cannot exceed 65535. Cut to 16 bits, 70000 would turn into 4464, which looks like a
    // usable port, so it has to be refused and not narrowed.
    EXPECT_FALSE(engine->addMappingPortWithP2PUUID("DEV-A", 70000));
    ASSERT_TRUE(engine->addMappingPortWithP2PUUID("DEV-A", extra.port()));
    auto dic = engine->mappingPortsDic();
    // The map goes from far port to local port. The count is checked first because indexing a
    // missing key would insert a 0 and hide the failure.
    ASSERT_EQ(dic.count(extra.port()), 1u);
    std::uint16_t local = dic[extra.port()];
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += patternByte(i);
    EXPECT_EQ(bodyOf(get(local, "/bytes?n=10")), expected);
    EXPECT_EQ(extra.requests(), 1);
    // Mapping again keeps the listener it has.
    ASSERT_TRUE(engine->addMappingPortWithP2PUUID("DEV-A", extra.port()));
    EXPECT_EQ(engine->mappingPortsDic()[extra.port()], local);

    // Mappings added on demand end with the tunnel: the map is emptied and the listener no longer
    // accepts.
    engine->stopNormalTunnel();
    EXPECT_TRUE(engine->mappingPortsDic().empty());
    EXPECT_EQ(connectLoopback(local), -1);
}

TEST_F(TunnelTest, StopClosesTheListenersAndCutsLiveConnections) {
    engine->startNormalTunnelWithP2PUUID("DEV-A", true);
    ASSERT_TRUE(waitFor([&] { return engine->isOpenNormalTunnel(); }));
    std::uint16_t webLocal = engine->mappingNgixPort();

    // A request the far end never answers keeps its connection open until the stop.
    int fd = connectLoopback(webLocal);
    ASSERT_GE(fd, 0);
    std::string req = "GET /hang HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would end
    // the whole test process.
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    // Once the far end has counted the request, the connection is live on both sides of the
    // tunnel. Stopping earlier could catch it half set up and test less.
    ASSERT_TRUE(waitFor([&] { return web.requests() == 1; }));

    engine->stopNormalTunnel();
    EXPECT_FALSE(engine->isOpenNormalTunnel());
    EXPECT_EQ(engine->tunnelModelWithP2PUUID("DEV-A"), nullptr);
    EXPECT_EQ(engine->mappingNgixPort(), 0);
    std::string rest;
    // Reaching the end within two seconds is the proof of the cut, since the far end itself never
    // finishes this request.
    EXPECT_TRUE(readToEnd(fd, rest, 2.0)) << "the live connection was not cut";
    EXPECT_EQ(rest, "");
    ::close(fd);
    EXPECT_EQ(connectLoopback(webLocal), -1);

    engine->stopNormalTunnel();  // harmless twice
    // It opens again afterwards.
    engine->startNormalTunnelWithP2PUUID("DEV-A", true);
    EXPECT_TRUE(waitFor([&] { return engine->isOpenNormalTunnel(); }));
}

TEST_F(TunnelTest, AnotherIdentifierReplacesTheOpenTunnel) {
    engine->startNormalTunnelWithP2PUUID("DEV-A", true);
    ASSERT_TRUE(waitFor([&] { return engine->isOpenNormalTunnel(); }));
    std::uint16_t first = engine->mappingNgixPort();
    engine->startNormalTunnelWithP2PUUID("DEV-B", true);
    // Checked without waiting: the old identifier has to be gone as soon as the second start
    // returns, even if the new tunnel is still opening.
    EXPECT_EQ(engine->tunnelModelWithP2PUUID("DEV-A"), nullptr);
    ASSERT_TRUE(waitFor([&] { return engine->tunnelModelWithP2PUUID("DEV-B") != nullptr; }));
    // The replaced tunnel's listener has to be closed too, or old clients would keep a way in.
    EXPECT_EQ(connectLoopback(first), -1);
}

// Ways the tunnel never becomes ready; each leaves a line in the engine log.
TEST_F(TunnelTest, NeverOpensWithoutAReachableTarget) {
    struct Case {
        const char* uuid;
        bool refusingPort;
        const char* logPart;
    };
    for (const Case& c : {Case{"UNKNOWN", false, "no target"}, Case{"DEV-A", true, "did not answer"},
                          Case{"", false, "no target"}}) {
        SCOPED_TRACE(c.uuid);
        {
            // Two cases expect the same text, so a line left from the first would satisfy the
            // third at once.
            std::lock_guard lock(logMutex);
            logs.clear();
        }
        // Here the identifier does resolve, but nobody listens on the port, so the attempt fails
        // one step later than in the other cases.
        if (c.refusingPort) engine->setDeviceNgixPort(closedPort());
        engine->startNormalTunnelWithP2PUUID(c.uuid, true);
        // The log line marks the end of the attempt. Without this wait the checks below could pass
        // merely because the opening was still under way.
        ASSERT_TRUE(waitFor([&] { return logged(c.logPart); }));
        EXPECT_FALSE(engine->isOpenNormalTunnel());
        EXPECT_EQ(engine->tunnelModelWithP2PUUID(c.uuid), nullptr);
        EXPECT_FALSE(engine->addMappingPortWithP2PUUID(c.uuid, extra.port()));
        // Ends the failed attempt and puts the port back, so the next case starts from the
        // fixture's state.
        engine->stopNormalTunnel();
        engine->setDeviceNgixPort(web.port());
    }
}

TEST_F(TunnelTest, AFarEndThatDoesNotAnswerOpeningIsBounded) {
    SilentListener silent;  // accepts through its backlog: counts as reached
    engine->setDeviceNgixPort(silent.port());
    engine->startNormalTunnelWithP2PUUID("DEV-A", true);
    // The kernel completes the handshake from the backlog, so connecting succeeds though nobody
    // accepts. The wait allows the connect timeout plus two seconds of slack.
    ASSERT_TRUE(waitFor([&] { return engine->isOpenNormalTunnel(); }, ZMTutkEngine::kOpenConnectTimeout + 2));
    // A request through it gets no answer but the stop still ends it.
    int fd = connectLoopback(engine->mappingNgixPort());
    ASSERT_GE(fd, 0);
    engine->stopNormalTunnel();
    std::string rest;
    EXPECT_TRUE(readToEnd(fd, rest, 2.0));
    ::close(fd);
}

// A far end whose listener never accepts and whose queue is full answers no connect: opening gives up within
// two seconds instead of waiting for the connect's own retries.
TEST_F(TunnelTest, OpeningGivesUpWithinTwoSecondsOnABlackHoledPort) {
    std::uint16_t port = 0;
    const int listener = zm::test::listenLoopback(0, &port);
    ASSERT_GE(listener, 0);
    auto queued = connectUntilRefused(port, 16, 0.2);  // the queue is full once a connect goes unanswered
    ASSERT_FALSE(queued.empty());
    engine->setDeviceNgixPort(port);
    const auto t0 = std::chrono::steady_clock::now();
    engine->startNormalTunnelWithP2PUUID("DEV-A", true);
    EXPECT_TRUE(waitFor([&] { return logged("did not answer"); }, 2.0)) << "still opening after two seconds";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_FALSE(engine->isOpenNormalTunnel());
    for (int fd : queued) ::close(fd);
    ::close(listener);
}

TEST_F(TunnelTest, ResolverReplacesTheSettingsFile) {
    ZMTutkEngine::setTargetResolver([](const std::string& uuid) -> std::optional<std::string> {
        if (uuid == "ONLY-HERE") return "127.0.0.1";
        return std::nullopt;
    });
    EXPECT_EQ(ZMTutkEngine::resolveTarget("ONLY-HERE"), "127.0.0.1");
    // DEV-A is still in the settings file, so an empty answer shows that an installed resolver is
    // not backed up by the file.
    EXPECT_EQ(ZMTutkEngine::resolveTarget("DEV-A"), std::nullopt);
    engine->startNormalTunnelWithP2PUUID("ONLY-HERE", true);
    EXPECT_TRUE(waitFor([&] { return engine->isOpenNormalTunnel(); }));
    ZMTutkEngine::setTargetResolver(nullptr);
    EXPECT_EQ(ZMTutkEngine::resolveTarget("DEV-A"), "127.0.0.1");
}

TEST_F(TunnelTest, SafeFromSeveralThreadsAtOnce) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // One thread starts, one stops, one maps and one reads. Their results depend on the
    // interleaving, so none is asserted; t is captured by copy because the loop changes it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            while (!stop.load()) {
                switch (t) {
                    case 0: engine->startNormalTunnelWithP2PUUID("DEV-A", true); break;
                    case 1: engine->stopNormalTunnel(); break;
                    case 2: engine->addMappingPortWithP2PUUID("DEV-A", extra.port()); break;
                    default:
                        (void)engine->mappingNgixPort();
                        (void)engine->mappingPortsDic();
                        (void)engine->tunnelModelWithP2PUUID("DEV-A");
                }
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    for (auto& th : threads) th.join();
    // Whichever call ran last, this stop gives a known state from which the engine must still open
    // and forward.
    engine->stopNormalTunnel();
    engine->startNormalTunnelWithP2PUUID("DEV-A", true);
    ASSERT_TRUE(waitFor([&] { return engine->isOpenNormalTunnel(); }));
    EXPECT_EQ(bodyOf(get(engine->mappingNgixPort(), "/bytes?n=3")).size(), 3u);
}

// Openings whose worker comes back after a stop, or after another identifier took over, are stale and open
// nothing; the resolver holds each worker until the test lets it go.
TEST_F(TunnelTest, AnOpeningOvertakenByAStopOrAnotherTunnelOpensNothing) {
    // The mutex guards the count and the gate, which the test thread and the workers share.
    std::mutex m;
    std::condition_variable cv;
    int waiting = 0;
    bool release = false;
    ZMTutkEngine::setTargetResolver([&](const std::string&) -> std::optional<std::string> {
        std::unique_lock lock(m);
        ++waiting;
        cv.notify_all();
        // Waiting gives up the mutex, so a second worker can enter and be counted while the first
        // is held.
        cv.wait(lock, [&] { return release; });
        return "127.0.0.1";
    });
    auto waitForWorkers = [&](int n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return waiting == n; });
    };
    auto letGo = [&] {
        std::lock_guard lock(m);
        release = true;
        cv.notify_all();
    };

    engine->startNormalTunnelWithP2PUUID("DEV-A", true);
    ASSERT_TRUE(waitForWorkers(1));
    engine->stopNormalTunnel();
    letGo();
    // Nothing signals that an opening was dropped, so the released worker is given time to do the
    // wrong thing before the checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(engine->isOpenNormalTunnel()) << "a stopped tunnel opened";
    EXPECT_EQ(engine->mappingNgixPort(), 0);
    EXPECT_FALSE(logged("DEV-A open"));

    {
        // Closes the gate again and restarts the count, so that 2 below means the two new
        // openings.
        std::lock_guard lock(m);
        release = false;
        waiting = 0;
    }
    engine->startNormalTunnelWithP2PUUID("DEV-A", true);
    engine->startNormalTunnelWithP2PUUID("DEV-B", true);
    // Both workers are held at once, so DEV-A's opening is already overtaken when the gate lets
    // them go in either order.
    ASSERT_TRUE(waitForWorkers(2));
    letGo();
    ASSERT_TRUE(waitFor([&] { return engine->tunnelModelWithP2PUUID("DEV-B") != nullptr; }));
    // The stale worker may come back after DEV-B is ready, so it gets time to do damage first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(engine->tunnelModelWithP2PUUID("DEV-A"), nullptr);
    EXPECT_NE(engine->tunnelModelWithP2PUUID("DEV-B"), nullptr) << "the stale opening replaced the current one";
    EXPECT_FALSE(logged("DEV-A open"));
    // The resolver refers to this test's locals and has to be uninstalled before they go.
    ZMTutkEngine::setTargetResolver(nullptr);
}

TEST(TunnelEngine, OneEngineForTheProcessAndAFreePort) {
    // Holds only while no shared engine has been made in this process; the fixture builds its
    // engines directly instead.
    EXPECT_EQ(ZMTutkEngine::currentTunnelEngine(), nullptr);
    auto a = ZMTutkEngine::singleTunnelWithLogBlock([](const std::string&) {});
    a->setTunnelLogDirB([] { return std::string("/tmp/tutk"); });
    EXPECT_EQ(ZMTutkEngine::currentTunnelEngine(), a);
    // A second call hands back the existing engine, even with an empty log block.
    EXPECT_EQ(ZMTutkEngine::singleTunnelWithLogBlock({}), a);
    EXPECT_EQ(a->tunnelLogDir(), "/tmp/tutk");
    std::uint16_t port = ZMTutkEngine::findFreePort();
    ASSERT_NE(port, 0);
    // The finder must not leave a listener on the port it reports, or the caller could not bind
    // it.
    EXPECT_EQ(connectLoopback(port), -1);
    a->setDeviceControlPort(8084);
    EXPECT_EQ(a->deviceControlPort(), 8084);
}

}  // namespace
