// The transfer module with the process's real transfer middleware: a file goes down from the simulated device
// and one goes up to it, added through task insertion and followed by the task poll; the service reaches only
// paths the user chose; a device that goes away mid-transfer and comes back; local deletes of task outputs.
#include "core/ZMSDKTools.h"
#include "transfer/middleware_fixture.h"
#include "transfer_client_fixture.h"

#include <unistd.h>

using namespace zm::test;

namespace {

// Runs the transfer module against the process's own middleware and checks the outcome on disk and
// in the transmit log. Each test writes source files, records the user's choices with choose(),
// starts the module and adds tasks through insert(). It then turns follow() until the expected
// bytes or log line appear. The module works on the test's clock, so a transfer is awaited by
// moving that clock, not by sleeping. Device files are reached from two sides: under the device's
// filesDir on disk, and through space() as the module names them.
class ModuleWithMiddlewareTest : public TransferModuleTest {
protected:
    void SetUp() override {
        TransferModuleTest::SetUp();
        // Has to come after the base SetUp, which installs the recording middleware, and before a
        // test calls start().
        module().setMiddlewareInstaller(nullptr);  // the process's middleware
        observer = zm::platform::NotificationCenter::defaultCenter().addObserver(
            ZMUploadDownloadTaskSpeedChangedNotification, [this](const zm::platform::Notification& n) {
                // The cast needs the exact stored type, const included; any other pointer type in
                // the notification would throw std::bad_any_cast.
                auto s = std::any_cast<std::shared_ptr<const ZMTaskSpeedInfo>>(n.object);
                if (s->hasRunningTask) ++runningSeen;
            });
    }
    void TearDown() override {
        // The callback captures this, and the base TearDown still pumps events while it destroys
        // the module, so the observer goes first.
        zm::platform::NotificationCenter::defaultCenter().removeObserver(observer);
        TransferModuleTest::TearDown();
    }
    // Lets the polls run (the clock moves 0.2 s per real turn) until `done` holds and a poll saw no task run.
    bool follow(const std::function<bool()>& done) {
        return zm::platform::pumpUntil(
            [&] {
                clock.advance(0.2);
                // done() runs on every turn, so it must be repeatable. Asking for an idle module
                // as well matters because the bytes can be complete on disk before the task is
                // marked finished.
                return done() && !module().hasRunningUploadDownloadTask();
            },
            30);
    }
    // Hands the call a reply block and waits for its answer. A code of 0 says only that the task
    // was added; whether the file may be moved is decided later and shows in the log.
    Answer insert(const std::function<void(ZMFunctionTools::CommandReplyBlock)>& call) {
        Answer a;
        call(collect(a));
        EXPECT_TRUE(waitFor(a, 10));
        return a;
    }

    // What the front end records when the user picks: an item to upload, or a folder to download into.
    static void choose(const std::string& path, bool downloadFolder) {
        // A failed ASSERT leaves only this helper: the test is marked failed but carries on after
        // the call.
        ASSERT_TRUE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(path, downloadFolder)) << path;
    }
    static std::string space(const std::string& rel) { return std::string(fx::kMySpacePath) + rel; }
    // Keeps failure messages short: a log of 5000 bytes is printed from offset 2000, one of 3000
    // or fewer in full.
    static std::string tail(const std::string& log) { return log.substr(log.size() > 3000 ? log.size() - 3000 : 0); }
    // Counts occurrences that do not overlap in the whole log, so callers take a count beforehand
    // and compare the difference. The part must not be empty, or the search position would never
    // advance.
    std::size_t logCount(const std::string& part) {
        const std::string log = transmitLog();
        std::size_t n = 0;
        for (std::size_t at = 0; (at = log.find(part, at)) != std::string::npos; at += part.size()) ++n;
        return n;
    }

    zm::platform::NotificationCenter::Token observer = 0;
    std::atomic<int> runningSeen{0};
};

