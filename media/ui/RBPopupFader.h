#pragma once
// The fade of a small pop-up (the movie window's three pop-ups, the music window's volume pop-up). It runs on
// the animation engine, so tests drive it on the virtual clock; the view it fades is told through onChange
// (nothing is drawn here).
#include "platform/animation/Animation.h"

#include <functional>
#include <memory>

// Show always marks the pop-up shown, and fades in from alpha 0 only when no fade runs; hide fades to 0.2 and
// hides the view, and is dropped while a fade runs.
class RBPopupFader {
public:
    static constexpr double kFadeInSeconds = 0.25, kFadeOutSeconds = 0.15, kFadeOutAlpha = 0.2;

    RBPopupFader();

    bool isHidden() const { return isHidden_; }
    bool inAnimation() const { return inAnimation_; }
    bool viewHidden() const { return viewHidden_; }
    double alpha() const;

    void show();
    void hide();

    zm::platform::animation::AnimationTarget& layer() { return layer_; }
    // After each fade step and whenever the state above changed.
    std::function<void()> onChange;

private:
    void fade(double to, double seconds, bool hideAtEnd);
    void changed() {
        if (onChange) onChange();
    }
    zm::platform::animation::AnimationTarget layer_;
    bool isHidden_ = true;
    bool inAnimation_ = false;
    bool viewHidden_ = true;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
