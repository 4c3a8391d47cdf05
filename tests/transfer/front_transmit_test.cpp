// The upload and download front end with a fake panel: the 1,000-item limits (refused before any panel or
// bookmark), cancelled and empty panels, the album flow against the simulated device, drag uploads, local
// deletes inside and outside the download folders, and the existence check.
#include "core/DeviceTestFixture.h"
#include "core/Records.h"
#include "core/ZMSDKTools.h"
#include "front_fixture.h"
#include "transfer/ZMNetWorkTransmitManager.h"

#include <filesystem>
#include <fstream>

using namespace zm::test;
namespace fs = std::filesystem;

namespace {

// Keeps a record of what the front end asks of the app's windows, so a test can check it
// afterwards. Nothing here resets itself: a test that makes several calls clears `menus` between
// them, and each test gets a new object from SetUp.
class FakeWindows : public zm::transfer::AppWindows {
public:
    bool hasMovieWindow() const override { return false; }
    bool hadShowCameraWindow() const override { return false; }
    void cameraHasDelelted() override {}
    void showAddTaskSuccessBubbleView() override { ++bubbles; }
    void showSelectedAllMenu() override { menus.push_back("select-all"); }
    void showDefaultMenu() override { menus.push_back("default"); }
    int bubbles = 0;
    std::vector<std::string> menus;
};

// A test sets the panel's answer, calls the front end and pumps until its Answer is filled. The
// fake panel answers inside run(), so a shown panel never leaves a call hanging.
class FrontTest : public PanelDeviceTest {
protected:
    FrontTest() : PanelDeviceTest("front") {}
    void SetUp() override {
        PanelDeviceTest::SetUp();
        windows = std::make_shared<FakeWindows>();
        zm::transfer::registerAppWindows(windows);
        fs::create_directories(root / "picked");
        // This static setting outlives the fixture object, so it is put back here and in TearDown.
        // A test that turned it on would otherwise make the next download skip the panel.
        ZMFunctionTools::updateUseDefaultDownloadPath(false);
        // Every -30002 expected below depends on the transmit module not running in this process.
        // If it is running, this fatal check skips the test body, while TearDown still runs.
        ASSERT_FALSE(ZMNetWorkTransmitManager::shareNetWorkTransmitManager().transmitModuleIsStart());
    }
    void TearDown() override {
        // Work still queued runs while both fakes are registered and `root` exists. Draining after
        // the next lines would let late callbacks meet unregistered windows and a removed folder.
        zm::platform::drainMainContext();
        zm::transfer::registerAppWindows(nullptr);
        ZMFunctionTools::updateUseDefaultDownloadPath(false);
        PanelDeviceTest::TearDown();
    }
    // Writes n one-byte files named f0.jpg, f1.jpg and so on. A second call in the same test
    // reuses those names, so it overwrites files instead of adding new ones.
    std::vector<std::string> makeFiles(std::size_t n) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < n; ++i) {
            auto p = root / "picked" / ("f" + std::to_string(i) + ".jpg");
            std::ofstream(p) << "x";
            paths.push_back(p.string());
        }
        return paths;
    }
    // Gives the entries just a path. The files are not created on the simulated device, which is
    // enough for calls that are refused at or before the insertion.
    static std::vector<ZMFileInfo> deviceFiles(std::size_t n) {
        std::vector<ZMFileInfo> files(n);
        for (std::size_t i = 0; i < n; ++i) files[i].path = "/mnt/sata1/f" + std::to_string(i);
        return files;
    }
    // A bookmark is a file named by the MD5 of the path string, so the path must be spelled
    // exactly as the panel returned it. A missing bookmark folder simply gives false.
    bool bookmarked(const std::string& path) {
        return fs::exists(ZMFunctionTools::bookMarkStorePath(false) + "/" + ZMSDKTools::md5ForString(path));
    }
    // Does not wait: the caller pumps first, or relies on the answer coming within the call
    // itself. The count of 1 also catches a callback that ran twice.
    void expect(const Answer& a, std::int64_t code, const char* key) {
        EXPECT_EQ(a.calls, 1);
        EXPECT_EQ(a.code, code);
        EXPECT_EQ(a.message, text(key));
    }

    std::shared_ptr<FakeWindows> windows;
};

