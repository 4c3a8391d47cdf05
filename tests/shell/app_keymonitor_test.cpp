// The key monitor: which keys quit, reload the desktop page or close a viewer window, and which pass.
#include "app_fakes.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

using namespace zm::test;

namespace {

// The window the key press is sent to. Other is a window that the delegate has not been given.
enum class Win { Login, Main, PhotoViewer, Music, Movie, Other };
// What exists before the key press. Each value after Nothing includes a loaded desktop, and the
// last three also have the music, movie and photo windows.
enum class Has { Nothing, Main, Viewers, ViewersHidden, MovieZoomed };

// One key press with its outcome. swallowed is the handler's return value, quits and reloads are
// exact counts, and targetClosed tells whether the target window really went from open to closed.
struct KeyRow {
    const char* name;
    unsigned keyval;
    unsigned modifiers;
    Win target;
    Has has;
    bool swallowed;
    int quits, reloads;
    bool targetClosed;
};

constexpr unsigned kCtrl = GDK_CONTROL_MASK;

}  // namespace

// Named after the table so that each row runs as a test of its own, with the row's name in the
// result.
class KeyMonitorTable : public ::testing::TestWithParam<KeyRow> {};

TEST_P(KeyMonitorTable, ActsOrPasses) {
    const KeyRow& r = GetParam();
    DelegateFixture fx;
    auto& d = *fx.delegate;
    d.applicationDidFinishLaunching();  // installs the monitor
    // Runs the work that is already due on the virtual clock without letting time pass, so the
    // update check a second after launch stays pending.
    fx.clock.advance(0);
    auto login = d.loginWindowController();
    std::shared_ptr<ZMWindowController> music, movie, viewer;
    if (r.has != Has::Nothing) {
        d.showWindowWithType(ZMWindowTypeMain);
        // The desktop window waits for its page, so the fake page has to report its load before
        // the desktop counts as shown.
        pageOf(d.mainWindowControllerSlot())->finishLoad();
    }
    if (r.has == Has::Viewers || r.has == Has::ViewersHidden || r.has == Has::MovieZoomed) {
        // The music and movie players are plain controllers on fake frames, handed to the delegate
        // through its setters; the photo viewer is the delegate's own.
        music = ZMWindowController::make<ZMPlainWindowController>(fx.factory->makeFrame(ZMWindowKind::Transmit));
        movie = ZMWindowController::make<ZMPlainWindowController>(fx.factory->makeFrame(ZMWindowKind::Transmit));
        d.setMusicWindowController(music);
        d.setMovieWindowController(movie);
        viewer = d.photoBrowserWindowController();
        // Hidden viewers are never fronted, so their frames remain in the closed state they start
        // in. That is why EscapeHiddenMusic expects the key to be swallowed and still no close to
        // be counted.
        if (r.has != Has::ViewersHidden)
            for (auto& c : {music, movie, viewer}) c->makeKeyAndOrderFront();
        // Only the movie window is marked zoomed; Escape then passes through and leaves that
        // window open.
        if (r.has == Has::MovieZoomed) frameOf(movie).zoomed = true;
    }
    // Declared before the key press and kept alive through it, because the event carries its
    // address.
    FakeFrame other(ZMWindowKind::Transmit);
    const void* window = &other;
    std::shared_ptr<ZMWindowController> target;
    switch (r.target) {
    case Win::Login: target = login; break;
    case Win::Main: target = d.mainWindowController(); break;
    case Win::PhotoViewer: target = viewer; break;
    case Win::Music: target = music; break;
    case Win::Movie: target = movie; break;
    case Win::Other: break;
    }
    // Win::Other sets no target, so the event keeps the address of the separate frame.
    if (target) window = target->windowHandle();
    // The slot is read after the target was chosen and may be null; rows without a desktop then
    // skip the reload check.
    auto main = d.mainWindowControllerSlot();
    // Reloads are compared with this starting count, so only those caused by the key press matter.
    int reloads0 = main ? pageOf(main)->reloads : 0;

    // The key code is 0 in this table, so these rows are decided by the key value, the modifiers
    // and the window.
    EXPECT_EQ(d.handleKeyDown({r.keyval, 0, r.modifiers, window}), r.swallowed);
    EXPECT_EQ(fx.terminations, r.quits);
    if (main) {
        EXPECT_EQ(pageOf(main)->reloads - reloads0, r.reloads);
    }
    if (target) {
        EXPECT_EQ(frameOf(target).closes > 0, r.targetClosed);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Keys, KeyMonitorTable, ::testing::Values(
    //     name                      keyval          modifiers                         target            has                 swallow quits reloads closed
    KeyRow{"CtrlQQuits",             GDK_KEY_q,      kCtrl,                            Win::Login,       Has::Nothing,       true,   1,    0,      false},
    KeyRow{"CtrlShiftQQuits",        GDK_KEY_Q,      kCtrl | GDK_SHIFT_MASK,           Win::Login,       Has::Nothing,       true,   1,    0,      false},
    KeyRow{"CtrlAltQQuits",          GDK_KEY_q,      kCtrl | GDK_ALT_MASK,             Win::Main,        Has::Main,          true,   1,    0,      false},
    KeyRow{"PlainQPasses",           GDK_KEY_q,      0,                                Win::Login,       Has::Nothing,       false,  0,    0,      false},
    KeyRow{"AltQPasses",             GDK_KEY_q,      GDK_ALT_MASK,                     Win::Login,       Has::Nothing,       false,  0,    0,      false},
    KeyRow{"CtrlRWithoutDesktop",    GDK_KEY_r,      kCtrl,                            Win::Login,       Has::Nothing,       false,  0,    0,      false},
    KeyRow{"CtrlRReloadsDesktop",    GDK_KEY_r,      kCtrl,                            Win::Main,        Has::Main,          true,   0,    1,      false},
    KeyRow{"CtrlRFromAnotherWindow", GDK_KEY_R,      kCtrl | GDK_SHIFT_MASK,           Win::Other,       Has::Viewers,       true,   0,    1,      false},
    KeyRow{"EscapeInLoginPasses",    GDK_KEY_Escape, 0,                                Win::Login,       Has::Nothing,       false,  0,    0,      false},
    KeyRow{"EscapeInMainPasses",     GDK_KEY_Escape, 0,                                Win::Main,        Has::Main,          false,  0,    0,      false},
    KeyRow{"EscapeClosesViewer",     GDK_KEY_Escape, 0,                                Win::PhotoViewer, Has::Viewers,       true,   0,    0,      true},
    KeyRow{"EscapeClosesMusic",      GDK_KEY_Escape, kCtrl | GDK_SHIFT_MASK,           Win::Music,       Has::Viewers,       true,   0,    0,      true},
    KeyRow{"EscapeClosesMovie",      GDK_KEY_Escape, 0,                                Win::Movie,       Has::Viewers,       true,   0,    0,      true},
    KeyRow{"EscapeHiddenViewer",     GDK_KEY_Escape, 0,                                Win::PhotoViewer, Has::ViewersHidden, true,   0,    0,      false},
    KeyRow{"EscapeHiddenMusic",      GDK_KEY_Escape, 0,                                Win::Music,       Has::ViewersHidden, true,   0,    0,      false},
    KeyRow{"EscapeHiddenMovie",      GDK_KEY_Escape, 0,                                Win::Movie,       Has::ViewersHidden, false,  0,    0,      false},
    KeyRow{"EscapeZoomedMoviePasses",GDK_KEY_Escape, 0,                                Win::Movie,       Has::MovieZoomed,   false,  0,    0,      false},
    KeyRow{"OtherKeyPasses",         GDK_KEY_a,      kCtrl,                            Win::Main,        Has::Main,          false,  0,    0,      false}),
    [](const ::testing::TestParamInfo<KeyRow>& i) { return std::string(i.param.name); });
// clang-format on

TEST(KeyMonitor, NonLatinLayoutsUseThePhysicalKey) {
    // Cyrillic "й" sits on the Q key; Latin layouts go by the key value whatever the key's position.
    EXPECT_EQ(ZMKeyMonitor::classify({GDK_KEY_Cyrillic_shorti, 24, GDK_CONTROL_MASK, nullptr}), ZMKeyAction::Quit);
    // The key value is no Latin letter, so the key code decides, and 27 is the R key.
    EXPECT_EQ(ZMKeyMonitor::classify({GDK_KEY_Cyrillic_ka, 27, GDK_CONTROL_MASK, nullptr}), ZMKeyAction::ReloadDesktop);
    // The key value is already Latin and wins over the position: on a French layout the key with
    // code 24 types "a", and Ctrl with it must not quit.
    EXPECT_EQ(ZMKeyMonitor::classify({GDK_KEY_a, 24, GDK_CONTROL_MASK, nullptr}), ZMKeyAction::None);
}

// Follows the monitor through its life: absent before launch, active after it, and removed at
// quit. The frame used belongs to no controller, so Escape has nothing to close.
TEST(KeyMonitor, TheFirstEscapeMakesAHiddenPhotoViewerAndAMonitorThatIsGoneDoesNothing) {
    DelegateFixture fx;
    auto& d = *fx.delegate;
    FakeFrame other(ZMWindowKind::Transmit);
    EXPECT_FALSE(d.handleKeyDown({GDK_KEY_q, 0, GDK_CONTROL_MASK, &other})) << "no monitor before launch";
    d.applicationDidFinishLaunching();
    // The key passes, yet handling it makes the photo viewer as a side effect.
    EXPECT_FALSE(d.handleKeyDown({GDK_KEY_Escape, 0, 0, &other}));
    // Read through the slot, which shows what the key press left behind; the other accessor could
    // make the viewer itself and hide a failure.
    auto viewer = d.photoBrowserWindowControllerSlot();
    ASSERT_NE(viewer, nullptr);
    EXPECT_FALSE(viewer->isVisible());
    d.applicationWillTerminate();
    EXPECT_FALSE(d.handleKeyDown({GDK_KEY_q, 0, GDK_CONTROL_MASK, &other})) << "removed at quit";
    // Ctrl+Q was sent before launch and after quit, and neither may end the application.
    EXPECT_EQ(fx.terminations, 0);
}
