/*
 * Keeps the strip's left edge, width and visibility as plain values and applies them to the
 * widgets once those exist. The setters may therefore run before or after view(): place() does
 * nothing until the root is made, and view() ends by applying whatever was stored.
 */
#include "media/music/ui/RBMusicPlayerTitleBar.h"

namespace zm::musicui {

RBMusicPlayerTitleBar::RBMusicPlayerTitleBar() {
    layer_.background = ZMColor::rgb255(7, 13, 24, 0.7);
}

RBMusicPlayerTitleBar::~RBMusicPlayerTitleBar() = default;

void RBMusicPlayerTitleBar::updateTitleWithString(const std::string& title) { title_.setText(title); }

void RBMusicPlayerTitleBar::enterFullScreen() {
    left_ = kLeftFullScreen;
    place();
}

void RBMusicPlayerTitleBar::existFullScreen() {
    left_ = kLeftWindowed;
    place();
}

void RBMusicPlayerTitleBar::showTitleBar() {
    if (!hidden_) return;
    hidden_ = false;
    if (root_) root_->set_visible(true);
}

void RBMusicPlayerTitleBar::hiddenTitleBar() {
    if (hidden_) return;
    hidden_ = true;
    if (root_) root_->set_visible(false);
}

void RBMusicPlayerTitleBar::setWidth(double width) {
    if (width == width_) return;
    width_ = width;
    place();
}

void RBMusicPlayerTitleBar::place() {
    if (!root_) return;
    root_->set_size_request(static_cast<int>(width_), static_cast<int>(kHeight));
    placeFromTop(*root_, *back_, {0, 0, width_, kHeight});
    // At the default width of 1000 and left edge of 83 the title gets 1000 - 83 - 20 = 897 points.
    // A strip narrower than left plus 20 gives zero, not a negative width.
    placeFromTop(*root_, *title_.widget(), {left_, 0, std::max(0.0, width_ - left_ - 20), kHeight});
}

Gtk::Widget* RBMusicPlayerTitleBar::view() {
    if (!hasDisplay() || !title_.widget()) return nullptr;
    if (root_) return root_.get();
    root_ = std::make_unique<Gtk::Fixed>();
    back_ = std::make_unique<ZMKitView>();
    back_->setLayerStyle(layer_);
    title_.widget()->setStyle(textStyle(14, 0));
    place();
    root_->set_visible(!hidden_);
    return root_.get();
}

}  // namespace zm::musicui
