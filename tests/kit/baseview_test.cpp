// The view-controller base's overlay and toast, headless, with their timing on the virtual clock.
#include "kit/ZMBaseViewController.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The clock is the first member, so it exists before the view model is built and is destroyed
// after it. The callbacks capture `this`, so a Model has to stay where it was constructed.
struct Model {
    zm::test::VirtualClock clock;
    ZMBaseViewModel m;
    ZMSize size{1000, 600};
    int overlayChanges = 0, toastChanges = 0;
    Model() {
        // The size is asked for through a callback, so a test can change `size` after construction
        // and the next show sees it.
        m.viewSize = [this] { return size; };
        m.onOverlayChanged = [this] { ++overlayChanges; };
        m.onToastChanged = [this] { ++toastChanges; };
    }
};

}  // namespace

TEST(KitOverlay, ClearMaskSize40Over1000x600) {
    Model t;
    t.m.showAmazingLoadingWithMaskViewColor(ZMColor::clear(), 40);
    auto o = t.m.overlay();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->maskFrame, (ZMRect{0, 0, 1000, 600}));
    EXPECT_EQ(o->maskColor, ZMColor::clear());
    // The square is the asked size plus 10, centred in the view: 40 + 10 = 50, then (1000 - 50) /
    // 2 = 475 and (600 - 50) / 2 = 275.
    EXPECT_EQ(o->loadingFrame, (ZMRect{475, 275, 50, 50}));
    auto loading = t.m.amazingLoadingView();
    EXPECT_EQ(loading->loadingTintColor(), ZMColor::rgb255(218, 41, 28));
    EXPECT_EQ(loading->backgroundTintColor(), ZMColor::clear());
    EXPECT_EQ(loading->hostLayer().sublayers.size(), 5u);
}

TEST(KitOverlay, SecondShowChangesNothingAndHideThenShowAppliesTheNewColour) {
    Model t;
    auto blue = ZMColor::rgb255(0, 0, 255, 0.5);
    t.m.showAmazingLoadingWithMaskViewColor(std::nullopt, 40);
    EXPECT_EQ(t.m.overlay()->maskColor, ZMColor::grey(0.2, 0.3));
    auto loading = t.m.amazingLoadingView();
    t.m.showAmazingLoadingWithMaskViewColor(blue, 80);
    // A show while the overlay is up is dropped whole: neither the new colour nor the new size
    // reaches it.
    EXPECT_EQ(t.m.overlay()->maskColor, ZMColor::grey(0.2, 0.3));
    EXPECT_EQ(t.m.overlay()->loadingSize, 40);
    t.m.hiddenAmazingLoading();
    EXPECT_FALSE(t.m.overlay());
    t.m.hiddenAmazingLoading();  // hiding while hidden is ignored
    t.clock.advance(1);
    t.m.showAmazingLoadingWithMaskViewColor(blue, 80);
    EXPECT_EQ(t.m.overlay()->maskColor, blue);
    EXPECT_EQ(t.m.amazingLoadingView(), loading);  // the same objects as before
    // Three changes are the first show, the hide and the last show. The ignored show and the
    // ignored hide report nothing.
    EXPECT_EQ(t.overlayChanges, 3);
}

TEST(KitOverlay, ShownFromABackgroundThreadLooksTheSame) {
    Model t;
    std::thread([&] { t.m.showAmazingLoadingWithMaskViewColor(std::nullopt, 40); }).join();
    EXPECT_FALSE(t.m.overlay());  // the work waits for the main thread
    zm::platform::drainMainContext();
    ASSERT_TRUE(t.m.overlay());
    EXPECT_EQ(t.m.overlay()->maskColor, ZMColor::grey(0.2, 0.3));
    std::thread([&] { t.m.hiddenAmazingLoading(); }).join();
    zm::platform::drainMainContext();
    EXPECT_FALSE(t.m.overlay());
}

TEST(KitOverlay, BadSizesDrawAnEmptySquare) {
    Model t;
    t.size = {0, 0};
    t.m.showAmazingLoadingWithMaskViewColor(std::nullopt, -30);
    ASSERT_TRUE(t.m.overlay());
    // A negative size counts as 0, which leaves the 10 of padding. Centred in an empty view that
    // gives (0 - 10) / 2 = -5 for both coordinates.
    EXPECT_EQ(t.m.overlay()->loadingFrame, (ZMRect{-5, -5, 10, 10}));
}

