/*
 * Checks the task schedulers, the serial queue, the notification centre and the stored defaults.
 * Timing tests use a VirtualClock, whose advance moves time on and runs what falls due, while the
 * GLib test turns the real main context by hand. The scheduler and the default notification centre
 * are shared by the process, so the tests take out again what they install there. The defaults
 * tests mostly write through one UserDefaults object and read through a later one on the same
 * path, so the values must have gone through the file.
 */
#include "platform/NotificationCenter.h"
#include "platform/Queues.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "platform/VirtualScheduler.h"
#include "platform/Xdg.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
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
    // Stops just short of the earliest due time, 1.0, so nothing may have run yet.
    clock.advance(0.999);
    EXPECT_TRUE(order.empty());
    // Time goes from 0.999 to 6.499, past 1.0, 1.5 and 2.0. The two tasks due at 1.0 run in arming
    // order, then the one due at 2.0; the cancelled 99 never shows up.
    clock.advance(5.5);
    EXPECT_EQ(order, (std::vector<int>{1, 11, 2}));
    EXPECT_DOUBLE_EQ(clock.now(), 6.499);
}

TEST(VirtualSchedulerTest, TaskArmedByATaskRunsInTheSameAdvanceWhenDue) {
    zm::test::VirtualClock clock;
    int ticks = 0;
    // A named std::function rather than auto, because the lambda has to refer to itself to arm its
    // next run.
    std::function<void()> tick = [&] {
        ++ticks;
        postDelayed(1.0, tick);
    };
    postDelayed(1.0, tick);
    // Runs fall at 1.0, 2.0 and 3.0, the end of the advance included. The run at 3.0 arms one more
    // for 4.0, which is the single task still pending.
    clock.advance(3.0);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(clock.scheduler().pendingCount(), 1u);
}

TEST(GLibSchedulerTest, PostFromWorkerRunsOnMainAndSyncWaitIsBounded) {
    std::atomic<bool> ran{false};
    // The worker is joined before the main context turns, so the task has to outlive the thread
    // that posted it; pumpUntil then runs it.
    std::thread t([&] { postToMain([&] { ran = true; }); });
    t.join();
    EXPECT_TRUE(pumpUntil([&] { return ran.load(); }, 5));

    // A worker waiting on a main thread that never turns gives up at its bound.
    std::atomic<bool> result{true};
    // The main thread sits in join and cannot serve the call, so the wait ends at 0.05. The result
    // starts as true, so only the call's own answer can make it false.
    std::thread w([&] { result = runOnMainSync([] {}, 0.05); });
    w.join();
    EXPECT_FALSE(result.load());
    // Clears whatever the abandoned call left queued, so that it does not run in a later test.
    drainMainContext();
}

// A worker posts while a test installs one scheduler after another: the one it posts to stays alive until the
// post is done (the sanitizer builds catch the use after free this once was).
TEST(VirtualSchedulerTest, AWorkerPostsSafelyWhileTheSchedulerIsReplaced) {
    // Every task a worker posts while the scheduler is swapped under it lands on one of the schedulers, once:
    // none is lost or run twice (and under the sanitizers the swap shows no race).
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0}, ran{0}, ranDelayed{0};
    // Shared ownership keeps replaced schedulers alive, so their delayed tasks can still be
    // counted and run after the swaps.
    std::vector<std::shared_ptr<zm::platform::VirtualScheduler>> all;
    std::thread worker([&] {
        while (!stop.load()) {
            zm::platform::postToMain([&] { ++ran; });
            zm::platform::postDelayed(1, [&] { ++ranDelayed; });
            // Counted once per round, after both posts. The stop flag is read only between rounds,
            // so after the join this number matches the immediate posts and the delayed posts
            // alike.
            ++posted;
        }
    });
    // Goes on until there were at least 2000 swaps and at least 2000 rounds, so a slow worker
    // thread still overlaps with the swapping.
    for (int i = 0; i < 2000 || posted.load() < 2000; ++i) {
        all.push_back(std::make_shared<zm::platform::VirtualScheduler>());
        zm::platform::setScheduler(all.back());
    }
    // The worker must be joined before anything is counted, or it could still post between the
    // checks.
    stop = true;
    worker.join();
    zm::platform::setScheduler(nullptr);
    zm::platform::drainMainContext();
    std::size_t armed = 0;
    // One delayed task per round should be waiting, and the immediate ones should not be among
    // them.
    for (auto& s : all) armed += s->pendingCount();
    EXPECT_EQ(armed, static_cast<std::size_t>(posted.load()));
    // The delay was 1, so advancing each scheduler by exactly 1 makes its tasks due.
    for (auto& s : all) s->advance(1);
    EXPECT_EQ(ran.load(), posted.load());
    EXPECT_EQ(ranDelayed.load(), posted.load());
}

TEST(QueuesTest, SerialQueueKeepsOrder) {
    std::vector<int> seen;
    {
        // The inner scope destroys the queue before the vector is read. The vector has no lock, so
        // the checks rely on the destructor having finished all 100 tasks.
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
        // The cast needs the exact type and throws otherwise, which is why the posts wrap their
        // text in std::string instead of passing a literal.
        got = std::any_cast<std::string>(n.object);
    });
    // Only the second of the three posts counts: "B" has another name and "late" comes after the
    // removal. No main loop is turned, so delivery may not depend on one.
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
    // Compares the whole permission mask, so any bit for group or others fails the check as well.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        UserDefaults d(path);
        // No defaults are registered on this second object, so the value can only come from the
        // file.
        EXPECT_TRUE(d.boolForKey("flag"));
        EXPECT_EQ(d.objectForKey("list").size(), 2u);
        EXPECT_TRUE(d.objectForKey("missing").is_null());
    }
    { std::ofstream(path) << "{not json"; }
    UserDefaults d(path);
    EXPECT_TRUE(d.objectForKey("flag").is_null());
    EXPECT_TRUE(std::filesystem::exists(path + ".corrupt"));
}

