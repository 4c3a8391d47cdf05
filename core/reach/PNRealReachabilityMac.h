#pragma once
// Watches whether the default route (or a host or address) is reachable, and reports both reachability
// changes and moves to another local network (seen through the gateway-derived address text). Changes are
// handled on the main thread; the system side is Gio's network monitor.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class PNRealReachabilityMac : public std::enable_shared_from_this<PNRealReachabilityMac> {
public:
    // Reachability flags, with the values the system has always given them.
    static constexpr std::uint32_t kReachable = 0x2;
    static constexpr std::uint32_t kConnectionRequired = 0x4;
    static constexpr std::uint32_t kConnectionOnTraffic = 0x8;
    static constexpr std::uint32_t kInterventionRequired = 0x10;
    static constexpr std::uint32_t kConnectionOnDemand = 0x20;

    using Block = std::function<void(PNRealReachabilityMac&)>;

    // The default route (0.0.0.0).
    static std::shared_ptr<PNRealReachabilityMac> reachabilityToInternet();
    // The link-local network 169.254.0.0.
    static std::shared_ptr<PNRealReachabilityMac> reachabilityToLocalNetwork();
    // The host part of the text when it is a URL with a host, else the text itself.
    static std::shared_ptr<PNRealReachabilityMac> reachabilityToHost(const std::string& host);
    static std::shared_ptr<PNRealReachabilityMac> initWithHost(const std::string& host);
    // A numeric IPv4 or IPv6 address.
    static std::shared_ptr<PNRealReachabilityMac> initWithAddress(const std::string& address);

    ~PNRealReachabilityMac();
    PNRealReachabilityMac(const PNRealReachabilityMac&) = delete;
    PNRealReachabilityMac& operator=(const PNRealReachabilityMac&) = delete;

    const std::optional<std::string>& hostname() const { return hostname_; }
    std::uint32_t flags() const;
    bool reachable() const;
    bool WWANOnly() const;
    bool initialized() const { return initialized_.load(); }
    std::optional<std::string> ipAddress() const;

    void setOnInitializationComplete(Block block);
    void setOnReachabilityChanged(Block block);
    Block onReachabilityChanged() const;
    void setNotificationName(const std::string& name);
    std::string notificationName() const;

    static bool isReachableWithFlags(std::uint32_t flags);
    static bool isReachableWWANOnlyWithFlags(std::uint32_t) { return false; }

    // The change handler (main thread): the system's new flags for the watched destination.
    void onReachabilityFlagsChanged(std::uint32_t flags);
    void callInitializationComplete();

    // The monitor's lock; the change blocks and the notification run while it is held.
    std::recursive_mutex& lock() const { return mutex_; }

private:
    struct Private;
    PNRealReachabilityMac(std::optional<std::string> hostname, std::string address);
    bool start();
    void evaluate();

    std::optional<std::string> hostname_;
    std::string address_;
    mutable std::recursive_mutex mutex_;
    std::uint32_t flags_ = 0;
    bool reachable_ = false;
    bool wwanOnly_ = false;
    std::atomic<bool> initialized_{false};
    std::optional<std::string> ipAddress_;
    Block onInitializationComplete_;
    Block onReachabilityChanged_;
    std::string notificationName_;
    std::unique_ptr<Private> d_;
};

// Runs a block once, as soon as a monitor reports the destination reachable.
class PNReachableOperation {
public:
    using Achieved = std::function<void()>;
    static std::shared_ptr<PNReachableOperation> operationWithHost(const std::string& host, bool allowWWAN,
                                                                   Achieved onReachabilityAchieved);
    static std::shared_ptr<PNReachableOperation> operationWithReachability(
        std::shared_ptr<PNRealReachabilityMac> reachability, bool allowWWAN, Achieved onReachabilityAchieved);

    const std::shared_ptr<PNRealReachabilityMac>& reachability() const { return reachability_; }

private:
    PNReachableOperation() = default;
    std::shared_ptr<PNRealReachabilityMac> reachability_;
};
