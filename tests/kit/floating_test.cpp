// The floating ball's speed display, its menu and its drop target, without a display.
#include "kit/ZMFloatingWindow.h"

#include "core/ZMFunctionTools.h"
#include "platform/Xdg.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

// Checks a ZMFloatingWindowViewController, its popover menu and the drop handling by reading their
// public state, with this host recording what they ask of the application. Speed changes reach the
// ball through the default notification centre, and each test that posts them calls viewDidLoad
// first; others call showSpeedAction directly. Either way the label and flag change only once the
// main context is drained. Host calls are kept in order in one list, so a test can check sequence
// as well as presence, while a drop is kept apart as its paths and destination.
struct FakeHost : ZMFloatingWindowHost {
    bool visible = true;
    std::vector<std::string> calls;
    std::vector<std::string> uploaded;
    std::string uploadDest;
    bool mainWindowVisible() override { return visible; }
    void miniaturizeMainWindow() override { calls.push_back("mini"); }
    void bringMainWindowFront() override { calls.push_back("front"); }
    void activateIgnoringOtherApps() override { calls.push_back("activate"); }
    void openURL(const std::string& u) override { calls.push_back("open:" + u); }
    void startAllTasks() override { calls.push_back("start"); }
    void stopAllTasks() override { calls.push_back("stop"); }
    void showTransmitAction() override { calls.push_back("transmit"); }
    void mainContentSettingAction() override { calls.push_back("setting"); }
    void terminate() override { calls.push_back("quit"); }
    std::string mySpacePath() override { return "/space/root"; }
    void dragUploadFiles(const std::vector<std::string>& paths, const std::string& dest) override {
        uploaded = paths;
        uploadDest = dest;
    }
};

// Both lists get the same tasks and the running flag is set even for an empty list. In each task
// the first number is the type (1 counts as upload, 0 as download) and the second the speed.
ZMTaskSpeedChange running(std::vector<ZMFloatingSpeedTask> tasks) {
    ZMTaskSpeedChange c;
    c.hasRunningTask = true;
    c.tasks = tasks;
    c.runningTasks = tasks;
    return c;
}

// Draining straight after posting makes the outlet updates visible to the next line; without it a
// test would read the previous label and flag.
void post(const ZMTaskSpeedChange& c) {
    zm::platform::NotificationCenter::defaultCenter().post(ZMUploadDownloadTaskSpeedChangedNotification, c);
    zm::platform::drainMainContext();
}

// Expected titles come from the same lookup that the code under test can use, so the checks do not
// depend on the language in use.
std::string L(const std::string& key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }

}  // namespace

TEST(KitFloating, UploadAndDownloadAlternateFourToTwo) {
    ZMFloatingWindowViewController ball(std::make_shared<FakeHost>());
    ball.viewDidLoad();
    EXPECT_EQ(ball.floatingLabelColor, ZMColor::white());
    // The type 3 task is there to be ignored: its 999 must show up in neither the upload nor the
    // download sum.
    auto both = running({{1, 1048576}, {0, 2 * 1048576}, {3, 999}});
    std::vector<std::string> flags, texts;
    for (int i = 0; i < 12; ++i) {
        post(both);
        flags.push_back(ball.taskFlagImgV);
        texts.push_back(ball.floatingLabel);
    }
    for (int i = 0; i < 12; ++i) {
        // The cycle is six posts long. Posts 0 to 3 show uploads, 4 and 5 downloads, and post 6
        // starts again with uploads, so twelve posts cover two full cycles.
        bool up = (i % 6) < 4;
        EXPECT_EQ(flags[i], up ? "floating_upload_flag" : "floating_download_flag") << i;
        EXPECT_EQ(texts[i], ZMFunctionTools::formattedFileSize(up ? 1048576 : 2 * 1048576) + "/S") << i;
    }
}

