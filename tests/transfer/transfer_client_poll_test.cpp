// The task poll on the virtual clock (cadence, notification, keep-awake, the request log under repeated
// failures), task insertion and start-all / stop-all, against a recording middleware on the engine's server.
#include "transfer_client_fixture.h"

#include <filesystem>
#include <fstream>

using namespace zm::test;

namespace {

// Starts the transfer module against a recording middleware, steps a virtual clock and checks
// which requests go out, when, and what their canned answers cause. Control runs through the
// fixture's start(), which returns only once the first poll has been answered, so later request
// counts begin at one. The clock is virtual but the exchanges with the middleware are real, so
// every step of the clock is followed by a bounded pump of the main loop before anything is
// asserted. The insertion tests build on the same fixture and collect each reply in an Answer.
json row(int id, int status, int type = 0, std::uint32_t speed = 0) {
    return json{{"id", id}, {"task_name", "t" + std::to_string(id)}, {"src", "/s"}, {"des", "/d"}, {"is_dir", 0},
                {"status", status}, {"err_no", 0}, {"type", type}, {"speed", speed}};
}

json listReply(const json& rows) { return RecordingMiddleware::ok(json{{"task_list", rows}}); }

// Listens for the speed notification for as long as the fixture is set up and keeps each posted
// record in speeds. A test that expects no notification compares the size of that list after
// settle().
class PollTest : public TransferModuleTest {
protected:
    void SetUp() override {
        TransferModuleTest::SetUp();
        useDevice(false, true);
        observer = zm::platform::NotificationCenter::defaultCenter().addObserver(
            ZMUploadDownloadTaskSpeedChangedNotification, [this](const zm::platform::Notification& n) {
                // The cast names the exact type that must be posted. A shared_ptr to a non-const
                // record would make any_cast throw instead of converting.
                speeds.push_back(std::any_cast<std::shared_ptr<const ZMTaskSpeedInfo>>(n.object));
            });
    }
    void TearDown() override {
        // Removed before the base class tears down, because the callback captures this and appends
        // to speeds.
        zm::platform::NotificationCenter::defaultCenter().removeObserver(observer);
        TransferModuleTest::TearDown();
    }
    // Starts the module and lets its first poll finish: the poll is sent as the start's block runs and may
    // still be on its way to the middleware when the start has returned.
    std::int32_t start() {
        const auto port = TransferModuleTest::start();
        // The count shows that the request arrived, and the pending poll shows that its answer was
        // handled and the next one scheduled. Waiting for the count alone could let a test move
        // the clock before there is a timer to fire.
        EXPECT_TRUE(zm::platform::pumpUntil([&] { return middleware.count("get_list") > 0 && module().hasPendingPoll(); }, 5))
            << "first poll";
        settle();
        return port;
    }
    // Moves the clock in steps of `step` up to `seconds`, letting each poll's exchange finish; the virtual
    // times at which get_list requests arrived.
    std::vector<double> pollTimes(double seconds, double step = 0.5) {
        // Requests seen before the call are not listed, so the poll sent by start() is left out. A
        // time is the clock's value after the step in which the request came, which makes the step
        // the resolution: 0.5 hits gaps of 1 and 6 seconds exactly.
        std::vector<double> times;
        size_t seen = middleware.count("get_list");
        // The small margin keeps rounding in the summed t from adding a step; 13.0 seconds by 0.5
        // makes 26 steps.
        for (double t = 0; t + 1e-9 < seconds; t += step) {
            clock.advance(step);
            // A stopped module schedules no poll, so the second condition ends the wait at once
            // instead of running into the 5 second limit.
            zm::platform::pumpUntil([&] { return module().hasPendingPoll() || !module().transmitModuleIsStart(); }, 5);
            settle();
            for (size_t n = middleware.count("get_list"); seen < n; ++seen) times.push_back(clock.now());
        }
        return times;
    }
    // The first gap is measured from `from`, the others from the time before: times 6 and 12 from
    // 0 give 6 and 6.
    std::vector<double> gaps(const std::vector<double>& times, double from) {
        std::vector<double> out;
        for (double t : times) {
            out.push_back(t - from);
            from = t;
        }
        return out;
    }

