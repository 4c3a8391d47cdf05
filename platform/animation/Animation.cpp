/*
 * Computes animated values from elapsed time and drives the frames that show them. A target holds
 * model values, which change at once, and a list of animations laid over them; presentationValue
 * blends the two at the current time. Adding an animation starts ticking, from the widget's frame
 * clock or else a timer, and each tick goes through step(), which marks starts and ends, reports
 * them and stops ticking when nothing runs. Interrupted animations get their stop callback later
 * through the scheduler, finished ones directly from step(). ProgressAnimation builds a single 0
 * to 1 run on such a target.
 */
#include "platform/animation/Animation.h"

#include "platform/VirtualScheduler.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace zm::platform::animation {

namespace {

// The two inner control points of a timing curve; its ends are fixed at (0,0) and (1,1).
struct Bezier {
    double x1, y1, x2, y2;
};

Bezier curveOf(Timing t) {
    switch (t) {
        case Timing::Linear: return {0, 0, 1, 1};
        case Timing::EaseIn: return {0.42, 0, 1, 1};
        case Timing::EaseOut: return {0, 0, 0.58, 1};
        case Timing::EaseInEaseOut: return {0.42, 0, 0.58, 1};
        case Timing::Default: return {0.25, 0.1, 0.25, 1};
    }
    return {0, 0, 1, 1};
}

double bez(double a, double b, double s) {
    // One coordinate of a cubic Bezier from (0,0) to (1,1) with control values a and b.
    double u = 1 - s;
    return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
}

// Derivative of bez() with respect to s, needed for the Newton steps in applyTiming.
double bezSlope(double a, double b, double s) {
    double u = 1 - s;
    return 3 * u * u * a + 6 * u * s * (b - a) + 3 * s * s * (1 - b);
}

// Under a virtual clock the frames must come from the scheduler's timer, since a real frame clock
// would tick without the virtual time moving.
bool virtualClock() { return dynamic_cast<VirtualScheduler*>(&scheduler()) != nullptr; }

// Fraction of one iteration reached at local time t, or 1 once every iteration has run.
double iterationFraction(const Animation& a, double t, bool* ended) {
    double repeats = a.repeatCount > 0 ? a.repeatCount : 1;
    // Ends at once, which also keeps the division below away from zero.
    if (a.duration <= 0) {
        *ended = true;
        return 1;
    }
    if (t < 0) t = 0;
    // Frame times add up in steps of 1/60 s: a hair short of the end counts as the end.
    double iter = t / a.duration;
    if ((t + 1e-9) / a.duration >= repeats) {
        *ended = true;
        // A fractional count rests part way: 2.5 repeats end at 0.5, while 3 repeats leave 0 here
        // and end at 1.
        double last = repeats - std::floor(repeats);
        return last > 0 ? last : 1;
    }
    *ended = false;
    return iter - std::floor(iter);
}

}  // namespace

double applyTiming(Timing timing, double t) {
    // Written as a negation so that NaN also gives 0.
    if (!(t > 0)) return 0;
    if (t >= 1) return 1;
    if (timing == Timing::Linear) return t;
    Bezier c = curveOf(timing);
    // Solve x(s) = t: Newton steps, then bisection when the slope is flat.
    double s = t;
    for (int i = 0; i < 8; ++i) {
        double x = bez(c.x1, c.x2, s) - t;
        if (std::fabs(x) < 1e-7) return bez(c.y1, c.y2, s);
        double d = bezSlope(c.x1, c.x2, s);
        // Dividing by a nearly flat slope would throw s far outside the curve.
        if (std::fabs(d) < 1e-6) break;
        s -= x / d;
    }
    // Bisection works because x grows with s on these curves: their x control values lie between 0
    // and 1, so a too small x means that s must rise.
    double lo = 0, hi = 1;
    s = t;
    for (int i = 0; i < 60; ++i) {
        double x = bez(c.x1, c.x2, s);
        if (std::fabs(x - t) < 1e-7) break;
        if (x < t) lo = s; else hi = s;
        s = (lo + hi) / 2;
    }
    return bez(c.y1, c.y2, s);
}

