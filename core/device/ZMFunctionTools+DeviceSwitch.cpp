// Switching to another device of the account and renewing an expired device token: chains of cloud calls on
// the session that end by restarting the transfer module. A failed switch puts back everything it changed.
#include "core/ZMFunctionTools.h"

#include "core/JsonValues.h"
#include "core/device/UpperLayers.h"
#include "core/session/ZMDeviceManager.h"

namespace {

using json = ZMFunctionTools::json;
using Reply = ZMFunctionTools::CommandReplyBlock;

// Answered when a failure handler gets a null info, that is when the status call itself succeeded
// but the device's own status was not 0.
constexpr std::int64_t kDeviceStatusError = -40002;
constexpr std::int64_t kTokenExpired = 10001;
constexpr std::int64_t kBound = 28009;
constexpr std::int64_t kNotBound = 28011;
constexpr int kMainReloadWindow = 4;

std::string text(const char* key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }

// The client's own text for the code wins over the message of the reply; with neither, the message
// stays empty. The code is passed on unchanged with an empty object as data. `info` is
// dereferenced at once, so callers must handle a null one themselves.
void answerFailure(const Reply& reply, const ZMResponseInfoPtr& info) {
    std::string message;
    if (auto t = ZMFunctionTools::errMsgFromMyRequestErrorCode(info->responseCode()))
        message = *t;
    else if (info->responseMessage())
        message = *info->responseMessage();
    reply(info->responseCode(), json::object(), message);
}

// Without a module there is nothing to stop, so `done` runs at once, before this call returns. The
// chain must go on in both cases, otherwise the caller would never get its answer.
void destroyTransmitModule(std::function<void()> done) {
    if (auto module = zm::device::transmitModule())
        module->destoryTransmitModuleWithComplate(std::move(done));
    else
        done();
}

// A missing module counts as started with result 0, so a caller that waits for the start still
// gets its callback.
void startTransmitModule(std::function<void(std::int32_t)> started) {
    if (auto module = zm::device::transmitModule())
        module->startTransmitModuleWithComplateBlock(std::move(started));
    else
        started(0);
}

// The part of the session a switch changes.
struct SessionSnapshot {
    std::string deviceToken;
    ZMDeviceInfo device;
    // Kept as an optional so that a session without details goes back to having none, instead of
    // to an empty record.
    std::optional<ZMDeviceDetailInfo> detail;
    std::optional<json> functions;
    std::string mySpacePath;
    std::string secretSpacePath;

    // The values are matched to the fields by position. The last two are both strings, so
    // exchanging them would still compile; keep this list in the order of the fields above, and
    // add a new field here and in restore() as well.
    static SessionSnapshot take(ZMDeviceManager& dm) {
        return {dm.deviceToken(),         dm.currentConnectDevice(), dm.currentConnectDetailDevice(),
                dm.deviceSupportFunctionsDic(), dm.mySpacePath(),        dm.secretSpacePath()};
    }
    void restore(ZMDeviceManager& dm) const {
        dm.setDeviceToken(deviceToken);
        dm.setCurrentConnectDevice(device);
        dm.setCurrentConnectDetailDevice(detail);
        dm.setDeviceSupportFunctionsDic(functions);
        dm.setMySpacePath(mySpacePath);
        dm.setSecretSpacePath(secretSpacePath);
    }
};

// Detail, status and my-space path of the session's current device, one after another. `failed` gets the first
// failing reply, or nothing for a device that reports a fault status.
void loadDevice(std::function<void()> succeeded, std::function<void(const ZMResponseInfoPtr&)> failed) {
    // The device id is read from the session, not passed in, so renewDeviceToken() must have
    // stored the device and its token first. Each call starts only in the callback of the one
    // before, and exactly one of `succeeded` and `failed` ends a completed chain.
    auto& dm = ZMFunctionTools::singleDeviceManager();
    dm.adminGetDeviceDetailInfoWithDeviceId(
        dm.currentConnectDevice().device_id, [succeeded, failed](const ZMResponseInfoPtr& detail) {
            if (detail->responseCode() != 0) return failed(detail);
            auto& dm = ZMFunctionTools::singleDeviceManager();
            dm.getDeviceStatusWithDorerAccessToken(
                dm.accessToken(), dm.currentConnectDevice().device_id, [succeeded, failed](const ZMResponseInfoPtr& status) {
                    if (status->responseCode() != 0) return failed(status);
                    const auto* record = status->responseRecord<ZMDeviceStatusInfo>();
                    // A reply without a status record lets the chain go on; only a record with a
                    // nonzero status stops it. The null info tells the handler that no failing
                    // reply exists to take a code from.
                    if (record && record->deviceStatus != 0) return failed(nullptr);
                    ZMFunctionTools::singleDeviceManager().getMySpacePathComplation(
                        [succeeded, failed](const ZMResponseInfoPtr& space) {
                            if (space->responseCode() != 0) return failed(space);
                            succeeded();
                        });
                });
        });
}

// The device token for the session's device under this computer's key; on success it becomes the session's.
void renewDeviceToken(const ZMDeviceInfo& device, std::function<void()> succeeded,
                      std::function<void(const ZMResponseInfoPtr&)> failed) {
    // Nothing in the session is touched until the reply is in and its code is 0, so a failure here
    // needs no undoing. `device` is captured by value because the caller's object may be gone by
    // then.
    ZMFunctionTools::singleDeviceManager().acquireDeviceAccessToken(
        device.device_id, device.device_type, ZMFunctionTools::computerInfoWithType(0),
        [device, succeeded, failed](const ZMResponseInfoPtr& info) {
            if (info->responseCode() != 0) return failed(info);
            auto& dm = ZMFunctionTools::singleDeviceManager();
            // Token and device are stored together before `succeeded` runs, because loadDevice()
            // takes the device id from the session right afterwards.
            dm.setDeviceToken(zm::jsonv::text(info->responseData(), "kid"));
            dm.setCurrentConnectDevice(device);
            succeeded();
        });
}

}  // namespace

