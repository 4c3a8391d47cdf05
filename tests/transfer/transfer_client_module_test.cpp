// Start, destroy and network change of the transfer module against the simulated cloud and device and a
// recording middleware on the engine's real local server.
#include "transfer_client_fixture.h"

#include "core/device/UpperLayers.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/EngineTestPeers.h"

#include <fstream>

using namespace zm::test;

namespace {

using ModuleTest = TransferModuleTest;

// The current port has two roles: before a start it names the port to try first, and after a start
// the one that was opened. Destroy puts it back, so the next start searches from the beginning.
TEST_F(ModuleTest, StartOpensTheFirstFreePortAndDestroyReturnsToTheFirst) {
    useDevice(false, true);
    // With the first port occupied, the start has to move on to firstPort + 1.
    PortHolder taken(firstPort, true);
    ASSERT_TRUE(taken.holds());
    EXPECT_EQ(module().currentPort(), firstPort);
    EXPECT_EQ(start(), firstPort + 1);
    EXPECT_TRUE(module().transmitModuleIsStart());
    EXPECT_EQ(module().currentPort(), firstPort + 1);
    EXPECT_EQ(qnt().serverPort(), firstPort + 1);
    EXPECT_TRUE(module().middlewarePortIsOurs());
    auto info = middleware.calls("set_device_info");
    ASSERT_EQ(info.size(), 1u);
    // A start tells the middleware once who the user is and which device is connected.
    EXPECT_EQ(info[0].object(), (json{{"user_id", fx::kUserId}, {"device_id", fx::kLocalDeviceId}}));

    EXPECT_EQ(destroy(), 1);
    EXPECT_EQ(module().currentPort(), firstPort);
    EXPECT_FALSE(module().transmitModuleIsStart());
    EXPECT_EQ(qnt().serverPort(), 0);
}

// Other programs listen on all twelve ports: nothing of ours, neither the key nor the user's data, reaches
// them, and no task counts as added.
TEST_F(ModuleTest, NoFreePortLeavesTheModuleStoppedAndSendsNothingToTheHolders) {
    useDevice(false, true);
    // Each listener is held by its own pointer, so that one port can be freed later while the
    // others stay taken.
    std::vector<std::unique_ptr<RecordingListener>> holders;
    for (int i = 0; i < ZMNetWorkTransmitManager::kPortAttempts; ++i) {
        holders.push_back(std::make_unique<RecordingListener>(firstPort + i));
        ASSERT_TRUE(holders.back()->listening()) << firstPort + i;
    }
    EXPECT_EQ(start(), 0);
    EXPECT_FALSE(module().transmitModuleIsStart());
    EXPECT_EQ(qnt().serverPort(), 0);
    EXPECT_EQ(module().currentPort(), firstPort);
    EXPECT_NE(transmitLog().find("启动qntserver失败"), std::string::npos);

    // The check, the poll, an insertion of each kind and a page's query: each answered here.
    check();
    // With the module stopped, neither the check nor the poll may leave a timer behind that would
    // try again later.
    module().refreshUploadDownloadTaskSpeed();
    EXPECT_FALSE(module().hasPendingCheck());
    EXPECT_FALSE(module().hasPendingPoll());
    ZMFileInfo film;
    film.path = "/mnt/sata1/film.mkv";
    film.name = "film.mkv";
    const std::string local = tempRoot() + "/holders-upload.txt";
    // The upload names a file that really exists, so a missing source cannot be the reason for its
    // refusal.
    std::ofstream(local) << "private";
    // The vector gets its full size before the callbacks are made, as each callback refers to one
    // of its elements and growing it could move them.
    std::vector<Answer> answers(2);
    module().insertTaskWithDiskFileModel(std::vector<ZMFileInfo>{film}, 0, tempRoot(), 0, collect(answers[0]));
    module().insertTaskWithDiskFileModel(std::vector<std::string>{local}, 1, "/mnt/sata1", 0, collect(answers[1]));
    for (auto& a : answers) {
        ASSERT_TRUE(waitFor(a, 10));
        EXPECT_EQ(a.code, ZMNetWorkTransmitManager::kNotStarted);
    }
    std::atomic<int> listed{0};
    std::int64_t listCode = 0;
    module().acquireComplateUploadDownloadTaskWithParams(json::object(), [&](std::int64_t code, const auto&, const std::string&) {
        listCode = code;
        ++listed;
    });
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return listed.load() > 0; }, 10));
    // The insertions above are refused with the module's own code, while the query gets the
    // client's code for a missing server.
    EXPECT_EQ(listCode, ZMDataTranmitManager::kNoServer);
    // Moving the virtual clock on gives delayed work its chance to run, so that a late request
    // would still be caught below.
    clock.advance(30);
    settle();
    zm::platform::pumpUntil([] { return false; }, 0.2);  // anything on its way arrives meanwhile
    for (int i = 0; i < ZMNetWorkTransmitManager::kPortAttempts; ++i) {
        // Even a connection that carries no bytes would count as contact, so connections are
        // checked as well as content.
        EXPECT_EQ(holders[i]->connections(), 0) << firstPort + i;
        EXPECT_EQ(holders[i]->received(), "") << firstPort + i;
    }
    EXPECT_TRUE(middleware.calls().empty());

    // Once a port is free again, a later start takes it.
    holders[4].reset();
    // Ports 0 to 3 of the range are still taken, so the search has to pass them before it finds
    // the fifth.
    EXPECT_EQ(start(), firstPort + 4);
    EXPECT_TRUE(module().transmitModuleIsStart());
    EXPECT_TRUE(module().middlewarePortIsOurs());
    EXPECT_EQ(middleware.count("set_device_info"), 1u);
}