Value interpolate(const Value& from, const Value& to, double f) {
    size_t n = std::max(from.size(), to.size());
    Value out(n);
    for (size_t i = 0; i < n; ++i) {
        // The shorter value is padded with zeros: {1} to {3, 4} at 0.5 gives {2, 2}.
        double a = i < from.size() ? from[i] : 0;
        double b = i < to.size() ? to[i] : 0;
        out[i] = a + (b - a) * f;
    }
    return out;
}

std::shared_ptr<BasicAnimation> BasicAnimation::make(std::string keyPath, Value from, Value to, double duration,
                                                     Timing timing) {
    auto a = std::make_shared<BasicAnimation>();
    a->keyPath = std::move(keyPath);
    a->from = std::move(from);
    a->to = std::move(to);
    a->duration = duration;
    a->timing = timing;
    return a;
}

// Finds the last keyframe whose time is not after f. Without key times, four Discrete values start
// at 0, 0.25, 0.5 and 0.75, so the last one gets its own share, and f = 0.6 gives index 2. Other
// modes put the last value at 1: the times are 0, 1/3, 2/3 and 1, and 0.6 gives index 1.
size_t KeyframeAnimation::indexAt(double f) const {
    size_t n = values.size();
    if (n == 0) return 0;
    auto timeOf = [&](size_t i) {
        if (i < keyTimes.size()) return keyTimes[i];
        if (mode == Mode::Discrete) return static_cast<double>(i) / static_cast<double>(n);
        return n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;
    };
    size_t idx = 0;
    for (size_t i = 0; i < n; ++i)
        if (timeOf(i) <= f) idx = i;
    return idx;
}

Value KeyframeAnimation::valueAt(double f) const {
    if (values.empty()) return {};
    size_t i = indexAt(f);
    if (mode == Mode::Discrete || i + 1 >= values.size()) return values[i];
    size_t n = values.size();
    auto timeOf = [&](size_t k) {
        return k < keyTimes.size() ? keyTimes[k] : static_cast<double>(k) / static_cast<double>(n - 1);
    };
    // With three evenly spaced values f = 0.75 lies between times 0.5 and 1, so local is 0.5 and
    // the result is midway between the second and third.
    double t0 = timeOf(i), t1 = timeOf(i + 1);
    // Before the first key time the first value holds.
    if (f < t0) return values[i];
    double local = t1 > t0 ? (f - t0) / (t1 - t0) : 1;
    return interpolate(values[i], values[i + 1], std::clamp(local, 0.0, 1.0));
}

// The token lets callbacks detect through a weak pointer that the target is gone.
AnimationTarget::AnimationTarget() : alive_(std::make_shared<int>(0)) {}

AnimationTarget::~AnimationTarget() {
    // Must precede detachClock(), because disconnecting the handler still needs the clock.
    stopTicking();
    detachClock();
    // Animations still held end without a finish, as when a layer goes away.
    for (auto& [key, a] : anims_)
        if (!a->stopped_) {
            a->stopped_ = true;
            postStop(a);
        }
}

void AnimationTarget::setHost(GtkWidget* widget) {
    if (widget == host_) return;
    bool wasTicking = ticking_;
    stopTicking();
    detachClock();
    host_ = widget;
    if (wasTicking) ensureTicking();
}

Value AnimationTarget::value(const std::string& keyPath) const {
    auto it = model_.find(keyPath);
    return it == model_.end() ? Value{} : it->second;
}

Value AnimationTarget::presentationValue(const std::string& keyPath) const {
    double now = scheduler().now();
    // Newest first, so the animation added last wins. An ended one counts only when it fills
    // forwards; otherwise an older animation or the model value shows through.
    for (auto it = anims_.rbegin(); it != anims_.rend(); ++it) {
        const Animation& a = *it->second;
        if (a.keyPath != keyPath) continue;
        bool ended = false;
        double f = iterationFraction(a, now - a.begin_, &ended);
        if (ended || a.ended_) {
            if (a.fillMode == FillMode::Forwards) return a.valueAt(applyTiming(a.timing, f));
            continue;
        }
        return a.valueAt(applyTiming(a.timing, f));
    }
    return value(keyPath);
}