void ZMFunctionTools::changeDeviceWithDeviceInfo(const json& deviceInfo, CommandReplyBlock complate) {
    // An empty callback is replaced by one that does nothing, so the steps below can call it
    // without a check.
    if (!complate) complate = [](std::int64_t, const json&, const std::string&) {};
    // Only the presence of each key is tested, so an empty "deviceNickName" passes while a missing
    // one ends the call before any request is sent. Something that is no object fails on the first
    // key.
    for (const char* key : {"bc", "deviceId", "deviceName", "deviceType", "mac", "uuid", "deviceNickName"}) {
        if (!deviceInfo.is_object() || !deviceInfo.contains(key)) {
            complate(ZMFunctionTools::kParamsParseError, json::object(), text("params_parse_error"));
            return;
        }
    }
    ZMDeviceInfo device;
    device.bc_code = zm::jsonv::text(deviceInfo, "bc");
    device.device_id = zm::jsonv::text(deviceInfo, "deviceId");
    device.dev_name = zm::jsonv::text(deviceInfo, "deviceName");
    device.device_type = zm::jsonv::text(deviceInfo, "deviceType");
    device.mac = zm::jsonv::text(deviceInfo, "mac");
    device.device_tutk_uuid = zm::jsonv::text(deviceInfo, "uuid");
    device.device_nick_name = zm::jsonv::text(deviceInfo, "deviceNickName");

    // Taken before the token call: the session is changed only once that call has succeeded.
    auto before = std::make_shared<SessionSnapshot>(SessionSnapshot::take(singleDeviceManager()));
    // The old session is put back before the caller is answered, so whatever the callback reads or
    // starts already sees the previous device. The snapshot is shared because the handler is
    // copied from step to step and has to keep it until the last reply.
    auto failedAfterChange = [before, complate](const ZMResponseInfoPtr& info) {
        before->restore(ZMFunctionTools::singleDeviceManager());
        if (info)
            answerFailure(complate, info);
        else
            complate(kDeviceStatusError, json::object(), text("device_status_error"));
    };
    // Two failure handlers are in use. An error of the token call is only answered, as the session
    // is still unchanged; an error in loadDevice() also restores the snapshot.
    renewDeviceToken(
        device,
        [complate, failedAfterChange] {
            loadDevice(
                [complate] {
                    // The transfer module is stopped only after the new device has loaded
                    // completely, so a failed switch leaves the running module alone.
                    destroyTransmitModule([complate] {
                        // The caller is answered before the window reload and the restart of the
                        // module; the result of that start does not reach the caller.
                        complate(0, json{{"error_code", 0}}, "");
                        if (auto windows = zm::device::windowSwitch()) windows->showWindowWithType(kMainReloadWindow);
                        startTransmitModule([](std::int32_t) {});
                    });
                },
                failedAfterChange);
        },
        [complate](const ZMResponseInfoPtr& info) { answerFailure(complate, info); });
}

void ZMFunctionTools::tokenExpiredWithComplateB(CommandReplyBlock complateB) {
    if (!complateB) complateB = [](std::int64_t, const json&, const std::string&) {};
    auto failed = [complateB](const ZMResponseInfoPtr& info) {
        if (info)
            answerFailure(complateB, info);
        else
            complateB(kDeviceStatusError, json::object(), text("device_status_error"));
    };
    // Here the module is stopped before the first cloud call, unlike in a switch. No snapshot is
    // taken, as the device stays the same and only its token is replaced.
    destroyTransmitModule([complateB, failed] {
        auto& dm = singleDeviceManager();
        // A copy, so that the binding check and the renewal work on the same device even if the
        // session changes between the replies.
        const ZMDeviceInfo device = dm.currentConnectDevice();
        dm.deviceBindDorerAccountStatuWithUserId(
            dm.dorerAccountModel().userId, device.device_id, device.device_type, 1,
            [complateB, failed, device](const ZMResponseInfoPtr& bind) {
                const std::int64_t code = bind->responseCode();
                // An expired account token cannot be mended by renewing the device token. The
                // chain ends and the caller gets this code with the message of the reply, not a
                // text of the client.
                if (code == kTokenExpired) {
                    complateB(kTokenExpired, json::object(), bind->responseMessage().value_or(""));
                    return;
                }
                // Both binding answers lead on to the renewal, 28009 as well as 28011; another
                // code ends the chain and is handed to the caller.
                if (code != kBound && code != kNotBound) {
                    answerFailure(complateB, bind);
                    return;
                }
                renewDeviceToken(
                    device,
                    [complateB, failed] {
                        loadDevice(
                            [complateB] {
                                // The answer waits until the module reports its start, whereas a
                                // switch answers before it. The start result itself is ignored and
                                // 0 is reported.
                                startTransmitModule([complateB](std::int32_t) { complateB(0, json::object(), ""); });
                            },
                            failed);
                    },
                    failed);
            });
    });
}
