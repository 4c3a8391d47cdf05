// The app center relay against the simulated devices: every operation's path and body on both routes, the
// tunnel that never opens, the device that turns local during the wait, and the device's failures.
#include "core/DeviceTestFixture.h"
#include "core/ZMSDKTools.h"

using namespace zm::test;

namespace {

using Op = void (ZMFunctionTools::*)(const json&, ZMFunctionTools::CommandReplyBlock);

// Pairs an operation with the last part of its device path; pathOf() puts the common prefix in
// front. A new operation needs just one more row in kOps to be tested on both routes.
struct OpRow {
    Op op;
    const char* path;
};

const OpRow kOps[] = {
    {&ZMFunctionTools::appCenterGetAppListWithParams, "list"},
    {&ZMFunctionTools::appCenterGetAppDetailInfoWithParams, "detail"},
    {&ZMFunctionTools::appCenterInstallAppWithParams, "install"},
    {&ZMFunctionTools::appCenterUninstallAppWithParams, "uninstall"},
    {&ZMFunctionTools::appCenterUpdateAppWithParams, "update"},
    {&ZMFunctionTools::appCenterGetAppStatusProgressWithParams, "progress"},
    {&ZMFunctionTools::appCenterCheckAppNeedUpdateWithParams, "checkApp"},
    {&ZMFunctionTools::appCenterManageAppWithParams, "manage"},
    {&ZMFunctionTools::appCenterCheckSelfNeedUpdateWithParams, "checkAppStore"},
    {&ZMFunctionTools::appCenterCancelInstallWithParams, "cancelInstall"},
    {&ZMFunctionTools::appCenterSetAppAccessFolderWithParams, "setAccessDir"},
    {&ZMFunctionTools::appCenterGetAllAppStatusProgressWithParams, "appListProgress"},
    {&ZMFunctionTools::appCenterManageAppsWithParams, "manageAppList"},
};

std::string pathOf(const OpRow& r) { return std::string("/zirivive/v1/appstore/app/") + r.path; }

class AppCenterTest : public DeviceTest {};

TEST_F(AppCenterTest, EveryOperationPostsThePageArgumentsToItsPathOnBothRoutes) {
    for (bool tunnel : {false, true}) {
        SCOPED_TRACE(tunnel ? "tunnel" : "local network");
        // The device is kept because its id selects the request log to read, and the two routes
        // may use different devices.
        auto d = tunnel ? useTunnel() : useDevice(false, true);
        for (const auto& row : kOps) {
            SCOPED_TRACE(row.path);
            sim().clearRequests();
            // The arguments contain spaces, "+", "&", "/", a letter outside ASCII and a nested
            // list, so any form encoding or rebuilding of the body on the way would show.
            const json params{{"app_id", "sim.notes"}, {"note", "a b+c & d/é"}, {"n", 3}, {"list", {1, 2}}};
            Answer a;
            (tools().*row.op)(params, collect(a));
            ASSERT_TRUE(waitFor(a));
            EXPECT_EQ(a.code, 0) << a.message;
            auto got = sim().requestsTo(d.deviceId, pathOf(row));
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].method, "POST");
            EXPECT_FALSE(got[0].viaGateway);
            // First the bytes are compared with the serialiser's output, then the parsed value
            // with the arguments, which proves that no key was added.
            EXPECT_EQ(got[0].body, *ZMSDKTools::jsonOjbectToData(params));
            EXPECT_EQ(json::parse(got[0].body), params) << "passed on untouched: no token or identifier added";
            EXPECT_EQ(got[0].headers["content-type"], "application/json;charset=UTF-8");
            if (std::string(row.path) == "list") EXPECT_EQ(a.data["total"], 1);
        }
        // The tunnel is closed before the round ends, so it does not stay open beyond the
        // operations tested on it.
        engine->stopNormalTunnel();
    }
}

TEST_F(AppCenterTest, TheLocalNetworkIsUsedAtOnceWithoutAWait) {
    useDevice(false, true);
    Answer a;
    tools().appCenterGetAppListWithParams(json::object(), collect(a));
    ASSERT_TRUE(waitFor(a));
    // The test clock moves only when a test advances it. An answer stamped with the current time
    // therefore came without any delay on that clock.
    EXPECT_DOUBLE_EQ(a.at, clock.now()) << "no readiness poll on the local network";
}

