/*
 * Keeps the application's switches and window zoom in the user defaults, and drives the autostart
 * entry and the keep-awake assertion. The getters for these settings read the store at each call,
 * so they give the same answer through either shared instance. The keep-awake identifier is
 * likewise process-wide, whereas the document addresses belong to the instance and are built in
 * its constructor.
 */
#include "core/ZMFunctionTools.h"

#include "core/net/ServiceSettings.h"

#include "platform/Autostart.h"
#include "platform/IdleInhibitor.h"
#include "platform/UserDefaults.h"
#include "platform/Xdg.h"

#include <glib.h>

#include <cfloat>
#include <cmath>

namespace {

// These names address values already saved by users; renaming one makes its setting read as unset.
constexpr const char* kAutoLaunchKey = "ZMAutoLaunchKey";
constexpr const char* kMainWindowCloseQuitAppKey = "MVMainWindowCloseQuitAppKey";
constexpr const char* kMainWindowFactorKey = "MVMainWindowFactorKey";
constexpr const char* kRemindPasswordKey = "MVRemindPassword";
constexpr const char* kAutoLoginKey = "MVAutoLogin";

constexpr const char* kLoginHelperIdentifier = "com.qrtavo.nas.launchHelper";
constexpr const char* kKeepWakeReason = "电脑进入休眠会中断上传下载任务。";

// 0 means that no assertion is held, so acquiring and releasing both test for it first.
std::atomic<std::uint32_t> g_keepWakeAssertion{0};

zm::platform::UserDefaults& defaults() { return zm::platform::UserDefaults::standard(); }

}  // namespace

// The service settings must be available before the first instance is made. The host is read once
// here, so a later change of it does not reach these addresses.
ZMFunctionTools::ZMFunctionTools()
    : agreementDoucmentPath_(zm::net::ServiceSettings::current()->brandHost + "/public/policy/agreement.html"),
      privateDocumentPath_(zm::net::ServiceSettings::current()->brandHost +
                           "/public/policy/Privacypolicy/privacypolicy.html") {}

ZMFunctionTools& ZMFunctionTools::shareFunctionTools() {
    static ZMFunctionTools* shared = new ZMFunctionTools();  // lives until exit, never destroyed
    return *shared;
}

// A separate object from shareFunctionTools(), so members set on one instance are not seen on the
// other.
ZMFunctionTools& ZMFunctionTools::sharePlayRecordHandle() {
    static ZMFunctionTools* shared = new ZMFunctionTools();
    return *shared;
}

bool ZMFunctionTools::autoStartApp() const { return defaults().boolForKey(kAutoLaunchKey); }

void ZMFunctionTools::applyAutoStartEntry(bool enabled) {
    if (!zm::platform::setAutostartEnabled(kLoginHelperIdentifier, enabled, zm::platform::executablePath(),
                                           "Zumak"))
        g_message("launch at login: the autostart entry could not be %s", enabled ? "written" : "removed");
}

void ZMFunctionTools::updateAutoStartApp(bool enabled) {
    // A failed entry change is not reported; the flag is stored all the same and applied again at launch.
    applyAutoStartEntry(enabled);
    defaults().setBool(kAutoLaunchKey, enabled);
}

bool ZMFunctionTools::mainWindowCloseQuitApp() { return defaults().boolForKey(kMainWindowCloseQuitAppKey); }
void ZMFunctionTools::updateMainWindowCloseQuitApp(bool value) { defaults().setBool(kMainWindowCloseQuitAppKey, value); }
bool ZMFunctionTools::remindPassword() { return defaults().boolForKey(kRemindPasswordKey); }
void ZMFunctionTools::updateRemindPassword(bool value) { defaults().setBool(kRemindPasswordKey, value); }
bool ZMFunctionTools::autoLogin() { return defaults().boolForKey(kAutoLoginKey); }
void ZMFunctionTools::updateAutoLogin(bool value) { defaults().setBool(kAutoLoginKey, value); }

double ZMFunctionTools::mainWindowZoomFactor() const {
    // Stored as a 32-bit float, widened on read.
    // A stored value beyond the float range ("inf", 1e39) is no zoom either.
    const double stored = defaults().doubleForKey(kMainWindowFactorKey);
    // The negated test also catches NaN, for which each comparison is false. Checking the range
    // before the cast matters, because converting a double beyond the float range is undefined.
    if (!(stored > 0) || stored > FLT_MAX) return 1.0;
    return static_cast<float>(stored);
}

void ZMFunctionTools::updateMainWindowZoomFactor(double factor) {
    // NaN and infinity are refused here. Zero and negative factors are stored, yet
    // mainWindowZoomFactor() then answers 1.0.
    if (!(std::fabs(factor) <= FLT_MAX)) return;  // no float holds it; the stored zoom stays
    defaults().setDouble(kMainWindowFactorKey, static_cast<float>(factor));
}

void ZMFunctionTools::computerKeepWake() {
    // A second request while one is held would overwrite the identifier needed to release the
    // first.
    if (g_keepWakeAssertion.load() != 0) return;
    // If the call yields 0, nothing counts as held and the next request tries again.
    g_keepWakeAssertion.store(zm::platform::inhibitIdle(kKeepWakeReason));
}

void ZMFunctionTools::destoryComputerKeepWakeAssertionID() {
    std::uint32_t id = g_keepWakeAssertion.load();
    if (id == 0) return;
    // The identifier is cleared only after a successful release, so a failed one can be repeated
    // with the same identifier.
    if (zm::platform::uninhibitIdle(id)) g_keepWakeAssertion.store(0);
}

std::uint32_t ZMFunctionTools::computerKeepWakeAssertionID() { return g_keepWakeAssertion.load(); }

void ZMFunctionTools::acquireSpaceListArrayWithComplateB(const std::function<void(long)>& completion) {
    (void)spaceListArray_.size();
    if (completion) completion(1);
}
