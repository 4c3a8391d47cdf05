// Device switch and token renewal against the simulated cloud and devices; the transfer module and the
// window switch above this layer are stood in by recorders registered the way the upper layers register.
#include "DeviceTestFixture.h"
#include "core/device/UpperLayers.h"

using namespace zm::test;

namespace {

// Stands in for both upper layers with one object, so that module and window calls land in a
// single list and their order can be compared.
struct Recorder : zm::device::TransmitModule, zm::device::WindowSwitch {
    std::vector<std::string> events;
    void destoryTransmitModuleWithComplate(std::function<void()> done) override {
        events.push_back("destroy");
        zm::platform::postToMain(std::move(done));  // the module answers later, on the main thread
    }
    void startTransmitModuleWithComplateBlock(std::function<void(std::int32_t)> started) override {
        events.push_back("start");
        // Answered through the main queue like the teardown above, so the caller's chain has to go
        // on from a later turn of the loop and not from inside this call.
        zm::platform::postToMain([started] { started(9090); });
    }
    void showWindowWithType(int type) override { events.push_back("window " + std::to_string(type)); }
};

// Starts each test on the local device with a recorder registered; the remote device is the target
// of a switch.
class SwitchTest : public DeviceTest {
protected:
    void SetUp() override {
        // The base set-up must come first: it creates the engine that useDevice writes the ports
        // to.
        DeviceTest::SetUp();
        recorder = std::make_shared<Recorder>();
        zm::device::registerTransmitModule(recorder);
        zm::device::registerWindowSwitch(recorder);
        sim().setDiskStatus(fx::kRemoteDeviceId, 0);
        useDevice(false, true);
        dm().setMySpacePath("/before/space");
    }
    void TearDown() override {
        // The registrations and the simulator outlast a test, so the recorder is taken out and the
        // disk status put back before the base class ends the session.
        zm::device::registerTransmitModule(nullptr);
        zm::device::registerWindowSwitch(nullptr);
        sim().setDiskStatus(fx::kRemoteDeviceId, 0);
        DeviceTest::TearDown();
    }
    json remoteRequest() const {
        return json{{"bc", fx::kRemoteDeviceBc},    {"deviceId", fx::kRemoteDeviceId},
                    {"deviceName", fx::kRemoteDeviceName}, {"deviceType", fx::kDeviceType},
                    {"mac", fx::kRemoteDeviceMac},  {"uuid", fx::kRemoteDeviceUuid},
                    {"deviceNickName", fx::kRemoteDeviceNickName}};
    }
    // Wraps the collecting reply so that "reply" enters the recorder's list before the answer is
    // stored. This shows where the reply falls among the module and window calls. The Answer is
    // held by reference and must outlive the call.
    ZMFunctionTools::CommandReplyBlock recordReply(Answer& a) {
        auto inner = collect(a);
        return [inner, this](std::int64_t c, const json& d, const std::string& m) {
            recorder->events.push_back("reply");
            inner(c, d, m);
        };
    }
    // Makes the simulator answer with the given body. In the cases below, cloud paths use "code"
    // and "msg", while device paths use "error_code" and "error_msg".
    static zm::sim::Fault custom(const std::string& body) {
        zm::sim::Fault f;
        f.kind = zm::sim::FaultKind::Custom;
        f.body = body;
        return f;
    }
    std::shared_ptr<Recorder> recorder;
};

TEST_F(SwitchTest, ASuccessfulSwitchAnswersBeforeTheWindowAndTheModuleRestart) {
    Answer a;
    tools().changeDeviceWithDeviceInfo(remoteRequest(), recordReply(a));
    // Waits for four events and not for the reply, which comes second: stopping there would miss
    // the window and the module start that follow it.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return recorder->events.size() >= 4; }, 10));
    EXPECT_EQ(a.code, 0) << a.message;
    EXPECT_EQ(a.data, (json{{"error_code", 0}}));
    EXPECT_EQ(a.message, "");
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"destroy", "reply", "window 4", "start"}));
    EXPECT_EQ(dm().deviceToken(), fx::kRemoteDeviceToken);
    ZMDeviceInfo now = dm().currentConnectDevice();
    EXPECT_EQ(now.device_id, fx::kRemoteDeviceId);
    EXPECT_EQ(now.device_tutk_uuid, fx::kRemoteDeviceUuid);
    EXPECT_EQ(now.bc_code, fx::kRemoteDeviceBc);
    EXPECT_EQ(now.device_nick_name, fx::kRemoteDeviceNickName);
    auto token = sim().requestsTo(zm::sim::kCloud, "/app/api/dorer/v3/devAccessTokenV2");
    // Exactly one token request may reach the cloud; the size is asserted before the first entry
    // is read.
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(json::parse(token[0].body)["client_unique_key"], ZMFunctionTools::computerInfoWithType(0));
}

