// The players' idle listener on the virtual clock: when the bars and the pointer hide, what shows them again,
// how clicks are sorted by the control-bar zone, and what the key monitor does.
#include "media/movie/ui/RBListenMouseView.h"

#include "support/TestSupport.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <optional>

namespace {

using zm::platform::NotificationCenter;

// Records what the listener asks of its owner, with the virtual time of each call.
struct Owner {
    std::vector<double> hides, shows, cursorHides;
    int cursorUnhides = 0, singles = 0, doubles = 0, volumeRefreshes = 0;
    std::vector<std::int16_t> keys;
    bool swallow = true;

    void attach(RBListenMouseLogic& l) {
        l.hideBarBlock = [this](RBListenMouseLogic&) { hides.push_back(zm::platform::scheduler().now()); };
        l.showBarBlock = [this]() { shows.push_back(zm::platform::scheduler().now()); };
        l.hideCursorUntilMouseMoves = [this]() { cursorHides.push_back(zm::platform::scheduler().now()); };
        l.unhideCursor = [this]() { ++cursorUnhides; };
        l.oneClicked = [this](const RBMouseDownEvent&) { ++singles; };
        l.doubleClicked = [this]() { ++doubles; };
        l.keyDownBlock = [this](std::int16_t k) {
            keys.push_back(k);
            return swallow;
        };
    }
};

void begin() { NotificationCenter::defaultCenter().post(RBListenMouseLogic::kBeginNotification); }
void end() { NotificationCenter::defaultCenter().post(RBListenMouseLogic::kEndNotification); }

std::optional<double> firstAfter(const std::vector<double>& times, double t) {
    for (double x : times)
        if (x > t) return x;
    return std::nullopt;
}

}  // namespace

TEST(MovieListener, BeginWithoutInputHidesAtOnceAndWaitingShowsButNeverHides) {
    zm::test::VirtualClock clock;
    Owner o;
    RBListenMouseLogic l;
    o.attach(l);
    l.mouseEntered();  // waiting: input shows the bars, nothing hides them
    clock.advance(30);
    EXPECT_EQ(o.shows.size(), 1u);
    EXPECT_TRUE(o.hides.empty());
    EXPECT_FALSE(l.timerRunning());

    RBListenMouseLogic fresh;
    Owner f;
    f.attach(fresh);
    fresh.isCursorIn = true;
    begin();  // the first tick is immediate and the last input was "never"
    ASSERT_EQ(f.hides.size(), 1u);
    EXPECT_EQ(f.hides[0], clock.now());
    EXPECT_EQ(f.cursorHides.size(), 1u);
}

TEST(MovieListener, BarsGoBetweenTwoAndThreeSecondsAndThePointerBetweenSixAndSeven) {
    struct Case {
        bool music;
        double inputAt;  // fraction of the tick at which the last input comes
        double barsBy, cursorBy;
    };
    for (const Case& c : {Case{false, 0.0, 3.0, 7.0}, Case{false, 0.5, 3.0, 7.0}, Case{false, 0.99, 3.0, 7.0},
                          Case{true, 0.3, 2.0, -1}}) {
        SCOPED_TRACE(testing::Message() << "music " << c.music << " input at " << c.inputAt);
        zm::test::VirtualClock clock;
        Owner o;
        RBListenMouseLogic l;
        o.attach(l);
        if (c.music) l.startListenForMusicWindow();
        l.isCursorIn = true;
        l.resetListen();
        begin();
        EXPECT_TRUE(o.hides.empty());
        clock.advance(c.inputAt);
        l.mouseMoved();
        double t0 = clock.now();
        clock.advance(20);
        auto hide = firstAfter(o.hides, t0);
        ASSERT_TRUE(hide);
        double limit = c.music ? 1 : 2;
        EXPECT_GT(*hide - t0, limit);
        EXPECT_LE(*hide - t0, c.barsBy + 1e-9);
        // The block runs on every tick while the user stays idle.
        EXPECT_GT(o.hides.size(), 10u);
        if (c.music) {
            EXPECT_TRUE(o.cursorHides.empty());
        } else {
            auto cur = firstAfter(o.cursorHides, t0);
            ASSERT_TRUE(cur);
            EXPECT_GT(*cur - t0, 6);
            EXPECT_LE(*cur - t0, c.cursorBy + 1e-9);
        }
    }
}

