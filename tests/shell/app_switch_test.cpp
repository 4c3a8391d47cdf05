// The window switch: which windows each window type shows, drops and reloads, and when.
#include "app_fakes.h"

#include <gtest/gtest.h>

using namespace zm::test;

namespace {

// The state a row starts from. Login and MainWithExtras are reached by a real switch followed by
// the page's finishLoad(), so the old window has settled before the switch under test. Nothing
// makes no switch, which leaves login0 and main0 null.
enum class Start { Nothing, Login, MainWithExtras };

// One line of the table. Rows are filled by position, so the field order here must match the
// columns at the bottom; two neighbouring bools swapped by mistake would still compile.
struct Row {
    const char* name;
    Start start;
    std::uint64_t type;
    // Expectations after the switch, before the page reports it has loaded.
    bool loginPresent, mainPresent;
    // Compared only for a window that is present after the switch; for an absent one the value in
    // the row is not read.
    bool loginVisibleAtOnce, mainVisibleAtOnce;
    // The two load counts are what the switch itself adds, while mainRebuilds is compared with the
    // page's whole count.
    int loginLoads, mainFirstLoads, mainRebuilds;
    bool extrasDropped;  // players, photo viewer, camera, transfer window
    bool mainKeptSame, loginKeptSame;
};

// Strong references to the side windows, so that a test can still ask whether a frame was closed
// after the delegate has let go of its controller.
struct Extras {
    std::shared_ptr<ZMWindowController> music, movie, viewer, transmit, camera, photo, about, update;
};

// The two players are built here on fake frames and handed in through setters; the others come
// from the delegate's own getters. The delegate must therefore hold all eight before the switch
// runs.
Extras openExtras(AppDelegate& d, FakeFactory& f) {
    Extras e;
    e.music = ZMWindowController::make<ZMPlainWindowController>(f.makeFrame(ZMWindowKind::Transmit));
    e.movie = ZMWindowController::make<ZMPlainWindowController>(f.makeFrame(ZMWindowKind::Transmit));
    d.setMusicWindowController(e.music);
    d.setMovieWindowController(e.movie);
    e.viewer = d.photoBrowserWindowController();
    e.transmit = d.transmitWindowController();
    e.camera = d.cameraWindowController();
    e.photo = d.photoWindowController();
    e.about = d.aboutAppWindowController();
    e.update = d.updateAppWindowController();
    // Each one is brought to the front because the table later expects photo, about and update to
    // be still visible, which would fail for a window that was never shown.
    for (auto& c : {e.music, e.movie, e.viewer, e.transmit, e.camera, e.photo, e.about, e.update}) c->makeKeyAndOrderFront();
    return e;
}

}  // namespace

class WindowSwitchTable : public ::testing::TestWithParam<Row> {};

