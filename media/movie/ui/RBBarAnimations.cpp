/*
 * Runs the slide of a bar as a position animation and keeps the requested state apart from the
 * state the view shows. A request flips isHidden_ at once, while viewHidden_ follows when the
 * slide starts and stops. The owner hears of each step through onChange.
 */
#include "media/movie/ui/RBBarAnimations.h"

#include <glib.h>

using zm::platform::animation::Animation;
using zm::platform::animation::BasicAnimation;
using zm::platform::animation::FillMode;
using zm::platform::animation::Timing;
using zm::platform::animation::Value;

RBSlideAnimator::RBSlideAnimator() {
    layer_.setOnChange([this]() { changed(); });
}

void RBSlideAnimator::setViewHidden(bool hidden) {
    if (viewHidden_ == hidden) return;
    viewHidden_ = hidden;
    changed();
}

void RBSlideAnimator::hide(Value from, Value to) {
    if (isHidden_) return;
    g_message("hiddenWithAnimation");
    isHidden_ = true;
    slide("hidden", std::move(from), std::move(to), Timing::EaseOut);
}

void RBSlideAnimator::show(Value from, Value to) {
    if (!isHidden_) return;
    isHidden_ = false;
    slide("show", std::move(from), std::move(to), Timing::EaseIn);
}

void RBSlideAnimator::slide(const char* key, Value from, Value to, Timing timing) {
    auto a = BasicAnimation::make("position", std::move(from), std::move(to), rbbar::kSlideSeconds, timing);
    // The end position is held until onStop clears the layer; otherwise the bar could jump back
    // before its hidden state is updated.
    a->removedOnCompletion = false;
    a->fillMode = FillMode::Forwards;
    std::weak_ptr<int> alive = alive_;
    a->onStart = [this, alive](const std::shared_ptr<Animation>&) {
        if (!alive.lock()) return;
        // The view must be visible during either slide, also when a hidden bar is coming in.
        viewHidden_ = false;
        isAnimation_ = true;
        changed();
    };
    a->onStop = [this, alive](const std::shared_ptr<Animation>&, bool) {
        if (!alive.lock()) return;
        isAnimation_ = false;
        // Reads the latest request, not the direction of the slide that stopped.
        viewHidden_ = isHidden_;
        // Back to the placed position, hidden or shown there.
        layer_.removeAllAnimations();
        changed();
    };
    layer_.addAnimation(a, key);
}

std::optional<Value> RBSlideAnimator::presentedPosition() const {
    if (layer_.animationKeys().empty()) return std::nullopt;
    Value v = layer_.presentationValue("position");
    if (v.size() < 2) return std::nullopt;
    return v;
}
