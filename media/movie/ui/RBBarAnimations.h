#pragma once
// What the movie window's bars and pop-ups share: their look, the slide of the two bars and the pop-ups'
// fade (RBPopupFader, shared with the music window). Both run on the animation engine, so tests drive them on
// the virtual clock; the view they move is told through the callbacks (nothing is drawn here).
#include "media/ui/RBPopupFader.h"
#include "platform/animation/Animation.h"
#include "kit/ZMKitTypes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rbbar {
inline ZMColor background() { return ZMColor::rgb255(7, 13, 24, 0.7); }
inline ZMColor lightGrey(double alpha = 1.0) { return ZMColor::rgb255(221, 221, 226, alpha); }
inline ZMColor blue() { return ZMColor::rgb255(0, 102, 255); }
inline ZMColor hoverBack() { return ZMColor::white(0.1); }
inline constexpr double kSlideSeconds = 0.25;
}  // namespace rbbar

// The slide of a bar between its placed position and one off the edge: "position" (x, y) of the bar's layer,
// y measured upward from the bottom of the player view. A hide while shown and a show while hidden do
// nothing; a request during a slide is taken at once, and the first slide that stops removes every animation,
// so the bar returns to its placed position, hidden or shown as asked last.
class RBSlideAnimator {
public:
    RBSlideAnimator();

    bool isHidden() const { return isHidden_; }
    bool isAnimation() const { return isAnimation_; }
    // The view's own hidden state (what the widget shows).
    bool viewHidden() const { return viewHidden_; }
    void setViewHidden(bool hidden);

    // Slides from `from` to `to` (ease-out when hiding, ease-in when showing) under the key "hidden" or "show".
    void hide(zm::platform::animation::Value from, zm::platform::animation::Value to);
    void show(zm::platform::animation::Value from, zm::platform::animation::Value to);
    // The layer's position shown now, or nothing when no slide is presented (the view sits where it was placed).
    std::optional<zm::platform::animation::Value> presentedPosition() const;

    zm::platform::animation::AnimationTarget& layer() { return layer_; }
    // After each step that moved the bar, and when its hidden state changed.
    std::function<void()> onChange;

private:
    void slide(const char* key, zm::platform::animation::Value from, zm::platform::animation::Value to,
               zm::platform::animation::Timing timing);
    void changed() {
        if (onChange) onChange();
    }
    zm::platform::animation::AnimationTarget layer_;
    bool isHidden_ = false;
    bool isAnimation_ = false;
    bool viewHidden_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