void AnimationTarget::setValueAnimated(const std::string& keyPath, Value v, double duration, Timing timing) {
    // Read before the model changes, so a new move continues from what is on screen: a run from 0
    // to 10 seen at 4 and redirected to 20 goes from 4 to 20. With no value yet there is nothing
    // to start from, and the new one applies at once.
    Value shown = presentationValue(keyPath);
    model_[keyPath] = v;
    if (shown.empty()) return;
    addAnimation(BasicAnimation::make(keyPath, std::move(shown), std::move(v), duration, timing), keyPath);
}

void AnimationTarget::addAnimation(const std::shared_ptr<Animation>& a, const std::string& key) {
    if (!a) return;
    for (auto it = anims_.begin(); it != anims_.end(); ++it) {
        if (it->first != key) continue;
        auto old = it->second;
        anims_.erase(it);
        // Adding the same object again under its key restarts it without reporting a stop.
        if (old != a && !old->stopped_) {
            old->stopped_ = true;
            postStop(old);
        }
        break;
    }
    a->begin_ = scheduler().now();
    a->started_ = false;
    a->stopped_ = false;
    a->ended_ = false;
    anims_.emplace_back(key, a);
    ensureTicking();
}

void AnimationTarget::removeAnimation(const std::string& key) {
    for (auto it = anims_.begin(); it != anims_.end(); ++it) {
        if (it->first != key) continue;
        auto a = it->second;
        anims_.erase(it);
        if (!a->stopped_) {
            a->stopped_ = true;
            postStop(a);
        }
        if (onChange_) onChange_();
        return;
    }
}

void AnimationTarget::removeAllAnimations() {
    if (anims_.empty()) return;
    // The list is emptied before onChange_ runs, so the callback already sees the model values.
    auto all = std::move(anims_);
    anims_.clear();
    for (auto& [key, a] : all)
        if (!a->stopped_) {
            a->stopped_ = true;
            postStop(a);
        }
    if (onChange_) onChange_();
}

std::shared_ptr<Animation> AnimationTarget::animationForKey(const std::string& key) const {
    for (auto& [k, a] : anims_)
        if (k == key) return a;
    return nullptr;
}

std::vector<std::string> AnimationTarget::animationKeys() const {
    std::vector<std::string> keys;
    for (auto& [k, a] : anims_) keys.push_back(k);
    return keys;
}

bool AnimationTarget::hasRunningAnimations() const {
    for (auto& [k, a] : anims_)
        if (!a->ended_) return true;
    return false;
}

void AnimationTarget::postStop(const std::shared_ptr<Animation>& a) {
    if (!a->onStop) return;
    // Posted, so the callback does not run in the middle of a list change. It captures the
    // animation but not the target, and therefore also works after the target is destroyed.
    scheduler().post([a] {
        if (a->onStop) a->onStop(a, false);
    });
}

void AnimationTarget::step(double now) {
    std::vector<std::shared_ptr<Animation>> starts, stops;
    bool changed = false;
    auto list = anims_;  // callbacks below may change the list
    for (auto& [key, a] : list) {
        if (a->ended_) continue;
        changed = true;
        if (!a->started_) {
            a->started_ = true;
            starts.push_back(a);
        }
        bool ended = false;
        iterationFraction(*a, now - a->begin_, &ended);
        if (!ended) continue;
        // Both flags are set before any callback runs, so removing or replacing this animation
        // from a callback does not report a second stop.
        a->ended_ = true;
        a->stopped_ = true;
        stops.push_back(a);
        if (a->removedOnCompletion) {
            auto it = std::find_if(anims_.begin(), anims_.end(), [&anim = a](auto& e) { return e.second == anim; });
            if (it != anims_.end()) anims_.erase(it);
        }
    }
    std::weak_ptr<int> alive = alive_;
    // An animation shorter than one frame gets its start and its finish in the same step.
    for (auto& a : starts)
        if (a->onStart) a->onStart(a);
    if (alive.expired()) return;
    if (changed && onChange_) onChange_();
    for (auto& a : stops) {
        if (a->onStop) a->onStop(a, true);
        if (alive.expired()) return;
    }
    if (!hasRunningAnimations()) stopTicking();
}

