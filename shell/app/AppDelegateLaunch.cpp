// Start-up, the update check and quit of the application delegate.
#include "shell/app/AppDelegate.h"

#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "shell/app/ZMShellServices.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace {
constexpr double kUpdateCheckDelay = 1.0;
// How long the quit waits for the transfer module's teardown.
constexpr auto kTransferTeardownBound = std::chrono::seconds(2);
}  // namespace

// The login window is not opened here but by handleErrorCodeListReply, so it appears only once the
// error-code request has been answered.
void AppDelegate::applicationDidFinishLaunching() {
    auto& s = zmShellServices();
    g_message("data___%s", s.ourAppDataArea().c_str());
    s.registerDefaults();
    s.applyLaunchAtLogin();
    showDefaultMenu();
    keyMonitorInstalled_ = true;
    s.accessHistoryDownloadPaths(true);
    std::string origin = s.cloudOrigin();
    s.setPolicyDocuments(origin + "/mvcloudh5/#/doc/privacy-policy", origin + "/mvcloudh5/#/doc/user-agreement");
    if (s.useLocalWeb()) s.startLocalWebServer();
    s.startDeviceManager();
    // The callbacks below hold a raw this, so each also carries a weak copy of alive_ and does
    // nothing once the delegate that owned it is gone.
    std::weak_ptr<bool> alive = alive_;
    s.requestErrorCodeList([this, alive](int code, const nlohmann::ordered_json& data) {
        if (alive.expired()) return;
        handleErrorCodeListReply(code, data);
    });
    s.clearWebsiteData();
    zm::platform::postDelayed(kUpdateCheckDelay, [this, alive]() {
        if (!alive.expired()) checkAppUpdate();
    });
}

// Code 0 replaces the stored list, with an empty array when error_list is absent or not an array;
// any other code leaves the stored list alone. The login window opens either way, so a failed
// request does not hold up the launch.
void AppDelegate::handleErrorCodeListReply(int code, const nlohmann::ordered_json& data) {
    if (terminating_) return;
    if (code == 0) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        if (data.is_object()) {
            auto it = data.find("error_list");
            // Only a list is kept: anything else in its place is not an error-code list.
            if (it != data.end() && it->is_array()) list = *it;
        }
        zmShellServices().storeErrorCodeList(list);
    }
    showWindowWithType(ZMWindowTypeLogin);
}

void AppDelegate::checkAppUpdate() {
    if (terminating_) return;
    std::string version = zmShellServices().shortVersion();
    // A version such as 1.2-3 is sent as 1.2.3.
    std::replace(version.begin(), version.end(), '-', '.');
    std::weak_ptr<bool> alive = alive_;
    zmShellServices().requestLatestVersion(version, [this, alive](int code, const nlohmann::ordered_json& data) {
        if (!alive.expired()) handleUpdateReply(code, data);
    });
}

void AppDelegate::handleUpdateReply(int code, const nlohmann::ordered_json& data) {
    if (terminating_ || code != 0 || !data.is_object()) return;
    auto it = data.find("status");
    if (it == data.end()) return;
    // The status may arrive in several types: 1, "1" and true all open the update window, while
    // null, an object or text without a leading number stays 0 and opens nothing.
    long long status = 0;
    if (it->is_number())
        status = it->get<long long>();
    else if (it->is_string())
        status = std::atoll(it->get<std::string>().c_str());
    else if (it->is_boolean())
        status = it->get<bool>() ? 1 : 0;
    if (status != 1) return;
    updateAppWindowController()->makeKeyAndOrderFront();
    activate();
}

void AppDelegate::applicationWillTerminate() {
    if (terminating_) return;
    terminating_ = true;
    // What the framework announces before its delegate's quit steps (the movie resume records are written on it).
    zm::platform::NotificationCenter::defaultCenter().post("NSApplicationWillTerminateNotification");
    auto& s = zmShellServices();
    if (s.loginHelperRunning()) s.postKillLoginHelper();
    keyMonitorInstalled_ = false;
    s.accessHistoryDownloadPaths(false);
    // The teardown ends on the main context: it runs here, within a bound, so that the links are closed and
    // the task store is written before the process ends, and no transfer thread outlives it.
    auto tornDown = std::make_shared<bool>(false);
    s.destroyTransmitModule([tornDown] { *tornDown = true; });
    const auto deadline = std::chrono::steady_clock::now() + kTransferTeardownBound;
    while (!*tornDown && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!*tornDown) g_message("the transfer teardown did not end in time");
    if (s.stopTransfers) s.stopTransfers();
    s.releaseKeepAwake();
    g_message("quit steps done");
}
