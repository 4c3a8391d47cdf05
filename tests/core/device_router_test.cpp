// The device access router against the simulated devices: addresses on both routes, the tunnel readiness wait
// on the virtual clock, on-demand mappings, and the page relay with what the device received compared.
#include "DeviceTestFixture.h"
#include "core/ZMSDKTools.h"
#include "platform/engines/ZMQNTEngine.h"
#include "platform/EngineTestPeers.h"

#include <filesystem>

using namespace zm::test;

namespace {

class RouterTest : public DeviceTest {};

TEST_F(RouterTest, LocalNetworkAnswersAtOnceWithTheDeviceAddress) {
    auto d = useDevice(false, true);
    // "80" stands for the device's web port and is replaced by the real one; other ports pass
    // through unchanged, whether or not the device listens there.
    struct Case {
        const char* port;
        std::string expected;
    } cases[] = {{"80", std::to_string(d.webPort)}, {"8084", "8084"}, {"9999", "9999"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.port);
        Answer a;
        tools().accessIpAndPortFromPort(c.port, collect(a));
        ASSERT_EQ(a.calls, 1);  // no wait, no poll
        EXPECT_EQ(a.code, 0);
        // On this route the answer names the address the device advertises, not the loopback
        // address that the tunnel route gives.
        EXPECT_EQ(a.data, (json{{"ip", d.advertisedIp}, {"port", c.expected}}));
        EXPECT_EQ(a.message, "");
    }
    // Without a known web port there is no address for "80".
    engine->setDeviceNgixPort(0);
    // Port 0 means not known. The answer has the code and text of a tunnel that is not ready, but
    // it comes at once, without the wait.
    Answer a;
    tools().accessIpAndPortFromPort("80", collect(a));
    EXPECT_EQ(a.code, -30001);
    EXPECT_TRUE(a.data.is_null());
    EXPECT_EQ(a.message, text("tunnel_opening"));
}

TEST_F(RouterTest, TheReadyTunnelMapsTheWebAndTransferPorts) {
    auto d = useTunnel();
    // A page may name the web port as "80" or by its real number, and both must lead to the same
    // mapped port. The transfer port has a mapping of its own.
    struct Case {
        std::string port;
        std::uint16_t expected;
    } cases[] = {{"80", engine->mappingNgixPort()},
                 {std::to_string(d.webPort), engine->mappingNgixPort()},
                 {std::to_string(d.transferPort), engine->mappingTransmitPort()}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.port);
        Answer a;
        tools().accessIpAndPortFromPort(c.port, collect(a));
        // The tunnel is open before the call, so the first poll finds it ready and the clock need
        // not move.
        ASSERT_EQ(a.calls, 1);
        EXPECT_EQ(a.data, (json{{"ip", "127.0.0.1"}, {"port", std::to_string(c.expected)}}));
    }
}

TEST_F(RouterTest, APortNotYetMappedIsAnsweredOneSecondAfterTheMapping) {
    auto d = useTunnel();
    std::string ip = "unset", port = "unset";
    int calls = 0;
    auto record = [&](const std::string& i, const std::string& p) {
        ++calls;
        ip = i;
        port = p;
    };
    // This lower call hands over two plain strings instead of a code with JSON, so failure shows
    // only as empty strings.
    tools().realIpAndPortFromPort(std::to_string(d.controlPort), record);
    // The mappings are keyed by the device's port, and the value is the local port that stands for
    // it.
    ASSERT_EQ(engine->mappingPortsDic().count(static_cast<std::uint16_t>(d.controlPort)), 1u);  // mapped at once
    // Only the answer is held back, not the mapping: nothing at 0.99 s, one call at 1.00 s.
    clock.advance(0.99);
    EXPECT_EQ(calls, 0);
    clock.advance(0.01);
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(port, std::to_string(engine->mappingPortsDic()[static_cast<std::uint16_t>(d.controlPort)]));
    // The mapped port carries connections to the device's port.
    int fd = connectLoopback(static_cast<std::uint16_t>(std::stoi(port)));
    // This is a real socket, so the mapping is tested as a working listener and not just as an
    // entry in the table.
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);

    // Known now: answered at once.
    tools().realIpAndPortFromPort(std::to_string(d.controlPort), record);
    EXPECT_EQ(calls, 2);

    // Without an open tunnel a mapping fails: "" and "" at once.
    engine->stopNormalTunnel();
    // 9999 has not been asked for before, so it needs a new mapping and cannot be answered from a
    // known one. The failure skips the one-second delay.
    tools().realIpAndPortFromPort("9999", record);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(ip, "");
    EXPECT_EQ(port, "");
}

