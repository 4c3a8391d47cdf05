// Loading animations: shapes per type, their motion, and start / stop / fade timing on the virtual clock.
#include "kit/KWAmazingLoadingView.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

// Checks timing curves on their own, then the layers that KWAmazingLoadingLogic builds for types
// 0, 1 and 2. A view is given its size and frame, startAnimating creates the sublayers, and the
// layers answer for a moment passed in, so motion can be sampled without waiting. Tests that build
// a view create a VirtualClock first, because start times and the fade are measured on it.
// Advancing that clock is what lets a fade finish.
TEST(KitLoading, TimingCurves) {
    auto lin = KWTimingFunction::linear();
    EXPECT_NEAR(lin.valueAt(0.3), 0.3, 1e-6);
    auto in = KWTimingFunction::easeIn(), out = KWTimingFunction::easeOut();
    EXPECT_LT(in.valueAt(0.5), 0.5);
    EXPECT_GT(out.valueAt(0.5), 0.5);
    EXPECT_NEAR(in.valueAt(0), 0, 1e-9);
    EXPECT_NEAR(in.valueAt(1), 1, 1e-9);
    EXPECT_NEAR(in.valueAt(7), 1, 1e-9);  // clamped
}

TEST(KitLoading, SizeIsForcedByTypeAtTheFirstStart) {
    zm::test::VirtualClock clock;
    // Types 1 and 0 replace the given size with 60 and 200, and the cases pass the opposite value
    // so that the change shows. Type 2 keeps its size, and type 7 has no animation and so gets no
    // sublayers.
    struct Case {
        unsigned long type;
        double given, used;
        size_t sublayers;
    } cases[] = {{1, 200, 60, 1}, {0, 60, 200, 1}, {2, 40, 40, 5}, {7, 33, 33, 0}};
    for (auto c : cases) {
        // A new view per case is needed because the size is forced at the first start.
        KWAmazingLoadingLogic v(c.type, ZMColor::rgb255(255, 0, 0), c.given);
        v.setFrameSize({c.given + 10, c.given + 10});
        v.setBackgroundTintColor(ZMColor::white());
        v.startAnimating();
        EXPECT_TRUE(v.animating()) << c.type;  // also for a type without an animation
        EXPECT_EQ(v.size(), c.used) << c.type;
        EXPECT_EQ(v.hostLayer().sublayers.size(), c.sublayers) << c.type;
        EXPECT_EQ(v.hostLayer().background, ZMColor::white());
        EXPECT_EQ(v.hostLayer().speed, 1);
    }
    EXPECT_FALSE(KWAmazingLoadingLogic::amazingLoadingAnimationForAnimationType(3));
}