// The key is made anew at each start of the server, so a key seen once does not open a later server.
TEST_F(ModuleTest, EachStartOfTheServerMakesANewKey) {
    useDevice(false, true);
    const int port = start();
    const std::string first = ZMQNTEngine::requestKey(port);
    EXPECT_EQ(first.size(), 32u);
    destroy();
    // A closed server leaves no key behind for its port.
    EXPECT_EQ(ZMQNTEngine::requestKey(port), "");
    // The second server has to be on the same port, or the old key would be tried against a
    // different address and prove nothing.
    ASSERT_EQ(start(), port);
    const std::string second = ZMQNTEngine::requestKey(port);
    EXPECT_EQ(second.size(), 32u);
    EXPECT_NE(second, first);
    // The request is written by hand because the client would put in the current key by itself.
    // The length of 2 matches the body {}.
    auto post = [&](const std::string& key) {
        return statusOf(httpExchange(static_cast<std::uint16_t>(port),
                                     "POST /middleware/transfer/v1/task?opt=get_list HTTP/1.1\r\nHost: 127.0.0.1:" +
                                         std::to_string(port) + "\r\n" + ZMQNTEngine::kRequestKeyHeader + ": " + key +
                                         "\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}"));
    };
    // The two posts differ in the key alone, so 403 against 200 shows that the key decides.
    EXPECT_EQ(post(first), 403);
    EXPECT_EQ(post(second), 200);
}

// Our server left the port and another program took it: the module's requests stay here.
TEST_F(ModuleTest, NothingGoesToAPortOurServerNoLongerHolds) {
    useDevice(false, true);
    const int port = start();
    ASSERT_EQ(port, firstPort);
    // The server is closed behind the module's back, so the module still counts itself as started
    // while a stranger takes over its port.
    qnt().qntDestoryHttpServer();
    RecordingListener stranger(port);
    ASSERT_TRUE(stranger.listening());
    ASSERT_TRUE(module().transmitModuleIsStart());

    Answer added;
    ZMFileInfo film;
    film.path = "/mnt/sata1/film.mkv";
    film.name = "film.mkv";
    module().insertTaskWithDiskFileModel(std::vector<ZMFileInfo>{film}, 0, tempRoot(), 0, collect(added));
    ASSERT_TRUE(waitFor(added, 10));
    // The module's own check for a start passes here. The refusal comes from the client, which
    // looks at whether the port is still ours before it sends.
    EXPECT_EQ(added.code, ZMDataTranmitManager::kNoServer) << "a task nobody accepted was reported added";
    module().refreshUploadDownloadTaskSpeed();
    // With the flag cleared, the check has a reason to initialise the middleware again, which
    // would be one more request to the stranger.
    module().setHasStartUploadDownloadTasks(false);
    check();
    std::atomic<int> done{0};
    // The caller has to be told that the work is over even though nothing could be sent.
    module().startAllTaskWithComplate([&] { ++done; });
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return done.load() > 0; }, 10));
    zm::platform::pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(stranger.connections(), 0);
    EXPECT_EQ(stranger.received(), "");
}

