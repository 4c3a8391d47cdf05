/*
 * Holds the state of the one device session and follows the network. A change reported by the
 * reachability monitor is evaluated on a global queue: a regained connection is announced at once,
 * a loss only after three seconds without a newer change. The session fields share one mutex and
 * are handed out as copies, so changing part of a record takes a get, an edit and a set. The
 * support checks read the stored function list under that same mutex, and the request code uses
 * them to choose its calls.
 */
#include "core/session/ZMDeviceManager.h"

#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "core/reach/PNIPAddressManager.h"
#include "core/reach/PNRealReachabilityMac.h"
#include "platform/Queues.h"

#include <glib.h>

#include <mutex>

ZMDeviceManager& ZMDeviceManager::shareDeviceManager() {
    // Never destroyed: the session lives until the process ends.
    static ZMDeviceManager* instance = new ZMDeviceManager();
    return *instance;
}

ZMDeviceManager& ZMFunctionTools::singleDeviceManager() {
    static std::once_flag once;
    // Runs before the session is fetched, so the environment is set by the time a session first
    // created through here is constructed. Concurrent first callers wait until it is done.
    std::call_once(once, [] { ZMSDKTools::setEnvironment(4); });
    return ZMDeviceManager::shareDeviceManager();
}

ZMDeviceManager::ZMDeviceManager() {
    internetHostReach_ = PNRealReachabilityMac::reachabilityToInternet();
    // The name must be the one addNotification listens for, otherwise changes would never reach
    // this object. Without a monitor the object still works and reports no network.
    if (internetHostReach_) internetHostReach_->setNotificationName(ZMMacInternetChangedNotificationName);
    addNotification();
}

ZMDeviceManager::~ZMDeviceManager() { removeNotification(); }

void ZMDeviceManager::addNotification() {
    // A value of 0 means not registered. Without this test a second call would add another
    // observer, and each change would be handled twice.
    if (observer_) return;
    observer_ = zm::platform::NotificationCenter::defaultCenter().addObserver(
        ZMMacInternetChangedNotificationName,
        [this](const zm::platform::Notification& n) { networkChangedNotification(n); });
}

void ZMDeviceManager::removeNotification() {
    if (!observer_) return;
    zm::platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    // Makes a second removal harmless and lets addNotification register again.
    observer_ = 0;
}

std::int64_t ZMDeviceManager::acquireNetworkStatus() const {
    // Yields just two values: 3 when the default route is reachable, 1 when it is not or when
    // there is no monitor.
    return internetHostReach_ && internetHostReach_->reachable() ? 3 : 1;
}

void ZMDeviceManager::networkChangedNotification(const zm::platform::Notification&) {
    // A new change overrides a loss that is still waiting to be reported. The generation number
    // does the same for evaluations still running on the queue: if 7 finishes after 8 has begun,
    // its loss result is dropped.
    lossReport_.cancel();
    const std::uint64_t generation = ++changeGeneration_;
    zm::platform::dispatchGlobal(
        [this, generation] {
            // Has to be read before the store below, as the announcement depends on the previous
            // status.
            const std::int64_t old = networkStatus_.load();
            const std::int64_t status = acquireNetworkStatus();
            networkStatus_.store(status);
            const std::string gateway = PNIPAddressManager::getGatewayIPAddress().value_or("");
            // Being connected takes both a reachable route and a gateway address. Going from 1 to
            // 3 is announced; a further change while already at 3 is not.
            if (status == 3 && !gateway.empty()) {
                g_info("网络变更，有网络");
                if (old != 3) zm::platform::NotificationCenter::defaultCenter().post(MVNetworkChangedNotificationKey);
                return;
            }
            g_info("网络切换，无网络");
            // Reachable without a gateway ends here: it is neither announced nor scheduled as a
            // loss.
            if (status != 1) return;
            zm::platform::postToMain([this, generation] {
                // A newer change has been seen since: it decides.
                if (generation != changeGeneration_) return;
                lossReport_.cancel();
                // The delay hides short gaps: if the network returns after one second, that change
                // cancels this report and no loss is announced.
                lossReport_ = zm::platform::postDelayed(3.0, [this] { dalayReplyNoneNetworkAction(); });
            });
        },
        zm::platform::QueuePriority::High);
}