void AnimationTarget::ensureTicking() {
    if (ticking_) return;
    ticking_ = true;
    if (!virtualClock() && host_ && gtk_widget_get_realized(host_)) {
        // The reference keeps the clock valid for the later disconnect even if the widget drops
        // it.
        if (!clock_) {
            clock_ = gtk_widget_get_frame_clock(host_);
            if (clock_) g_object_ref(clock_);
        }
        if (clock_) {
            clockHandler_ = g_signal_connect(clock_, "update", G_CALLBACK(&AnimationTarget::onFrameClockUpdate), this);
            gdk_frame_clock_begin_updating(clock_);
            return;
        }
    }
    scheduleTimerTick();
}

void AnimationTarget::scheduleTimerTick() {
    std::weak_ptr<int> alive = alive_;
    timer_ = postDelayed(kFrameInterval, [this, alive] {
        if (alive.expired()) return;
        // Guards against a tick that arrives after ticking stopped or moved to the frame clock.
        if (!ticking_ || clockHandler_) return;
        step(scheduler().now());
        if (alive.expired()) return;
        if (ticking_ && !clockHandler_) scheduleTimerTick();
    });
}

void AnimationTarget::onFrameClockUpdate(GdkFrameClock*, void* self) {
    auto* t = static_cast<AnimationTarget*>(self);
    // Uses the scheduler's time, not the frame clock's, because begin_ was taken from it.
    t->step(scheduler().now());
}

void AnimationTarget::stopTicking() {
    if (!ticking_) return;
    ticking_ = false;
    timer_.cancel();
    if (clock_ && clockHandler_) {
        g_signal_handler_disconnect(clock_, clockHandler_);
        // Balances the begin_updating call in ensureTicking; without it the clock would keep
        // producing frames.
        gdk_frame_clock_end_updating(clock_);
    }
    clockHandler_ = 0;
}

void AnimationTarget::detachClock() {
    if (clock_) g_object_unref(clock_);
    clock_ = nullptr;
}

ProgressAnimation::ProgressAnimation() {
    // The running_ test silences changes made while stopping.
    target_.setOnChange([this] {
        if (!running_) return;
        Value v = target_.presentationValue("progress");
        progress_ = v.empty() ? 0 : v[0];
        if (onProgress) onProgress(progress_);
    });
}

void ProgressAnimation::start() {
    if (running_) return;
    if (shouldStart && !shouldStart()) return;
    running_ = true;
    progress_ = 0;
    unsigned gen = ++generation_;
    // The model already holds the end value, so the last change reports progress 1 before onEnd is
    // called.
    target_.setValue("progress", {1});
    auto a = BasicAnimation::make("progress", {0}, {1}, duration, Timing::Linear);
    a->onStop = [this, gen](const std::shared_ptr<Animation>&, bool finished) {
        // The generation number rejects a stop that belongs to an earlier run, and an interrupted
        // run never reaches onEnd.
        if (!finished || gen != generation_ || !running_) return;
        running_ = false;
        progress_ = 1;
        if (onEnd) onEnd();
    };
    if (onProgress) onProgress(0);
    target_.addAnimation(a, "progress");
}

void ProgressAnimation::stop() {
    if (!running_) return;
    // Cleared before the removal, which calls the change handler at once and would otherwise
    // report the model's 1 as progress.
    running_ = false;
    ++generation_;
    target_.removeAnimation("progress");
}

}  // namespace zm::platform::animation
