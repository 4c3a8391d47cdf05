// The transfer module with the process's real transfer middleware: a file goes down from the simulated device
// and one goes up to it, added through task insertion and followed by the task poll.
#include "transfer/middleware_fixture.h"
#include "transfer_client_fixture.h"

#include <unistd.h>

using namespace zm::test;

namespace {

class ModuleWithMiddlewareTest : public TransferModuleTest {
protected:
    void SetUp() override {
        TransferModuleTest::SetUp();
        module().setMiddlewareInstaller(nullptr);  // the process's middleware
        observer = zm::platform::NotificationCenter::defaultCenter().addObserver(
            ZMUploadDownloadTaskSpeedChangedNotification, [this](const zm::platform::Notification& n) {
                auto s = std::any_cast<std::shared_ptr<const ZMTaskSpeedInfo>>(n.object);
                if (s->hasRunningTask) ++runningSeen;
            });
    }
    void TearDown() override {
        zm::platform::NotificationCenter::defaultCenter().removeObserver(observer);
        TransferModuleTest::TearDown();
    }
    // Lets the polls run (the clock moves 0.2 s per real turn) until `done` holds and a poll saw no task run.
    bool follow(const std::function<bool()>& done) {
        return zm::platform::pumpUntil(
            [&] {
                clock.advance(0.2);
                return done() && !module().hasRunningUploadDownloadTask();
            },
            30);
    }
    Answer insert(const std::function<void(ZMFunctionTools::CommandReplyBlock)>& call) {
        Answer a;
        call(collect(a));
        EXPECT_TRUE(waitFor(a, 10));
        return a;
    }

    zm::platform::NotificationCenter::Token observer = 0;
    std::atomic<int> runningSeen{0};
};

TEST_F(ModuleWithMiddlewareTest, AFileMovesBothWaysBetweenTheClientAndTheDevice) {
    const auto d = useDevice(false, true);
    const std::string rel = "/client-e2e-" + std::to_string(::getpid());
    const std::string down = patterned(3 << 20, 11), up = patterned(2 << 20, 12);
    writeBytes(d.filesDir + rel + "/film one.mkv", down);
    const std::string dest = tempRoot() + "/e2e-downloads";
    fs::create_directories(dest);
    writeBytes(tempRoot() + "/e2e-uploads/report.pdf", up);

    const size_t logBefore = httpLog().size();
    start();
    ASSERT_TRUE(module().hasStartUploadDownloadTasks()) << httpLog().substr(logBefore);

    ZMFileInfo film;
    film.name = "film one.mkv";
    film.path = std::string(fx::kMySpacePath) + rel + "/film one.mkv";
    film.fileType = ZMFileInfo::Movie;
    auto added = insert([&](auto done) { module().insertTaskWithDiskFileModel(std::vector<ZMFileInfo>{film}, 0, dest, 0, done); });
    ASSERT_EQ(added.code, 0) << added.message;
    EXPECT_TRUE(follow([&] { return readAll(dest + "/film one.mkv") == down; }));
    EXPECT_EQ(listNames(dest), std::vector<std::string>{"film one.mkv"});

    added = insert([&](auto done) {
        module().insertTaskWithDiskFileModel(std::vector<std::string>{tempRoot() + "/e2e-uploads/report.pdf"}, 1,
                                             std::string(fx::kMySpacePath) + rel, 0, done);
    });
    ASSERT_EQ(added.code, 0) << added.message;
    EXPECT_TRUE(follow([&] { return readAll(d.filesDir + rel + "/report.pdf") == up; }));
}

}  // namespace
