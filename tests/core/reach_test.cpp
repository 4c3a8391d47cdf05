// The reachability watch and the session manager's network-change timeline, driven through the watch's change
// handler with injected states (a test run cannot switch the computer's networks).
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "core/reach/PNIPAddressManager.h"
#include "core/reach/PNRealReachabilityMac.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/NotificationCenter.h"
#include "platform/Xdg.h"
#include "support/TestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <atomic>
#include <fstream>
#include <mutex>

namespace {

using Reach = PNRealReachabilityMac;
using zm::platform::NotificationCenter;
using zm::platform::pumpUntil;

// The gateway-derived text the watch sees, set by the test.
class FakeGateway {
public:
    // The provider keeps a pointer to this object, so the object must stay where it is for as long
    // as it is installed.
    FakeGateway() {
        PNIPAddressManager::setGatewayProviderForTesting([this]() -> std::optional<std::string> {
            std::lock_guard l(m_);
            return text_;
        });
    }
    // Removing the provider keeps a later gateway query from reaching a destroyed object.
    ~FakeGateway() { PNIPAddressManager::setGatewayProviderForTesting(nullptr); }
    void set(std::optional<std::string> t) {
        std::lock_guard l(m_);
        text_ = std::move(t);
    }

private:
    // The test sets the text while background work may be asking for it, so both sides take the
    // lock.
    std::mutex m_;
    std::optional<std::string> text_ = "192.168.1.255";
};

// Counts the notifications posted under one name for as long as it lives.
class Counter {
public:
    explicit Counter(const std::string& name) {
        token_ = NotificationCenter::defaultCenter().addObserver(name, [this](const zm::platform::Notification&) { ++n_; });
    }
    // The observer refers to this object, so it has to be removed before the object goes.
    ~Counter() { NotificationCenter::defaultCenter().removeObserver(token_); }
    int count() const { return n_.load(); }

private:
    NotificationCenter::Token token_;
    // Atomic, so that the count holds whichever thread posts.
    std::atomic<int> n_{0};
};

TEST(Reachability, ReachableRule) {
    // The reachable flag is needed in each case. If a connection must first be made, it counts
    // only when traffic or demand brings it up without the user stepping in. Intervention
    // therefore turns the on-demand case back to unreachable.
    struct Case {
        std::uint32_t flags;
        bool reachable;
    } cases[] = {
        {0, false},
        {Reach::kReachable, true},
        {Reach::kReachable | Reach::kConnectionRequired, false},
        {Reach::kReachable | Reach::kConnectionRequired | Reach::kConnectionOnTraffic, true},
        {Reach::kReachable | Reach::kConnectionRequired | Reach::kConnectionOnDemand, true},
        {Reach::kReachable | Reach::kConnectionRequired | Reach::kConnectionOnDemand | Reach::kInterventionRequired, false},
        {Reach::kConnectionOnTraffic, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Reach::isReachableWithFlags(c.flags), c.reachable) << c.flags;
        EXPECT_FALSE(Reach::isReachableWWANOnlyWithFlags(c.flags));
    }
}

TEST(Reachability, ReportsFirstFlagsNewFlagsAndNewNetworksOnly) {
    FakeGateway gateway;
    auto monitor = Reach::reachabilityToLocalNetwork();
    ASSERT_TRUE(monitor);
    // Let the system's own first answer pass, then count only injected changes.
    pumpUntil([&] { return monitor->initialized(); }, 5);
    const std::string name = "ReachabilityTestNotification";
    // A name of its own keeps the reports of other watches out of the count.
    monitor->setNotificationName(name);
    Counter posted(name);
    int blockCalls = 0;
    monitor->setOnReachabilityChanged([&](Reach&) { ++blockCalls; });

    // The starting flags come from the machine running the test, so the steps below are built
    // relative to them.
    const std::uint32_t start = monitor->flags();
    monitor->onReachabilityFlagsChanged(start);  // nothing new
    EXPECT_EQ(posted.count(), 0);
    // Flipping the bit gives flags that differ from the last ones whether or not the machine was
    // reachable at the start.
    monitor->onReachabilityFlagsChanged(start ^ Reach::kReachable);
    EXPECT_EQ(posted.count(), 1);
    EXPECT_EQ(monitor->reachable(), Reach::isReachableWithFlags(start ^ Reach::kReachable));
    gateway.set("10.0.0.255");  // another network, same flags
    monitor->onReachabilityFlagsChanged(start ^ Reach::kReachable);
    EXPECT_EQ(posted.count(), 2);
    // The watch remembers the new gateway text and compares the next change with it.
    EXPECT_EQ(monitor->ipAddress(), std::optional<std::string>("10.0.0.255"));
    gateway.set(std::nullopt);  // no text never equals the last one
    monitor->onReachabilityFlagsChanged(start ^ Reach::kReachable);
    monitor->onReachabilityFlagsChanged(start ^ Reach::kReachable);
    // Both calls without a gateway text are reported, though flags and text are the same in each:
    // 2 + 2 = 4.
    EXPECT_EQ(posted.count(), 4);
    // The block runs once for each notification posted.
    EXPECT_EQ(blockCalls, 4);
}

TEST(Reachability, TheAddressTextIsWrittenAndReadUnderTheLock) {
    // A change handled on one thread while another reads the text: each read is one of the texts set (and
    // ThreadSanitizer, through scripts/tsan.sh, sees no race).
    FakeGateway gateway;
    auto monitor = Reach::reachabilityToLocalNetwork();
    ASSERT_TRUE(monitor);
    pumpUntil([&] { return monitor->initialized(); }, 5);
    const std::string a(64, 'a'), b(64, 'b');
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            gateway.set(i % 2 ? a : b);
            monitor->onReachabilityFlagsChanged(monitor->flags());
        }
        stop = true;
    });
    int bad = 0, reads = 0;
    while (!stop.load()) {
        auto t = monitor->ipAddress();
        ++reads;
        if (t && *t != a && *t != b && *t != "192.168.1.255") ++bad;
    }
    writer.join();
    EXPECT_EQ(bad, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(monitor->ipAddress(), std::optional<std::string>(a));  // the last one set
}

