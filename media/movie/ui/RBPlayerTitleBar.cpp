/*
 * Holds the title text and its left inset, and moves the strip through a slide animator. The
 * setters store a value and call refreshWidgets(), which copies it to the label once loadView()
 * has made the widgets. Each slide measures the window height afresh and keeps the resting place
 * in placedY_, from which presentedLift() derives the offset to draw.
 */
#include "media/movie/ui/RBPlayerTitleBar.h"

#include "media/movie/ui/RBMovieWidgets.h"

#include <gtkmm/label.h>

RBPlayerTitleBar::RBPlayerTitleBar() {
    slide_.onChange = [this]() {
        refreshWidgets();
        if (onLayoutChanged) onLayoutChanged();
    };
}

// The callback captures this, so it is removed before the members are destroyed.
RBPlayerTitleBar::~RBPlayerTitleBar() { slide_.onChange = nullptr; }

void RBPlayerTitleBar::setTitleStr(const std::string& title) {
    titleStr_ = title;
    refreshWidgets();
}

void RBPlayerTitleBar::hiddenWithAnimation() {
    if (isHidden()) return;
    double H = windowHeight ? windowHeight() : 0;
    // Positions count upwards from the window's bottom. With a height of 600 the bar rests at 544
    // and slides to 600, just past the top edge; showWithAnimation() runs the same way back.
    placedY_ = H - kHeight;
    slide_.hide({0, H - kHeight}, {0, H});
}

void RBPlayerTitleBar::showWithAnimation() {
    if (!isHidden()) return;
    double H = windowHeight ? windowHeight() : 0;
    placedY_ = H - kHeight;
    slide_.show({0, H}, {0, H - kHeight});
}

double RBPlayerTitleBar::presentedLift() const {
    auto p = const_cast<RBSlideAnimator&>(slide_).presentedPosition();
    // placedY_ must come from the same window height as the running slide, or the lift would be
    // off. For example, 572 drawn against a place of 544 is a lift of 28.
    return p ? (*p)[1] - placedY_ : 0;
}

void RBPlayerTitleBar::enterFullScreen() {
    titleInset_ = kFullScreenInset;
    refreshWidgets();
}

void RBPlayerTitleBar::existFullScreen() {
    titleInset_ = kWindowInset;
    refreshWidgets();
}

Gtk::Widget* RBPlayerTitleBar::view() const { return root_; }

Gtk::Widget& RBPlayerTitleBar::loadView() {
    if (root_) return *root_;
    root_ = Gtk::make_managed<RBBarView>(0, kHeight, 0);
    root_->set_hexpand(true);
    titleLab_ = Gtk::make_managed<Gtk::Label>();
    titleLab_->set_xalign(0);
    titleLab_->set_ellipsize(Pango::EllipsizeMode::END);
    titleLab_->set_size_request(-1, 20);
    rbwidgets::styleLabel(*titleLab_, rbbar::lightGrey(), 14, true);
    root_->fixed()->put(*titleLab_, titleInset_, (kHeight - 20) / 2);
    refreshWidgets();
    return *root_;
}

void RBPlayerTitleBar::refreshWidgets() {
    if (!root_) return;
    titleLab_->set_text(titleStr_);
    root_->fixed()->move(*titleLab_, titleInset_, (kHeight - 20) / 2);
    // The title keeps clear of the right edge as well.
    int width = root_->get_width();
    // A width of 800 and an inset of 83 leave 697 for the text. Before the first allocation the
    // width is 0, so -1 lets the label choose its own.
    titleLab_->set_size_request(width > 0 ? std::max(1, width - static_cast<int>(titleInset_) - 20) : -1, 20);
    root_->set_visible(!slide_.viewHidden());
}