TEST_F(ModuleTest, StartingAStartedModuleOpensNoSecondServer) {
    useDevice(false, true);
    const auto port = start();
    // The first start's poll is sent as its block runs and may still be on its way: let it arrive first.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return middleware.count("get_list") > 0; }, 5));
    middleware.clear();
    sim().clearRequests();
    // A second start answers with the port already open. It polls once more, but neither the
    // user's data nor a request through the cloud proxy is sent again.
    EXPECT_EQ(start(), port);
    EXPECT_EQ(qnt().serverPort(), port);
    EXPECT_TRUE(zm::platform::pumpUntil([&] { return middleware.count("get_list") > 0; }, 5));
    EXPECT_EQ(middleware.count("set_device_info"), 0u);
    EXPECT_EQ(middleware.count("get_list"), 1u);  // one poll
    EXPECT_TRUE(sim().requestsTo(zm::sim::kCloud, "/gateway/api/v2/proxy").empty());
}

TEST_F(ModuleTest, PortReportsFillTheTunnelEnginesPorts) {
    const auto d = useDevice(false, true);
    // The data has three meanings: nothing uses the device's own ports, a JSON null makes the
    // report fail, and an object is sent as the reply. A control port of 0 becomes 8084, while a
    // missing one leaves the earlier value.
    struct Case {
        const char* name;
        std::optional<json> data;  // nothing: the report fails
        std::uint16_t web, transfer, control;
    } cases[] = {
        {"the device's own", std::nullopt, 0, 0, 0},
        {"control port 0", json{{"nginx_port", 81}, {"filecloud_transfer_port", 82}, {"device_control_port", 0}}, 81, 82, 8084},
        {"no control port", json{{"nginx_port", 83}, {"filecloud_transfer_port", 84}}, 83, 84, 999},
        {"ports out of range", json{{"nginx_port", 70000}, {"filecloud_transfer_port", -1}, {"device_control_port", 65536}}, 11, 12, 999},
        {"ports as text", json{{"nginx_port", "85"}, {"filecloud_transfer_port", "86"}, {"device_control_port", "87"}}, 85, 86, 87},
        {"failed report", json(), 11, 12, 999},
    };
    for (const auto& c : cases) {
        // Known values go in before each start, so a port that the report did not change can be
        // recognised. With 70000, -1 and 65536, all outside the 16-bit range, the 11, 12 and 999
        // remain.
        engine->setDeviceNgixPort(11);
        engine->setDeviceTransmitPort(12);
        engine->setDeviceControlPort(999);
        sim().clearFaults();
        const std::string route = "/zirivive/v1/device/appInfo";
        if (!c.data) {
            sim().setReplyData(d.deviceId, route, json{{"nginx_port", d.webPort}, {"filecloud_transfer_port", d.transferPort},
                                                      {"device_control_port", d.controlPort}});
        } else if (c.data->is_null()) {
            sim().setFault(d.deviceId, route, zm::sim::Fault::http500());
        } else {
            sim().setReplyData(d.deviceId, route, *c.data);
        }
        start();
        if (!c.data) {
            EXPECT_EQ(engine->deviceNgixPort(), d.webPort) << c.name;
            EXPECT_EQ(engine->deviceTransmitPort(), d.transferPort) << c.name;
            EXPECT_EQ(engine->deviceControlPort(), d.controlPort) << c.name;
        } else {
            EXPECT_EQ(engine->deviceNgixPort(), c.web) << c.name;
            EXPECT_EQ(engine->deviceTransmitPort(), c.transfer) << c.name;
            EXPECT_EQ(engine->deviceControlPort(), c.control) << c.name;
        }
        // A failed report does not stop the start.
        EXPECT_EQ(middleware.count("set_device_info"), 1u) << c.name;
        // A start on a running module would not read the ports again, so each case has to end with
        // a destroy.
        destroy();
        middleware.clear();
    }
    // The simulator outlives this test, so its fault is removed and the device's real ports are
    // put back for the tests that follow.
    sim().clearFaults();
    sim().setReplyData(d.deviceId, "/zirivive/v1/device/appInfo",
                       json{{"nginx_port", d.webPort}, {"filecloud_transfer_port", d.transferPort}, {"device_control_port", d.controlPort}});
}