TEST(Reachability, InitialisationBlockRunsOnceAndOneShotWaitFiresOnce) {
    FakeGateway gateway;
    auto monitor = Reach::reachabilityToHost("http://198.51.100.7:8080/x");
    ASSERT_TRUE(monitor);
    EXPECT_FALSE(monitor->hostname().has_value());  // a numeric address is watched as an address
    int init = 0;
    // Set before the loop is pumped, so that the system's first answer finds it.
    monitor->setOnInitializationComplete([&](Reach&) { ++init; });
    pumpUntil([&] { return monitor->initialized(); }, 5);
    // Two more changes after the first answer must not run the initialisation block again.
    monitor->onReachabilityFlagsChanged(0);
    monitor->onReachabilityFlagsChanged(Reach::kReachable);
    EXPECT_EQ(init, 1);

    int achieved = 0;
    // The watch is made unreachable first, so that the operation really has something to wait for.
    monitor->onReachabilityFlagsChanged(0);
    auto op = PNReachableOperation::operationWithReachability(monitor, false, [&] { ++achieved; });
    ASSERT_TRUE(op);
    EXPECT_EQ(achieved, 0);
    monitor->onReachabilityFlagsChanged(Reach::kReachable);
    // A new gateway makes the next change count as news despite equal flags, so only the one-shot
    // rule keeps the count at 1.
    gateway.set("10.1.1.255");
    monitor->onReachabilityFlagsChanged(Reach::kReachable);
    EXPECT_EQ(achieved, 1);
    // Without a watch there is no operation.
    EXPECT_FALSE(PNReachableOperation::operationWithReachability(nullptr, false, [] {}));
}

