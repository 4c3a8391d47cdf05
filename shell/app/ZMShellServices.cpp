#include "shell/app/ZMShellServices.h"

#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "platform/Xdg.h"

#include <cstdio>
#include <unistd.h>

namespace {
ZMShellServices makeDefaults() {
    ZMShellServices s;
    s.mainWindowZoomFactor = []() {
        double f = zm::platform::UserDefaults::standard().doubleForKey("MVMainWindowFactorKey");
        return f > 0 ? f : 1.0;
    };
    s.mainWindowCloseQuitApp = []() { return zm::platform::UserDefaults::standard().boolForKey("MVMainWindowCloseQuitAppKey"); };
    s.destroyTransmitModule = [](std::function<void()> done) { zm::platform::postToMain(std::move(done)); };
    s.exitProcess = [](int status) {
        std::fflush(nullptr);
        ::_exit(status);
    };
    s.localized = [](const std::string& key) { return key; };
    s.shortVersion = []() { return std::string(); };
    s.webDomainWithType = [](int) { return std::string(); };
    s.ourAppDataArea = []() {
        std::string p = zm::platform::dataHome() + "/Morvanti";
        zm::platform::makeDirs(p);
        return p;
    };
    s.registerDefaults = []() { zm::platform::UserDefaults::standard().registerDefaults({{"ZMAutoLaunchKey", false}}); };
    s.applyLaunchAtLogin = []() {};
    s.accessHistoryDownloadPaths = [](bool) {};
    s.cloudOrigin = []() { return std::string(); };
    s.setPolicyDocuments = [](const std::string&, const std::string&) {};
    s.useLocalWeb = []() { return false; };
    s.startLocalWebServer = []() {};
    s.startDeviceManager = []() {};
    s.requestErrorCodeList = [](ZMShellServices::Reply reply) {
        zm::platform::postToMain([reply]() { reply(-10004, ZMShellServices::json::object()); });
    };
    s.storeErrorCodeList = [](const ZMShellServices::json& list) {
        zm::platform::UserDefaults::standard().setObject("error_list_key", list);
    };
    s.clearWebsiteData = []() {};
    s.requestLatestVersion = [](const std::string&, ZMShellServices::Reply reply) {
        zm::platform::postToMain([reply]() { reply(-10004, ZMShellServices::json::object()); });
    };
    s.loginHelperRunning = []() { return false; };
    s.postKillLoginHelper = []() {};
    s.releaseKeepAwake = []() {};
    return s;
}
}  // namespace

ZMShellServices& zmShellServices() {
    static ZMShellServices services = makeDefaults();
    return services;
}

void zmResetShellServices() { zmShellServices() = makeDefaults(); }