TEST(KitToast, PanelSizeFromTheText) {
    ZMFont f = ZMBaseViewModel::toastFont();
    // Find texts about 300 and about 100 points wide.
    std::string wide, narrow;
    while (zm_measureText(wide, f).width < 300) wide += "m";
    ZMSize w = zm_measureText(wide, f);
    ZMSize ts = ZMBaseViewModel::toastTextSize(wide);
    EXPECT_EQ(ts.width, 260);
    // Text wider than 260 is wrapped, and its height is the one-line height times the lines
    // needed: 300 wide gives ceil(300 / 260) = 2 lines.
    EXPECT_DOUBLE_EQ(ts.height, w.height * std::ceil(w.width / 260));
    while (zm_measureText(narrow, f).width < 100) narrow += "i";
    ZMSize n = zm_measureText(narrow, f);
    ts = ZMBaseViewModel::toastTextSize(narrow);
    // Text under the 260 limit keeps its own measure, rounded up to whole points on both axes.
    EXPECT_EQ(ts.width, zm_ceilf(n.width));
    EXPECT_EQ(ts.height, zm_ceilf(n.height));

    Model t;
    t.m.showToastWithMessage(wide, 120);
    ASSERT_TRUE(t.m.toastView());
    // The panel is the text width plus 20, so 260 + 20 = 280 and x is 360. The height is pinned by
    // the next check.
    EXPECT_EQ(t.m.toastView()->frame, (ZMRect{(1000 - 280) / 2.0, 120, 280, ts.height == 0 ? 0 : t.m.toastView()->frame.height}));
    EXPECT_DOUBLE_EQ(t.m.toastView()->frame.height, w.height * std::ceil(w.width / 260) + 10);
    // Resizing keeps the size and the bottom offset and re-centres it.
    ZMRect r = t.m.toastFrameForWidth(600);
    EXPECT_EQ(r.x, (600 - 280) / 2.0);
    EXPECT_EQ(r.y, 120);
    EXPECT_EQ(r.width, 280);
}

TEST(KitToast, ShowsTwoSecondsFadesAQuarterAndDropsRequestsMeanwhile) {
    Model t;
    t.m.showToastWithMessage("first", 20);
    t.m.showToastWithMessage("second", 20);
    ASSERT_TRUE(t.m.toastView());
    EXPECT_EQ(t.m.toastView()->message, "first");
    t.clock.advance(1.99);
    EXPECT_EQ(t.m.toastAlphaAt(t.clock.now()), 1);
    t.clock.advance(0.02);
    // The clock stands at 2.01 and the fade began at 2.00, so the moment asked about is 2.125,
    // half way through the quarter second.
    EXPECT_NEAR(t.m.toastAlphaAt(t.clock.now() + 0.125 - 0.01), 0.5, 1e-6);
    ASSERT_TRUE(t.m.toastView());
    // A toast that is fading still counts as shown, so this request is dropped too and not queued.
    t.m.showToastWithMessage("third", 20);
    EXPECT_EQ(t.m.toastView()->message, "first");
    // This moves to 2.26, just past the end of the fade at 2.25, and a new toast can be shown
    // again.
    t.clock.advance(0.25);
    EXPECT_FALSE(t.m.toastView());
    t.m.showToastWithMessage("fourth", 20);
    ASSERT_TRUE(t.m.toastView());
    EXPECT_EQ(t.m.toastView()->message, "fourth");
}

TEST(KitToast, ManyThreadsAtOnceShowOneToast) {
    Model t;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { t.m.showToastWithMessage("t" + std::to_string(i), 10); });
    for (auto& th : threads) th.join();
    zm::platform::drainMainContext();
    ASSERT_TRUE(t.m.toastView());
    // The eight requests run one after another on the main thread. The first one makes the toast
    // and the other seven find it there, hence a single change.
    EXPECT_EQ(t.toastChanges, 1);
    t.clock.advance(2.3);
    EXPECT_FALSE(t.m.toastView());
}

TEST(KitToast, EmptyAndHugeMessagesAreShown) {
    Model t;
    t.m.showToastWithMessage("", 10);
    ASSERT_TRUE(t.m.toastView());
    EXPECT_EQ(t.m.toastView()->frame.width, 20);
    // The first toast must be gone by now, or the next message would be dropped.
    t.clock.advance(3);
    t.m.showToastWithMessage(std::string(20000, 'x'), 10);
    ASSERT_TRUE(t.m.toastView());
    EXPECT_EQ(t.m.toastView()->frame.width, 280);
}