// Brings a fresh delegate to the row's start state, makes one switch, then compares windows, load
// counts and side windows with the row. The pages are not told to finish after that switch, so
// visibility here means visible at once.
TEST_P(WindowSwitchTable, ShowsDropsAndReloads) {
    const Row& r = GetParam();
    DelegateFixture fx;
    auto& d = *fx.delegate;
    // Closing the desktop window may quit; a close made by the switch must never do so.
    int exits = 0;
    zmShellServices().mainWindowCloseQuitApp = [] { return true; };
    // Counts instead of ending the process. With quitting on close turned on just above, a desktop
    // window closed as if by the user would show up as a non-zero count.
    zmShellServices().exitProcess = [&](int) { ++exits; };
    // Held across the switch so that a dropped controller can still be inspected, and so that a
    // new one cannot reuse its address and pass for the same object.
    std::shared_ptr<ZMLoginWindowController> login0;
    std::shared_ptr<MVWebWindowController> main0;
    Extras extras;
    if (r.start == Start::Login) {
        d.showWindowWithType(ZMWindowTypeLogin);
        pageOf(d.loginWindowControllerSlot())->finishLoad();
        login0 = d.loginWindowControllerSlot();
    } else if (r.start == Start::MainWithExtras) {
        d.showWindowWithType(ZMWindowTypeMain);
        pageOf(d.mainWindowControllerSlot())->finishLoad();
        main0 = d.mainWindowControllerSlot();
        extras = openExtras(d, *fx.factory);
    }
    // Loads made while reaching the start state, taken off later if the same controller survives.
    int loginLoads0 = login0 ? pageOf(login0)->loads : 0;
    int mainLoads0 = main0 ? pageOf(main0)->loads : 0;

    d.showWindowWithType(r.type);
    fx.clock.advance(2.0);  // nothing here is timed: the pages have not reported a load

    // The slot accessors are read because they report what is held, null included, without making
    // a window.
    auto login = d.loginWindowControllerSlot();
    auto main = d.mainWindowControllerSlot();
    // The type is recorded even when it selects no window: the rows with 7 and 0 expect those very
    // values back while the windows stay as they were.
    EXPECT_EQ(d.currentWindowType(), r.type);
    EXPECT_EQ(static_cast<bool>(login), r.loginPresent);
    EXPECT_EQ(static_cast<bool>(main), r.mainPresent);
    if (login) {
        EXPECT_EQ(frameOf(login).visible, r.loginVisibleAtOnce);
        // A kept controller counts only its new loads: with 1 before and 2 after, the result is 1,
        // as LoginAgain expects. A new controller has no earlier loads, so its whole count is
        // compared.
        EXPECT_EQ(pageOf(login)->loads - (login == login0 ? loginLoads0 : 0), r.loginLoads);
        EXPECT_EQ(login == login0, r.loginKeptSame);
    }
    if (main) {
        EXPECT_EQ(frameOf(main).visible, r.mainVisibleAtOnce);
        EXPECT_EQ(pageOf(main)->loads - (main == main0 ? mainLoads0 : 0), r.mainFirstLoads);
        // No baseline is needed: MainAgain expects 0 after two ordinary loads, so only the reload
        // type adds to this count.
        EXPECT_EQ(pageOf(main)->rebuilds, r.mainRebuilds);
        EXPECT_EQ(main == main0, r.mainKeptSame);
    }
    // Reached by the two rows that go from the desktop to a login type, where the delegate has
    // dropped main0 but the test still holds it.
    if (main0 && !main) {
        EXPECT_TRUE(frameOf(main0).closed);
        EXPECT_FALSE(main0->closeByDeveloper()) << "the silenced close clears the flag for the next one";
    }
    if (login0 && !login) {
        EXPECT_TRUE(frameOf(login0).closed);
    }
    EXPECT_EQ(exits, 0);

    if (r.start == Start::MainWithExtras) {
        // Dropping does not depend on the main window being replaced: types 2 and 4 keep the same
        // controller and still close these five, whereas unknown type 7 leaves them open.
        for (auto& c : {extras.music, extras.movie, extras.viewer, extras.transmit, extras.camera})
            EXPECT_EQ(frameOf(c).closed, r.extrasDropped);
        EXPECT_EQ(d.musicWindowController() == nullptr, r.extrasDropped);
        EXPECT_EQ(d.movieWindowController() == nullptr, r.extrasDropped);
        // The slot is needed here, since photoBrowserWindowController() would make a new viewer
        // and hide the drop.
        EXPECT_EQ(d.photoBrowserWindowControllerSlot() == nullptr, r.extrasDropped);
        EXPECT_EQ(d.transmitWindowControllerSlot() == nullptr, r.extrasDropped);
        EXPECT_EQ(d.hadShowCameraWindow(), !r.extrasDropped);
        // The web photo-browser, about and update windows are never closed by the switch.
        for (auto& c : {extras.photo, extras.about, extras.update}) EXPECT_TRUE(frameOf(c).visible);
        EXPECT_EQ(d.photoWindowControllerSlot(), extras.photo);
        EXPECT_EQ(d.aboutAppWindowControllerSlot(), extras.about);
        EXPECT_EQ(d.updateAppWindowControllerSlot(), extras.update);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Types, WindowSwitchTable, ::testing::Values(
    //   name                  start                 type  login  main   loginVis mainVis lLoad mLoad mRebuild extras mainSame loginSame
    Row{"LoginFromNothing",    Start::Nothing,        1,   true,  false, false,   false,  1,    0,    0,       false, false, false},
    Row{"MainFromLogin",       Start::Login,          2,   false, true,  false,   false,  0,    1,    0,       false, false, false},
    Row{"MainReloadFromLogin", Start::Login,          4,   false, true,  false,   true,   0,    0,    1,       false, false, false},
    Row{"LoginAgain",          Start::Login,          1,   true,  false, true,    false,  1,    0,    0,       false, false, true},
    Row{"LoginFrontFromLogin", Start::Login,          3,   true,  false, true,    false,  0,    0,    0,       false, false, true},
    Row{"LoginFromMain",       Start::MainWithExtras, 1,   true,  false, false,   false,  1,    0,    0,       true,  false, false},
    Row{"LoginFrontFromMain",  Start::MainWithExtras, 3,   true,  false, true,    false,  0,    0,    0,       true,  false, false},
    Row{"MainAgain",           Start::MainWithExtras, 2,   false, true,  false,   true,   0,    1,    0,       true,  true,  false},
    Row{"MainReloadFromMain",  Start::MainWithExtras, 4,   false, true,  false,   true,   0,    0,    1,       true,  true,  false},
    Row{"UnknownTypeFromMain", Start::MainWithExtras, 7,   false, true,  false,   true,   0,    0,    0,       false, true,  false},
    Row{"ZeroTypeFromLogin",   Start::Login,          0,   true,  false, true,    false,  0,    0,    0,       false, false, true}),
    [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });
// clang-format on

TEST(WindowSwitch, LoginShowsOnlyOnceItsPageHasLoadedAndThenAllowsReopen) {
    DelegateFixture fx;
    auto& d = *fx.delegate;
    d.applicationShouldHandleReopen(false);  // before the first switch: nothing
    EXPECT_EQ(d.loginWindowControllerSlot(), nullptr);
    EXPECT_EQ(d.mainWindowControllerSlot(), nullptr);

    d.showWindowWithType(ZMWindowTypeLogin);
    auto login = d.loginWindowControllerSlot();
    EXPECT_TRUE(frameOf(login).activations.empty()) << "activating brings no window forward before its page has loaded";
    EXPECT_FALSE(d.canReopenLoginWindow());
    // The reopen is answered with true although nothing is shown yet, so the return value does not
    // tell whether a window came forward.
    EXPECT_TRUE(d.applicationShouldHandleReopen(false));
    EXPECT_FALSE(frameOf(login).visible) << "a reopen while the page loads brings nothing forward";

    pageOf(login)->finishLoad();
    EXPECT_TRUE(frameOf(login).visible);
    EXPECT_TRUE(d.canReopenLoginWindow());

    login->close();  // the user closes every window: the application keeps running
    EXPECT_FALSE(d.applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_TRUE(d.applicationShouldHandleReopen(false));
    // The same controller comes back, without another finishLoad(), because its page has already
    // loaded once.
    EXPECT_TRUE(frameOf(login).visible);
}

// A page can outlive its window's place in the delegate. Its late load report must neither fill
// the login slot again nor stop the desktop window from showing when its own page loads.
TEST(WindowSwitch, APageThatLoadsAfterItsWindowWasDroppedBringsNothingBack) {
    DelegateFixture fx;
    auto& d = *fx.delegate;
    d.showWindowWithType(ZMWindowTypeLogin);
    auto loginPage = pageOf(d.loginWindowControllerSlot());
    d.showWindowWithType(ZMWindowTypeMain);
    loginPage->finishLoad();  // the late login page must not make a new login window
    EXPECT_EQ(d.loginWindowControllerSlot(), nullptr);
    auto main = d.mainWindowControllerSlot();
    pageOf(main)->finishLoad();
    EXPECT_TRUE(frameOf(main).visible);
    // A reopen in the desktop state brings the desktop window, making it when it was closed and dropped.
    d.setMainWindowController(nullptr);
    d.applicationShouldHandleReopen(true);
    ASSERT_NE(d.mainWindowControllerSlot(), nullptr);
    // Visible without any finishLoad() on the new page, unlike the login window, which a reopen
    // leaves hidden while it loads.
    EXPECT_TRUE(frameOf(d.mainWindowControllerSlot()).visible);
}

// The argument decides what closes: null closes any camera window, while an object closes it only
// if its id equals that of the camera the page describes. The cases that must keep the window come
// first, since a match drops it.
TEST(WindowSwitch, CameraDeletedClosesOnlyTheCameraItShows) {
    DelegateFixture fx;
    auto& d = *fx.delegate;
    d.cameraHasDelelted(nullptr);  // no camera window: nothing
    auto camera = d.cameraWindowController();
    camera->makeKeyAndOrderFront();
    nlohmann::ordered_json other = {{"id", "cam-2"}};
    d.cameraHasDelelted(&other);
    EXPECT_TRUE(d.hadShowCameraWindow()) << "no description from the page: the window stays";
    pageOf(camera)->camera = nlohmann::ordered_json{{"id", "cam-1"}, {"name", "door"}};
    d.cameraHasDelelted(&other);
    EXPECT_TRUE(d.hadShowCameraWindow());
    // A bare string equal to the shown id is no match; the id has to sit in an object.
    nlohmann::ordered_json notAnObject = "cam-1";
    d.cameraHasDelelted(&notAnObject);
    EXPECT_TRUE(d.hadShowCameraWindow());
    // The id alone decides: the page's description also has a name, which is missing here, and the
    // window still closes.
    nlohmann::ordered_json same = {{"id", "cam-1"}};
    d.cameraHasDelelted(&same);
    EXPECT_FALSE(d.hadShowCameraWindow());
    EXPECT_TRUE(frameOf(camera).closed);
    EXPECT_EQ(camera->contentViewController(), nullptr);

    auto again = d.cameraWindowController();
    d.cameraHasDelelted(nullptr);  // nothing: close whatever it shows
    EXPECT_FALSE(d.hadShowCameraWindow());
}

TEST(WindowSwitch, ClosingThePhotoBrowserOrCameraWindowGivesAFreshOneNextTime) {
    DelegateFixture fx;
    auto& d = *fx.delegate;
    auto photo = d.photoWindowController();
    auto page = photo->contentViewController();
    EXPECT_EQ(d.photoWindowController(), photo) << "later reads answer the same controller";
    photo->makeKeyAndOrderFront();
    photo->close();
    EXPECT_EQ(d.photoWindowControllerSlot(), nullptr);
    EXPECT_EQ(photo->contentViewController(), nullptr);
    // Closing emptied the slot, so this getter call makes a new controller with new content
    // instead of returning the closed one.
    auto fresh = d.photoWindowController();
    EXPECT_NE(fresh, photo);
    EXPECT_NE(fresh->contentViewController(), page);

    auto camera = d.cameraWindowController();
    camera->makeKeyAndOrderFront();
    camera->close();
    EXPECT_FALSE(d.hadShowCameraWindow());
}

TEST(WindowSwitch, ThePhotoViewerGetterMakesItsControllerAndContentOnce) {
    DelegateFixture fx;
    int made = 0;
    // Replaces the maker before the first getter call, so that every content built for the viewer
    // in this test is counted.
    ZMContentRegistry::setMaker(ZMWindowKind::PhotoViewer, [&] {
        ++made;
        return std::make_shared<FakePage>();
    });
    auto& d = *fx.delegate;
    auto viewer = d.photoBrowserWindowController();
    EXPECT_EQ(d.photoBrowserWindowController(), viewer);
    EXPECT_EQ(made, 1);
    // The switch drops the viewer, so the next getter call builds a second one and the count goes
    // from 1 to 2.
    d.showWindowWithType(ZMWindowTypeLogin);
    EXPECT_EQ(d.photoBrowserWindowControllerSlot(), nullptr);
    EXPECT_NE(d.photoBrowserWindowController(), viewer);
    EXPECT_EQ(made, 2);
}

#include "core/ZMFunctionTools.h"
#include "kit/ZMStatusMenuController.h"

// Follows the menu title through the states. The login and desktop types change it when their page
// loads, the login-front and reload types during the switch itself.
TEST(WindowSwitch, TheStatusMenuFollowsTheStateWhenAStatusItemIsAttached) {
    DelegateFixture fx;
    auto text = [](const char* k) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(k); };
    auto& d = *fx.delegate;
    auto item = std::make_shared<ZMStatusItem>();
    d.statusMenuController()->setStatusItem(item);
    // Tells a missing menu apart from one that has been built, whose title may itself be "none".
    auto title = [&] { return item->menu ? item->menu->title : std::string("(none built)"); };

    d.showWindowWithType(ZMWindowTypeLogin);
    EXPECT_EQ(title(), "(none built)") << "rebuilt only once the login page has loaded";
    pageOf(d.loginWindowControllerSlot())->finishLoad();
    EXPECT_EQ(title(), "none");
    d.showWindowWithType(ZMWindowTypeLoginFront);
    EXPECT_EQ(title(), text("device"));
    d.showWindowWithType(ZMWindowTypeMain);
    // Still the title of the previous state, because the desktop page has not reported its load.
    EXPECT_EQ(title(), text("device"));
    pageOf(d.mainWindowControllerSlot())->finishLoad();
    EXPECT_EQ(title(), text("main_page"));
    // The title already reads main_page, so the menu is removed first; finding that title again
    // then proves that the reload built a new menu.
    item->menu = nullptr;
    d.showWindowWithType(ZMWindowTypeMainReload);
    EXPECT_EQ(title(), text("main_page"));

    // Its actions reach the application: "open main window" brings the desktop window forward.
    d.mainWindowControllerSlot()->close();
    d.statusMenuController()->openMainWidow();
    EXPECT_TRUE(d.mainWindowControllerSlot()->isVisible());
}

#include "core/device/UpperLayers.h"

// The inner block ends the fixture's life before the last check, which expects the device layer's
// lookup to give null once the delegate is gone. Callers therefore have to test the result before
// using it.
TEST(WindowSwitch, TheDeviceLayerReachesTheSwitchWhileTheDelegateLives) {
    {
        DelegateFixture fx;
        auto sw = zm::device::windowSwitch();
        ASSERT_NE(sw, nullptr);
        // With no window open beforehand, the reload type still makes a main window.
        sw->showWindowWithType(ZMWindowTypeMainReload);
        EXPECT_EQ(fx.delegate->currentWindowType(), 4u);
        EXPECT_NE(fx.delegate->mainWindowControllerSlot(), nullptr);
    }
    EXPECT_EQ(zm::device::windowSwitch(), nullptr);
}
