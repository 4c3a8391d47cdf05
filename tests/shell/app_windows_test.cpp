// The window controllers' frame rules, close and quit policy, the about texts and the application menu.
#include "app_fakes.h"

#include "platform/UserDefaults.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

using namespace zm::test;

namespace {
// The shell services are global. Resetting them on both sides gives each test the defaults and
// drops lambdas that refer to its local variables.
struct Services {
    Services() { zmResetShellServices(); }
    ~Services() { zmResetShellServices(); }
};

// The screen size is set on the fake frame before the controller is made, because the controllers
// work out their frames from it during creation.
template <class T>
std::shared_ptr<T> makeWith(ZMWindowKind kind, ZMSize screen = {1920, 1080}) {
    auto f = std::make_unique<FakeFrame>(kind);
    f->screen = screen;
    return ZMWindowController::make<T>(std::move(f));
}
}  // namespace

// On the two large screens the window is 1440 by 900, on the two small ones 80 percent of the
// screen, and it is centred each time. For 1920 by 1080 that gives x = (1920 - 1440) / 2 = 240 and
// y = (1080 - 900) / 2 = 90; for 1280 by 800 it gives 1024 by 640 at 128, 80. An empty screen
// gives an empty frame.
TEST(WindowFrames, DesktopWindowFollowsTheScreenKeepingItsShape) {
    struct {
        ZMSize screen;
        ZMRect frame;
    } rows[] = {{{1920, 1080}, {240, 90, 1440, 900}},
                {{1440, 900}, {144, 90, 1152, 720}},
                {{1280, 800}, {128, 80, 1024, 640}},
                {{3840, 2160}, {1200, 630, 1440, 900}},
                {{0, 0}, {0, 0, 0, 0}}};
    VirtualClock clock;
    Services services;
    for (const auto& r : rows) {
        auto main = makeWith<MVWebWindowController>(ZMWindowKind::Main, r.screen);
        EXPECT_EQ(frameOf(main).frame, r.frame) << r.screen.width;
        // The starting size is also the smallest size allowed.
        EXPECT_EQ(frameOf(main).minSize, (ZMSize{r.frame.width, r.frame.height}));
        EXPECT_TRUE(frameOf(main).light);
    }
}

TEST(WindowFrames, ZoomFactorPlacesTheButtonsAndDecidesTheStrip) {
    VirtualClock clock;
    Services services;
    double stored = 1.0;
    zmShellServices().mainWindowZoomFactor = [&] { return stored; };
    // The offsets fit 7 times the factor below 1 and 12 times the factor above 1, with 10 at
    // exactly 1: 0.75 gives 5.25 and 1.25 gives 15. The strip appears only for factors above 1.
    struct {
        double factor;
        double offset;
        bool strip;
    } rows[] = {{1.0, 10, false}, {0.75, 5.25, false}, {0.5, 3.5, false}, {1.25, 15, true}, {1.5, 18, true}};
    for (const auto& r : rows) {
        // Set before the controller is made, which picks the factor up through the service;
        // changeZoomFactor() is not called here.
        stored = r.factor;
        auto main = makeWith<MVWebWindowController>(ZMWindowKind::Main);
        auto& f = frameOf(main);
        EXPECT_EQ(f.placements, 0) << "placed 0.1 s after load, not at once";
        clock.advance(0.1);
        EXPECT_DOUBLE_EQ(main->windowControlBtnDesTop(), r.offset);
        EXPECT_EQ(main->hasInsertAccessView(), r.strip);
        EXPECT_EQ(f.accessory, r.strip ? 10 : 0);
        for (const auto& b : f.buttons) EXPECT_DOUBLE_EQ(b.y, r.offset);
        // The button width w is 14, so the second button stands at 14 + 19 = 33 and the third at
        // 28 + 25 = 53. The strip ends 10 past the third button, at 77.
        EXPECT_EQ(f.buttons[0].x, 13);  // close
        EXPECT_EQ(f.buttons[1].x, 33);  // miniaturize: w + 19
        EXPECT_EQ(f.buttons[2].x, 53);  // zoom: 2w + 25
        EXPECT_EQ(f.stripWidth, 53 + 14 + 10);
    }
}

