/*
 * Fades a pop-up by animating the opacity of a layer and reports each change through onChange.
 * show and hide set the flags and start a fade; the animation's stop callback clears inAnimation_
 * and, after a hide, marks the view hidden.
 */
#include "media/ui/RBPopupFader.h"

using zm::platform::animation::Animation;
using zm::platform::animation::BasicAnimation;
using zm::platform::animation::Timing;
using zm::platform::animation::Value;

RBPopupFader::RBPopupFader() {
    layer_.setValue("opacity", {1.0});
    layer_.setOnChange([this]() { changed(); });
}

double RBPopupFader::alpha() const {
    Value v = layer_.presentationValue("opacity");
    return v.empty() ? 1.0 : v[0];
}

void RBPopupFader::show() {
    isHidden_ = false;
    if (inAnimation_) {
        changed();
        return;
    }
    inAnimation_ = true;
    viewHidden_ = false;
    layer_.setValue("opacity", {0.0});
    fade(1.0, kFadeInSeconds, false);
}

void RBPopupFader::hide() {
    if (inAnimation_) return;
    isHidden_ = true;
    inAnimation_ = true;
    fade(kFadeOutAlpha, kFadeOutSeconds, true);
}

void RBPopupFader::fade(double to, double seconds, bool hideAtEnd) {
    // Must be read before the next setValue, so that the fade starts from the opacity on display.
    // The layer's own value then already holds the end value when the animation goes.
    Value from = layer_.presentationValue("opacity");
    if (from.empty()) from = {1.0};
    layer_.setValue("opacity", {to});
    auto a = BasicAnimation::make("opacity", std::move(from), {to}, seconds, Timing::Default);
    // The stop callback holds a plain this. alive_ is the last member and so is destroyed before
    // layer_, which makes a stop during or after destruction return at once.
    std::weak_ptr<int> alive = alive_;
    a->onStop = [this, alive, hideAtEnd](const std::shared_ptr<Animation>&, bool) {
        if (!alive.lock()) return;
        inAnimation_ = false;
        if (hideAtEnd) viewHidden_ = true;
        changed();
    };
    layer_.addAnimation(a, "fade");
    changed();
}
