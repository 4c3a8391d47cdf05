#pragma once
// Target and action of the kit's buttons. The target is held weakly: a target that has gone away
// receives nothing. An action has a name that identifies it, so that a pending delayed send of the same
// action to the same target from the same sender can be cancelled before a new one is armed.
#include "platform/Scheduler.h"

#include <functional>
#include <memory>
#include <string>

struct ZMAction {
    std::string name;
    // Performs the action on the target with the sender as its one argument; empty when the target does
    // not respond to the action.
    std::function<void(const std::shared_ptr<void>& target, void* sender)> perform;

    explicit operator bool() const { return !name.empty(); }

    // The usual form: a member function of the target's class taking the sender.
    template <class T, class S>
    static ZMAction make(std::string name, void (T::*method)(S*)) {
        return {std::move(name), [method](const std::shared_ptr<void>& target, void* sender) {
                    (static_cast<T*>(target.get())->*method)(static_cast<S*>(sender));
                }};
    }
};

class ZMTargetAction {
public:
    void setTarget(std::weak_ptr<void> target) { target_ = std::move(target); }
    std::shared_ptr<void> target() const { return target_.lock(); }
    void setAction(ZMAction action) { action_ = std::move(action); }
    const ZMAction& action() const { return action_; }

    // A live target and an action to which it responds.
    bool canSend() const { return action_ && action_.perform && !target_.expired(); }

    // Cancels a pending send of this action to this target from `sender`, then arms a new one after
    // `seconds` on the main context. `senderAlive` tells whether the sender still exists when it falls due.
    // Answers whether a send was armed.
    bool sendAfterDelay(void* sender, std::weak_ptr<void> senderAlive, double seconds) const;
    // Sends at once; answers whether it was sent.
    bool sendNow(void* sender) const;

    // Cancels a pending send of `action` to `target` from `sender`.
    static void cancelPending(const void* target, const std::string& action, const void* sender);
    static bool hasPending(const void* target, const std::string& action, const void* sender);

private:
    std::weak_ptr<void> target_;
    ZMAction action_;
};
