// The music window's controller without a display: the hand-over at load, the title-bar rules, full screen,
// the reuse of the open window, Escape and the close, through the media services' registration.
#include "MusicTestSupport.h"
#include "media/runtime/MediaWindows.h"
#include "shell/app_fakes.h"
#include "shell/music/RBMusicWindowController.h"

#include <gdk/gdkkeysyms.h>

namespace zm::test {
namespace {

using zm::musicui::RBMusicPlayerTitleBar;

std::vector<RBFileModelPtr> songs(int n) {
    std::vector<RBFileModelPtr> out;
    for (int i = 0; i < n; ++i) {
        auto r = std::make_shared<RBFileModel>();
        r->name = "s" + std::to_string(i) + ".mp3";
        r->path = "/nowhere/" + r->name;
        r->fileType = RBFileModel::Music;
        out.push_back(r);
    }
    return out;
}

class MusicWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        zm::media::RBMusicController::setLogWriter([](const std::string&) {});
        fake = std::make_shared<FakeMusicPlayer>();
        zm::media::setVlcAudioPlayer(fake);
        zmRegisterMusicWindows();
    }
    void TearDown() override {
        zm::media::registerMusicWindows(nullptr);
        zm::media::setVlcAudioPlayer(nullptr);
        zm::media::RBMusicController::setLogWriter(nullptr);
    }
    std::shared_ptr<RBMusicWindowController> open(const std::vector<RBFileModelPtr>& list, std::int64_t index) {
        auto f = std::make_unique<FakeFrame>(ZMWindowKind::PhotoViewer);
        frame = f.get();
        return RBMusicWindowController::initWithMusics(list, index, std::move(f));
    }
    DelegateFixture app;
    std::shared_ptr<FakeMusicPlayer> fake;
    FakeFrame* frame = nullptr;
};

TEST_F(MusicWindowTest, LoadHandsOverACopyOfTheListAndPlacesTheButtons) {
    auto list = songs(3);
    auto w = open(list, 2);
    EXPECT_TRUE(frame->light);
    EXPECT_DOUBLE_EQ(frame->accessory, 54);
    EXPECT_TRUE(w->hasInsertAccessView());
    auto& ctl = *w->musicCtr()->musicCtr();
    ASSERT_TRUE(ctl.playMusics());
    EXPECT_EQ(ctl.playMusics()->size(), 3u);
    EXPECT_EQ((*ctl.playMusics())[2], list[2]);
    EXPECT_EQ(ctl.musicIndex(), 2);
    EXPECT_NE(w->contentViewController(), nullptr);
    // 0.1 s after the load, and after each resize, the buttons sit 20 points below the content's top.
    EXPECT_EQ(frame->placements, 0);
    app.clock.advance(0.11);
    EXPECT_EQ(frame->placements, 1);
    for (auto& b : frame->buttons) EXPECT_DOUBLE_EQ(b.y, 20);
    frame->buttons[0].y = 3;
    frame->onDidResize();
    EXPECT_DOUBLE_EQ(frame->buttons[0].y, 20);
    // The first play comes 0.5 s after the view loaded.
    EXPECT_TRUE(fake->media.empty());
    app.clock.advance(0.4);
    ASSERT_EQ(fake->media.size(), 1u);
    EXPECT_NE(fake->media[0].find("s2.mp3"), std::string::npos);
    // Full screen moves the title left, and back.
    auto& title = w->musicCtr()->playTitleBar();
    EXPECT_DOUBLE_EQ(title.titleDesLeftConstraint(), RBMusicPlayerTitleBar::kLeftWindowed);
    frame->onWillEnterFullScreen();
    EXPECT_DOUBLE_EQ(title.titleDesLeftConstraint(), 20);
    frame->onWillExitFullScreen();
    EXPECT_DOUBLE_EQ(title.titleDesLeftConstraint(), 83);
}

TEST_F(MusicWindowTest, OpeningAgainReusesTheWindowAndEscapeClosesIt) {
    // The launch installs the key monitor. Its cloud calls are held unanswered: a late answer would switch to
    // the login window, and a switch closes the music window in the middle of the test.
    ZMShellServices::Reply errorList, latest;
    zmShellServices().requestErrorCodeList = [&](ZMShellServices::Reply r) { errorList = std::move(r); };
    zmShellServices().requestLatestVersion = [&](const std::string&, ZMShellServices::Reply r) { latest = std::move(r); };
    app.delegate->applicationDidFinishLaunching();
    app.clock.advance(0);
    auto windows = zm::media::musicWindows();
    ASSERT_TRUE(windows);
    EXPECT_FALSE(windows->hasMusicWindow());
    // The services make the window through the delegate's slot; a test frame stands in for the toolkit's.
    auto w = open(songs(2), 0);
    app.delegate->setMusicWindowController(w);
    EXPECT_TRUE(windows->hasMusicWindow());
    w->makeKeyAndOrderFront();
    app.clock.advance(0.6);
    auto* ctl = w->musicCtr()->musicCtr().get();
    windows->showMusics(songs(4), 3);
    EXPECT_EQ(app.delegate->musicWindowController(), w);
    EXPECT_EQ(w->musicCtr()->musicCtr().get(), ctl);
    EXPECT_EQ(ctl->playMusics()->size(), 4u);
    EXPECT_EQ(ctl->musicIndex(), 3);
    EXPECT_NE(fake->media.back().find("s3.mp3"), std::string::npos);
    EXPECT_EQ(frame->fronted, 2);
    // Escape on the music window closes it; the close empties the content and the slot.
    ZMKeyEvent esc;
    esc.keyval = GDK_KEY_Escape;
    esc.window = w->windowHandle();
    EXPECT_TRUE(app.delegate->handleKeyDown(esc));
    EXPECT_EQ(frame->closes, 1);
    zm::platform::drainMainContext();
    app.clock.advance(0);
    EXPECT_EQ(app.delegate->musicWindowController(), nullptr);
    EXPECT_EQ(w->contentViewController(), nullptr);
    EXPECT_FALSE(windows->hasMusicWindow());
    EXPECT_FALSE(ctl->player());
}

TEST_F(MusicWindowTest, ASwitchOfTheWindowTypeClosesIt) {
    auto w = open(songs(2), 1);
    app.delegate->setMusicWindowController(w);
    w->makeKeyAndOrderFront();
    app.clock.advance(0.6);
    auto ctl = w->musicCtr()->musicCtr();
    ASSERT_TRUE(ctl->player());
    app.delegate->cleanOtherWindow();
    EXPECT_EQ(frame->closes, 1);
    zm::platform::drainMainContext();
    app.clock.advance(0);
    EXPECT_EQ(app.delegate->musicWindowController(), nullptr);
    EXPECT_FALSE(ctl->player());
    EXPECT_EQ(ctl->coverDesk().rotateValue(), 0);
    EXPECT_FALSE(ctl->coverDesk().needShowAnimation());
}

}  // namespace
}  // namespace zm::test
