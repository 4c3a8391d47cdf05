#include "shell/app/ZMShellServices.h"

#include "platform/engines/ZMTutkEngine.h"
#include "web/localweb/ZMLocalWebServer.h"

#include <filesystem>

#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "core/ZMFunctionTools.h"
#include "core/device/UpperLayers.h"
#include "core/net/ZMHttpRequest.h"
#include "core/net/ZMHttpURL.h"
#include "core/session/ZMDeviceManager.h"
#include "shell/app/ZMApplication.h"
#include "transfer/middleware/TransferMiddleware.h"

#include <gio/gio.h>

namespace {
// Used both as the bus name that loginHelperRunning asks about and as the identifier of the
// autostart entry, so changing it affects both.
constexpr const char* kLoginHelperIdentifier = "com.qrtavo.nas.launchHelper";
constexpr const char* kKillLoginHelper = "KillMorvantiLoginHelper";

ZMFunctionTools& tools() { return ZMFunctionTools::shareFunctionTools(); }

// The caller owns the returned reference and must unref it. Null means that the bus could not be
// reached; the error is freed without a report.
GDBusConnection* sessionBus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    return bus;
}

// Blocks the caller for up to 500 ms. No bus, a failed call and a timeout all give false, so false
// does not prove that the helper is absent.
bool loginHelperRunning() {
    GDBusConnection* bus = sessionBus();
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kLoginHelperIdentifier), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
    bool owned = false;
    if (reply) {
        // GVariant writes "b" as a gboolean, which is wider than a C++ bool, so the value cannot
        // be read straight into owned.
        gboolean b = FALSE;
        g_variant_get(reply, "(b)", &b);
        owned = b;
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

// The helper listens for this signal on the session bus and quits.
void postKillLoginHelper() {
    GDBusConnection* bus = sessionBus();
    if (!bus) return;
    // The null destination makes this a broadcast, and the signal carries no arguments.
    g_dbus_connection_emit_signal(bus, nullptr, "/com/qrtavo/nas", "com.qrtavo.nas", kKillLoginHelper, nullptr, nullptr);
    // Emitting only queues the message. The flush waits until it has been sent, so it is not lost
    // if the process ends right afterwards.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

// The reply as the shell reads it; a failed call goes to the request log.
ZMResponseBlock replyOf(ZMShellServices::Reply reply) {
    return [reply = std::move(reply)](const ZMResponseInfoPtr& info) {
        if (!info) {
            // Without a response object the shell still gets a non-zero code and an empty object,
            // so a Reply needs no separate null case.
            reply(-10004, ZMShellServices::json::object());
            return;
        }
        // Logging does not replace the answer: the reply below runs for failed codes as well.
        if (info->responseCode() != 0 && info->responseFullMsg())
            ZMFunctionTools::writeHttpResponseToDownloadDir(*info->responseFullMsg());
        reply(static_cast<int>(info->responseCode()), info->responseData());
    };
}

ZMShellServices makeDefaults() {
    using json = ZMShellServices::json;
    ZMShellServices s;
    s.mainWindowZoomFactor = []() { return tools().mainWindowZoomFactor(); };
    s.mainWindowCloseQuitApp = []() { return ZMFunctionTools::mainWindowCloseQuitApp(); };
    s.destroyTransmitModule = [](std::function<void()> done) {
        if (auto module = zm::device::transmitModule())
            module->destoryTransmitModuleWithComplate(std::move(done));
        else
            zm::platform::postToMain(std::move(done));  // no transfer module: nothing to stop
    };
    s.stopTransfers = [] { zm::transfer::shutdownTransferMiddleware(); };
    s.exitProcess = [](int status) { ZMApplication::endProcess(status); };
    s.localized = [](const std::string& key) { return tools().localizedStringFromKeyString(key); };
    s.shortVersion = []() { return ZMFunctionTools::appInfoWithType(1); };
    s.webDomainWithType = [](int type) { return ZMHttpURL::webDomainWithType(type); };

    s.ourAppDataArea = []() { return ZMFunctionTools::ourAppDataArea(); };
    s.registerDefaults = []() { zm::platform::UserDefaults::standard().registerDefaults({{"ZMAutoLaunchKey", false}}); };
    // Applied at every launch, whatever the stored value; only the entry changes, the setting stays as the
    // user left it (unset reads as the registered default).
    s.applyLaunchAtLogin = []() { ZMFunctionTools::applyAutoStartEntry(tools().autoStartApp()); };
    s.accessHistoryDownloadPaths = [](bool open) {
        if (open)
            ZMFunctionTools::accessFileWithFilePaths(ZMFunctionTools::historyDownloadPaths(), true);
        else
            ZMFunctionTools::stopFileAccessWithFilePaths(ZMFunctionTools::historyDownloadPaths(), true);
    };
    s.cloudOrigin = []() { return ZMHttpURL::proServersDomen(); };
    s.setPolicyDocuments = [](const std::string& privacy, const std::string& agreement) {
        tools().setPrivateDocumentPath(privacy);
        tools().setAgreementDoucmentPath(agreement);
    };
    s.useLocalWeb = []() { return ZMFunctionTools::useLocalWeb(); };
    s.startLocalWebServer = []() {
        // Lives until the process ends.
        static auto* server = new ZMLocalWebServer(
            (std::filesystem::path(ZMFunctionTools::languageResourcesPath()).parent_path() / "webProduct").string());
        server->start(ZMTutkEngine::findFreePort());
    };
    s.startDeviceManager = []() { (void)ZMFunctionTools::singleDeviceManager(); };
    s.requestErrorCodeList = [](ZMShellServices::Reply reply) {
        ZMFunctionTools::singleDeviceManager().getLatestErrCodeDetailResponseBlock(replyOf(std::move(reply)));
    };
    s.storeErrorCodeList = [](const json& list) {
        // The defaults are written through at once.
        zm::platform::UserDefaults::standard().setObject("error_list_key", list);
        ZMFunctionTools::singleDeviceManager().setErrorCodeList(list);
    };
    s.clearWebsiteData = []() { zmClearWebsiteData(); };
    s.requestLatestVersion = [](const std::string& version, ZMShellServices::Reply reply) {
        // The fixed "mac" text is what the update service expects, not this machine's address.
        json params = {{"productId", "MAC01"}, {"version", version}, {"mac", "00:11:22:33:44:55"}, {"language", 1}};
        std::int64_t timestamp = ZMHttpURL::currentTimestamp();
        std::string sign = ZMHttpURL::signWithParams(params, timestamp);
        std::string url = ZMHttpURL::proServersDomen() + "/fixer/v1/ota/latestVersion" + ZMHttpURL::signedQuery(timestamp);
        ZMHttpRequest::proRequestURL(url, ZMHttpRequest::kPost, params, sign, {}, replyOf(std::move(reply)));
    };
    s.loginHelperRunning = loginHelperRunning;
    s.postKillLoginHelper = postKillLoginHelper;
    s.releaseKeepAwake = []() { ZMFunctionTools::destoryComputerKeepWakeAssertionID(); };
    return s;
}
}  // namespace

ZMShellServices& zmShellServices() {
    static ZMShellServices services = makeDefaults();
    return services;
}

// Assigns into the existing object, so references from zmShellServices stay valid and see the
// restored calls.
void zmResetShellServices() { zmShellServices() = makeDefaults(); }