// A tunnel that never gets ready: -30001 5.5 s after the call, and the device hears nothing.
TEST_F(RouterTest, ATunnelThatNeverGetsReadyAnswersTunnelOpeningAfterFiveAndAHalfSeconds) {
    // Each row spoils the tunnel in its own way: the first through the identifier, the second
    // through the port behind it. The visible outcome must be the same.
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"no target for the identifier",
         [&] {
             // The change is made on a copy, so it takes effect only once the device is set again.
             ZMDeviceInfo info = dm().currentConnectDevice();
             info.device_tutk_uuid = "NO-SUCH-TUNNEL";
             dm().setCurrentConnectDevice(info);
         }},
        {"a target that refuses", [&] { engine->setDeviceNgixPort(closedPort()); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        useDevice(true, false);
        // The arrangement needs the current device set above and must come before the tunnel
        // starts, because the start reads the identifier from that device.
        c.arrange();
        engine->startNormalTunnelWithP2PUUID(dm().currentConnectDevice().device_tutk_uuid, true);
        // Earlier traffic is forgotten here, so the empty list at the end speaks for the two calls
        // below alone.
        sim().clearRequests();
        Answer query, relay;
        double start = clock.now();
        tools().accessIpAndPortFromPort("80", collect(query));
        tools().replayRequestWithProtocol("http", "80", "/zirivive/v1/appstore/app/list", json::object(), "POST",
                                          nullptr, nullptr, collect(relay));
        // Polls are 0.5 s apart and numbered 0 to 11, so the last one falls at 11 x 0.5 = 5.5 s.
        // At 5.49 s neither call may have answered.
        clock.advance(5.49);
        EXPECT_EQ(query.calls + relay.calls, 0);
        clock.advance(0.01);
        for (Answer* a : {&query, &relay}) {
            ASSERT_EQ(a->calls, 1);
            EXPECT_EQ(a->code, -30001);
            EXPECT_TRUE(a->data.is_null());
            EXPECT_EQ(a->message, text("tunnel_opening"));
            // Both waits began at the same virtual moment, and both must end exactly at the last
            // poll, not at some later step.
            EXPECT_DOUBLE_EQ(a->at - start, 5.5);
        }
        EXPECT_TRUE(sim().requests(fx::kRemoteDeviceId).empty());
        // The tunnel is stopped so that the next row starts its own and does not inherit this one.
        engine->stopNormalTunnel();
    }
}

TEST_F(RouterTest, ADeviceThatTurnsLocalDuringTheWaitIsServedThereAtTheNextPoll) {
    auto local = useDevice(false, false);  // the local device, not yet known to be local
    Answer relay;
    double start = clock.now();
    tools().replayRequestWithProtocol("http", "80", "/zirivive/v1/appstore/app/list", json::object(), "POST", nullptr,
                                      nullptr, collect(relay));
    // The polls at 0, 0.5 and 1.0 s have passed without success. The flag changes at 1.2 s,
    // between two polls, so nothing can happen before 1.5 s.
    clock.advance(1.2);
    dm().setIsLocalAreaDevice(true);
    clock.advance(0.3);  // the poll at 1.5 s sees it
    ASSERT_TRUE(waitFor(relay));
    EXPECT_EQ(relay.code, 0) << relay.message;
    // The stamp is still 1.5 s after the exchange, because the real network traffic takes no
    // virtual time.
    EXPECT_DOUBLE_EQ(relay.at - start, 1.5);
    EXPECT_EQ(relay.data["total"], 1);
    auto got = sim().requestsTo(local.deviceId, "/zirivive/v1/appstore/app/list");
    ASSERT_EQ(got.size(), 1u);
    // The request went straight to the device, not by way of the cloud gateway.
    EXPECT_FALSE(got[0].viaGateway);
}