void ZMDeviceManager::dalayReplyNoneNetworkAction() {
    zm::platform::dispatchGlobal(
        [this] {
            // Cleared before posting, so observers that read the gateway address find it empty.
            setNowGatewayIp("");
            zm::platform::NotificationCenter::defaultCenter().post(MVNetworkChangedNotificationKey);
        },
        zm::platform::QueuePriority::High);
}

void ZMDeviceManager::localChangedNotification(const zm::platform::Notification&) { g_info("localChangedNotification"); }

// ---- Session state ------------------------------------------------------------------------------------

#define ZM_LOCKED_FIELD(Type, getter, setter, field) \
    Type ZMDeviceManager::getter() const {           \
        std::lock_guard lock(mutex_);                \
        return field;                                \
    }                                                \
    void ZMDeviceManager::setter(const Type& v) {    \
        std::lock_guard lock(mutex_);                \
        field = v;                                   \
    }

// Each getter and setter locks on its own, so two calls in a row are not one atomic step.
ZM_LOCKED_FIELD(ZMDorerAccountModel, dorerAccountModel, setDorerAccountModel, dorerAccountModel_)
ZM_LOCKED_FIELD(ZMDeviceInfo, currentConnectDevice, setCurrentConnectDevice, currentConnectDevice_)
ZM_LOCKED_FIELD(std::optional<ZMDeviceDetailInfo>, currentConnectDetailDevice, setCurrentConnectDetailDevice,
                currentConnectDetailDevice_)
ZM_LOCKED_FIELD(std::optional<ZMDeviceManager::json>, deviceSupportFunctionsDic, setDeviceSupportFunctionsDic,
                deviceSupportFunctionsDic_)
ZM_LOCKED_FIELD(std::string, refreshToken, setRefreshToken, refreshToken_)
ZM_LOCKED_FIELD(std::string, accessToken, setAccessToken, accessToken_)
ZM_LOCKED_FIELD(std::string, deviceToken, setDeviceToken, deviceToken_)
ZM_LOCKED_FIELD(std::string, mySpacePath, setMySpacePath, mySpacePath_)
ZM_LOCKED_FIELD(std::string, secretSpacePath, setSecretSpacePath, secretSpacePath_)
ZM_LOCKED_FIELD(ZMDeviceManager::json, errorCodeList, setErrorCodeList, errorCodeList_)

#undef ZM_LOCKED_FIELD

std::string ZMDeviceManager::nowGatewayIp() const {
    std::lock_guard lock(mutex_);
    return nowGatewayIp_;
}

void ZMDeviceManager::setNowGatewayIp(const std::string& ip) {
    std::lock_guard lock(mutex_);
    if (nowGatewayIp_ != ip) nowGatewayIp_ = ip;
}

namespace {

// Before a function list is known the answer is withoutList. After that only the presence of the
// key counts, not its value: {"transcoder": 0} still means supported. The list is passed by
// reference, so callers must hold the mutex.
bool hasCapability(const std::optional<nlohmann::ordered_json>& functions, const char* key, bool withoutList) {
    if (!functions) return withoutList;
    return functions->is_object() && functions->contains(key);
}

}  // namespace

bool ZMDeviceManager::supportNewTunnelDomain() const {
    std::lock_guard lock(mutex_);
    // The one capability assumed present until a function list says otherwise.
    return hasCapability(deviceSupportFunctionsDic_, "new_p2ptun", true);
}

bool ZMDeviceManager::supportTranscoder() const {
    std::lock_guard lock(mutex_);
    return hasCapability(deviceSupportFunctionsDic_, "transcoder", false);
}

bool ZMDeviceManager::supportStorageTool() const {
    std::lock_guard lock(mutex_);
    return hasCapability(deviceSupportFunctionsDic_, "storage_pool", false);
}

bool ZMDeviceManager::supportProSpaceList() const {
    std::lock_guard lock(mutex_);
    return hasCapability(deviceSupportFunctionsDic_, "spaceListV2", false);
}
