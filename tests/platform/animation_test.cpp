/*
 * Checks the animation engine on a virtual clock: the shape of the timing curves, the values shown
 * while an animation runs, and when its start and stop callbacks arrive. A test creates the clock
 * before its targets and animations, adds an animation under a key, moves time with advance and
 * then compares the shown value with the stored model value. A Recorder hooks an animation's two
 * callbacks and logs them as events, so a test can count how often each arrived and whether the
 * stop meant a finish or a removal. The rule behind most cases is that a stop is reported once,
 * and not from inside the call that caused it.
 */
#include "platform/animation/Animation.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace zm::platform::animation;

namespace {

struct Event {
    std::string what;  // "start", "stop-done", "stop-removed"
    std::string name;
    double at;
};

struct Recorder {
    std::vector<Event> events;
    // Takes over both callbacks of the animation, replacing any set before. The lambdas hold a raw
    // pointer to this recorder, so it has to stay in place and outlive every callback that can
    // still arrive.
    void attach(const std::shared_ptr<Animation>& a, std::string name) {
        a->onStart = [this, name](const std::shared_ptr<Animation>&) {
            events.push_back({"start", name, zm::platform::scheduler().now()});
        };
        a->onStop = [this, name](const std::shared_ptr<Animation>&, bool finished) {
            events.push_back({finished ? "stop-done" : "stop-removed", name, zm::platform::scheduler().now()});
        };
    }
    int count(const std::string& what, const std::string& name) const {
        int n = 0;
        // The comparison gives a bool that adds 0 or 1, so events matching both what and name are
        // counted.
        for (auto& e : events) n += e.what == what && e.name == name;
        return n;
    }
};

}  // namespace

TEST(AnimationTimingTest, NamedCurvesMatchTheirBezierShapes) {
    struct Row {
        Timing timing;
        double t, expected;
    } rows[] = {
        {Timing::Linear, 0.3, 0.3},         {Timing::EaseInEaseOut, 0.5, 0.5},  {Timing::EaseIn, 0.5, 0.3153},
        {Timing::EaseOut, 0.5, 0.6847},     {Timing::Default, 0.5, 0.8024},      {Timing::EaseIn, 0.0, 0.0},
        {Timing::EaseOut, 1.0, 1.0},        {Timing::Default, -0.5, 0.0},        {Timing::Default, 1.5, 1.0},
    };
    // Ease-in and ease-out mirror each other: at 0.5 they give 0.3153 and 1 - 0.3153 = 0.6847. The
    // rows at -0.5 and 1.5 require input outside 0 to 1 to be clamped to the end values. The
    // tolerance of 2e-3 leaves room for an approximate curve solver.
    for (auto& r : rows) EXPECT_NEAR(applyTiming(r.timing, r.t), r.expected, 2e-3) << static_cast<int>(r.timing) << " " << r.t;
    for (Timing timing : {Timing::Linear, Timing::EaseIn, Timing::EaseOut, Timing::EaseInEaseOut, Timing::Default}) {
        double last = 0;
        for (int i = 1; i <= 100; ++i) {
            double v = applyTiming(timing, i / 100.0);
            // The curve must not run backwards; the 1e-9 only forgives rounding between
            // neighbouring samples.
            EXPECT_GE(v + 1e-9, last);
            last = v;
        }
        EXPECT_DOUBLE_EQ(last, 1.0);
    }
}