// GET and POST relays reach the device over each route with the bytes the page gave.
TEST_F(RouterTest, RelaysGetAndPostThroughBothRoutes) {
    // Both rounds make the same checks, since a page must not be able to tell which route carried
    // its request.
    for (bool tunnel : {false, true}) {
        SCOPED_TRACE(tunnel ? "tunnel" : "local network");
        auto d = tunnel ? useTunnel() : useDevice(false, true);
        sim().clearRequests();

        // The blank, plus and ampersand would change under form encoding; in a JSON body they must
        // arrive as they are.
        const json params{{"app_id", "sim.notes"}, {"note", "a b+c & d"}, {"n", 3}};
        Answer post;
        // The arguments after the path are the body, the method, the query and the extra headers;
        // the GET below leaves out the body and gives a query instead.
        tools().replayRequestWithProtocol("http", "80", "/zirivive/v1/appstore/app/install", params, "POST", nullptr,
                                          json{{"X-Page", "desktop"}}, collect(post));
        ASSERT_TRUE(waitFor(post));
        EXPECT_EQ(post.code, 0) << post.message;
        auto posted = sim().requestsTo(d.deviceId, "/zirivive/v1/appstore/app/install");
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].method, "POST");
        // The comparison is on the bytes of the serialised body, so a different key order or
        // spacing would fail too.
        EXPECT_EQ(posted[0].body, *ZMSDKTools::jsonOjbectToData(params));
        // The simulator's record holds header names in lower case, so "X-Page" is looked up as
        // "x-page".
        EXPECT_EQ(posted[0].headers["x-page"], "desktop");
        EXPECT_EQ(posted[0].headers["content-type"], "application/json;charset=UTF-8");

        const json listing{{"list", json::array({{{"app_id", "x"}, {"name", "名字"}}})}, {"total", 1}};
        sim().setReplyData(d.deviceId, "/zirivive/v1/appstore/app/list", listing);
        Answer get;
        // The web port is given by its number here and as "80" in the POST, so both spellings are
        // tried through the relay.
        tools().replayRequestWithProtocol("http", std::to_string(d.webPort), "/zirivive/v1/appstore/app/list", nullptr,
                                          "GET", json{{"q", "a b"}, {"page", 2}}, nullptr, collect(get));
        ASSERT_TRUE(waitFor(get));
        EXPECT_EQ(get.code, 0) << get.message;
        // The whole listing comes back unchanged, including the text outside ASCII.
        EXPECT_EQ(get.data, listing);
        auto got = sim().requestsTo(d.deviceId, "/zirivive/v1/appstore/app/list");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].method, "GET");
        // The relay encodes the page's query once more: the blank arrives as %2520.
        EXPECT_EQ(got[0].query, "q=a%2520b&page=2");
        // The null body must produce no bytes at all, not the text "null".
        EXPECT_EQ(got[0].body, "");
        sim().clearReplyData(d.deviceId, "/zirivive/v1/appstore/app/list");
        engine->stopNormalTunnel();
    }
}

TEST_F(RouterTest, RefusesOtherMethodsSchemesAndPathsWithoutSending) {
    useDevice(false, true);
    struct Case {
        const char* scheme;
        const char* path;
        const char* method;
    } cases[] = {{"http", "/zirivive/v1/x", "get"},    {"http", "/zirivive/v1/x", "PUT"},
                 {"http", "/zirivive/v1/x", ""},       {"ftp", "/zirivive/v1/x", "GET"},
                 {"file", "/etc/passwd", "GET"},       {"javascript", "/x", "POST"},
                 {"", "/zirivive/v1/x", "GET"},        {"http", "zirivive/v1/x", "GET"},
                 {"http", "", "GET"},                  {"http", "@127.0.0.2/x", "GET"}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.path + " " + c.method);
        Answer a;
        tools().replayRequestWithProtocol(c.scheme, "80", c.path, json::object(), c.method, nullptr, nullptr,
                                          collect(a));
        // The refusal comes from within the call, before any wait or connection.
        ASSERT_EQ(a.calls, 1);
        EXPECT_EQ(a.code, -10006);
        EXPECT_TRUE(a.data.is_null());
        EXPECT_EQ(a.message, text("unknow_error"));
    }
    // Advancing by zero lets work that is already due run, so a request put off to the next turn
    // would still be seen.
    clock.advance(0);
    EXPECT_TRUE(sim().requests(fx::kLocalDeviceId).empty());
    // Schemes are compared without regard to case.
    Answer a;
    // The path has no special meaning here. Any answer except the refusal code shows that the
    // scheme check let "HTTP" through.
    tools().replayRequestWithProtocol("HTTP", "80", "/zirivive/v1/x", json::object(), "GET", nullptr, nullptr,
                                      collect(a));
    ASSERT_TRUE(waitFor(a));
    EXPECT_NE(a.code, -10006);
}

