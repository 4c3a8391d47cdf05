#include "shell/app/ZMShellServices.h"

#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "core/ZMFunctionTools.h"
#include "shell/app/ZMApplication.h"

#include <gio/gio.h>

#include <cstdio>
#include <unistd.h>

namespace {
constexpr const char* kLoginHelperIdentifier = "com.qrtavo.nas.launchHelper";
constexpr const char* kKillLoginHelper = "KillMorvantiLoginHelper";

ZMFunctionTools& tools() { return ZMFunctionTools::shareFunctionTools(); }

GDBusConnection* sessionBus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    return bus;
}

bool loginHelperRunning() {
    GDBusConnection* bus = sessionBus();
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kLoginHelperIdentifier), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
    bool owned = false;
    if (reply) {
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
    g_dbus_connection_emit_signal(bus, nullptr, "/com/qrtavo/nas", "com.qrtavo.nas", kKillLoginHelper, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

ZMShellServices makeDefaults() {
    using json = ZMShellServices::json;
    ZMShellServices s;
    s.mainWindowZoomFactor = []() { return tools().mainWindowZoomFactor(); };
    s.mainWindowCloseQuitApp = []() { return ZMFunctionTools::mainWindowCloseQuitApp(); };
    s.destroyTransmitModule = [](std::function<void()> done) { zm::platform::postToMain(std::move(done)); };
    s.exitProcess = [](int status) {
        std::fflush(nullptr);
        ::_exit(status);
    };
    s.localized = [](const std::string& key) { return tools().localizedStringFromKeyString(key); };
    s.shortVersion = []() { return ZMFunctionTools::appInfoWithType(1); };
    s.webDomainWithType = [](int) { return std::string(); };

    s.ourAppDataArea = []() { return ZMFunctionTools::ourAppDataArea(); };
    s.registerDefaults = []() { zm::platform::UserDefaults::standard().registerDefaults({{"ZMAutoLaunchKey", false}}); };
    // Applied at every launch, whatever the stored value.
    s.applyLaunchAtLogin = []() { tools().updateAutoStartApp(tools().autoStartApp()); };
    s.accessHistoryDownloadPaths = [](bool open) {
        if (open)
            ZMFunctionTools::accessFileWithFilePaths(ZMFunctionTools::historyDownloadPaths(), true);
        else
            ZMFunctionTools::stopFileAccessWithFilePaths(ZMFunctionTools::historyDownloadPaths(), true);
    };
    s.cloudOrigin = []() { return std::string(); };
    s.setPolicyDocuments = [](const std::string& privacy, const std::string& agreement) {
        tools().setPrivateDocumentPath(privacy);
        tools().setAgreementDoucmentPath(agreement);
    };
    s.useLocalWeb = []() { return ZMFunctionTools::useLocalWeb(); };
    s.startLocalWebServer = []() {};
    s.startDeviceManager = []() {};
    s.requestErrorCodeList = [](ZMShellServices::Reply reply) {
        zm::platform::postToMain([reply]() { reply(-10004, json::object()); });
    };
    s.storeErrorCodeList = [](const json& list) {
        auto& defaults = zm::platform::UserDefaults::standard();
        defaults.setObject("error_list_key", list);
    };
    s.clearWebsiteData = []() { zmClearWebsiteData(); };
    s.requestLatestVersion = [](const std::string&, ZMShellServices::Reply reply) {
        zm::platform::postToMain([reply]() { reply(-10004, json::object()); });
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

void zmResetShellServices() { zmShellServices() = makeDefaults(); }
