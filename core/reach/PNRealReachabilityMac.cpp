/*
 * Watches whether the internet, an address or a host can be reached, using GLib's network monitor.
 * The factories create the object and call start, which connects the change signal and arranges a
 * first evaluate; evaluate passes its answer, at once or asynchronously, to
 * onReachabilityFlagsChanged. That method stores the state and informs the change block, the
 * notification's observers and, the first time, the initialization block. State and blocks are
 * guarded by mutex_, which must be recursive because blocks run under it and call the locking
 * accessors. PNReachableOperation uses the change block to run a callback once.
 */
#include "core/reach/PNRealReachabilityMac.h"

#include "core/reach/PNIPAddressManager.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"

#include <gio/gio.h>

namespace {

GNetworkMonitor* systemMonitor() { return g_network_monitor_get_default(); }

const char* yesNo(bool b) { return b ? "true" : "false"; }

}  // namespace

struct PNRealReachabilityMac::Private {
    std::weak_ptr<PNRealReachabilityMac> self;
    gulong handler = 0;
    GCancellable* cancellable = g_cancellable_new();
    ~Private() {
        // The signal handler holds a bare pointer to this struct, so it must be disconnected
        // before the memory goes. A zero handler means start never connected.
        if (handler) g_signal_handler_disconnect(systemMonitor(), handler);
        // A pending reach check still completes after this, but finds its weak pointer expired and
        // does nothing.
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
    }
};

PNRealReachabilityMac::PNRealReachabilityMac(std::optional<std::string> hostname, std::string address)
    : hostname_(std::move(hostname)), address_(std::move(address)), d_(std::make_unique<Private>()) {}

PNRealReachabilityMac::~PNRealReachabilityMac() = default;

std::shared_ptr<PNRealReachabilityMac> PNRealReachabilityMac::reachabilityToInternet() {
    return initWithAddress("0.0.0.0");
}

std::shared_ptr<PNRealReachabilityMac> PNRealReachabilityMac::reachabilityToLocalNetwork() {
    return initWithAddress("169.254.0.0");
}