// Two sources decide about the strip: the argument of changeZoomFactor(), and the stored factor
// when the window is created or leaves full screen. The test lets the two differ on purpose to
// tell them apart.
TEST(WindowFrames, StripIsInsertedOnceAndFollowsZoomAndFullScreen) {
    VirtualClock clock;
    Services services;
    double stored = 1.25;
    zmShellServices().mainWindowZoomFactor = [&] { return stored; };
    auto main = makeWith<MVWebWindowController>(ZMWindowKind::Main);
    auto page = std::make_shared<FakePage>();
    main->setContentViewController(page);
    auto& f = frameOf(main);
    // Runs the delayed first placement, which inserts the strip for 1.25. The calls with 1.25 and
    // 1.3 both still need a strip, so the change count stays at 1.
    clock.advance(0.1);
    main->changeZoomFactor(1.25);
    main->changeZoomFactor(1.3);
    EXPECT_EQ(f.accessoryChanges, 1) << "applying a factor again does not insert the strip again";

    stored = 1.0;
    main->changeZoomFactor(1.0);
    EXPECT_FALSE(main->hasInsertAccessView());
    EXPECT_DOUBLE_EQ(f.buttons[0].y, 10);
    // The stored factor is still 1.0 here, so the strip and the offset of 18 come from the
    // argument.
    main->changeZoomFactor(1.5);
    EXPECT_TRUE(main->hasInsertAccessView());
    EXPECT_DOUBLE_EQ(f.buttons[0].y, 18);

    f.onWillEnterFullScreen();
    EXPECT_FALSE(main->hasInsertAccessView());
    EXPECT_EQ(page->enteredFullScreen, 1);
    stored = 1.0;
    f.onWillExitFullScreen();
    EXPECT_FALSE(main->hasInsertAccessView()) << "leaving full screen re-decides from the stored factor";
    EXPECT_EQ(page->leftFullScreen, 1);
    f.onWillEnterFullScreen();
    // Changed while the window is in full screen, so the strip can only return if the factor is
    // read again on the way out.
    stored = 1.25;
    f.onWillExitFullScreen();
    EXPECT_TRUE(main->hasInsertAccessView());

    int placements = f.placements;
    f.onDidResize();
    EXPECT_EQ(f.placements, placements + 1);
    // The 18 dates from changeZoomFactor(1.5). Working it out again from the stored 1.25 would
    // give 15.
    EXPECT_DOUBLE_EQ(f.buttons[0].y, 18) << "a resize keeps the current offset";
}

// The photo-browser and camera windows share one set of rules: their strip of 54 is there from the
// start, does not depend on a zoom factor, and goes away only during full screen.
TEST(WindowFrames, BrowserWindowsLoginUpdateAndAbout) {
    VirtualClock clock;
    Services services;
    for (auto kind : {ZMWindowKind::PhotoBrowser, ZMWindowKind::Camera}) {
        std::shared_ptr<ZMBrowserWindowControllerBase> c;
        if (kind == ZMWindowKind::PhotoBrowser)
            c = makeWith<MVPhotoBrowserWindowController>(kind);
        else
            c = makeWith<MVCameraWindowController>(kind);
        auto& f = frameOf(c);
        EXPECT_TRUE(c->hasInsertAccessView());
        EXPECT_EQ(f.accessory, 54);
        // The strip is already checked above, but the buttons move only after this delay.
        clock.advance(0.1);
        EXPECT_DOUBLE_EQ(f.buttons[0].y, 14);
        EXPECT_EQ(f.buttons[0].x, 7) << "moved vertically only";
        EXPECT_EQ(f.buttons[2].x, 47);
        f.onWillEnterFullScreen();
        EXPECT_FALSE(c->hasInsertAccessView());
        f.onWillExitFullScreen();
        EXPECT_TRUE(c->hasInsertAccessView());
    }

    // The clock is not advanced for the login window, so its single placement must have happened
    // during creation.
    auto login = makeWith<ZMLoginWindowController>(ZMWindowKind::Login);
    auto& lf = frameOf(login);
    EXPECT_TRUE(lf.light);
    EXPECT_TRUE(lf.hidden[2]);
    EXPECT_FALSE(lf.hidden[0]);
    EXPECT_EQ(lf.placements, 1) << "placed once, at once";
    EXPECT_DOUBLE_EQ(lf.buttons[1].y, 16);
    EXPECT_EQ(lf.buttons[2].x, 53) << "the hidden zoom button is still placed";
    EXPECT_EQ(lf.stripWidth, 77);

    auto update = makeWith<MVUpdateAppWindowController>(ZMWindowKind::Update);
    auto& uf = frameOf(update);
    // The flags are in the order close, miniaturize, zoom. The update window hides all three,
    // while the about window keeps its close button.
    EXPECT_EQ(uf.hidden, (std::array<bool, 3>{true, true, true}));
    EXPECT_TRUE(uf.floating);
    EXPECT_FALSE(uf.resizable);
    // Centred on the default 1920 by 1080 screen: (1920 - 360) / 2 = 780 and (1080 - 320) / 2 =
    // 380.
    EXPECT_EQ(uf.frame, (ZMRect{780, 380, 360, 320}));
    EXPECT_EQ(uf.minSize, (ZMSize{360, 320}));

    auto about = makeWith<MVAboutAppWindowController>(ZMWindowKind::About);
    EXPECT_EQ(frameOf(about).hidden, (std::array<bool, 3>{false, true, true}));
}

