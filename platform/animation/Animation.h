#pragma once
// A small keyed-animation engine in place of the layer animations of the original platform.
//
// An AnimationTarget holds model values by key path and at most one animation per key. Each animation
// interpolates numeric values (a value is a short vector of doubles: a scalar, a point, an angle) over its
// duration through a timing curve. Time is the scheduler's clock, so tests drive it with the virtual clock;
// in the program the target steps on the GTK frame clock of its host widget once that is realized.
//
// Callbacks follow the layer-animation rules the players and the viewer rely on:
// - start is reported on the first step after the animation was added;
// - stop(finished = true) is reported once, after the step in which the animation ended;
// - an animation removed or replaced before its end gets stop(finished = false), delivered after the current
//   step (posted to the main context), never from inside the call that removed it;
// - an animation not removed on completion with fill forwards keeps its end value until it is removed.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Scheduler.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkFrameClock GdkFrameClock;

namespace zm::platform::animation {

using Value = std::vector<double>;

enum class Timing { Linear, EaseIn, EaseOut, EaseInEaseOut, Default };

// The eased fraction of a time fraction in [0, 1] (cubic Bezier curves of the usual named timings).
double applyTiming(Timing timing, double t);
// Component-wise interpolation; a shorter vector counts missing components as 0.
Value interpolate(const Value& from, const Value& to, double f);

enum class FillMode { Removed, Forwards };

class Animation {
public:
    virtual ~Animation() = default;

    std::string keyPath;
    double duration = 0.25;     // seconds of one iteration
    double repeatCount = 1;     // iterations; 0 counts as 1
    Timing timing = Timing::Default;
    bool removedOnCompletion = true;
    FillMode fillMode = FillMode::Removed;

    std::function<void(const std::shared_ptr<Animation>&)> onStart;
    std::function<void(const std::shared_ptr<Animation>&, bool finished)> onStop;

    // Value at an eased fraction of one iteration.
    virtual Value valueAt(double fraction) const = 0;

    // Set by the target.
    double beginTime() const { return begin_; }
    bool started() const { return started_; }
    bool stopped() const { return stopped_; }

private:
    friend class AnimationTarget;
    double begin_ = 0;
    bool started_ = false;
    bool stopped_ = false;
    bool ended_ = false;
};

class BasicAnimation : public Animation {
public:
    Value from;
    Value to;
    Value valueAt(double fraction) const override { return interpolate(from, to, fraction); }

    static std::shared_ptr<BasicAnimation> make(std::string keyPath, Value from, Value to, double duration,
                                                Timing timing = Timing::Default);
};

class KeyframeAnimation : public Animation {
public:
    enum class Mode { Linear, Discrete };
    std::vector<Value> values;
    // Fractions in [0, 1], one per value and rising; empty spreads the values evenly.
    std::vector<double> keyTimes;
    Mode mode = Mode::Linear;
    Value valueAt(double fraction) const override;
    // Index of the value (Discrete) or of the segment start (Linear) at a fraction.
    size_t indexAt(double fraction) const;
};

class AnimationTarget {
public:
    AnimationTarget();
    ~AnimationTarget();
    AnimationTarget(const AnimationTarget&) = delete;
    AnimationTarget& operator=(const AnimationTarget&) = delete;

    // Steps on this widget's frame clock once it is realized (the virtual clock in tests always wins).
    void setHost(GtkWidget* widget);
    // Called after every step that changed a presented value, and after removals.
    void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

    void setValue(const std::string& keyPath, Value v) { model_[keyPath] = std::move(v); }
    // The model value; empty when never set.
    Value value(const std::string& keyPath) const;
    // The value shown now: the running (or filled) animation's value for the key path, else the model value.
    Value presentationValue(const std::string& keyPath) const;
    // Sets the model value and eases from the shown value to it (the implicit change of a layer property).
    void setValueAnimated(const std::string& keyPath, Value v, double duration = 0.25, Timing timing = Timing::Default);

    // Adds under `key`, replacing (and stopping) the animation held under it.
    void addAnimation(const std::shared_ptr<Animation>& a, const std::string& key);
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    std::shared_ptr<Animation> animationForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    bool hasRunningAnimations() const;

    // Advances every animation to `now`; normally called by the tick source.
    void step(double now);

private:
    void ensureTicking();
    void stopTicking();
    void scheduleTimerTick();
    void detachClock();
    void postStop(const std::shared_ptr<Animation>& a);
    static void onFrameClockUpdate(GdkFrameClock* clock, void* self);

    std::map<std::string, Value> model_;
    std::vector<std::pair<std::string, std::shared_ptr<Animation>>> anims_;  // in the order added
    std::function<void()> onChange_;
    GtkWidget* host_ = nullptr;
    GdkFrameClock* clock_ = nullptr;
    unsigned long clockHandler_ = 0;
    TimerHandle timer_;
    bool ticking_ = false;
    std::shared_ptr<int> alive_;
};

// A progress animation without a layer: reports its linear progress from 0 to 1 on each step.
class ProgressAnimation {
public:
    ProgressAnimation();
    double duration = 0.25;
    // Asked before it starts; false keeps it from starting.
    std::function<bool()> shouldStart;
    std::function<void(double progress)> onProgress;
    std::function<void()> onEnd;  // after the last progress (1.0), or after stop()

    void setHost(GtkWidget* widget) { target_.setHost(widget); }
    void start();
    void stop();
    bool isAnimating() const { return running_; }
    double currentProgress() const { return progress_; }

private:
    AnimationTarget target_;
    bool running_ = false;
    double progress_ = 0;
    unsigned generation_ = 0;
};

// The interval between steps when no frame clock drives a target.
constexpr double kFrameInterval = 1.0 / 60.0;

}  // namespace zm::platform::animation
