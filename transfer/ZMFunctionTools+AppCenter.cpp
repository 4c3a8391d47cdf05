// The device app center relay: each operation posts the page's arguments, untouched, to one path of the
// device's app store interface, on the local network at once or through the tunnel once it is ready.
#include "core/ZMFunctionTools.h"

#include "transfer/DeviceRoute.h"

namespace {

using json = ZMFunctionTools::json;

void sendAppCenter(const std::string& op, const json& params, ZMFunctionTools::CommandReplyBlock reply) {
    if (!reply) reply = [](std::int64_t, const json&, const std::string&) {};
    zm::transfer::withDeviceWebServer(
        [op, params, reply](const std::string& host, std::uint16_t port) {
            ZMFunctionTools::shareFunctionTools()._sendRequestToDeviceWithPath(
                zm::transfer::deviceURL(host, port, "/zirivive/v1/appstore/app/" + op), params, 0, {}, true, reply);
        },
        reply);
}

}  // namespace

#define ZM_APP_CENTER_OP(name, op)                                                              \
    void ZMFunctionTools::name(const json& params, CommandReplyBlock responseBlock) {           \
        sendAppCenter(op, params, std::move(responseBlock));                         \
    }

ZM_APP_CENTER_OP(appCenterGetAppListWithParams, "list")
ZM_APP_CENTER_OP(appCenterGetAppDetailInfoWithParams, "detail")
ZM_APP_CENTER_OP(appCenterInstallAppWithParams, "install")
ZM_APP_CENTER_OP(appCenterUninstallAppWithParams, "uninstall")
ZM_APP_CENTER_OP(appCenterUpdateAppWithParams, "update")
ZM_APP_CENTER_OP(appCenterGetAppStatusProgressWithParams, "progress")
ZM_APP_CENTER_OP(appCenterCheckAppNeedUpdateWithParams, "checkApp")
ZM_APP_CENTER_OP(appCenterManageAppWithParams, "manage")
ZM_APP_CENTER_OP(appCenterCheckSelfNeedUpdateWithParams, "checkAppStore")
ZM_APP_CENTER_OP(appCenterCancelInstallWithParams, "cancelInstall")
ZM_APP_CENTER_OP(appCenterSetAppAccessFolderWithParams, "setAccessDir")
ZM_APP_CENTER_OP(appCenterGetAllAppStatusProgressWithParams, "appListProgress")
ZM_APP_CENTER_OP(appCenterManageAppsWithParams, "manageAppList")

#undef ZM_APP_CENTER_OP