TEST(MovieListener, ThePointerHidesOnlyWhileInsideAndStopListenHoldsTheBars) {
    zm::test::VirtualClock clock;
    Owner o;
    RBListenMouseLogic l;
    o.attach(l);
    l.resetListen();
    begin();
    clock.advance(10);
    EXPECT_TRUE(o.cursorHides.empty());  // never entered
    EXPECT_FALSE(o.hides.empty());

    Owner s;
    RBListenMouseLogic held;
    s.attach(held);
    held.stopListenBarAction = true;
    held.mouseEntered();  // input does not show the bars either
    EXPECT_TRUE(s.shows.empty());
    begin();
    clock.advance(10);
    EXPECT_TRUE(s.hides.empty());
    // The tick ends before the pointer check while the bars are held.
    EXPECT_TRUE(s.cursorHides.empty());
}

TEST(MovieListener, ArrowsRestartTheIdleClockWithoutShowingOtherKeysDoNot) {
    zm::test::VirtualClock clock;
    Owner o;
    RBListenMouseLogic l;
    o.attach(l);
    l.resetListen();
    begin();
    clock.advance(1.5);
    EXPECT_TRUE(l.monitorKeyDown(RBKeyCode::kRight));
    EXPECT_EQ(l.latestTime(), clock.now());
    EXPECT_TRUE(o.shows.empty());
    double arrowAt = clock.now();
    clock.advance(0.9);
    o.swallow = false;
    EXPECT_FALSE(l.monitorKeyDown(RBKeyCode::kSpace));  // the owner's answer decides
    EXPECT_EQ(l.latestTime(), arrowAt);
    EXPECT_FALSE(l.monitorKeyDown(RBKeyCode::kUp));
    EXPECT_EQ(l.latestTime(), arrowAt);
    EXPECT_EQ(o.keys, (std::vector<std::int16_t>{RBKeyCode::kRight, RBKeyCode::kSpace, RBKeyCode::kUp}));
    clock.advance(5);
    ASSERT_FALSE(o.hides.empty());
    EXPECT_GT(o.hides[0] - arrowAt, 2);

    // Without a key block the keys continue and the clock stays.
    l.keyDownBlock = nullptr;
    double before = l.latestTime();
    EXPECT_FALSE(l.monitorKeyDown(RBKeyCode::kLeft));
    EXPECT_EQ(l.latestTime(), before);
    // Once the monitor is removed no key reaches the owner.
    o.attach(l);
    l.removeMonitor();
    EXPECT_FALSE(l.monitorKeyDown(RBKeyCode::kLeft));
    EXPECT_EQ(o.keys.size(), 3u);
}

TEST(MovieListener, EndShowsThePointerStopsTheTimerAndIgnoresMovementUntilTheNextBegin) {
    zm::test::VirtualClock clock;
    Owner o;
    RBListenMouseLogic l;
    o.attach(l);
    l.isCursorIn = true;
    begin();
    clock.advance(0.5);
    end();
    EXPECT_TRUE(l.isEnd);
    EXPECT_EQ(o.cursorUnhides, 1);
    clock.advance(1.0);
    EXPECT_FALSE(l.timerRunning());
    size_t hides = o.hides.size();
    double latest = l.latestTime();
    l.mouseMoved();
    EXPECT_TRUE(o.shows.empty());
    EXPECT_EQ(l.latestTime(), latest);
    EXPECT_EQ(o.cursorUnhides, 2);  // the pointer is shown on every input
    clock.advance(10);
    EXPECT_EQ(o.hides.size(), hides);

    // Begin again: a new timer with an immediate tick.
    begin();
    EXPECT_FALSE(l.isEnd);
    EXPECT_TRUE(l.timerRunning());
    EXPECT_EQ(o.hides.size(), hides + 1);
    // A begin while listening keeps the one timer.
    begin();
    clock.advance(3.0);
    EXPECT_EQ(o.hides.size(), hides + 1 + 3);
}