TEST_F(ModuleWithMiddlewareTest, AFileMovesBothWaysBetweenTheClientAndTheDevice) {
    const auto d = useDevice(false, true);
    // The process id keeps test programs running side by side out of each other's folders on the
    // device.
    const std::string rel = "/client-e2e-" + std::to_string(::getpid());
    const std::string down = patterned(3 << 20, 11), up = patterned(2 << 20, 12);
    writeBytes(d.filesDir + rel + "/film one.mkv", down);
    const std::string dest = tempRoot() + "/e2e-downloads";
    fs::create_directories(dest);
    writeBytes(tempRoot() + "/e2e-uploads/report.pdf", up);
    choose(dest, true);
    choose(tempRoot() + "/e2e-uploads/report.pdf", false);

    // Remembers where the log ends now, so that a failed start prints only the requests it made
    // itself.
    const size_t logBefore = httpLog().size();
    start();
    ASSERT_TRUE(module().hasStartUploadDownloadTasks()) << httpLog().substr(logBefore);

    ZMFileInfo film;
    film.name = "film one.mkv";
    film.path = std::string(fx::kMySpacePath) + rel + "/film one.mkv";
    film.fileType = ZMFileInfo::Movie;
    // Direction 0 with ZMFileInfo entries downloads from the device into dest; the upload below
    // passes 1 with local path strings and a device folder as the target.
    auto added = insert([&](auto done) { module().insertTaskWithDiskFileModel(std::vector<ZMFileInfo>{film}, 0, dest, 0, done); });
    ASSERT_EQ(added.code, 0) << added.message;
    EXPECT_TRUE(follow([&] { return readAll(dest + "/film one.mkv") == down; })) << tail(transmitLog());
    // The exact listing also shows that no partial file stays beside the finished one.
    EXPECT_EQ(listNames(dest), std::vector<std::string>{"film one.mkv"});

    added = insert([&](auto done) {
        module().insertTaskWithDiskFileModel(std::vector<std::string>{tempRoot() + "/e2e-uploads/report.pdf"}, 1,
                                             std::string(fx::kMySpacePath) + rel, 0, done);
    });
    ASSERT_EQ(added.code, 0) << added.message;
    EXPECT_TRUE(follow([&] { return readAll(d.filesDir + rel + "/report.pdf") == up; }));
}

TEST_F(ModuleWithMiddlewareTest, TheServiceReadsAndWritesOnlyPathsTheUserChose) {
    const auto d = useDevice(false, true);
    const std::string rel = "/client-chosen-" + std::to_string(::getpid());
    fs::create_directories(d.filesDir + rel);
    // Desktop sessions run entries found in ~/.config/autostart at login, which is why that folder
    // serves below as the download target that must be refused.
    writeBytes(d.filesDir + rel + "/evil.desktop", "[Desktop Entry]\nExec=/bin/sh\n");
    const std::string home = tempRoot() + "/home-" + std::to_string(::getpid());
    writeBytes(home + "/.ssh/id_rsa", "PRIVATE KEY");
    fs::create_directories(home + "/.config/autostart");
    writeBytes(home + "/picked/photo.jpg", "picked");
    writeBytes(home + "/pickedFolder/inner/a.txt", "inner");
    // Makes keys/id_rsa lie inside the chosen folder by its spelling while it resolves to
    // .ssh/id_rsa outside it, so comparing path prefixes alone would accept it.
    fs::create_directory_symlink(home + "/.ssh", home + "/pickedFolder/keys");
    choose(home + "/picked/photo.jpg", false);
    choose(home + "/pickedFolder", false);
    start();
    ASSERT_TRUE(module().hasStartUploadDownloadTasks());

    struct Case {
        const char* name;
        std::string path;
        bool accepted;
    } uploads[] = {
        {"a key the user never chose", home + "/.ssh/id_rsa", false},
        {"a chosen file", home + "/picked/photo.jpg", true},
        {"inside a chosen folder", home + "/pickedFolder/inner/a.txt", true},
        {"out of a chosen folder by a link", home + "/pickedFolder/keys/id_rsa", false},
        {"out of a chosen folder by ..", home + "/pickedFolder/../.ssh/id_rsa", false},
        {"beside a chosen file", home + "/picked/../.ssh/id_rsa", false},
    };
    for (auto& c : uploads) {
        SCOPED_TRACE(c.name);
        // Each case gets its own device folder, because four of the six upload a file called
        // id_rsa and a shared folder would mix up their results.
        const std::string to = rel + "/" + c.name;
        fs::create_directories(d.filesDir + to);
        auto added = insert([&](auto done) { module().insertTaskWithDiskFileModel(std::vector<std::string>{c.path}, 1, space(to), 0, done); });
        // Refused paths are accepted here too; the refusal comes when the task runs.
        ASSERT_EQ(added.code, 0) << added.message;
        const std::string there = d.filesDir + to + "/" + fs::path(c.path).filename().string();
        if (c.accepted) {
            EXPECT_TRUE(follow([&] { return readAll(there) == readAll(c.path); }));
        } else {
            // The log line is awaited before the file's absence is checked, since the file would
            // also be absent if the task had not been tried yet. The line carries the path as it
            // was given, so an earlier case cannot satisfy it.
            EXPECT_TRUE(follow([&] { return transmitLog().find("not a path the user chose: " + c.path) != std::string::npos; }));
            EXPECT_FALSE(fs::exists(there));
        }
    }

    ZMFileInfo entry;
    entry.name = "evil.desktop";
    entry.path = space(rel + "/evil.desktop");
    entry.fileType = ZMFileInfo::Document;
    const std::string autostart = home + "/.config/autostart";
    auto added = insert([&](auto done) { module().insertTaskWithDiskFileModel(std::vector<ZMFileInfo>{entry}, 0, autostart, 0, done); });
    ASSERT_EQ(added.code, 0) << added.message;
    EXPECT_TRUE(follow([&] { return transmitLog().find("not a download folder the user chose: " + autostart) != std::string::npos; }));
    EXPECT_TRUE(listNames(autostart).empty());
    // Chosen as an upload item is not chosen as a download folder.
    added = insert([&](auto done) { module().insertTaskWithDiskFileModel(std::vector<ZMFileInfo>{entry}, 0, home + "/pickedFolder", 0, done); });
    EXPECT_TRUE(follow([&] { return transmitLog().find("not a download folder the user chose: " + home + "/pickedFolder") != std::string::npos; }));
    EXPECT_FALSE(fs::exists(home + "/pickedFolder/evil.desktop"));
    // The download folder of the settings needs no choice.
    added = insert([&](auto done) { module().insertTaskWithDiskFileModel(std::vector<ZMFileInfo>{entry}, 0, ZMFunctionTools::downloadPath(), 0, done); });
    // The same entry arrives here, which shows that the two refusals above were about the folder
    // and not the file.
    EXPECT_TRUE(follow([&] { return fs::exists(ZMFunctionTools::downloadPath() + "/evil.desktop"); }));
}