TEST(AnimationTest, StartsOnFirstStepStopsOnceAfterEndAndReturnsToModel) {
    zm::test::VirtualClock clock;
    AnimationTarget layer;
    // The model value differs from both ends of the animation, so the checks can tell which of the
    // three is being shown.
    layer.setValue("position", {10, 20});
    Recorder rec;
    auto a = BasicAnimation::make("position", {0, 0}, {100, 200}, 0.5, Timing::Linear);
    rec.attach(a, "slide");
    int changes = 0;
    layer.setOnChange([&] { ++changes; });
    layer.addAnimation(a, "show");
    EXPECT_TRUE(rec.events.empty());  // nothing reported from inside the add
    EXPECT_EQ(layer.presentationValue("position"), (Value{0, 0}));
    clock.advance(0.02);
    ASSERT_EQ(rec.count("start", "slide"), 1);
    // Now 0.02 + 0.23 = 0.25 s since the add, half of 0.5 s, so the linear path is at {50, 100}.
    // This holds only if time counts from the add and not from the first step.
    clock.advance(0.23);
    auto mid = layer.presentationValue("position");
    EXPECT_NEAR(mid[0], 50, 1e-6);
    EXPECT_NEAR(mid[1], 100, 1e-6);
    EXPECT_EQ(rec.count("stop-done", "slide"), 0);
    // Passes the end at 0.5 s. Without a forwards fill the animation drops out and the model value
    // shows again.
    clock.advance(0.3);
    EXPECT_EQ(rec.count("start", "slide"), 1);
    EXPECT_EQ(rec.count("stop-done", "slide"), 1);
    EXPECT_EQ(rec.count("stop-removed", "slide"), 0);
    EXPECT_EQ(layer.animationForKey("show"), nullptr);
    EXPECT_EQ(layer.presentationValue("position"), (Value{10, 20}));
    EXPECT_GT(changes, 10);
    clock.advance(1.0);
    EXPECT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(clock.scheduler().pendingCount(), 0u);  // no ticks once nothing runs
}

TEST(AnimationTest, FillForwardsKeepsTheEndValueUntilRemovedAndStopsOnlyOnce) {
    zm::test::VirtualClock clock;
    AnimationTarget layer;
    layer.setValue("transform", {0});
    Recorder rec;
    auto turn = BasicAnimation::make("transform", {0}, {M_PI / 2}, 0.2);
    // Keeping the end value takes both settings: the animation must stay attached after it ends,
    // and it must fill forwards.
    turn->removedOnCompletion = false;
    turn->fillMode = FillMode::Forwards;
    rec.attach(turn, "turn");
    layer.addAnimation(turn, "rotationAnimation");
    clock.advance(0.5);
    EXPECT_EQ(rec.count("stop-done", "turn"), 1);
    EXPECT_EQ(layer.animationForKey("rotationAnimation"), turn);
    EXPECT_NEAR(layer.presentationValue("transform")[0], M_PI / 2, 1e-9);
    // Filling affects only what is shown; the model is still 0, which is why removal below brings
    // back 0.
    EXPECT_EQ(layer.value("transform"), (Value{0}));
    layer.removeAllAnimations();
    clock.advance(0.1);
    EXPECT_EQ(layer.presentationValue("transform"), (Value{0}));
    EXPECT_EQ(rec.count("stop-removed", "turn"), 0);  // it had already stopped
}

TEST(AnimationTest, ReplacedOrRemovedAnimationStopsAfterTheCurrentStepNotInsideTheCall) {
    zm::test::VirtualClock clock;
    AnimationTarget layer;
    Recorder rec;
    auto hide = BasicAnimation::make("position", {0, 20}, {0, -89}, 0.25, Timing::EaseOut);
    auto show = BasicAnimation::make("position", {0, -89}, {0, 20}, 0.25, Timing::EaseIn);
    rec.attach(hide, "hide");
    rec.attach(show, "show");
    layer.addAnimation(hide, "slide");
    clock.advance(0.1);
    // Adding under a key in use replaces the animation held there, so hide is cut off at 0.1 s of
    // its 0.25 s.
    layer.addAnimation(show, "slide");
    EXPECT_EQ(rec.count("stop-removed", "hide"), 0);  // not from inside addAnimation
    // Advancing by zero runs work that is already due without moving time, which is enough to
    // deliver the deferred stop.
    clock.advance(0);
    EXPECT_EQ(rec.count("stop-removed", "hide"), 1);
    clock.advance(0.3);
    EXPECT_EQ(rec.count("stop-done", "show"), 1);
    EXPECT_EQ(rec.count("stop-done", "hide"), 0);

    // Two keys on one layer: removing both stops both, each once.
    auto x = BasicAnimation::make("opacity", {0}, {1}, 1);
    auto y = BasicAnimation::make("position", {0, 0}, {1, 1}, 1);
    rec.attach(x, "x");
    rec.attach(y, "y");
    layer.addAnimation(x, "fade");
    layer.addAnimation(y, "move");
    clock.advance(0.1);
    layer.removeAllAnimations();
    layer.removeAllAnimations();
    // Runs well past the 1 s durations, so an animation that survived removal would show up as
    // stop-done.
    clock.advance(2);
    EXPECT_EQ(rec.count("stop-removed", "x"), 1);
    EXPECT_EQ(rec.count("stop-removed", "y"), 1);
    EXPECT_EQ(rec.count("stop-done", "x"), 0);
}