TEST_F(ModuleTest, DestroyingANeverStartedModuleOnlyClosesTheSocketAndAnswers) {
    useDevice(false, true);
    MVWebSocketManage::shareManager().connectWebsocket();
    ASSERT_TRUE(webSocketOpen());
    openTunnel(fx::kLocalDeviceUuid);
    // The log may already hold text from earlier work, so its length is noted and only what is
    // added afterwards is searched.
    const size_t logBefore = tutkLog().size();
    EXPECT_EQ(destroy(), 1);
    EXPECT_FALSE(webSocketOpen());
    // The tunnel and the local-network flag were not set up by a start of this module, and they
    // survive the destroy.
    EXPECT_TRUE(engine->isOpenNormalTunnel());
    EXPECT_TRUE(dm().isLocalAreaDevice());
    EXPECT_EQ(tutkLog().substr(logBefore).find("qntDestoryHttpServer"), std::string::npos);
    EXPECT_EQ(module().currentPort(), firstPort);
}

TEST_F(ModuleTest, DestroyTearsEverythingDownAndAnswersOnce) {
    useDevice(true, false);
    // An entry is put in so that the empty list after the destroy shows that it was cleared.
    ZMFunctionTools::shareFunctionTools().spaceListArray().push_back(json{{"path", "/x"}});
    start();
    openTunnel(fx::kRemoteDeviceUuid);
    check();
    // These states have to be true beforehand, or finding them false after the destroy would show
    // nothing.
    ASSERT_TRUE(module().hasStartUploadDownloadTasks());
    ASSERT_TRUE(module().hasPendingCheck());
    ASSERT_TRUE(module().hasPendingPoll());
    middleware.clear();

    EXPECT_EQ(destroy(), 1);
    EXPECT_TRUE(ZMFunctionTools::shareFunctionTools().spaceListArray().empty());
    EXPECT_FALSE(module().hasPendingCheck());
    EXPECT_FALSE(module().hasPendingPoll());
    EXPECT_FALSE(module().transmitModuleIsStart());
    EXPECT_FALSE(module().hasStartUploadDownloadTasks());
    EXPECT_FALSE(engine->isOpenNormalTunnel());
    EXPECT_FALSE(dm().isLocalAreaDevice());
    EXPECT_FALSE(webSocketOpen());
    // Destroying closes the server without a deinit request, unlike a network change, which sends
    // one to an initialised middleware.
    EXPECT_EQ(middleware.count("deinit"), 0u);
    const std::string log = tutkLog();
    // The search runs from the end, so the last pair of entries is compared and not one from an
    // earlier destroy.
    auto a = log.rfind("start qntDestoryHttpServer"), b = log.rfind("end qntDestoryHttpServer");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);

    // The observers went with it, and nothing it armed comes back.
    zm::platform::NotificationCenter::defaultCenter().post(MVNetworkChangedNotificationKey);
    // The first settle lets the posted notification take effect, the clock then fires whatever it
    // may have armed, and the second settle delivers the results.
    settle();
    clock.advance(30);
    settle();
    EXPECT_TRUE(middleware.calls().empty());
}

TEST_F(ModuleTest, ADestroyWhileACheckWaitsForInitEndsTheWaitAndAnswersOnce) {
    useDevice(false, true);
    start();
    // The cleared flag makes the check send its init, and the held reply keeps that check waiting
    // when the destroy begins.
    module().setHasStartUploadDownloadTasks(false);
    middleware.setHold(true);
    module().checkTransmitPipe();
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return middleware.heldCount() == 1; }, 10));
    std::atomic<int> calls{0};
    module().destoryTransmitModuleWithComplate([&] { ++calls; });
    // The destroy answers while the init reply is still held, so it does not depend on the
    // middleware.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return calls.load() > 0; }, 10));
    // The late reply now reaches a destroyed module. It must neither set the started flag again
    // nor cause a second answer.
    middleware.releaseOne();
    settle();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(module().hasStartUploadDownloadTasks());
    EXPECT_FALSE(module().hasPendingCheck());
}

