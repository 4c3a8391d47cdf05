#include "platform/NotificationCenter.h"
#include "platform/Queues.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace zm::platform;

TEST(VirtualSchedulerTest, RunsDelaysInDueOrderAndHonoursCancel) {
    zm::test::VirtualClock clock;
    std::vector<int> order;
    postDelayed(2.0, [&] { order.push_back(2); });
    postDelayed(1.0, [&] { order.push_back(1); });
    auto cancelled = postDelayed(1.5, [&] { order.push_back(99); });
    postDelayed(1.0, [&] { order.push_back(11); });  // same due time: armed later, runs later
    cancelled.cancel();
    EXPECT_FALSE(cancelled.pending());
    clock.advance(0.999);
    EXPECT_TRUE(order.empty());
    clock.advance(5.5);
    EXPECT_EQ(order, (std::vector<int>{1, 11, 2}));
    EXPECT_DOUBLE_EQ(clock.now(), 6.499);
}

TEST(VirtualSchedulerTest, TaskArmedByATaskRunsInTheSameAdvanceWhenDue) {
    zm::test::VirtualClock clock;
    int ticks = 0;
    std::function<void()> tick = [&] {
        ++ticks;
        postDelayed(1.0, tick);
    };
    postDelayed(1.0, tick);
    clock.advance(3.0);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(clock.scheduler().pendingCount(), 1u);
}

TEST(GLibSchedulerTest, PostFromWorkerRunsOnMainAndSyncWaitIsBounded) {
    std::atomic<bool> ran{false};
    std::thread t([&] { postToMain([&] { ran = true; }); });
    t.join();
    EXPECT_TRUE(pumpUntil([&] { return ran.load(); }, 5));

    // A worker waiting on a main thread that never turns gives up at its bound.
    std::atomic<bool> result{true};
    std::thread w([&] { result = runOnMainSync([] {}, 0.05); });
    w.join();
    EXPECT_FALSE(result.load());
    drainMainContext();
}

TEST(QueuesTest, SerialQueueKeepsOrder) {
    std::vector<int> seen;
    {
        SerialQueue q("test");
        for (int i = 0; i < 100; ++i) q.async([&seen, i] { seen.push_back(i); });
    }
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(NotificationCenterTest, DeliversByNameAndStopsAfterRemoval) {
    auto& nc = NotificationCenter::defaultCenter();
    int hits = 0;
    std::string got;
    auto tok = nc.addObserver("A", [&](const Notification& n) {
        ++hits;
        got = std::any_cast<std::string>(n.object);
    });
    nc.post("B", std::string("x"));
    nc.post("A", std::string("payload"));
    nc.removeObserver(tok);
    nc.post("A", std::string("late"));
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(got, "payload");
}

TEST(UserDefaultsTest, PersistsTypedValuesAndKeepsACorruptFileAside) {
    std::string path = zm::test::tempRoot() + "/defaults-test.json";
    {
        UserDefaults d(path);
        d.registerDefaults({{"flag", false}, {"n", 7}});
        EXPECT_FALSE(d.boolForKey("flag"));
        EXPECT_EQ(d.integerForKey("n"), 7);
        d.setBool("flag", true);
        d.setObject("list", {"a", "b"});
    }
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        UserDefaults d(path);
        EXPECT_TRUE(d.boolForKey("flag"));
        EXPECT_EQ(d.objectForKey("list").size(), 2u);
        EXPECT_TRUE(d.objectForKey("missing").is_null());
    }
    { std::ofstream(path) << "{not json"; }
    UserDefaults d(path);
    EXPECT_TRUE(d.objectForKey("flag").is_null());
    EXPECT_TRUE(std::filesystem::exists(path + ".corrupt"));
}