TEST(WindowFrames, AboutTextsJoinTheVersionKeyAndTheDottedVersion) {
    Services services;
    // Wrapping each key in brackets shows which key was looked up and where the looked-up text
    // ends. The version text is the "version" entry followed directly by the number, with the dash
    // of 1.2-3 turned into a dot.
    zmShellServices().localized = [](const std::string& k) { return "<" + k + ">"; };
    zmShellServices().shortVersion = [] { return std::string("1.2-3"); };
    auto t = MVAboutAppViewController::texts();
    EXPECT_EQ(t.version, "<version>1.2.3");
    EXPECT_EQ(t.appName, "<app_name>");
    EXPECT_EQ(t.copyright, "<copyright>");
}

// Closes the same window three times: with the setting off, with the setting on but marked as
// closed by the program, and with the setting on as a user's close. Only the third may lead to an
// exit.
TEST(ClosePolicy, DesktopWindowQuitsOnlyWhenTheUserClosesItWithTheSettingOn) {
    VirtualClock clock;
    Services services;
    bool quitSetting = false;
    std::vector<std::string> events;
    // Keeps the callback instead of running it, so the test can look at the moment between the
    // start of the teardown and its end.
    std::function<void()> pendingTeardown;
    zmShellServices().mainWindowCloseQuitApp = [&] { return quitSetting; };
    zmShellServices().destroyTransmitModule = [&](std::function<void()> done) {
        events.push_back("teardown");
        pendingTeardown = std::move(done);
    };
    zmShellServices().exitProcess = [&](int status) { events.push_back("exit " + std::to_string(status)); };

    auto main = makeWith<MVWebWindowController>(ZMWindowKind::Main);
    main->makeKeyAndOrderFront();
    main->close();  // setting off: the window just closes
    EXPECT_TRUE(events.empty());

    quitSetting = true;
    main->makeKeyAndOrderFront();
    // The mark holds for one close. It is cleared by that close, so the next one counts as the
    // user's again.
    main->setCloseByDeveloper(true);
    main->close();  // the switch closes it: never quits
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(main->closeByDeveloper());

    main->makeKeyAndOrderFront();
    main->close();  // the user closes it
    // Stops the test if no teardown was requested, since calling the empty function below would
    // throw.
    ASSERT_EQ(events, (std::vector<std::string>{"teardown"})) << "the process waits for the transfer module";
    pendingTeardown();
    EXPECT_EQ(events, (std::vector<std::string>{"teardown", "exit 0"}));
}