    zm::platform::NotificationCenter::Token observer = 0;
    std::vector<std::shared_ptr<const ZMTaskSpeedInfo>> speeds;
};

// In 13 virtual seconds an idle answer leads to polls at 6 and 12, and a running task or a failure
// to one every second. Of the statuses used here only 0 counts as running; 4 and 5 leave the slow
// pace.
TEST_F(PollTest, TheCadenceFollowsTheLastAnswer) {
    struct Case {
        const char* name;
        json reply;
        double gap;
    } cases[] = {
        {"no tasks", RecordingMiddleware::ok(json::object()), 6.0},
        {"finished tasks only", listReply(json::array({row(1, 5), row(2, 4)})), 6.0},
        {"a running task", listReply(json::array({row(1, 5), row(2, 0)})), 1.0},
        {"a failed poll", RecordingMiddleware::fail(500, "busy"), 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        middleware.setReply("get_list", c.reply);
        start();
        const double started = clock.now();
        EXPECT_EQ(middleware.count("get_list"), 1u);
        auto times = pollTimes(13.0);
        // Must stop the test when polls are missing, since the loop over the gaps would pass on an
        // empty list.
        ASSERT_GE(times.size(), 2u);
        for (double g : gaps(times, started)) EXPECT_NEAR(g, c.gap, 1e-6);
        // The module is destroyed and the recorded requests are cleared, so the next case again
        // finds exactly one request after start().
        destroy();
        middleware.clear();
    }
}

TEST_F(PollTest, TheNotificationCarriesAllAndTheRunningTasks) {
    // Rows 2 and 4 have status 0 and are the running ones, in the order of the reply. Row 1 has a
    // speed of 10 but status 5, so a speed alone does not make a task running.
    middleware.setReply("get_list", listReply(json::array({row(1, 5, 0, 10), row(2, 0, 1, 2048), row(3, 1), row(4, 0, 0, 7)})));
    start();
    ASSERT_EQ(speeds.size(), 1u);
    const auto& s = *speeds[0];
    EXPECT_TRUE(s.hasRunningTask);
    ASSERT_EQ(s.tasks.size(), 4u);
    ASSERT_EQ(s.runningTasks.size(), 2u);
    EXPECT_EQ(s.runningTasks[0].taskId(), 2);
    EXPECT_EQ(s.runningTasks[0].taskType(), 1u);
    EXPECT_EQ(s.runningTasks[0].speed(), 2048u);
    EXPECT_EQ(s.runningTasks[1].taskId(), 4);
    EXPECT_TRUE(module().hasRunningUploadDownloadTask());

    auto sent = middleware.calls("get_list");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].object(), (json{{"task_status", 1}, {"task_type", 2}, {"offset", 0}, {"len", 1000},
                                      {"user_id", fx::kUserId}, {"device_id", fx::kLocalDeviceId}}));

    middleware.setReply("get_list", RecordingMiddleware::ok(json{{"task_list", json::array()}}));
    // One second is enough because the last answer held a running task. After the empty list below
    // the next poll takes 6 seconds, hence the longer step there.
    clock.advance(1.0);
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return speeds.size() == 2; }, 5));
    EXPECT_FALSE(speeds[1]->hasRunningTask);
    EXPECT_TRUE(speeds[1]->tasks.empty());
    EXPECT_TRUE(speeds[1]->runningTasks.empty());
    EXPECT_FALSE(module().hasRunningUploadDownloadTask());

    // A failed poll posts nothing.
    middleware.setReply("get_list", RecordingMiddleware::fail(3));
    clock.advance(6.0);
    zm::platform::pumpUntil([&] { return middleware.count("get_list") == 3 && module().hasPendingPoll(); }, 5);
    settle();
    EXPECT_EQ(speeds.size(), 2u);
}