TEST_F(ModuleWithMiddlewareTest, TasksCutOffFromTheDeviceResumeByThemselvesWhenItAnswersAgain) {
    const auto d = useDevice(false, true);
    const std::string rel = "/client-cut-" + std::to_string(::getpid());
    const std::string down = patterned(3 << 20, 21), up = patterned(3 << 20, 22);
    writeBytes(d.filesDir + rel + "/film.bin", down);
    const std::string dest = tempRoot() + "/cut-downloads";
    fs::create_directories(dest);
    writeBytes(tempRoot() + "/cut-uploads/clip.bin", up);
    choose(dest, true);
    choose(tempRoot() + "/cut-uploads/clip.bin", false);
    // Both faults are set before the module starts and apply once, so the first download and the
    // first upload stall partway while the later attempts run through.
    sim().setFault(d.deviceId, "/zirivive" + space(rel + "/film.bin"), zm::sim::Fault::stallBody(1 << 20).withTimes(1));
    sim().setFault(d.deviceId, "/transfer/v1/write", zm::sim::Fault::stallBody(1 << 20).withTimes(1));
    start();
    ASSERT_TRUE(module().hasStartUploadDownloadTasks());
    ZMFileInfo film;
    film.name = "film.bin";
    film.path = space(rel + "/film.bin");
    film.fileType = ZMFileInfo::Movie;
    ASSERT_EQ(insert([&](auto done) { module().insertTaskWithDiskFileModel(std::vector<ZMFileInfo>{film}, 0, dest, 0, done); }).code, 0);
    ASSERT_EQ(insert([&](auto done) {
                  module().insertTaskWithDiskFileModel(std::vector<std::string>{tempRoot() + "/cut-uploads/clip.bin"}, 1,
                                                       space(rel), 0, done);
              }).code,
              0);
    // Looks for any regular file of at least 1 MiB, whatever name the partial data has. A missing
    // folder yields an empty iteration and so false.
    auto sizeOver = [](const std::string& dir, const std::string& except) {
        std::error_code ec;
        for (auto& e : fs::directory_iterator(dir, ec))
            if (e.path().filename() != except && e.is_regular_file() && e.file_size() >= (1u << 20)) return true;
        return false;
    };
    // film.bin is left out on the device side because the 3 MiB download source lies in the
    // upload's target folder and would match at once.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return sizeOver(dest, "") && sizeOver(d.filesDir + rel, "film.bin"); }, 20));
    const std::size_t cutBefore = logCount("interrupted err 1001");
    ASSERT_TRUE(sim().setDeviceOnline(d.deviceId, false));
    // Both wait for the device; the polls see them so.
    EXPECT_TRUE(zm::platform::pumpUntil(
        [&] {
            clock.advance(0.2);
            // Two more lines are expected, one for the download and one for the upload.
            return logCount("interrupted err 1001") >= cutBefore + 2 && !module().hasRunningUploadDownloadTask();
        },
        20));
    for (int i = 0; i < 3; ++i) {  // checks while the device is away start nothing
        // Moves the clock a whole interval so that a check falls due, then settle() lets its
        // queued work finish.
        clock.advance(ZMNetWorkTransmitManager::kCheckInterval);
        settle();
    }
    EXPECT_FALSE(fs::exists(dest + "/film.bin"));
    // An attempt made while the device was away would have been cut off too and raised this count.
    EXPECT_EQ(logCount("interrupted err 1001"), cutBefore + 2);
    ASSERT_TRUE(sim().setDeviceOnline(d.deviceId, true));
    // Nothing is inserted again. Comparing the full contents would reveal a gap or a repeated
    // stretch where the transfer was picked up.
    EXPECT_TRUE(follow([&] { return readAll(dest + "/film.bin") == down && readAll(d.filesDir + rel + "/clip.bin") == up; }));
    sim().setDeviceOnline(d.deviceId, true);
}