TEST(KitFloating, OnlyDownloadsOrOnlyOtherTypes) {
    ZMFloatingWindowViewController ball(std::make_shared<FakeHost>());
    ball.viewDidLoad();
    // Six posts span a whole cycle, which shows that the ball does not switch to an upload display
    // when there are only downloads.
    for (int i = 0; i < 6; ++i) {
        post(running({{0, 5000}}));
        EXPECT_EQ(ball.taskFlagImgV, "floating_download_flag");
    }
    ZMFloatingWindowViewController other(std::make_shared<FakeHost>());
    // Driven directly, as the poster's thread would.
    for (int i = 0; i < 6; ++i) {
        other.showSpeedAction({ZMUploadDownloadTaskSpeedChangedNotification, running({{4, 7000}, {5, 1}})});
        zm::platform::drainMainContext();
        // Types 4 and 5 belong to neither sum, so the speed is zero throughout while the flag
        // still follows the count: posts 0 to 3 show download and 4 and 5 show upload, the reverse
        // of the mixed case.
        EXPECT_EQ(other.taskFlagImgV, i < 4 ? "floating_download_flag" : "floating_upload_flag") << i;
        EXPECT_EQ(other.floatingLabel, ZMFunctionTools::formattedFileSize(0) + "/S");
    }
}

TEST(KitFloating, NoRunningTaskShowsTheLogoAndRestartsTheCycle) {
    ZMFloatingWindowViewController ball(std::make_shared<FakeHost>());
    ball.viewDidLoad();
    auto both = running({{1, 100}, {0, 200}});
    // Five posts stop inside the download part of the cycle. Had the idle change not reset the
    // count, the next post would be number 5 counting from 0 and show the download flag, so the
    // upload flag at the end proves the restart.
    for (int i = 0; i < 5; ++i) post(both);
    EXPECT_EQ(ball.showSpeedTimes(), 5);
    post(ZMTaskSpeedChange{});
    EXPECT_EQ(ball.showSpeedTimes(), 0);
    EXPECT_EQ(ball.taskFlagImgV, "floating_logo");
    EXPECT_EQ(ball.floatingLabel, L("drag_upload"));
    post(both);
    EXPECT_EQ(ball.taskFlagImgV, "floating_upload_flag");
}

TEST(KitFloating, JsonObjectsFromThePosterAndGarbage) {
    // The input mixes a number used as a flag, a string used as a type, a bare number and a
    // negative speed. Parsing has to survive them all: four elements yield three tasks, and 1 is
    // read as true.
    auto j = nlohmann::ordered_json::parse(
        R"({"hasRunningTask":1,"tasks":[],"runningTasks":[{"taskType":1,"speed":10},{"taskType":"x"},5,{"speed":-4}]})");
    auto c = ZMTaskSpeedChange::fromObject(j);
    EXPECT_TRUE(c.hasRunningTask);
    ASSERT_EQ(c.runningTasks.size(), 3u);
    EXPECT_EQ(c.runningTasks[0].speed, 10u);
    EXPECT_EQ(c.runningTasks[2].speed, 0u);
    // Input that is not a JSON object yields a change with no running task instead of an error.
    EXPECT_FALSE(ZMTaskSpeedChange::fromObject(std::string("nonsense")).hasRunningTask);
    EXPECT_FALSE(ZMTaskSpeedChange::fromObject({}).hasRunningTask);
    // Sums wrap as unsigned 32-bit numbers do.
    ZMFloatingWindowViewController ball(std::make_shared<FakeHost>());
    // 0xFFFFFFFF + 2 is 0x100000001, which leaves 1 in 32 bits. It is the first change this ball
    // sees, so the upload sum is the one displayed.
    ball.showSpeedAction({"", running({{1, 0xFFFFFFFFu}, {1, 2}})});
    zm::platform::drainMainContext();
    EXPECT_EQ(ball.floatingLabel, ZMFunctionTools::formattedFileSize(1) + "/S");
}

TEST(KitFloating, NotificationsFromAWorkerThreadUpdateOnTheMainThread) {
    ZMFloatingWindowViewController ball(std::make_shared<FakeHost>());
    ball.viewDidLoad();
    // The worker posts without the helper above, because draining would hide the state between the
    // post and the main thread's update. Joining first means the count is read only after the
    // worker has finished.
    std::thread([] {
        zm::platform::NotificationCenter::defaultCenter().post(ZMUploadDownloadTaskSpeedChangedNotification,
                                                               running({{1, 1024}}));
    }).join();
    EXPECT_EQ(ball.showSpeedTimes(), 1);  // counted on the poster's thread
    EXPECT_EQ(ball.floatingLabel, "");    // the outlets wait for the main thread
    zm::platform::drainMainContext();
    EXPECT_EQ(ball.taskFlagImgV, "floating_upload_flag");
}