// The quit setting is on for all five windows, so an exit here would mean that the desktop
// window's rule had spread to another type.
TEST(ClosePolicy, OtherWindowsCloseWithoutQuitting) {
    DelegateFixture fx;
    int exits = 0;
    zmShellServices().mainWindowCloseQuitApp = [] { return true; };
    zmShellServices().exitProcess = [&](int) { ++exits; };
    auto& d = *fx.delegate;
    for (auto c : std::vector<std::shared_ptr<ZMWindowController>>{d.loginWindowController(), d.aboutAppWindowController(),
                                                                   d.updateAppWindowController(), d.photoWindowController(),
                                                                   d.cameraWindowController()}) {
        c->makeKeyAndOrderFront();
        c->close();
    }
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(d.applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_NE(d.loginWindowControllerSlot(), nullptr) << "login, about and update have no close handling of their own";
    EXPECT_NE(d.aboutAppWindowControllerSlot(), nullptr);
    EXPECT_NE(d.updateAppWindowControllerSlot(), nullptr);
}

namespace {
// Flattens a menu into "label=action" texts. Sections are read by recursion, and "--" is put
// between them but not before the first, so two sections of one item each give three entries.
std::vector<std::string> labelsOf(GMenuModel* menu) {
    std::vector<std::string> out;
    for (int i = 0; i < g_menu_model_get_n_items(menu); ++i) {
        // The link comes back with a reference of its own, which is released after the section has
        // been read.
        if (GMenuModel* section = g_menu_model_get_item_link(menu, i, G_MENU_LINK_SECTION)) {
            if (!out.empty()) out.push_back("--");
            for (auto& l : labelsOf(section)) out.push_back(l);
            g_object_unref(section);
            continue;
        }
        // Both start as null because a missing attribute leaves them untouched; a missing one
        // becomes an empty text, and g_free accepts null.
        gchar* label = nullptr;
        gchar* action = nullptr;
        g_menu_model_get_item_attribute(menu, i, "label", "s", &label);
        g_menu_model_get_item_attribute(menu, i, "action", "s", &action);
        out.push_back(std::string(label ? label : "") + "=" + (action ? action : ""));
        g_free(label);
        g_free(action);
    }
    return out;
}

std::vector<std::string> applicationMenu(AppDelegate& d) {
    GMenuModel* main = G_MENU_MODEL(d.mainMenu()->gobj());
    // Takes the application menu to be the last item of the main menu. If that item has no
    // submenu, the result is an empty list.
    GMenuModel* sub = g_menu_model_get_item_link(main, g_menu_model_get_n_items(main) - 1, G_MENU_LINK_SUBMENU);
    if (!sub) return {};
    auto out = labelsOf(sub);
    g_object_unref(sub);
    return out;
}
}  // namespace

TEST(ApplicationMenu, DefaultAndSelectAllMenus) {
    DelegateFixture fx;
    zmShellServices().localized = [](const std::string& k) { return "<" + k + ">"; };
    auto& d = *fx.delegate;
    d.showDefaultMenu();
    EXPECT_EQ(applicationMenu(d), (std::vector<std::string>{"<about_morvanti>=app.about", "--", "<exist_client>=app.quit"}));
    d.showSelectedAllMenu();
    EXPECT_EQ(applicationMenu(d), (std::vector<std::string>{"<file_select_all>=app.select-all", "--",
                                                            "<about_morvanti>=app.about", "--", "<exist_client>=app.quit"}));
    // Going back must replace the contents, not add to them: after the five entries of the
    // select-all menu there are again three, separator included.
    d.showDefaultMenu();
    EXPECT_EQ(applicationMenu(d).size(), 3u);
}

// Both menu calls must leave a foreign main menu with its single item and must not report a change
// through menuChanged.
TEST(ApplicationMenu, AMainMenuWithoutTheApplicationItemIsLeftAlone) {
    DelegateFixture fx;
    auto& d = *fx.delegate;
    auto menu = Gio::Menu::create();
    menu->append("File", "app.file");
    d.setMainMenu(menu);
    int changes = 0;
    d.menuChanged = [&] { ++changes; };
    d.showDefaultMenu();
    d.showSelectedAllMenu();
    EXPECT_EQ(menu->get_n_items(), 1);
    EXPECT_EQ(changes, 0);
}