TEST_F(FrontTest, DownloadLimitPanelAnswersAndTheInsertion) {
    struct Case {
        const char* name;
        std::size_t files;
        std::optional<std::vector<std::string>> answer;
        // How often the panel must appear. The 0 for 1,001 files shows that the count is checked
        // before the user is asked, while 1,000 files still pass the limit and get as far as the
        // insertion.
        int panels;
        std::int64_t code;
        const char* key;
    } cases[] = {
        {"1,001 files", 1001, std::vector<std::string>{"/tmp"}, 0, -20002, "file_download_oversteps_max_value"},
        {"dismissed", 1, std::nullopt, 1, -20003, "file_operate_cancel"},
        {"no folder", 1, std::vector<std::string>{}, 1, -20006, "file_selected_cannot_empty"},
        {"two folders", 1, std::vector<std::string>{"/tmp", "/var"}, 1, -20006, "file_selected_cannot_empty"},
        {"empty path", 1, std::vector<std::string>{""}, 1, -20006, "file_selected_cannot_empty"},
        // Reaches insertion, which refuses before the module started.
        {"1,000 files", 1000, std::vector<std::string>{"/tmp"}, 1, -30002, "local_server_http_opening"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel->shown = 0;
        panel->answer = c.answer;
        Answer a;
        tools().downloadSelectedFiles(deviceFiles(c.files), false, collect(a));
        ASSERT_TRUE(waitFor(a));
        expect(a, c.code, c.key);
        EXPECT_EQ(a.data, json::object());
        EXPECT_EQ(panel->shown, c.panels);
        // `last` keeps the options of the previous run, so they say something about this case only
        // if the panel was shown in it.
        if (c.panels) {
            EXPECT_TRUE(panel->last.canChooseDirectories);
            EXPECT_FALSE(panel->last.canChooseFiles);
            EXPECT_FALSE(panel->last.allowsMultipleSelection);
            EXPECT_TRUE(panel->last.canCreateDirectories);
            EXPECT_TRUE(panel->last.onPhotoBrowserWindow);
            EXPECT_EQ(panel->last.prompt, text("upload_select_all"));
        }
    }
    EXPECT_EQ(windows->bubbles, 0);
}

TEST_F(FrontTest, DownloadWithoutAskingUsesTheDownloadFolderAndShowsNoPanel) {
    // The panel's answer is still unset here, which means dismissed. Had the panel been asked, the
    // code would be -20003 and not the insertion's -30002.
    ZMFunctionTools::updateUseDefaultDownloadPath(true);
    Answer a;
    tools().downloadSelectedFiles(deviceFiles(3), true, collect(a));
    ASSERT_TRUE(waitFor(a));
    expect(a, -30002, "local_server_http_opening");
    EXPECT_EQ(panel->shown, 0);
}

TEST_F(FrontTest, UploadLimitsBookmarksAndTheMenuAroundThePanel) {
    // Holds 1,001 paths, indices 0 to 1000. `only1000` drops the last one, so the path at index
    // 1000 must stay without a bookmark in every case: either the whole choice is refused or that
    // file was not chosen.
    auto thousand = makeFiles(1001);
    auto only1000 = std::vector<std::string>(thousand.begin(), thousand.begin() + 1000);
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> answer;
        std::int64_t code;
        const char* key;
        bool bookmarks;
    } cases[] = {
        {"1,001 chosen", thousand, -20001, "file_upload_oversteps_max_value", false},
        {"dismissed", std::nullopt, -20003, "file_operate_cancel", false},
        {"only empty paths", std::vector<std::string>{"", ""}, -20010, "file_upload_selected_file_cannot_empty", false},
        {"1,000 chosen", only1000, -30002, "local_server_http_opening", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bookmarks outlast a call, so the folder is removed before each case; otherwise one
        // stored earlier would count for this case.
        fs::remove_all(ZMFunctionTools::bookMarkStorePath(false));
        windows->menus.clear();
        panel->answer = c.answer;
        Answer a;
        tools().uploadFileToDesPath("/mnt/sata1/up", false, collect(a));
        ASSERT_TRUE(waitFor(a, 30));
        expect(a, c.code, c.key);
        // The menu changes before the panel and back after it, exactly once each, also when the
        // choice is cancelled or refused. With 1,001 files the pair still appears, because an
        // upload's count is known only after the panel has answered.
        EXPECT_EQ(windows->menus, (std::vector<std::string>{"select-all", "default"}));
        EXPECT_TRUE(panel->last.canChooseFiles);
        EXPECT_FALSE(panel->last.canChooseDirectories);
        EXPECT_TRUE(panel->last.allowsMultipleSelection);
        EXPECT_FALSE(panel->last.canCreateDirectories);
        EXPECT_EQ(panel->last.prompt, text("task_upload"));
        // Indices 0 and 999 are the two ends of the accepted 1,000, so a loop that misses the
        // first or last file shows up here.
        EXPECT_EQ(bookmarked(thousand[0]), c.bookmarks);
        EXPECT_EQ(bookmarked(thousand[999]), c.bookmarks);
        EXPECT_FALSE(bookmarked(thousand[1000]));
    }
    // Folders instead of files; no destination at all.
    panel->answer = std::nullopt;
    Answer folders;
    tools().uploadFileToDesPath("/mnt/sata1/up", true, collect(folders));
    ASSERT_TRUE(waitFor(folders));
    EXPECT_TRUE(panel->last.canChooseDirectories);
    EXPECT_FALSE(panel->last.canChooseFiles);
    panel->shown = 0;
    Answer none;
    tools().uploadFileToDesPath("", false, collect(none));
    // There is no pumping before this check, so the refusal has to arrive before
    // uploadFileToDesPath returns.
    expect(none, -20009, "file_upload_despath_not_exist");
    EXPECT_EQ(panel->shown, 0);
}

TEST_F(FrontTest, AlbumUploadWithAFolderFiltersByTheGivenExtensions) {
    panel->answer = std::nullopt;
    Answer a;
    tools().uploadFileToPhotoAlbumWithDesPath(std::string("/mnt/sata1/album"), {"jpg", ".png", "*"}, {"mp4"},
                                              collect(a));
    ASSERT_TRUE(waitFor(a));
    expect(a, -20003, "file_operate_cancel");
    // The picture and video lists are joined in that order. The leading dot of ".png" is removed
    // and "*" is dropped, leaving jpg, png, mp4. The fake records its options even when it answers
    // as dismissed.
    EXPECT_EQ(panel->last.extensions, (std::vector<std::string>{"jpg", "png", "mp4"}));
    EXPECT_FALSE(panel->last.canChooseDirectories);
    EXPECT_TRUE(sim().requests().empty()) << "no album setting asked with a folder given";
}

TEST_F(FrontTest, AlbumUploadWithoutAFolderAsksTheSettingAndCreatesTheAlbum) {
    auto d = useDevice(false, true);
    const std::string setting = "/zirivive/v1/photoAlbum/gallery/setting";
    const std::string create = "/zirivive/v1/photoAlbum/gallery/batchCreate";
    auto files = makeFiles(2);

    // saveType 3: refused after the choice, no album made.
    sim().setReplyData(d.deviceId, setting, json{{"defaultPath", "/mnt/sata1/Photos"}, {"saveType", 3}});
    panel->answer = files;
    Answer bad;
    tools().uploadFileToPhotoAlbumWithDesPath(std::nullopt, {"jpg"}, {}, collect(bad));
    ASSERT_TRUE(waitFor(bad));
    expect(bad, -99999, "unknow_error");
    EXPECT_EQ(panel->shown, 1);
    // The panel was shown once and files were chosen, yet no create request went out: the saveType
    // is refused before the device is changed.
    EXPECT_TRUE(sim().requestsTo(d.deviceId, create).empty());
    EXPECT_NE(std::find(panel->last.extensions.begin(), panel->last.extensions.end(), "webp"),
              panel->last.extensions.end())
        << "the fixed album types, whatever was given";

    // saveType 1: the album is created, then the insertion.
    sim().setReplyData(d.deviceId, setting, json{{"defaultPath", "/mnt/sata1/Photos"}, {"saveType", 1}});
    Answer ok;
    // An empty string counts as no folder, just like nullopt above. The panel still answers with
    // `files` from the previous step.
    tools().uploadFileToPhotoAlbumWithDesPath(std::string(), {}, {}, collect(ok));
    ASSERT_TRUE(waitFor(ok, 10));
    expect(ok, -30002, "local_server_http_opening");
    auto created = sim().requestsTo(d.deviceId, create);
    // The refused call made no create request, so the single one expected here belongs to this
    // call. The fatal check also guards the access to created[0].
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(json::parse(created[0].body)["path"], json::array({"/mnt/sata1/Photos"}));
    EXPECT_TRUE(bookmarked(files[0]));
    sim().clearReplyData(d.deviceId, setting);

    // A failing setting reply ends it before any panel.
    sim().setFault(d.deviceId, setting, zm::sim::Fault::custom(200, R"({"code": 4001, "msg": "no album"})"));
    panel->shown = 0;
    Answer failed;
    tools().uploadFileToPhotoAlbumWithDesPath(std::nullopt, {}, {}, collect(failed));
    ASSERT_TRUE(waitFor(failed, 10));
    // The HTTP status is 200 and the failure is only in the body's code, so the front end must
    // look at the body. The test asks for a non-zero code and does not fix which one.
    EXPECT_NE(failed.code, 0);
    EXPECT_EQ(panel->shown, 0);
    sim().clearFault(d.deviceId, setting);
}

TEST_F(FrontTest, DragUploadsHaveTheLimitAndNoBookmarkOrBubble) {
    auto files = makeFiles(3);
    // The starting values match no expected result, so a callback that never ran cannot pass for
    // one that did.
    std::int64_t code = 1;
    std::string message = "unset";
    int calls = 0;
    auto done = [&](std::int64_t c, const std::string& m) {
        ++calls;
        code = c;
        message = m;
    };
    // The same path 1,001 times: repeated entries count towards the limit. The answer is checked
    // without pumping, so it must come within the call.
    tools().dragUploadFiles(std::vector<std::string>(1001, files[0]), "/mnt/sata1", done);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(code, -20001);
    EXPECT_EQ(message, text("file_upload_oversteps_max_value"));
    fs::remove_all(ZMFunctionTools::bookMarkStorePath(false));
    tools().dragUploadFiles(std::vector<std::string>(1000, files[0]), "/mnt/sata1", done);
    // `calls` runs on across both uploads, so 2 means that the second one has answered.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return calls == 2; }, 10));
    EXPECT_EQ(code, -30002);
    EXPECT_EQ(message, text("local_server_http_opening"));
    EXPECT_FALSE(bookmarked(files[0]));
    EXPECT_EQ(windows->bubbles, 0);
}

TEST_F(FrontTest, LocalDeletesOnlyInsideTheDownloadFolder) {
    const fs::path downloads = ZMFunctionTools::downloadPath();
    fs::create_directories(downloads / "sub");
    std::ofstream(downloads / "a.txt") << "a";
    std::ofstream(downloads / "sub" / "b.txt") << "b";
    std::ofstream(root / "keep.txt") << "keep";
    fs::create_directories(root / "keepdir");
    std::ofstream(root / "keepdir" / "c.txt") << "c";
    // A link inside pointing out: the link goes, its target stays.
    fs::create_directory_symlink(root / "keepdir", downloads / "link");
    // Lies beside the download folder. The path through ".." in the list begins with the download
    // folder's own path but leads here, so comparing the leading text alone would delete it.
    const fs::path escape = downloads.parent_path() / ("escape-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(escape) << "out";
    // The first three entries must go. The other six are outside, reached through the link, the
    // download folder itself, relative or missing; they are passed over, and the call as a whole
    // still reports 0.
    const std::vector<std::string> paths{(downloads / "a.txt").string(),
                                         (downloads / "sub").string(),
                                         (downloads / "link").string(),
                                         (root / "keep.txt").string(),
                                         (downloads / ".." / escape.filename()).string(),
                                         (downloads / "link" / "c.txt").string(),
                                         downloads.string(),
                                         "relative.txt",
                                         (downloads / "missing").string()};
    Answer a;
    tools().deleteLocalFiles(paths, collect(a));
    ASSERT_TRUE(waitFor(a));
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.data, json::object());
    EXPECT_EQ(a.message, "");
    EXPECT_FALSE(fs::exists(downloads / "a.txt"));
    EXPECT_FALSE(fs::exists(downloads / "sub"));
    // symlink_status looks at the link itself. Plain exists follows it, and would report a link
    // left dangling as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(downloads / "link")));
    EXPECT_TRUE(fs::exists(root / "keep.txt"));
    EXPECT_TRUE(fs::exists(root / "keepdir" / "c.txt"));
    EXPECT_TRUE(fs::exists(downloads));
    EXPECT_TRUE(fs::exists(escape));
    // This file is outside `root`, so TearDown would leave it behind.
    fs::remove(escape);

    Answer empty;
    tools().deleteLocalFiles({}, collect(empty));
    expect(empty, -20006, "file_selected_cannot_empty");
}

TEST_F(FrontTest, ManyRefusedDeletesAreOneLogLine) {
    const std::string logFile = ZMFunctionTools::appLogPath() + "/DataTransmit.txt";
    // The log is shared and grows, so its size beforehand marks where this call's text begins.
    const std::size_t before = readFileText(logFile).size();
    std::vector<std::string> paths;
    // More than the 1,000 items allowed for transfers, and still accepted: deletes do not have
    // that limit.
    for (int i = 0; i < 5000; ++i) paths.push_back((root / ("outside-" + std::to_string(i) + ".txt")).string());
    Answer a;
    tools().deleteLocalFiles(paths, collect(a));
    ASSERT_TRUE(waitFor(a, 15));
    EXPECT_EQ(a.code, 0);
    const std::string added = readFileText(logFile).substr(before);
    // One line per path would take far more than 1,000 bytes for 5,000 paths, so the refusals must
    // be summed up, with their number in the text.
    EXPECT_LT(added.size(), 1000u) << added.substr(0, 2000);
    EXPECT_NE(added.find("5000 paths"), std::string::npos) << added.substr(0, 2000);
}

TEST_F(FrontTest, ExistenceOfFilesAndFolders) {
    std::ofstream(root / "file") << "x";
    struct Case {
        std::string path;
        // The reply carries the number 1 or 0; a JSON true or false would not compare equal.
        int exists;
    } cases[] = {{(root / "file").string(), 1}, {root.string(), 1}, {(root / "none").string(), 0}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        Answer a;
        tools().localFileIsExistWithPath(c.path, collect(a));
        // Checked without waiting, so the existence check must answer before it returns.
        ASSERT_EQ(a.calls, 1);
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.data, (json{{"is_exist", c.exists}}));
    }
    Answer a;
    tools().localFileIsExistWithPath("", collect(a));
    expect(a, -20006, "file_selected_cannot_empty");
}

}  // namespace