// The assertion is taken once and given back when the tasks end, unless a movie or camera window
// is open; then it stays held after the idle answer.
TEST_F(PollTest, KeepAwakeWhileATaskRuns) {
    struct Case {
        const char* name;
        bool movie, camera;
        int releasedAfterIdle;
    } cases[] = {{"no window", false, false, 1}, {"a movie window", true, false, 0}, {"a camera window", false, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case so that the counts begin at zero, and before start(), because
        // the first poll already sees the running task.
        WakeRecorder wake;
        windows->movie = c.movie;
        windows->camera = c.camera;
        middleware.setReply("get_list", listReply(json::array({row(1, 0)})));
        start();
        clock.advance(1.0);
        zm::platform::pumpUntil([&] { return middleware.count("get_list") == 2 && module().hasPendingPoll(); }, 5);
        settle();
        EXPECT_EQ(wake.taken.load(), 1);  // one assertion however many polls see the task
        EXPECT_EQ(wake.released.load(), 0);
        middleware.setReply("get_list", RecordingMiddleware::ok(json::object()));
        clock.advance(1.0);
        zm::platform::pumpUntil([&] { return middleware.count("get_list") == 3 && module().hasPendingPoll(); }, 5);
        settle();
        EXPECT_EQ(wake.released.load(), c.releasedAfterIdle);
        EXPECT_EQ(wake.taken.load(), 1);
        destroy();
        middleware.clear();
        windows->movie = windows->camera = false;
    }
}

TEST_F(PollTest, RepeatedFailuresReachTheLogOnceAMinuteWithTheirCount) {
    start();
    // The local server goes away: every poll fails at the transport.
    qnt().qntDestoryHttpServer();
    // Only what is logged from here on is counted, so entries from the start do not matter.
    const size_t before = httpLog().size();
    for (int i = 0; i < 130; ++i) {
        clock.advance(1.0);
        zm::platform::pumpUntil([&] { return module().hasPendingPoll(); }, 5);
    }
    settle();
    const std::string log = httpLog().substr(before);
    size_t entries = 0;
    for (size_t at = log.find("get_list"); at != std::string::npos; at = log.find("get_list", at + 1)) ++entries;
    // 130 polls fail, one a second. One entry a minute means the first failure and those near 60
    // and 120 seconds, so about three; the bounds leave room for one either way.
    EXPECT_GE(entries, 2u);
    EXPECT_LE(entries, 4u);
    EXPECT_NE(log.find("more times"), std::string::npos);
}

TEST_F(PollTest, NoPollWhileStopped) {
    module().refreshUploadDownloadTaskSpeed();
    // The condition is never true, so this simply runs the main loop for 0.1 seconds and gives an
    // unwanted request time to show up.
    zm::platform::pumpUntil([] { return false; }, 0.1);
    EXPECT_EQ(middleware.count("get_list"), 0u);
    EXPECT_FALSE(module().hasPendingPoll());
}

class InsertTest : public PollTest {
protected:
    // Hands the call a reply block that fills the Answer and waits for it. The drain afterwards
    // lets work still queued on the main loop run before the result is returned.
    Answer insert(const std::function<void(ZMFunctionTools::CommandReplyBlock)>& call) {
        Answer a;
        call(collect(a));
        EXPECT_TRUE(waitFor(a, 10));
        zm::platform::drainMainContext();
        return a;
    }
    std::string makeFile(const std::string& name) {
        const std::string dir = tempRoot() + "/insert";
        std::filesystem::create_directories(dir);
        // The temporary stream closes at the end of the statement, so the file is on disk when the
        // path is returned.
        std::ofstream(dir + "/" + name) << "x";
        return dir + "/" + name;
    }
};

TEST_F(InsertTest, BeforeStartTheTransferServiceIsStarting) {
    Answer a;
    // The file exists, so the only reason to refuse is that the module has not started. insert()
    // is not used because the answer must be there when the call returns, without pumping.
    module().insertTaskWithDiskFileModel(std::vector<std::string>{makeFile("a")}, 1, "/mnt/d", 0, collect(a));
    EXPECT_EQ(a.calls, 1);  // at once
    EXPECT_EQ(a.code, ZMNetWorkTransmitManager::kNotStarted);
    EXPECT_EQ(a.message, text("local_server_http_opening"));
    EXPECT_EQ(middleware.count("add"), 0u);
}

TEST_F(InsertTest, AVanishedLocalPathIsLeftOut) {
    start();
    const std::string a = makeFile("a.txt"), b = makeFile("b.txt");
    const std::string folder = tempRoot() + "/insert/folder";
    std::filesystem::create_directories(folder);
    std::filesystem::remove(b);
    middleware.setReply("add", RecordingMiddleware::ok(json{{"added", 2}}));
    auto answer = insert([&](auto done) {
        module().insertTaskWithDiskFileModel(std::vector<std::string>{a, b, folder}, 1, "/mnt/sata1/up", 0, done);
    });
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.data, (json{{"added", 2}}));
    EXPECT_EQ(answer.message, "");
    auto sent = middleware.calls("add");
    ASSERT_EQ(sent.size(), 1u);
    // The removed b is dropped without an error, the others keep their order, and is_dir follows
    // what is on disk: 0 for the file, 1 for the folder.
    EXPECT_EQ(sent[0].object(), (json{{"task_type", 1},
                                      {"des_path", "/mnt/sata1/up"},
                                      {"task_list", json::array({{{"path", a}, {"is_dir", 0}}, {{"path", folder}, {"is_dir", 1}}})}}));
}