TEST_F(ModuleTest, NetworkChangeDeinitialisesOnlyAnInitialisedMiddleware) {
    for (bool initialised : {false, true}) {
        useDevice(false, true);
        start();
        openTunnel(fx::kLocalDeviceUuid);
        MVWebSocketManage::shareManager().connectWebsocket();
        ASSERT_TRUE(webSocketOpen());
        // The flag is set by hand, because it alone decides whether a deinit goes out. The socket,
        // the camera window and the tunnel are closed in both rounds.
        module().setHasStartUploadDownloadTasks(initialised);
        middleware.clear();
        windows->cameraClosed = 0;

        zm::platform::NotificationCenter::defaultCenter().post(MVNetworkChangedNotificationKey);
        settle();
        EXPECT_EQ(middleware.count("deinit"), initialised ? 1u : 0u);
        EXPECT_FALSE(module().hasStartUploadDownloadTasks());
        EXPECT_FALSE(webSocketOpen());
        EXPECT_EQ(windows->cameraClosed.load(), 1);
        EXPECT_FALSE(engine->isOpenNormalTunnel());
        EXPECT_FALSE(dm().isLocalAreaDevice());
        // The next round needs a fresh start, with the port back at the first one.
        destroy();
    }
}

TEST_F(ModuleTest, AFailedDeinitIsLoggedAndStillClearsTheFlag) {
    useDevice(false, true);
    start();
    module().setHasStartUploadDownloadTasks(true);
    // The middleware refuses the deinit. The flag is cleared all the same, so the next check
    // initialises again instead of relying on a state that is gone.
    middleware.setReply("deinit", RecordingMiddleware::fail(31, "deinit refused"));
    const size_t before = httpLog().size();
    module().networkStateChanged();
    settle();
    EXPECT_FALSE(module().hasStartUploadDownloadTasks());
    EXPECT_NE(httpLog().substr(before).find("deinit"), std::string::npos);
}

TEST_F(ModuleTest, TheDataReaderNamesTheEndpointOfTheRoute) {
    const auto d = useDevice(true, false);
    start();
    // The reader the engine got is the one behind the module's blocks; ask it through a request the
    // middleware answers with what the reader says.
    std::string ip, token;
    // It starts at 1 so that the 0 expected without a route shows that the reader was really
    // asked.
    std::uint16_t port = 1;
    qnt().setMiddlewareHandler([&](const ZMQNTEngine::Request&, const std::shared_ptr<MVQNTDataReader>& reader,
                                   ZMQNTEngine::Responder respond) {
        // The first pair of brackets fetches the block and the second calls it, so each request
        // reads the route as it is at that moment.
        ip = reader->deviceIpBlock()();
        port = reader->devicePortBlock()();
        token = reader->deviceTokenBlock()();
        respond({200, "application/json", RecordingMiddleware::ok().dump()});
    });
    auto ask = [&] {
        int calls = 0;
        ZMDataTranmitManager().useNetworkApiStartUpDownloadTaskWithQNTLibHttpPort(
            std::to_string(module().currentPort()), json::object(), [&](const ZMResponseInfoPtr&) { ++calls; });
        EXPECT_TRUE(zm::platform::pumpUntil([&] { return calls > 0; }, 10));
    };
    // A remote device without a tunnel has no endpoint: the address is empty and the port 0, while
    // the token is known regardless of the route.
    engine->stopNormalTunnel();
    ask();
    EXPECT_EQ(ip, "");
    EXPECT_EQ(port, 0);
    EXPECT_EQ(token, fx::kRemoteDeviceToken);
    // Through the tunnel the endpoint is the local machine, with the port that the tunnel maps to
    // the device's transfer port.
    openTunnel(fx::kRemoteDeviceUuid);
    ask();
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(port, engine->mappingTransmitPort());
    EXPECT_NE(port, 0);
    // The tunnel is still open here, so this also shows that the local network takes precedence,
    // with the device's own address and port.
    dm().setIsLocalAreaDevice(true);
    ask();
    EXPECT_EQ(ip, d.advertisedIp);
    EXPECT_EQ(port, d.transferPort);
}

TEST_F(ModuleTest, TheModuleIsTheDeviceLayersTransferModule) {
    auto registered = zm::device::transmitModule();
    ASSERT_NE(registered, nullptr);
    // The module is converted to its base type first, because the two addresses may differ, and
    // then compared to show that both names lead to one object.
    EXPECT_EQ(registered.get(), static_cast<zm::device::TransmitModule*>(&module()));
    useDevice(false, true);
    // Zero stands for no answer yet, which works because a successful start gives a port above it.
    std::atomic<std::int32_t> port{0};
    registered->startTransmitModuleWithComplateBlock([&](std::int32_t p) { port = p; });
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return port.load() != 0; }, 10));
    settle();
    EXPECT_EQ(port.load(), firstPort);
    EXPECT_TRUE(module().transmitModuleIsStart());
}

}  // namespace