TEST_F(RouterTest, AFailedDeviceReplyIsLoggedOnceAndASuccessNotAtAll) {
    auto d = useDevice(false, true);
    // The log is removed so that the empty check after the successful call is not disturbed by
    // older entries.
    std::filesystem::remove(ZMFunctionTools::appLogPath() + "/HttpRequstLog.txt");
    Answer ok;
    tools().replayRequestWithProtocol("http", "80", "/zirivive/v1/appstore/app/list", json::object(), "POST", nullptr,
                                      nullptr, collect(ok));
    ASSERT_TRUE(waitFor(ok));
    EXPECT_EQ(ok.code, 0);
    EXPECT_EQ(httpLog(), "");

    // The device does reply here, but its body carries a non-zero error_code; that code and its
    // message reach the page unchanged.
    zm::sim::Fault busy;
    busy.kind = zm::sim::FaultKind::Custom;
    busy.body = R"({"error_code": 5001, "error_msg": "device busy"})";
    sim().setFault(d.deviceId, "/zirivive/v1/appstore/app/list", busy);
    Answer failed;
    tools().replayRequestWithProtocol("http", "80", "/zirivive/v1/appstore/app/list", json::object(), "POST", nullptr,
                                      nullptr, collect(failed));
    ASSERT_TRUE(waitFor(failed));
    EXPECT_EQ(failed.code, 5001);
    EXPECT_EQ(failed.message, "device busy");
    std::string log = httpLog();
    EXPECT_NE(log, "");
    // A log entry may describe the failed request, but the device token must not appear in it.
    EXPECT_EQ(log.find(fx::kLocalDeviceToken), std::string::npos);

    // A reply that is not JSON: -10006 with the body as the message.
    zm::sim::Fault garbage;
    garbage.kind = zm::sim::FaultKind::NotJson;
    sim().setFault(d.deviceId, "/zirivive/v1/appstore/app/list", garbage);
    // Each call gets a fresh Answer, because one that already holds a reply would end the wait at
    // once.
    Answer notJson;
    tools().replayRequestWithProtocol("http", "80", "/zirivive/v1/appstore/app/list", json::object(), "POST", nullptr,
                                      nullptr, collect(notJson));
    ASSERT_TRUE(waitFor(notJson));
    EXPECT_EQ(notJson.code, -10006);
}

TEST_F(RouterTest, ADeviceThatNeverAnswersTimesOutOnTheClock) {
    auto d = useDevice(false, true);
    const std::string path = "/zirivive/v1/appstore/app/list";
    // The shared helper provides the reply block and checks the timing; the lambda only starts the
    // call, so other senders can be tested the same way.
    expectSixtySecondTimeout(d.deviceId, path, [&](ZMFunctionTools::CommandReplyBlock reply) {
        tools().replayRequestWithProtocol("http", "80", path, json::object(), "POST", nullptr, nullptr, std::move(reply));
    });
}

TEST_F(RouterTest, TheReadinessWaitLooksAtTheTunnelOnlyAtItsFirstAndLastPoll) {
    useDevice(true, false);
    // Each answer is stored with its virtual time, so both the number of answers and their moments
    // can be checked.
    std::vector<std::pair<bool, double>> got;
    auto wait = [&] {
        tools()._listenTunnelServerIsReadyWithTimeCount(0, [&](bool ready) { got.emplace_back(ready, clock.now()); });
    };
    double start = clock.now();
    // The wait must begin before the tunnel starts, so that poll 0 finds it closed; in the other
    // order it would be answered immediately.
    wait();
    engine->startNormalTunnelWithP2PUUID(fx::kRemoteDeviceUuid, true);
    // Pumping opens the tunnel in real time while the virtual clock stands still, so it is ready
    // long before poll 1.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return engine->isOpenNormalTunnel(); }, 5));
    clock.advance(5.0);
    EXPECT_TRUE(got.empty());  // ready since about 0 s, but polls 1 to 10 do not look
    // This brings the clock to poll 11, the last, which looks at the tunnel again and reports it
    // ready.
    clock.advance(0.5);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].first);
    EXPECT_DOUBLE_EQ(got[0].second - start, 5.5);
    wait();  // poll 0 sees it at once
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[1].first);
}

TEST_F(RouterTest, TheLocalDeviceSearchAnswersAnEmptyList) {
    Answer a;
    tools().acquireLocalDeviceWithResponseBlock(collect(a));
    ASSERT_TRUE(waitFor(a));
    EXPECT_EQ(a.code, 0);
    // Finding nothing gives an empty array with code 0, not null and not an error.
    EXPECT_EQ(a.data, json::array());
}

}  // namespace
