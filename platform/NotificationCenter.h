#pragma once
// Named notifications carrying an object. Delivery is synchronous on the poster's thread.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zm::platform {

struct Notification {
    std::string name;
    std::any object;
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    using Token = std::uint64_t;

    static NotificationCenter& defaultCenter();

    // An observer of one name; an empty name observes every notification.
    Token addObserver(const std::string& name, Observer observer);
    // After this returns the observer is not called again (a delivery already under way on another
    // thread may still finish).
    void removeObserver(Token token);
    void post(const std::string& name, std::any object = {});

private:
    struct Entry {
        Token token;
        std::string name;
        std::shared_ptr<Observer> fn;
        std::shared_ptr<bool> alive;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    Token next_ = 1;
};

}  // namespace zm::platform
