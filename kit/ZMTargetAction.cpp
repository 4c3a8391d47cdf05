/*
 * Sends an action to its target at once or after a delay. Delayed sends share one process-wide
 * table, guarded by a mutex and keyed by target address, action name and sender address. Arming a
 * send first cancels the one under the same key, so of several quick clicks the last counts.
 */
#include "kit/ZMTargetAction.h"

#include <map>
#include <mutex>
#include <tuple>

namespace {

using Key = std::tuple<const void*, std::string, const void*>;

struct PendingSends {
    std::mutex mutex;
    std::map<Key, zm::platform::TimerHandle> timers;
};

PendingSends& pending() {
    static PendingSends p;
    return p;
}

}  // namespace

void ZMTargetAction::cancelPending(const void* target, const std::string& action, const void* sender) {
    auto& p = pending();
    std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.timers.find(Key{target, action, sender});
    if (it == p.timers.end()) return;
    it->second.cancel();
    p.timers.erase(it);
}

bool ZMTargetAction::hasPending(const void* target, const std::string& action, const void* sender) {
    auto& p = pending();
    std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.timers.find(Key{target, action, sender});
    return it != p.timers.end() && it->second.pending();
}

bool ZMTargetAction::sendAfterDelay(void* sender, std::weak_ptr<void> senderAlive, double seconds) const {
    auto target = target_.lock();
    if (!target || !action_ || !action_.perform) return false;
    const void* tkey = target.get();
    cancelPending(tkey, action_.name, sender);
    // The timer holds the target weakly, so a waiting send does not keep it alive; the raw address
    // serves only as a key.
    std::weak_ptr<void> weakTarget = target;
    auto perform = action_.perform;
    Key key{tkey, action_.name, sender};
    auto handle = zm::platform::postDelayed(seconds, [weakTarget, perform, sender, senderAlive, key]() {
        {
            // The lock ends with this block, before perform runs: the action may arm or cancel a
            // send itself, and taking the same non-recursive mutex again would deadlock.
            auto& p = pending();
            std::lock_guard<std::mutex> lock(p.mutex);
            p.timers.erase(key);
        }
        auto t = weakTarget.lock();
        // The target or the sender went away in the meantime: nothing to send to or about.
        if (!t || senderAlive.expired()) return;
        perform(t, sender);
    });
    auto& p = pending();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.timers[key] = handle;
    return true;
}

bool ZMTargetAction::sendNow(void* sender) const {
    auto target = target_.lock();
    if (!target || !action_ || !action_.perform) return false;
    action_.perform(target, sender);
    return true;
}