TEST(KitFloating, MenuOpensClosesAndSwallowsTheReleaseAfterAMove) {
    auto host = std::make_shared<FakeHost>();
    ZMFloatingWindowViewController ball(host);
    // Stands in for a drag that has just ended. The first showMenuAction only clears this flag;
    // the second opens the menu and the third closes it.
    ball.windowDidMove = true;
    ball.showMenuAction();
    EXPECT_FALSE(ball.popoverShown());
    EXPECT_FALSE(ball.windowDidMove);
    ball.showMenuAction();
    EXPECT_TRUE(ball.popoverShown());
    // The reference is held across the close below, so comparing addresses at the end shows that
    // closing hides the menu and does not replace it.
    auto& menu = ball.popover();
    EXPECT_TRUE(menu.windowIsKey);
    EXPECT_EQ(menu.superviewBackground, ZMColor::white());
    ball.showMenuAction();
    EXPECT_FALSE(ball.popoverShown());
    EXPECT_EQ(&ball.popover(), &menu);  // kept for the ball's life
}

TEST(KitFloating, MenuTilesAndActions) {
    auto host = std::make_shared<FakeHost>();
    ZMFloatingWindowViewController ball(host);
    // Opening the menu first matters: the later check that openMainPanel closes the popover would
    // prove nothing if it had never been shown.
    ball.showMenuAction();
    auto& menu = ball.popover();
    EXPECT_EQ(menu.deskView1.title, L("open_hide_main_panel"));
    EXPECT_EQ(menu.deskView3.hover.disableImgName, "floating_window_start_disable");
    EXPECT_EQ(menu.deskView2.hover.defaultImgName, "");
    EXPECT_EQ(menu.line2, ZMColor::rgb255(242, 246, 252));
    for (auto* t : menu.tiles()) EXPECT_EQ(t->background, ZMColor::white());

    menu.openMainPanel();  // visible: close the popover and minimise
    EXPECT_EQ(host->calls, (std::vector<std::string>{"mini"}));
    EXPECT_FALSE(ball.popoverShown());
    // With the main window hidden the same action takes the other branch, and the window is
    // brought to the front before the application is activated.
    host->visible = false;
    host->calls.clear();
    menu.openMainPanel();
    EXPECT_EQ(host->calls, (std::vector<std::string>{"front", "activate"}));
    host->calls.clear();
    menu.startAllTasks();
    menu.stopAllTasks();
    menu.lookTaskManage();
    menu.set();
    menu.zumakWdb();
    menu.exitZumak();
    // Six actions produce eight host calls, since an action may need more than one. Comparing the
    // whole list fixes their order too.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"start", "stop", "transmit", "front", "setting", "activate",
                                                     "open:" + ZMFloatingWindowMenuViewController::webSiteAddress(), "quit"}));

    menu.updateMenuItemWithEnable(false);
    // Only these four tiles follow the enable state. Tile 1 stays usable when they are disabled,
    // and the icon name changes with the state.
    for (auto* t : {&menu.deskView3, &menu.deskView4, &menu.deskView5, &menu.deskView7}) EXPECT_TRUE(t->hover.isDisable());
    EXPECT_FALSE(menu.deskView1.hover.isDisable());
    EXPECT_EQ(menu.deskView3.hover.iconName(), "floating_window_start_disable");
    menu.updateMenuItemWithEnable(true);
    EXPECT_FALSE(menu.deskView7.hover.isDisable());
}

TEST(KitFloating, DropKeepsExistingPathsAndRefusesAnEmptyResult) {
    FakeHost host;
    std::string dir = zm::test::tempRoot() + "/drop";
    // Creates the parent directory as well, so it has to run before the file is written there.
    std::filesystem::create_directories(dir + "/folder");
    zm::platform::writeFileAtomically(dir + "/a.txt", "a");
    std::vector<std::string> paths{dir + "/a.txt", dir + "/deleted.txt", dir + "/folder"};
    EXPECT_TRUE(ZMAcceptDragView::performDragOperation(paths, host));
    // The missing file is dropped from the list and the rest keep their order; a folder counts as
    // an existing path just like a file.
    EXPECT_EQ(host.uploaded, (std::vector<std::string>{dir + "/a.txt", dir + "/folder"}));
    EXPECT_EQ(host.uploadDest, "/space/root");
    // Clears the first drop's paths so they cannot be mistaken for a result of the second, where
    // no path exists and the drop is refused.
    host.uploaded.clear();
    EXPECT_FALSE(ZMAcceptDragView::performDragOperation({dir + "/gone", ""}, host));
    EXPECT_TRUE(host.uploaded.empty());
}
