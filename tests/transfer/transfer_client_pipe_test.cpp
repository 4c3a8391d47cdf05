// The transfer-pipe check: its decisions over network status, the local probe, the tunnel and the middleware's
// state, against the simulated devices (one that answers on the local network, one only through the tunnel),
// and its single chain on the virtual clock.
#include "transfer_client_fixture.h"

using namespace zm::test;

namespace {

using PipeTest = TransferModuleTest;

// Each row starts the module, overwrites the resulting state with its own, runs one check and
// compares what was sent and what changed.
TEST_F(PipeTest, DecisionTable) {
    enum Device { Local, Remote };
    enum class Init { None, Local, Tunnel };
    struct Case {
        const char* name;
        // As the rows use it: 3 is internet, 1 is no internet and 0 is not yet measured.
        std::int64_t status;
        Device device;
        bool markedLocal, tunnelOpen, initialised;
        // Expected.
        bool probed, local;
        Init init;
        bool deinit, tunnelAfter, socket, initialisedAfter;
    } cases[] = {
        {"internet, local device found by the probe", 3, Local, false, false, false,
         true, true, Init::Local, false, false, true, true},
        {"internet, device marked local: no probe", 3, Local, true, false, false,
         false, true, Init::Local, false, false, true, true},
        {"internet, marked local and initialised: only the socket", 3, Local, true, false, true,
         false, true, Init::None, false, false, true, true},
        {"internet, remote device, tunnel closed: the tunnel is started", 3, Remote, false, false, false,
         true, false, Init::None, false, false, false, false},
        {"internet, remote device, tunnel open: no probe, init through it", 3, Remote, false, true, false,
         false, false, Init::Tunnel, false, true, true, true},
        {"internet, tunnel open and initialised", 3, Remote, false, true, true,
         false, false, Init::None, false, true, true, true},
        {"no internet, device unreachable, initialised", 1, Remote, false, true, true,
         true, false, Init::None, true, false, false, false},
        {"no internet, device unreachable, not initialised", 1, Remote, false, false, false,
         true, false, Init::None, false, false, false, false},
        {"not measured, device unreachable, tunnel open", 0, Remote, false, true, false,
         true, false, Init::None, false, false, false, false},
        {"not measured, local device, initialised", 0, Local, true, false, true,
         true, true, Init::None, false, false, true, true},
        {"no internet, local device, not initialised", 1, Local, false, false, false,
         true, true, Init::Local, false, false, true, true},
    };
    countOffNetworkProbes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = useDevice(c.device == Remote, false);
        // Every start runs with internet; the status of the row is set later, so that it affects
        // only the check under test.
        networkStatus = 3;
        start();
        // The state of the row.
        MVWebSocketManage::shareManager().closeWebsocket();
        // The start's own check may have opened a tunnel to the remote device, so it is closed
        // before the row decides.
        engine->stopNormalTunnel();
        if (c.tunnelOpen) openTunnel(c.device == Remote ? fx::kRemoteDeviceUuid : fx::kLocalDeviceUuid);
        dm().setIsLocalAreaDevice(c.markedLocal);
        module().setHasStartUploadDownloadTasks(c.initialised);
        networkStatus = c.status;
        // Drops what the start sent; its init would otherwise be counted as the work of this
        // check.
        middleware.clear();
        sim().clearRequests();
        offNetwork->reset();

        check();
        EXPECT_EQ(probes(d.deviceId) > 0, c.probed);
        EXPECT_EQ(dm().isLocalAreaDevice(), c.local);
        auto inits = middleware.calls("init");
        // True only for the row with a remote device, a closed tunnel and internet. Its outcome
        // depends on timing, because the tunnel may open during the check or shortly after it.
        const bool opening = c.device == Remote && !c.tunnelOpen && c.status == 3;
        if (opening && inits.size() == 1) {
            // The tunnel opened within this very check: it is used at once.
            EXPECT_EQ(inits[0].object()["ip"], "127.0.0.1");
        } else if (c.init == Init::None) {
            EXPECT_TRUE(inits.empty());
        } else {
            ASSERT_EQ(inits.size(), 1u);
            json body = inits[0].object();
            const bool local = c.init == Init::Local;
            // The whole body is compared, so an extra or missing field fails too. The token is
            // that of the device in use, whichever route is taken.
            EXPECT_EQ(body, (json{{"user_id", fx::kUserId},
                                  {"device_id", d.deviceId},
                                  {"platform", 2},
                                  {"ip", local ? d.advertisedIp : "127.0.0.1"},
                                  {"port", local ? d.transferPort : engine->mappingTransmitPort()},
                                  {"kid", c.device == Remote ? fx::kRemoteDeviceToken : fx::kLocalDeviceToken},
                                  {"strategy", 2}}));
        }
        // One row expects this: status 1, device unreachable, middleware initialised. The probe
        // fails, deinit goes out, and the tunnel is closed. The same row without the flag sends
        // nothing.
        EXPECT_EQ(middleware.count("deinit"), c.deinit ? 1u : 0u);
        if (opening) {
            // Started now, open a moment later, when the next check uses it.
            EXPECT_TRUE(zm::platform::pumpUntil([&] { return engine->isOpenNormalTunnel(); }, 5));
        } else {
            EXPECT_EQ(engine->isOpenNormalTunnel(), c.tunnelAfter);
        }
        // In the opening row the socket and the flag depend on whether the tunnel was ready in
        // time, so they are not compared.
        if (!opening) {
            EXPECT_EQ(webSocketOpen(), c.socket);
            EXPECT_EQ(module().hasStartUploadDownloadTasks(), c.initialisedAfter);
        }
        // Whatever a check decides, it arms the next one; otherwise a lost device would never be
        // looked for again.
        EXPECT_TRUE(module().hasPendingCheck());
        destroy();
    }
}