TEST(MovieListener, ClicksAreSortedByTheControlBarZone) {
    zm::test::VirtualClock clock;
    struct Case {
        double x, y, width;
        int count;
        bool inZone, taken;
        int singles, doubles;
    };
    // Window 800 wide: the zone is x in (174, 626), y in (45, 108), bounds excluded.
    const Case cases[] = {
        {400, 80, 800, 1, true, false, 0, 0},    // on the control bar
        {400, 80, 800, 2, true, false, 0, 0},
        {175, 46, 800, 1, true, false, 0, 0},    // just inside
        {174, 80, 800, 1, false, true, 1, 0},    // on the left bound
        {626, 80, 800, 1, false, true, 1, 0},    // on the right bound
        {400, 45, 800, 1, false, true, 1, 0},    // on the lower bound
        {400, 108, 800, 1, false, true, 1, 0},   // on the upper bound
        {400, 300, 800, 2, false, true, 0, 1},   // double click on the picture
        {400, 300, 800, 3, false, false, 0, 0},  // a triple click is passed on
        {0, 80, -1, 1, true, false, 0, 0},       // no window: zone from -226 to 226
        {-226, 80, -1, 1, false, true, 1, 0},
        {225, 80, -1, 1, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " w " << c.width << " n " << c.count);
        Owner o;
        RBListenMouseLogic l;
        o.attach(l);
        EXPECT_EQ(RBListenMouseLogic::isInControlBarZone(c.x, c.y, c.width), c.inZone);
        EXPECT_EQ(l.mouseDown({c.x, c.y, c.count, c.width}), c.taken);
        EXPECT_EQ(o.singles, c.singles);
        EXPECT_EQ(o.doubles, c.doubles);
        // A single click outside is also input.
        EXPECT_EQ(o.shows.size(), static_cast<size_t>(c.singles));
    }
    // A double click delivers the single click first.
    Owner o;
    RBListenMouseLogic l;
    o.attach(l);
    std::vector<std::string> order;
    l.oneClicked = [&](const RBMouseDownEvent&) { order.push_back("one"); };
    l.doubleClicked = [&]() { order.push_back("two"); };
    l.mouseDown({100, 300, 1, 800});
    l.mouseDown({100, 300, 2, 800});
    EXPECT_EQ(order, (std::vector<std::string>{"one", "two"}));
}

TEST(MovieListener, EnterAndExitTrackThePointerAndGoneListenersStopListening) {
    zm::test::VirtualClock clock;
    Owner o;
    auto l = std::make_unique<RBListenMouseLogic>();
    o.attach(*l);
    l->mouseEntered();
    EXPECT_TRUE(l->isCursorIn);
    EXPECT_EQ(o.shows.size(), 1u);
    l->mouseExited();
    EXPECT_FALSE(l->isCursorIn);
    EXPECT_EQ(o.shows.size(), 1u);
    begin();
    size_t hides = o.hides.size();
    l.reset();
    clock.advance(5);
    begin();
    end();
    EXPECT_EQ(o.hides.size(), hides);
    EXPECT_EQ(clock.scheduler().pendingCount(), 0u);
}

TEST(MovieListener, KeyValuesMapToThePlayersKeyCodes) {
    EXPECT_EQ(RBListenMouseView::keyCodeFromKeyval(GDK_KEY_Left), RBKeyCode::kLeft);
    EXPECT_EQ(RBListenMouseView::keyCodeFromKeyval(GDK_KEY_Right), RBKeyCode::kRight);
    EXPECT_EQ(RBListenMouseView::keyCodeFromKeyval(GDK_KEY_Down), RBKeyCode::kDown);
    EXPECT_EQ(RBListenMouseView::keyCodeFromKeyval(GDK_KEY_Up), RBKeyCode::kUp);
    EXPECT_EQ(RBListenMouseView::keyCodeFromKeyval(GDK_KEY_space), RBKeyCode::kSpace);
    EXPECT_EQ(RBListenMouseView::keyCodeFromKeyval(GDK_KEY_a), RBKeyCode::kUnknown);
    EXPECT_TRUE(RBListenMouseView::isSystemDefinedKey(GDK_KEY_AudioRaiseVolume));
    EXPECT_FALSE(RBListenMouseView::isSystemDefinedKey(GDK_KEY_Up));
}