TEST(Reachability, DefaultGatewayFromTheRoutingTable) {
    const std::string path = zm::test::tempRoot() + "/route";
    auto table = [&](const std::string& rows) {
        std::ofstream(path) << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                            << rows;
    };
    PNIPAddressManager::setRouteTablePathForTesting(path);
    table("eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
          "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
    EXPECT_EQ(PNIPAddressManager::nextGetGatewayIPAddress(), std::optional<std::string>("192.168.1.1"));
    // A route to another network through its own gateway comes first: the default route's gateway is the one.
    table("eth1\t0000000A\t0100000A\t0003\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
          "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
    EXPECT_EQ(PNIPAddressManager::nextGetGatewayIPAddress(), std::optional<std::string>("192.168.1.1"));
    table("eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");
    EXPECT_EQ(PNIPAddressManager::nextGetGatewayIPAddress(), std::nullopt);
    PNIPAddressManager::setRouteTablePathForTesting(path + ".missing");
    EXPECT_EQ(PNIPAddressManager::nextGetGatewayIPAddress(), std::optional<std::string>("192.168.0.1"));
    PNIPAddressManager::setRouteTablePathForTesting("");
    EXPECT_FALSE(PNIPAddressManager::localIP().empty());
}

// The session manager's timeline: returns are reported at once, losses only after 3 s.
class NetworkTimeline : public ::testing::Test {
protected:
    void SetUp() override {
        dm_ = &ZMFunctionTools::singleDeviceManager();
        // A plain pointer is enough, as the session manager holds the watch and outlives the test.
        reach_ = dm_->internetHostReach().get();
        ASSERT_TRUE(reach_);
        // Status 0 means that no network state has been found yet, so the test waits for the
        // manager's own first look.
        ASSERT_TRUE(pumpUntil([&] { return dm_->networkStatus() != 0; }, 5));
        // Start reachable with a gateway, and let that settle before counting.
        inject(Reach::kReachable, 3);
        settle();
    }
    // Feeds flags to the change handler and waits until the manager shows the expected status. In
    // these tests 1 goes with a lost network and 3 with a reachable one. The wait covers the
    // status only; a report or a timer may still be on its way.
    void inject(std::uint32_t flags, std::int64_t expectStatus) {
        reach_->onReachabilityFlagsChanged(flags);
        ASSERT_TRUE(pumpUntil([&] { return dm_->networkStatus() == expectStatus; }, 5));
    }
    // Lets the change handler's background work finish.
    void settle() { pumpUntil([] { return false; }, 0.15); }

    // Being a member, the fake gateway is in place before the set-up injects its first change.
    FakeGateway gateway_;
    zm::test::VirtualClock clock_;
    ZMDeviceManager* dm_ = nullptr;
    Reach* reach_ = nullptr;
};

TEST_F(NetworkTimeline, ShortLossIsNotReportedAndTheReturnIsReportedOnce) {
    Counter changed(MVNetworkChangedNotificationKey);
    inject(0, 1);
    // The timer is armed a little after the status changes. Moving the clock earlier would start
    // the 3 s later and spoil the times below.
    ASSERT_TRUE(pumpUntil([&] { return clock_.scheduler().pendingCount() == 1; }, 5));
    // 2.5 s is short of the 3 s delay, so the loss is still unreported when the network returns.
    clock_.advance(2.5);
    EXPECT_EQ(changed.count(), 0);
    inject(Reach::kReachable, 3);
    // The return is reported without moving the clock, so no delay applies to it.
    ASSERT_TRUE(pumpUntil([&] { return changed.count() == 1; }, 5));
    // This goes well past the moment when the loss would have been reported and shows that its
    // timer was cancelled.
    clock_.advance(10);
    settle();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(clock_.scheduler().pendingCount(), 0u);
}

TEST_F(NetworkTimeline, LossLastingThreeSecondsIsReportedOnceAfterThreeSeconds) {
    Counter changed(MVNetworkChangedNotificationKey);
    // Gives the report something to clear, which is checked further down.
    dm_->setNowGatewayIp("192.168.1.1");
    inject(0, 1);
    ASSERT_TRUE(pumpUntil([&] { return clock_.scheduler().pendingCount() == 1; }, 5));
    clock_.advance(2.9);
    settle();
    EXPECT_EQ(changed.count(), 0);
    // 2.9 + 0.2 = 3.1 s, just past the delay.
    clock_.advance(0.2);
    ASSERT_TRUE(pumpUntil([&] { return changed.count() == 1; }, 5));
    // The remembered gateway address is cleared along with the reported loss.
    EXPECT_EQ(dm_->nowGatewayIp(), "");
    clock_.advance(10);
    settle();
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(NetworkTimeline, ChangesWhileReachableAndReachableWithoutGatewayPostNothing) {
    Counter changed(MVNetworkChangedNotificationKey);
    gateway_.set("10.9.9.255");  // moved between two networks without a gap
    // Called directly and not through inject, since the status stays 3 and there is no change to
    // wait for.
    reach_->onReachabilityFlagsChanged(Reach::kReachable);
    settle();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(dm_->networkStatus(), 3);

    inject(0, 1);
    ASSERT_TRUE(pumpUntil([&] { return clock_.scheduler().pendingCount() == 1; }, 5));
    gateway_.set("");
    inject(Reach::kReachable, 3);  // reachable but no gateway: the pending report is cancelled, nothing new armed
    settle();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(clock_.scheduler().pendingCount(), 0u);
    clock_.advance(10);
    settle();
    EXPECT_EQ(changed.count(), 0);
}

// A loss whose background look is overtaken by a newer change is stale: its decision, still queued for the
// main thread when the return is seen there, must arm no report.
TEST_F(NetworkTimeline, ALossOvertakenByANewerChangeArmsNothing) {
    Counter changed(MVNetworkChangedNotificationKey);
    dm_->setNowGatewayIp("192.168.1.1");
    reach_->onReachabilityFlagsChanged(0);
    // Let the look run on its worker without running the main thread, so that its decision waits there.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The loop sleeps and does not pump. Status 1 shows that the worker has looked, and a pending
    // source shows that something waits for the main thread; asking for it runs nothing.
    while ((dm_->networkStatus() != 1 || !g_main_context_pending(nullptr)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(dm_->networkStatus(), 1);
    reach_->onReachabilityFlagsChanged(Reach::kReachable);  // seen on the main thread first
    // Pumping now delivers the waiting decision too, after a newer change has already been seen.
    ASSERT_TRUE(pumpUntil([&] { return dm_->networkStatus() == 3 && changed.count() == 1; }, 5));
    settle();
    EXPECT_EQ(clock_.scheduler().pendingCount(), 0u) << "the stale loss armed its report";
    clock_.advance(10);
    settle();
    EXPECT_EQ(changed.count(), 1);
    // An address still in place confirms that the loss was never reported, as a reported loss
    // clears it.
    EXPECT_EQ(dm_->nowGatewayIp(), "192.168.1.1");
}

TEST(DeviceManager, CapabilitiesAndTokenBeforeLogin) {
    auto& dm = ZMFunctionTools::singleDeviceManager();
    // Both accessors lead to the same object, so what is set here is visible to the rest of the
    // program.
    EXPECT_EQ(&dm, &ZMDeviceManager::shareDeviceManager());
    EXPECT_EQ(ZMSDKTools::getEnvironment(), 4);
    EXPECT_EQ(dm.deviceToken(), "");
    // No value means that the device's abilities are unknown. The new tunnel domain is then
    // assumed, while transcoder, storage tool and space list are not.
    dm.setDeviceSupportFunctionsDic(std::nullopt);
    EXPECT_TRUE(dm.supportNewTunnelDomain());
    EXPECT_FALSE(dm.supportTranscoder());
    EXPECT_FALSE(dm.supportStorageTool());
    EXPECT_FALSE(dm.supportProSpaceList());
    EXPECT_TRUE(dm.supportWebsocket());
    dm.setDeviceSupportFunctionsDic(nlohmann::ordered_json::object());
    // An empty object is an answer: the device lists nothing, so the assumption made for an
    // unknown device no longer holds.
    EXPECT_FALSE(dm.supportNewTunnelDomain());
    EXPECT_FALSE(dm.supportTranscoder());
    dm.setDeviceSupportFunctionsDic(nlohmann::ordered_json{{"transcoder", false}, {"storage_pool", nullptr}});
    EXPECT_TRUE(dm.supportTranscoder());  // keys count, values do not
    EXPECT_TRUE(dm.supportStorageTool());
    EXPECT_FALSE(dm.supportProSpaceList());
    // The manager is shared, so the unknown state is put back for whatever runs next.
    dm.setDeviceSupportFunctionsDic(std::nullopt);
}

}  // namespace