// Opening a tunnel takes time, so a check may only start it and leave the init to its successor.
TEST_F(PipeTest, ATunnelStartedByOneCheckIsUsedByTheNext) {
    countOffNetworkProbes();
    const auto d = useDevice(true, false);
    start();
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return engine->isOpenNormalTunnel(); }, 5));
    // The first check started the tunnel (and used it only if it opened within that check).
    EXPECT_LE(middleware.count("init"), 1u);
    // One interval of virtual time lets exactly the next check fire.
    clock.advance(ZMNetWorkTransmitManager::kCheckInterval);
    settle();
    auto inits = middleware.calls("init");
    // One init in total, no matter which of the two checks sent it.
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].object()["ip"], "127.0.0.1");
    EXPECT_EQ(inits[0].object()["port"], engine->mappingTransmitPort());
    EXPECT_TRUE(webSocketOpen());
    // Later checks send no second init while the middleware stays initialised.
    for (int i = 0; i < 3; ++i) {
        clock.advance(ZMNetWorkTransmitManager::kCheckInterval);
        settle();
    }
    EXPECT_EQ(middleware.count("init"), 1u);
    // An open tunnel makes the probe unnecessary: five checks have run by now, one from the start
    // and four from the clock, with a single probe among them.
    EXPECT_EQ(probes(d.deviceId), 1u);  // only the first check probed
}

// There is no separate retry: a refused init leaves the flag false, and that is what makes the
// next check send it again.
TEST_F(PipeTest, AFailedInitIsLoggedAndRetriedByTheNextCheck) {
    useDevice(false, true);
    // One reply for each attempt: the init of the start is refused, the one after the interval
    // succeeds.
    middleware.setReplies("init", {RecordingMiddleware::fail(41, "init refused"), RecordingMiddleware::ok()});
    const size_t before = httpLog().size();
    start();
    EXPECT_FALSE(module().hasStartUploadDownloadTasks());
    EXPECT_NE(httpLog().substr(before).find("init refused"), std::string::npos);
    clock.advance(ZMNetWorkTransmitManager::kCheckInterval);
    settle();
    EXPECT_EQ(middleware.count("init"), 2u);
    EXPECT_TRUE(module().hasStartUploadDownloadTasks());
}

// Every start runs a check, and each check arms the next, so a start must replace the pending
// check and not add a second chain.
TEST_F(PipeTest, RepeatedStartsKeepOneCheckChain) {
    const auto d = useDevice(false, true);
    networkStatus = 0;  // every check probes, so the probes count the checks
    for (int i = 0; i < 3; ++i) start();
    // The starts have probed as well; from here on only checks fired by the clock are counted.
    sim().clearRequests();
    const int rounds = 8;
    for (int i = 0; i < rounds; ++i) {
        clock.advance(ZMNetWorkTransmitManager::kCheckInterval);
        settle();
    }
    // One chain gives 8 probes in 8 rounds; if each of the three starts kept its own, there would
    // be 24.
    EXPECT_EQ(probes(d.deviceId), static_cast<size_t>(rounds));
    EXPECT_TRUE(module().hasPendingCheck());
}

// The next check comes three seconds after the last, not earlier and not later (counted here in seconds of
// the clock, not in the module's own constant).
TEST_F(PipeTest, TheNextCheckComesAtThreeSecondsAndNotBefore) {
    const auto d = useDevice(false, true);
    networkStatus = 0;  // every check probes, so the probes count the checks
    start();
    sim().clearRequests();
    for (std::size_t round = 1; round <= 2; ++round) {
        clock.advance(2.9);
        settle();
        EXPECT_EQ(probes(d.deviceId), round - 1) << round;
        clock.advance(0.1);
        settle();
        EXPECT_EQ(probes(d.deviceId), round) << round;
    }
}

// The chain has to end in two ways: the armed check is cancelled, and a direct call on a stopped
// module does nothing.
TEST_F(PipeTest, ChecksStopWithTheModule) {
    const auto d = useDevice(false, true);
    networkStatus = 0;
    start();
    destroy();
    sim().clearRequests();
    // Ten intervals give a check that survived the destroy ample time to show itself by a probe.
    clock.advance(10 * ZMNetWorkTransmitManager::kCheckInterval);
    settle();
    EXPECT_EQ(probes(d.deviceId), 0u);
    module().checkTransmitPipe();  // refused while stopped
    settle();
    EXPECT_EQ(probes(d.deviceId), 0u);
}

}  // namespace