TEST(AnimationTest, ChainedStepsEndWhenTheStopFlagIsSetAndTheStepRemoved) {
    // The spinner pattern: each step's end starts the next; a stop removes the running step, whose late
    // stop callback must then start nothing.
    zm::test::VirtualClock clock;
    AnimationTarget arc;
    bool stop = false;
    double rotate = 0;
    int steps = 0;
    std::function<void()> startStep = [&] {
        auto a = BasicAnimation::make("transform", {rotate}, {rotate - M_PI / 2}, 0.2, Timing::Default);
        // The next start angle is stored before the step runs, so a step begins where the previous
        // one ended.
        rotate -= M_PI / 2;
        a->removedOnCompletion = false;
        a->fillMode = FillMode::Forwards;
        // Runs for a removed step as well as a finished one, so the stop flag alone breaks the
        // chain.
        a->onStop = [&](const std::shared_ptr<Animation>&, bool) {
            if (!stop) startStep();
        };
        ++steps;
        arc.addAnimation(a, "rotationAnimation");
    };
    startStep();
    // Steps of 0.2 s end at about 0.2, 0.4, 0.6 and 0.8 s, and each end starts another.
    clock.advance(0.81);
    EXPECT_EQ(steps, 5);  // four steps ended within 0.8 s, the fifth runs
    // The flag must be set before the removal is reported, or that stop callback would start a
    // sixth step.
    stop = true;
    arc.removeAllAnimations();
    clock.advance(1.0);
    EXPECT_EQ(steps, 5);
    // No model value was ever set for this key, so with the animation gone there is nothing to
    // show.
    EXPECT_TRUE(arc.presentationValue("transform").empty());
    EXPECT_NEAR(rotate, -5 * M_PI / 2, 1e-12);
}

TEST(AnimationTest, RemovingInsideACallbackDefersThatStop) {
    zm::test::VirtualClock clock;
    AnimationTarget layer;
    Recorder rec;
    auto a = BasicAnimation::make("x", {0}, {1}, 0.1);
    auto b = BasicAnimation::make("y", {0}, {1}, 1.0);
    rec.attach(b, "b");
    bool bStoppedInsideA = false;
    a->onStop = [&](const std::shared_ptr<Animation>&, bool) {
        layer.removeAnimation("b");
        // Sampled right after the removal, while a's callback is still running. The final count of
        // one also proves that this callback ran, since b lasts 1 s and could not have stopped by
        // itself at 0.2 s.
        bStoppedInsideA = rec.count("stop-removed", "b") > 0;
    };
    layer.addAnimation(a, "a");
    layer.addAnimation(b, "b");
    clock.advance(0.2);
    EXPECT_FALSE(bStoppedInsideA);
    EXPECT_EQ(rec.count("stop-removed", "b"), 1);
}