TEST_F(AppCenterTest, ATunnelThatNeverOpensAnswersTunnelOpeningAndSendsNothing) {
    useDevice(true, false);  // remote, tunnel not started
    Answer a;
    double start = clock.now();
    tools().appCenterInstallAppWithParams(json{{"app_id", "x"}}, collect(a));
    // Six seconds go beyond the wait for the tunnel. The answer must come no earlier than 5.0
    // seconds after the start, once only, and the device must have seen no request.
    clock.advance(6.0);
    ASSERT_TRUE(waitFor(a));
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.code, -30001);
    EXPECT_TRUE(a.data.is_null());
    EXPECT_EQ(a.message, text("tunnel_opening"));
    EXPECT_GE(a.at - start, 5.0);
    EXPECT_TRUE(sim().requests(fx::kRemoteDeviceId).empty());
}

TEST_F(AppCenterTest, ADeviceThatTurnsLocalDuringTheWaitIsRunAgainOnTheLocalRoad) {
    // The device starts with neither a tunnel nor the local network, so the command has to wait.
    auto local = useDevice(false, false);
    Answer a;
    tools().appCenterManageAppsWithParams(json{{"apps", {"a", "b"}}}, collect(a));
    // After 1.2 seconds the command is still waiting, with no answer given. The device then turns
    // local, and another 0.3 seconds are enough for the wait to notice it: 1.5 seconds in all,
    // well before the tunnel error at about 5.
    clock.advance(1.2);
    EXPECT_EQ(a.calls, 0);
    dm().setIsLocalAreaDevice(true);
    clock.advance(0.3);
    ASSERT_TRUE(waitFor(a));
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.code, 0) << a.message;
    // Starting again on the local road must not double the command; the device gets it exactly
    // once.
    EXPECT_EQ(sim().requestsTo(local.deviceId, "/zirivive/v1/appstore/app/manageAppList").size(), 1u);
}

TEST_F(AppCenterTest, DeviceFailuresReachThePageAsTheSenderNormalisesThem) {
    auto d = useDevice(false, true);
    const std::string path = "/zirivive/v1/appstore/app/uninstall";
    struct Case {
        const char* name;
        zm::sim::Fault fault;
        std::int64_t code;
        const char* message;  // nullptr: not compared
    } cases[] = {
        {"error code", zm::sim::Fault::custom(200, R"({"error_code": 5001, "error_msg": "device busy", "data": {"k": 1}})"),
         5001, "device busy"},
        {"not json", zm::sim::Fault::notJson(), -10006, nullptr},
        {"server error", zm::sim::Fault::http500(), -10006, nullptr},
        {"closed", zm::sim::Fault::close(), -10002, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim().setFault(d.deviceId, path, c.fault);
        Answer a;
        tools().appCenterUninstallAppWithParams(json{{"app_id", "x"}}, collect(a));
        ASSERT_TRUE(waitFor(a));
        EXPECT_EQ(a.calls, 1);
        // Only the device's own error is compared by its exact code, and its data must come
        // through as well. For the other rows any code except 0 passes.
        if (c.code == 5001) {
            EXPECT_EQ(a.code, 5001);
            EXPECT_EQ(a.data, (json{{"k", 1}}));
        } else {
            EXPECT_NE(a.code, 0);
        }
        if (c.message) EXPECT_EQ(a.message, c.message);
        // The fault is tied to this device and path, so it is cleared before the next case sets
        // its own.
        sim().clearFault(d.deviceId, path);
    }
}

TEST_F(AppCenterTest, ADeviceThatNeverAnswersTimesOutAfterSixtySeconds) {
    auto d = useDevice(false, true);
    // The helper supplies the reply block and the lambda only starts the command with it, so the
    // waiting and the checks on the answer stay in one shared place.
    expectSixtySecondTimeout(d.deviceId, "/zirivive/v1/appstore/app/progress", [&](ZMFunctionTools::CommandReplyBlock reply) {
        tools().appCenterGetAppStatusProgressWithParams(json::object(), std::move(reply));
    });
}

}  // namespace