std::shared_ptr<PNRealReachabilityMac> PNRealReachabilityMac::reachabilityToHost(const std::string& host) {
    std::string name = host;
    if (GUri* uri = g_uri_parse(host.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        if (const char* h = g_uri_get_host(uri); h && *h) name = h;
        g_uri_unref(uri);
    }
    // A numeric host becomes an address watch, which needs no name lookup.
    if (g_hostname_is_ip_address(name.c_str())) return initWithAddress(name);
    return initWithHost(name);
}

std::shared_ptr<PNRealReachabilityMac> PNRealReachabilityMac::initWithHost(const std::string& host) {
    if (host.empty()) {
        g_warning("PNRealReachability Error: %s: Could not resolve reachability destination", __func__);
        return nullptr;
    }
    std::shared_ptr<PNRealReachabilityMac> m(new PNRealReachabilityMac(host, ""));
    return m->start() ? m : nullptr;
}

std::shared_ptr<PNRealReachabilityMac> PNRealReachabilityMac::initWithAddress(const std::string& address) {
    if (!g_hostname_is_ip_address(address.c_str())) {
        g_warning("PNRealReachability Error: %s: Could not resolve reachability destination", __func__);
        return nullptr;
    }
    std::shared_ptr<PNRealReachabilityMac> m(new PNRealReachabilityMac(std::nullopt, address));
    return m->start() ? m : nullptr;
}

bool PNRealReachabilityMac::start() {
    GNetworkMonitor* monitor = systemMonitor();
    if (!monitor) {
        g_warning("PNRealReachability Error: %s: SCNetworkReachabilityScheduleWithRunLoop failed", __func__);
        return false;
    }
    // Works only once a shared_ptr owns the object, which is why the factories call start after
    // construction. It must also be set before the signal is connected, as the handler reads it.
    d_->self = weak_from_this();
    d_->handler = g_signal_connect(monitor, "network-changed", G_CALLBACK(+[](GNetworkMonitor*, gboolean, gpointer p) {
                                       auto* priv = static_cast<Private*>(p);
                                       if (auto self = priv->self.lock()) self->evaluate();
                                   }),
                                   d_.get());
    if (hostname_) {
        evaluate();  // the first flags come later
    } else {
        // An address: read the flags now and hand them over on the main context.
        std::weak_ptr<PNRealReachabilityMac> weak = weak_from_this();
        zm::platform::postToMain([weak] {
            if (auto self = weak.lock()) self->evaluate();
        });
    }
    return true;
}

void PNRealReachabilityMac::evaluate() {
    GNetworkMonitor* monitor = systemMonitor();
    // The all-zero address stands for the internet as a whole, so the monitor's general
    // availability answers at once without a target.
    if (!hostname_ && address_ == "0.0.0.0") {
        onReachabilityFlagsChanged(g_network_monitor_get_network_available(monitor) ? kReachable : 0);
        return;
    }
    GSocketConnectable* target = nullptr;
    if (hostname_) target = g_network_address_new(hostname_->c_str(), 80);
    else if (GSocketAddress* a = g_inet_socket_address_new_from_string(address_.c_str(), 0)) target = G_SOCKET_CONNECTABLE(a);
    if (!target) return;
    // The heap copy travels through the C callback, which takes ownership and frees it. Being
    // weak, it does not keep the watch alive during a slow check.
    auto* weak = new std::weak_ptr<PNRealReachabilityMac>(weak_from_this());
    g_network_monitor_can_reach_async(
        monitor, target, d_->cancellable,
        +[](GObject* source, GAsyncResult* res, gpointer p) {
            std::unique_ptr<std::weak_ptr<PNRealReachabilityMac>> w(static_cast<std::weak_ptr<PNRealReachabilityMac>*>(p));
            // An error, cancellation included, counts as unreachable.
            gboolean ok = g_network_monitor_can_reach_finish(G_NETWORK_MONITOR(source), res, nullptr);
            if (auto self = w->lock()) self->onReachabilityFlagsChanged(ok ? kReachable : 0);
        },
        weak);
    // The running check holds its own reference to the target.
    g_object_unref(target);
}

bool PNRealReachabilityMac::isReachableWithFlags(std::uint32_t flags) {
    if (!(flags & kReachable)) return false;
    if (!(flags & kConnectionRequired)) return true;
    // A connection still to be made counts only if it comes up by itself, on traffic or on demand,
    // with no user action. evaluate passes just 0 or kReachable, which the two tests above already
    // settle.
    return !(flags & kInterventionRequired) && (flags & (kConnectionOnTraffic | kConnectionOnDemand));
}

std::uint32_t PNRealReachabilityMac::flags() const {
    std::lock_guard l(mutex_);
    return flags_;
}

bool PNRealReachabilityMac::reachable() const {
    std::lock_guard l(mutex_);
    return reachable_;
}

bool PNRealReachabilityMac::WWANOnly() const {
    std::lock_guard l(mutex_);
    return wwanOnly_;
}

std::optional<std::string> PNRealReachabilityMac::ipAddress() const {
    std::lock_guard l(mutex_);
    return ipAddress_;
}

void PNRealReachabilityMac::setOnInitializationComplete(Block block) {
    std::lock_guard l(mutex_);
    onInitializationComplete_ = std::move(block);
    // When the first report is already over, the block is still run, but later on the main context
    // and not inside this call.
    if (initialized_ && onInitializationComplete_) {
        std::weak_ptr<PNRealReachabilityMac> weak = weak_from_this();
        zm::platform::postToMain([weak] {
            if (auto self = weak.lock()) self->callInitializationComplete();
        });
    }
}

void PNRealReachabilityMac::setOnReachabilityChanged(Block block) {
    std::lock_guard l(mutex_);
    onReachabilityChanged_ = std::move(block);
}

PNRealReachabilityMac::Block PNRealReachabilityMac::onReachabilityChanged() const {
    std::lock_guard l(mutex_);
    return onReachabilityChanged_;
}

void PNRealReachabilityMac::setNotificationName(const std::string& name) {
    std::lock_guard l(mutex_);
    notificationName_ = name;
}

std::string PNRealReachabilityMac::notificationName() const {
    std::lock_guard l(mutex_);
    return notificationName_;
}

void PNRealReachabilityMac::callInitializationComplete() {
    Block block;
    {
        std::lock_guard l(mutex_);
        // Taking the block out under the lock makes it run at most once, even if several calls
        // were posted.
        block = std::move(onInitializationComplete_);
        onInitializationComplete_ = nullptr;
    }
    if (block) block(*this);
}

void PNRealReachabilityMac::onReachabilityFlagsChanged(std::uint32_t flags) {
    std::lock_guard l(mutex_);
    const bool wasInitialized = initialized_;
    std::optional<std::string> g = PNIPAddressManager::getGatewayIPAddress();
    // A missing address never equals anything, so while no address can be read each evaluation is
    // reported as a change.
    const bool sameAddress = g && ipAddress_ && *g == *ipAddress_;
    ipAddress_ = g;
    g_info("onReachabilityFlagsChanged____\n(flags != flags)__%s\n(!wasInitialized)___%s___(!ipAddressIsSame)___%s",
           yesNo(flags != flags_), yesNo(!wasInitialized), yesNo(!sameAddress));
    if (wasInitialized && flags == flags_ && sameAddress) return;
    flags_ = flags;
    reachable_ = isReachableWithFlags(flags);
    wwanOnly_ = isReachableWWANOnlyWithFlags(flags);
    // Set before the blocks run, so that they see the object as initialized.
    if (!wasInitialized) initialized_ = true;
    if (onReachabilityChanged_) {
        Block block = onReachabilityChanged_;  // the block may replace itself
        block(*this);
    }
    if (!notificationName_.empty())
        zm::platform::NotificationCenter::defaultCenter().post(notificationName_, shared_from_this());
    // Comes last, after the change block and the notification, with the new state in place.
    if (!wasInitialized) callInitializationComplete();
}

std::shared_ptr<PNReachableOperation> PNReachableOperation::operationWithHost(const std::string& host, bool allowWWAN,
                                                                              Achieved onReachabilityAchieved) {
    return operationWithReachability(PNRealReachabilityMac::reachabilityToHost(host), allowWWAN,
                                     std::move(onReachabilityAchieved));
}

std::shared_ptr<PNReachableOperation> PNReachableOperation::operationWithReachability(
    std::shared_ptr<PNRealReachabilityMac> reachability, bool allowWWAN, Achieved onReachabilityAchieved) {
    // The monitor is null when reachabilityToHost could not start one.
    if (!reachability || !onReachabilityAchieved) return nullptr;
    std::shared_ptr<PNReachableOperation> op(new PNReachableOperation());
    op->reachability_ = reachability;
    auto achieved = std::make_shared<Achieved>(std::move(onReachabilityAchieved));
    auto check = [allowWWAN, achieved](PNRealReachabilityMac& m) {
        // Held over test and callback, so that the direct check below and a report from the
        // monitor cannot both fire.
        std::lock_guard l(m.lock());
        // A change block still in place means the callback has not run yet.
        if (m.onReachabilityChanged() && m.reachable() && (allowWWAN || !m.WWANOnly())) {
            // Cleared before the callback, so that a report arising inside it cannot run it again.
            m.setOnReachabilityChanged(nullptr);
            (*achieved)();
        }
    };
    // This replaces any change block the monitor had. It must be set before the direct check,
    // which does nothing without one; that check covers a monitor already reachable, so the
    // callback may run before this method returns.
    reachability->setOnReachabilityChanged(check);
    check(*reachability);
    return op;
}
