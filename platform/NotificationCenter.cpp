/*
 * Keeps a list of observers and calls the matching ones when a notification is posted. post()
 * copies the matching entries under mutex_ but calls them with the lock released, so an observer
 * may add, remove or post without deadlock. The copies share the alive flag with the list, which
 * is how a removal reaches a post already in progress.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>

namespace zm::platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* c = new NotificationCenter();
    return *c;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Observer observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    Token t = next_++;
    entries_.push_back({t, name, std::make_shared<Observer>(std::move(observer)), std::make_shared<bool>(true)});
    return t;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.token == token; });
    if (it == entries_.end()) return;
    *it->alive = false;
    entries_.erase(it);
}

void NotificationCenter::post(const std::string& name, std::any object) {
    std::vector<Entry> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& e : entries_)
            if (e.name.empty() || e.name == name) targets.push_back(e);
    }
    Notification n{name, std::move(object)};
    // An observer added during this loop is not in targets and first hears the next post.
    for (auto& e : targets) {
        bool alive;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            alive = *e.alive;
        }
        if (alive && *e.fn) (*e.fn)(n);
    }
}

}  // namespace zm::platform