class DefaultsFileTest : public ::testing::Test {
protected:
    // Each test gets a folder named after itself. The path below is built from this member, so
    // their order of declaration matters.
    std::string dir = zm::test::tempRoot() + "/defaults-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string path = dir + "/defaults.json";
    void SetUp() override {
        // Leftovers of an earlier run would shift the numbering of the ".corrupt" names.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    static std::string read(const std::string& p) {
        std::string s;
        zm::platform::readFile(p, s);
        return s;
    }
};

TEST_F(DefaultsFileTest, AFileThatExistsButCannotBeReadIsNeverOverwritten) {
    // A link to itself cannot be opened by anyone, root included; a folder cannot be read as a file.
    for (bool loop : {true, false}) {
        std::filesystem::remove_all(path);
        if (loop) std::filesystem::create_symlink("defaults.json", path);
        else std::filesystem::create_directories(path + "/inside");
        // Has to exist before the UserDefaults object, so that messages logged while loading are
        // caught too.
        zm::test::LogCapture log;
        UserDefaults d(path);
        EXPECT_TRUE(d.objectForKey("flag").is_null());
        d.setBool("flag", true);
        EXPECT_TRUE(d.boolForKey("flag"));  // in force for this run
        EXPECT_TRUE(log.contains("cannot be read")) << loop;
        // symlink_status looks at the link itself; following a link that points to itself would
        // only give an error.
        if (loop) EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(path)));
        else EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
        // Adds one for each entry other than the defaults path, so a leftover temporary file or a
        // ".corrupt" copy would show.
        std::size_t others = 0;
        for (auto& e : std::filesystem::directory_iterator(dir)) others += e.path() != path;
        EXPECT_EQ(others, 0u) << "nothing written beside it";
    }
}

TEST_F(DefaultsFileTest, EachDamagedFileIsKeptUnderItsOwnName) {
    // The three kinds of damage are cut-off JSON, valid JSON that is no object, and plain text.
    // Each round damages the good file that setBool wrote in the round before.
    for (const char* damaged : {"{first", "[\"second\"]", "third"}) {
        { std::ofstream(path) << damaged; }
        UserDefaults d(path);
        d.setBool("flag", true);
    }
    EXPECT_EQ(read(path + ".corrupt"), "{first");
    EXPECT_EQ(read(path + ".corrupt-1"), "[\"second\"]");
    EXPECT_EQ(read(path + ".corrupt-2"), "third");
    EXPECT_TRUE(UserDefaults(path).boolForKey("flag"));
    // Nesting beyond the reader's bound counts as damaged as well.
    { std::ofstream(path) << "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"; }
    UserDefaults deep(path);
    EXPECT_TRUE(deep.objectForKey("a").is_null());
    EXPECT_TRUE(std::filesystem::exists(path + ".corrupt-3"));
}

TEST_F(DefaultsFileTest, AFileThatIsALinkIsWrittenThroughTheLink) {
    const std::string real = dir + "/real/defaults.json";
    std::filesystem::create_directories(dir + "/real");
    { std::ofstream(real) << R"({"kept":1})"; }
    // A relative target is resolved from the link's own folder, so this leads to the real file
    // above.
    std::filesystem::create_symlink("real/defaults.json", path);
    {
        UserDefaults d(path);
        EXPECT_EQ(d.integerForKey("kept"), 1);
        d.setBool("flag", true);
    }
    // Replacing the path by renaming a new file onto it would have turned the link into a plain
    // file.
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(path)));
    EXPECT_NE(read(real).find("\"flag\": true"), std::string::npos);
    EXPECT_TRUE(UserDefaults(path).boolForKey("flag"));
    // A link whose file is not there yet gets that file.
    std::filesystem::remove(path);
    std::filesystem::create_symlink("real/later.json", path);
    UserDefaults(path).setBool("flag", true);
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(path)));
    EXPECT_TRUE(std::filesystem::exists(dir + "/real/later.json"));
}

TEST_F(DefaultsFileTest, ValuesThatCouldNotBeReadBackAreNotStored) {
    UserDefaults d(path);
    d.setString("path", "caf\xe9");                                 // not UTF-8: no JSON text holds it
    nlohmann::ordered_json deep = 1;
    // Wraps the number 1 in 64 arrays, one inside the other.
    for (int i = 0; i < 64; ++i) deep = nlohmann::ordered_json::array({deep});
    d.setObject("deep", deep);                                        // beyond what the reader takes back
    d.setBool("flag", true);
    // Refused values are missing from the object in use too, not just from the file, and they do
    // not hinder saving the flag set after them.
    EXPECT_TRUE(d.objectForKey("path").is_null());
    EXPECT_TRUE(d.objectForKey("deep").is_null());
    UserDefaults again(path);
    EXPECT_TRUE(again.boolForKey("flag"));
    EXPECT_FALSE(std::filesystem::exists(path + ".corrupt"));
}