TEST_F(ModuleWithMiddlewareTest, APageDeletesWhatDownloadsWroteButNotTheFolderChosenForThem) {
    const auto d = useDevice(false, true);
    const std::string rel = "/client-del-" + std::to_string(::getpid());
    writeBytes(d.filesDir + rel + "/got.txt", "got");
    writeBytes(d.filesDir + rel + "/tree/in.txt", "in");
    const std::string chosen = tempRoot() + "/del-home-" + std::to_string(::getpid());
    writeBytes(chosen + "/sibling.txt", "the user's");
    fs::create_directories(chosen + "/.ssh");
    // Choosing the folder permits downloads into it but does not make what it already holds
    // deletable.
    choose(chosen, true);
    start();
    ZMFileInfo file, folder;
    file.name = "got.txt";
    file.path = space(rel + "/got.txt");
    file.fileType = ZMFileInfo::Document;
    folder.name = "tree";
    folder.path = space(rel + "/tree");
    folder.fileType = ZMFileInfo::Folder;
    ASSERT_EQ(insert([&](auto done) { module().insertTaskWithDiskFileModel(std::vector<ZMFileInfo>{file, folder}, 0, chosen, 0, done); }).code, 0);
    ASSERT_TRUE(follow([&] { return fs::exists(chosen + "/got.txt") && fs::exists(chosen + "/tree/in.txt"); }));

    const std::size_t linesBefore = logCount("delete refused");
    Answer a;
    // Three of the five paths were not written by a task: the sibling file, the chosen folder
    // itself and .ssh. The other two are download results.
    tools().deleteLocalFiles({chosen + "/sibling.txt", chosen, chosen + "/.ssh", chosen + "/got.txt", chosen + "/tree/in.txt"},
                             collect(a));
    ASSERT_TRUE(waitFor(a));
    // The answer is 0 although three paths were refused, so only the disk and the log tell which
    // were deleted.
    EXPECT_EQ(a.code, 0);
    EXPECT_TRUE(fs::exists(chosen + "/sibling.txt"));
    EXPECT_TRUE(fs::exists(chosen + "/.ssh"));
    EXPECT_FALSE(fs::exists(chosen + "/got.txt"));
    EXPECT_FALSE(fs::exists(chosen + "/tree/in.txt"));
    // One line covers the whole call and gives the number of refused paths, rather than one line
    // for each.
    EXPECT_EQ(logCount("delete refused"), linesBefore + 1);
    EXPECT_NE(transmitLog().find("delete refused outside the download folders: 3 paths"), std::string::npos);
    Answer whole;
    tools().deleteLocalFiles({chosen + "/tree"}, collect(whole));
    ASSERT_TRUE(waitFor(whole));
    EXPECT_FALSE(fs::exists(chosen + "/tree"));  // the folder a task made
}

}  // namespace