// Every failure after the new token puts the old token, device, detail and space back.
TEST_F(SwitchTest, AFailedSwitchLeavesOrRestoresTheSession) {
    // One row for each point where the switch can stop. arrange sets up the failure, code and
    // message are what the caller must get, and tokenCallMade tells whether the chain got as far
    // as the cloud's token call.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::int64_t code;
        std::string message;
        bool tokenCallMade;
    } cases[] = {
        {"a required key missing", [] {}, -10005, text("params_parse_error"), false},
        {"the token call fails",
         [&] { sim().setFault(zm::sim::kCloud, "/app/api/dorer/v3/devAccessTokenV2", custom(R"({"code": 10003, "msg": "no token for you"})")); },
         10003, "no token for you", true},
        {"the detail call fails",
         [&] { sim().setFault(fx::kRemoteDeviceId, "/zirivive/v1/device/dev/get_info", custom(R"({"error_code": 5005, "error_msg": "detail down"})")); },
         5005, "detail down", true},
        {"the device reports a fault", [&] { sim().setDiskStatus(fx::kRemoteDeviceId, 1); }, -40002,
         text("device_status_error"), true},
        {"the status call fails",
         [&] { sim().setFault(zm::sim::kCloud, "/app/api/dorer/v3/devStatus", custom(R"({"code": 5006, "msg": "status down"})")); },
         5006, "status down", true},
        {"the space call fails",
         [&] { sim().setFault(fx::kRemoteDeviceId, "/zirivive/v1/basic/file/get_space_list", custom(R"({"error_code": 5007, "error_msg": "space down"})")); },
         5007, "space down", true},
        {"no usable reply",
         [&] {
             zm::sim::Fault f;
             f.kind = zm::sim::FaultKind::Close;
             sim().setFault(zm::sim::kCloud, "/app/api/dorer/v3/devStatus", f);
         },
         -10004, text("unknow_error"), true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim().clearFaults();
        sim().clearRequests();
        // The disk status is set apart from the faults and one case changes it to 1, so it is put
        // back here for the cases after it.
        sim().setDiskStatus(fx::kRemoteDeviceId, 0);
        recorder->events.clear();
        useDevice(false, true);
        // These marker values differ from anything a reply would bring, so finding them again at
        // the end shows that the old session is in place.
        ZMDeviceDetailInfo oldDetail;
        oldDetail.device_id = "old detail";
        dm().setCurrentConnectDetailDevice(oldDetail);
        dm().setMySpacePath("/before/space");
        dm().setSecretSpacePath("/before/secret");
        const json functions{{"functions", json::array({"before"})}};
        dm().setDeviceSupportFunctionsDic(functions);
        c.arrange();
        json request = remoteRequest();
        // The case without a token call is the one with the missing key: dropping deviceNickName
        // must end the switch with -10005 before any token request.
        if (!c.tokenCallMade) request.erase("deviceNickName");
        Answer a;
        tools().changeDeviceWithDeviceInfo(request, recordReply(a));
        ASSERT_TRUE(waitFor(a, 10));
        EXPECT_EQ(a.calls, 1);
        EXPECT_EQ(a.code, c.code);
        // A failure delivers an empty object, unlike the successful switch, whose data holds
        // error_code 0.
        EXPECT_EQ(a.data, json::object());
        EXPECT_EQ(a.message, c.message);
        EXPECT_EQ(recorder->events, std::vector<std::string>{"reply"});  // the module is left alone
        EXPECT_EQ(dm().deviceToken(), fx::kLocalDeviceToken);
        EXPECT_EQ(dm().currentConnectDevice().device_id, fx::kLocalDeviceId);
        EXPECT_EQ(dm().currentConnectDevice().ip, fx::kAdvertisedLocalIp);
        // Asserted first because the next line dereferences the optional.
        ASSERT_TRUE(dm().currentConnectDetailDevice().has_value());
        EXPECT_EQ(dm().currentConnectDetailDevice()->device_id, "old detail");
        EXPECT_EQ(dm().mySpacePath(), "/before/space");
        EXPECT_EQ(dm().secretSpacePath(), "/before/secret");
        EXPECT_EQ(dm().deviceSupportFunctionsDic(), std::optional<json>(functions));
        // The log was cleared at the start of the case, so the count is this case's own: 1 also
        // means that the token call was not repeated.
        EXPECT_EQ(sim().requestsTo(zm::sim::kCloud, "/app/api/dorer/v3/devAccessTokenV2").size(),
                  c.tokenCallMade ? 1u : 0u);
    }
}