TEST(AnimationTest, KeyframesAndRepeats) {
    zm::test::VirtualClock clock;
    AnimationTarget layer;
    // Frames that start at 0, 0.25 and 0.75 of a 0.4 s loop, held (discrete), repeated three times.
    auto gif = std::make_shared<KeyframeAnimation>();
    gif->keyPath = "contents";
    gif->values = {{0}, {1}, {2}};
    gif->keyTimes = {0, 0.25, 0.75};
    gif->mode = KeyframeAnimation::Mode::Discrete;
    gif->timing = Timing::Linear;
    gif->duration = 0.4;
    gif->repeatCount = 3;
    Recorder rec;
    rec.attach(gif, "gif");
    layer.setValue("contents", {0});
    layer.addAnimation(gif, "gifAnimation");
    struct Row {
        double at;
        // Key times are fractions of the 0.4 s loop, so the frames change at 0.1 and 0.3 s. At
        // 0.41 s the second loop is 0.01 s old and shows frame 0; at 1.15 s the third is 0.35 s
        // old and shows frame 2.
        double frame;
    } rows[] = {{0.05, 0}, {0.15, 1}, {0.29, 1}, {0.35, 2}, {0.41, 0}, {0.55, 1}, {1.15, 2}};
    double now = 0;
    for (auto& r : rows) {
        clock.advance(r.at - now);
        now = r.at;
        EXPECT_EQ(layer.presentationValue("contents"), (Value{r.frame})) << r.at;
    }
    EXPECT_EQ(rec.count("stop-done", "gif"), 0);
    // Reaches 1.25 s, past three loops of 0.4 s = 1.2 s; the stop comes once for the whole run,
    // not per loop.
    clock.advance(0.1);
    EXPECT_EQ(rec.count("stop-done", "gif"), 1);

    KeyframeAnimation lin;
    lin.values = {{0}, {10}, {30}};
    lin.keyTimes = {0, 0.5, 1};
    // A quarter is halfway through the first segment, 0 to 10, giving 5; three quarters is halfway
    // from 10 to 30, giving 20.
    EXPECT_DOUBLE_EQ(lin.valueAt(0.25)[0], 5);
    EXPECT_DOUBLE_EQ(lin.valueAt(0.75)[0], 20);
    EXPECT_DOUBLE_EQ(lin.valueAt(1)[0], 30);
}

TEST(AnimationTest, ImplicitChangeEasesFromTheShownValue) {
    zm::test::VirtualClock clock;
    AnimationTarget ring;
    ring.setValue("progress", {0});
    ring.setValueAnimated("progress", {1}, 0.25, Timing::Linear);
    // The model takes the new value at once; only the shown value eases towards it.
    EXPECT_EQ(ring.value("progress"), (Value{1}));
    clock.advance(0.125);
    EXPECT_NEAR(ring.presentationValue("progress")[0], 0.5, 1e-9);
    ring.setValueAnimated("progress", {0.5}, 0.25, Timing::Linear);  // from 0.5 shown, not from 1
    EXPECT_NEAR(ring.presentationValue("progress")[0], 0.5, 1e-9);
    clock.advance(0.5);
    EXPECT_EQ(ring.presentationValue("progress"), (Value{0.5}));
}

TEST(AnimationTest, ProgressAnimationReportsRisingProgressThenEnds) {
    zm::test::VirtualClock clock;
    ProgressAnimation slide;
    slide.duration = 0.24;
    std::vector<double> seen;
    int ends = 0;
    slide.onProgress = [&](double p) { seen.push_back(p); };
    slide.onEnd = [&] { ++ends; };
    slide.start();
    EXPECT_TRUE(slide.isAnimating());
    slide.start();  // a second start while running does nothing
    clock.advance(0.5);
    EXPECT_FALSE(slide.isAnimating());
    EXPECT_EQ(ends, 1);
    ASSERT_GE(seen.size(), 10u);
    EXPECT_DOUBLE_EQ(seen.front(), 0);
    EXPECT_DOUBLE_EQ(seen.back(), 1);
    // Repeated values are allowed, but progress must not fall.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);

    // A shouldStart that returns false vetoes the start, leaving the animation idle; with none
    // set, start goes ahead.
    slide.shouldStart = [] { return false; };
    slide.start();
    EXPECT_FALSE(slide.isAnimating());
    slide.shouldStart = nullptr;
    slide.start();
    clock.advance(0.1);
    slide.stop();
    clock.advance(0.5);
    EXPECT_EQ(ends, 1);  // a stopped slide does not end
}

TEST(AnimationTest, TargetGoingAwayStopsItsAnimationsWithoutFinishing) {
    zm::test::VirtualClock clock;
    // Declared outside the block because the stop callback may arrive after the layer is destroyed
    // and still writes to the recorder.
    Recorder rec;
    {
        AnimationTarget layer;
        auto a = BasicAnimation::make("x", {0}, {1}, 1);
        rec.attach(a, "a");
        layer.addAnimation(a, "a");
        clock.advance(0.1);
    }
    clock.advance(2);
    EXPECT_EQ(rec.count("stop-removed", "a"), 1);
    EXPECT_EQ(rec.count("stop-done", "a"), 0);
}