TEST_F(InsertTest, WhenEveryPathIsGoneNothingIsSent) {
    start();
    const std::string gone = tempRoot() + "/insert/never-there";
    auto answer = insert([&](auto done) {
        module().insertTaskWithDiskFileModel(std::vector<std::string>{gone}, 1, "/mnt/d", 0, done);
    });
    EXPECT_EQ(answer.code, -20010);
    EXPECT_EQ(answer.message, text("file_upload_selected_file_cannot_empty"));
    EXPECT_EQ(middleware.count("add"), 0u);
}

TEST_F(InsertTest, DeviceFilesBecomeDownloadTasks) {
    start();
    std::vector<ZMFileInfo> files(2);
    files[0].name = "a.mkv";
    files[0].path = "/mnt/sata1/user/100001/a.mkv";
    files[0].fileType = ZMFileInfo::Movie;
    files[1].name = "Photos";
    files[1].path = "/mnt/sata1/user/100001/Photos";
    files[1].fileType = ZMFileInfo::Folder;
    middleware.setReply("add", RecordingMiddleware::fail(17, "refused"));
    const size_t before = httpLog().size();
    // Nothing creates these paths on the local disk, yet both are sent: the existence check
    // applied to local paths is not applied to device files. Here is_dir comes from the fileType,
    // 1 for Folder.
    auto answer = insert([&](auto done) { module().insertTaskWithDiskFileModel(files, 0, "/home/u/Downloads", 0, done); });
    EXPECT_EQ(answer.code, 17);
    EXPECT_EQ(answer.message, "refused");
    EXPECT_NE(httpLog().substr(before).find("refused"), std::string::npos);
    auto sent = middleware.calls("add");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].object(), (json{{"task_type", 0},
                                      {"des_path", "/home/u/Downloads"},
                                      {"task_list", json::array({{{"path", files[0].path}, {"is_dir", 0}},
                                                                 {{"path", files[1].path}, {"is_dir", 1}}})}}));
}

TEST_F(InsertTest, WithOurServerGoneTheInsertionSaysTheServiceIsStarting) {
    start();
    qnt().qntDestoryHttpServer();
    auto answer = insert([&](auto done) {
        module().insertTaskWithDiskFileModel(std::vector<std::string>{makeFile("c")}, 1, "/mnt/d", 0, done);
    });
    EXPECT_EQ(answer.code, ZMDataTranmitManager::kNoServer);
    EXPECT_EQ(answer.message, text("local_server_http_opening"));
}

TEST_F(PollTest, StartAllAndStopAllShareOneRequestInFlight) {
    start();
    // Set only after start(), whose first poll would otherwise never be answered. The clock stands
    // still from here on, so no poll adds to the held count.
    middleware.setHold(true);
    int first = 0, second = 0, third = 0;
    module().startAllTaskWithComplate([&] { ++first; });
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return middleware.heldCount() == 1; }, 5));
    module().startAllTaskWithComplate([&] { ++second; });
    // A stop is also turned away while a start is in flight: both go by the same state, and the
    // caller's block still runs.
    module().stopAllTaskWithComplate([&] { ++third; });
    EXPECT_EQ(second, 1);  // at once, nothing sent
    EXPECT_EQ(third, 1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(middleware.count("start"), 1u);
    EXPECT_EQ(middleware.count("stop"), 0u);
    EXPECT_EQ(middleware.calls("start")[0].object(), (json{{"task_list", json::array()}}));
    middleware.releaseOne();
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return first == 1; }, 5));
    EXPECT_FALSE(module().inControlTask());
    // Lifted before the next request, which would otherwise be held and never complete.
    middleware.setHold(false);
    int fourth = 0;
    module().stopAllTaskWithComplate([&] { ++fourth; });
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return fourth == 1; }, 5));
    EXPECT_EQ(middleware.count("stop"), 1u);
}

}  // namespace