TEST(KitLoading, BubblesOfASize40ViewCircleTheCentre) {
    zm::test::VirtualClock clock;
    KWAmazingLoadingLogic v(2, ZMColor::rgb255(218, 41, 28), 40);
    v.setFrameSize({50, 50});
    v.startAnimating();
    ASSERT_EQ(v.hostLayer().sublayers.size(), 5u);
    // The two lists mirror each other: the first bubble shrinks from 1.0 to 0.2 while the last
    // grows from 0.2 to 1.0.
    const double from[] = {1.0, 0.8, 0.6, 0.4, 0.2}, to[] = {0.2, 0.4, 0.6, 0.8, 1.0};
    for (int i = 0; i < 5; ++i) {
        auto* b = dynamic_cast<KWBubbleLayer*>(v.hostLayer().sublayers[i].get());
        // Stops the test on a layer of another type, for which the cast gives null, before the
        // pointer is used.
        ASSERT_TRUE(b);
        // Bubble size comes from the view's size, 40 / 6 or about 6.67, but the circle comes from
        // the frame: 50 / 3 or about 16.67 around the centre (25, 25).
        EXPECT_NEAR(b->frame.width, 40.0 / 6, 1e-9);
        EXPECT_NEAR(b->radius, 50.0 / 3, 1e-9);
        EXPECT_EQ(b->centre, (ZMPoint{25, 25}));
        EXPECT_NEAR(b->fromScale, from[i], 1e-6);
        EXPECT_NEAR(b->toScale, to[i], 1e-6);
        // The bubbles share circle and period, and differ in this control value, 0.1, 0.3, 0.5,
        // 0.7 and 0.9, which spreads them out along the way.
        EXPECT_NEAR(b->positionTiming.y1, 0.1 + 0.2 * i, 1e-6);
        EXPECT_EQ(b->scaleTiming, i < 2 ? KWTimingFunction::easeIn() : KWTimingFunction::easeOut()) << i;
        // Starts at angle 0, comes back after one second, and stays on the circle between.
        ZMPoint p0 = b->positionAt(clock.now());
        EXPECT_NEAR(p0.x, 25 + 50.0 / 3, 1e-6);
        EXPECT_NEAR(p0.y, 25, 1e-6);
        // The distance from the centre does not depend on how far the easing has carried the
        // bubble, so a time in mid-turn can be checked without computing the angle.
        ZMPoint mid = b->positionAt(clock.now() + 0.37);
        EXPECT_NEAR(std::hypot(mid.x - 25, mid.y - 25), 50.0 / 3, 1e-6);
        ZMPoint p1 = b->positionAt(clock.now() + 1.0);
        EXPECT_NEAR(p1.x, p0.x, 1e-6);
        EXPECT_NEAR(b->scaleAt(clock.now()), from[i], 1e-6);
    }
    // Bubble 2 (from 0.6 to 0.6 in single precision) hardly changes size.
    auto* b2 = dynamic_cast<KWBubbleLayer*>(v.hostLayer().sublayers[2].get());
    EXPECT_NEAR(b2->scaleAt(clock.now() + 0.5), 0.6, 1e-6);
    auto shapes = v.hostLayer().shapesAt(clock.now() + 0.2);
    EXPECT_EQ(shapes.size(), 5u);
}

TEST(KitLoading, BarsRiseAndFallOneAfterTheOther) {
    zm::test::VirtualClock clock;
    KWAmazingLoadingLogic v(1, ZMColor::rgb255(0, 0, 0), 200);
    v.setFrameSize({60, 60});
    v.startAnimating();
    auto* bars = dynamic_cast<KWBarsLayer*>(v.hostLayer().sublayers.at(0).get());
    ASSERT_TRUE(bars);
    EXPECT_EQ(bars->replicatorFrame, (ZMRect{0, 0, 60, 60}));
    double t0 = clock.now();
    for (int i = 0; i < 3; ++i) {
        // Centres lie at x = 10, 30 and 50 in the 60-wide frame. Each bar starts 0.2 s after the
        // one before, so bar 2 starts at 0.4 s, peaks at 0.8 s and is back at 1.2 s.
        EXPECT_EQ(bars->barCentreAt(i, t0).x, 10 + 20 * i);
        EXPECT_EQ(bars->barCentreAt(i, t0 + 0.2 * i).y, 75);           // its own start
        EXPECT_NEAR(bars->barCentreAt(i, t0 + 0.2 * i + 0.4).y, 40, 1e-9);  // top after 0.4 s
        EXPECT_NEAR(bars->barCentreAt(i, t0 + 0.2 * i + 0.8).y, 75, 1e-9);  // back after 0.4 s more
    }
    // Drawn turned half round: the first bar appears at the right.
    auto shapes = v.hostLayer().shapesAt(t0 + 0.4);
    ASSERT_EQ(shapes.size(), 3u);
    // Adding 4 and 20, half the bar's width and height, turns the frame's corner into its centre.
    // The half turn maps (10, 40) to (60 - 10, 60 - 40) = (50, 20).
    EXPECT_NEAR(shapes[0].frame.x + 4, 50, 1e-9);
    EXPECT_NEAR(shapes[0].frame.y + 20, 20, 1e-9);
}