// Renewal tears the module down first in every case, and the reply comes last, after the restart
// if there is one. In a switch the reply comes before the start.
TEST_F(SwitchTest, TokenRenewalFollowsTheBindingStatus) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::int64_t code;
        std::vector<std::string> events;
        // Kept apart from code and events, as neither settles it: binding status 0 answers code 0
        // with the old token kept, and a failing later call answers 5005 with the new token in
        // place.
        bool renewed;
    } cases[] = {
        {"bound: renewed and restarted", [] {}, 0, {"destroy", "start", "reply"}, true},
        {"not bound (28011): renewed and restarted",
         [&] { sim().setFault(zm::sim::kCloud, "/app/api/dorer/v3/accountIsBind", custom(R"({"code": 28011, "msg": "not bound"})")); },
         0, {"destroy", "start", "reply"}, true},
        {"account token expired", [&] { dm().setAccessToken("expired"); }, 10001, {"destroy", "reply"}, false},
        {"binding status 0",
         [&] { sim().setFault(zm::sim::kCloud, "/app/api/dorer/v3/accountIsBind", custom(R"({"code": 0, "data": {}})")); },
         0, {"destroy", "reply"}, false},
        {"another binding status",
         [&] { sim().setFault(zm::sim::kCloud, "/app/api/dorer/v3/accountIsBind", custom(R"({"code": 10005, "msg": "bad"})")); },
         10005, {"destroy", "reply"}, false},
        {"a later call fails",
         [&] { sim().setFault(fx::kRemoteDeviceId, "/zirivive/v1/device/dev/get_info", custom(R"({"error_code": 5005, "error_msg": "detail down"})")); },
         5005, {"destroy", "reply"}, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim().clearFaults();
        recorder->events.clear();
        useDevice(true, false);
        // Set again for each case because one of them replaces it with an expired token; arrange
        // therefore has to run after this line.
        dm().setAccessToken(fx::kAccessToken);
        // Must follow useDevice, which stores the device's valid token; the stale one makes a
        // renewal visible.
        dm().setDeviceToken("stale-token");
        c.arrange();
        Answer a;
        tools().tokenExpiredWithComplateB(recordReply(a));
        ASSERT_TRUE(waitFor(a, 10));
        EXPECT_EQ(a.calls, 1);
        EXPECT_EQ(a.code, c.code) << a.message;
        EXPECT_EQ(a.data, json::object());
        EXPECT_EQ(recorder->events, c.events);
        // A renewed token stays even when a later call fails.
        EXPECT_EQ(dm().deviceToken(), c.renewed ? fx::kRemoteDeviceToken : "stale-token");
        EXPECT_EQ(dm().currentConnectDevice().device_id, fx::kRemoteDeviceId);
    }
}

TEST_F(SwitchTest, WithoutARegisteredModuleTheChainsStillEnd) {
    // Undoes the registration from SetUp, so neither chain has a module or window switch to call.
    // Both must still reach their reply with code 0, and the renewal runs on the session that the
    // switch before it left.
    zm::device::registerTransmitModule(nullptr);
    zm::device::registerWindowSwitch(nullptr);
    Answer a;
    tools().changeDeviceWithDeviceInfo(remoteRequest(), collect(a));
    ASSERT_TRUE(waitFor(a, 10));
    EXPECT_EQ(a.code, 0);
    Answer b;
    tools().tokenExpiredWithComplateB(collect(b));
    ASSERT_TRUE(waitFor(b, 10));
    EXPECT_EQ(b.code, 0) << b.message;
    EXPECT_EQ(b.calls, 1);
}

}  // namespace