TEST(KitLoading, StarDotsFollowEachOther) {
    zm::test::VirtualClock clock;
    KWAmazingLoadingLogic v(0, ZMColor::rgb255(0, 0, 255), 60);
    v.setFrameSize({200, 200});
    v.startAnimating();
    auto* star = dynamic_cast<KWStarLayer*>(v.hostLayer().sublayers.at(0).get());
    ASSERT_TRUE(star);
    EXPECT_EQ(star->instanceCount, 29);
    // The tolerance is tight enough to tell this value from 4.0 / 29 in double precision, which
    // differs by about 5e-10. The 29 delays together last about 4 s.
    EXPECT_NEAR(star->instanceDelay, 0.13793103396892548, 1e-12);
    EXPECT_EQ(star->text, "哈哈哈");
    double t0 = clock.now();
    auto d0 = star->dotAt(0, t0);
    EXPECT_EQ(d0.centre, (ZMPoint{98, 16}));
    EXPECT_EQ(d0.opacity, 0);
    EXPECT_EQ(star->dotAt(0, t0 + 0.05).opacity, 0.5);
    // Dot 5 begins after five delays, about 0.69 s, so it is still invisible here.
    EXPECT_EQ(star->dotAt(5, t0 + 0.1).opacity, 0);  // not begun yet
    auto d = star->dotAt(0, t0 + 0.4);               // one segment of ten
    EXPECT_NEAR(d.centre.x, 129.74, 1e-9);
    // At the end of the first segment the scale is halfway from 1 to 0.15, which is 0.575.
    EXPECT_NEAR(d.scale, 1 + (0.15 - 1) * 0.5, 1e-9);
}

TEST(KitLoading, StopFadesFor035SecondsThenDropsTheShapes) {
    zm::test::VirtualClock clock;
    KWAmazingLoadingLogic v(2, ZMColor::rgb255(218, 41, 28), 40);
    v.setFrameSize({50, 50});
    v.stopAnimating();  // not running: nothing
    EXPECT_FALSE(v.fading());
    v.startAnimating();
    v.startAnimating();  // running: nothing
    v.stopAnimating();
    EXPECT_FALSE(v.animating());
    EXPECT_TRUE(v.fading());
    EXPECT_EQ(v.hostLayer().sublayers.size(), 5u);
    // The fade is linear: 0.175 s is half of 0.35 s, so half the opacity is left.
    EXPECT_NEAR(v.opacityAt(clock.now() + 0.175), 0.5, 1e-9);
    // The two steps straddle the end of the fade: at 0.34 s the shapes are still there, at 0.36 s
    // they are gone.
    clock.advance(0.34);
    EXPECT_EQ(v.hostLayer().sublayers.size(), 5u);
    clock.advance(0.02);
    EXPECT_FALSE(v.fading());
    EXPECT_TRUE(v.hostLayer().sublayers.empty());
    EXPECT_EQ(v.hostLayer().speed, 0);
    EXPECT_EQ(v.hostLayer().background, ZMColor::clear());

    // Size and tint changes take effect when the shapes are rebuilt after the fade.
    v.setSize(80);
    v.setFrameSize({90, 90});
    v.startAnimating();
    auto* b = dynamic_cast<KWBubbleLayer*>(v.hostLayer().sublayers.at(0).get());
    EXPECT_NEAR(b->frame.width, 80.0 / 6, 1e-9);
}

TEST(KitLoading, StartDuringTheFadeKeepsTheShapes) {
    zm::test::VirtualClock clock;
    KWAmazingLoadingLogic v(2, ZMColor::rgb255(218, 41, 28), 40);
    v.setFrameSize({50, 50});
    v.startAnimating();
    // Kept only for comparison: finding the same address later shows that the layers were not
    // rebuilt.
    auto* first = v.hostLayer().sublayers.at(0).get();
    v.stopAnimating();
    clock.advance(0.1);
    // A size set during the fade does not rebuild the shapes, since the restart reuses the
    // existing layers.
    v.setSize(100);
    v.startAnimating();
    // Goes well past the 0.25 s that were left of the fade, to show that its end no longer removes
    // the shapes once the view has been restarted.
    clock.advance(1);
    EXPECT_TRUE(v.animating());
    ASSERT_EQ(v.hostLayer().sublayers.size(), 5u);
    EXPECT_EQ(v.hostLayer().sublayers.at(0).get(), first);
    EXPECT_EQ(v.opacityAt(clock.now()), 1);
}
