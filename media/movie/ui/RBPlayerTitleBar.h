#pragma once
// The strip across the top of the movie window that shows the movie's name; it slides up out of the window
// and back together with the control bar.
#include "media/movie/ui/RBBarAnimations.h"

#include <functional>
#include <memory>
#include <string>

namespace Gtk {
class Widget;
class Label;
}  // namespace Gtk
class RBBarView;

class RBPlayerTitleBar {
public:
    static constexpr double kHeight = 56;
    static constexpr double kFullScreenInset = 20, kWindowInset = 83;

    RBPlayerTitleBar();
    ~RBPlayerTitleBar();
    RBPlayerTitleBar(const RBPlayerTitleBar&) = delete;
    RBPlayerTitleBar& operator=(const RBPlayerTitleBar&) = delete;

    const std::string& titleStr() const { return titleStr_; }
    void setTitleStr(const std::string& title);
    double titleDesLeftConstraint() const { return titleInset_; }

    void showWithAnimation();
    void hiddenWithAnimation();
    void enterFullScreen();
    void existFullScreen();

    bool isHidden() const { return slide_.isHidden(); }
    bool isAnimation() const { return slide_.isAnimation(); }
    bool viewHidden() const { return slide_.viewHidden(); }
    RBSlideAnimator& slide() { return slide_; }
    // How far the bar is moved up from its place at the top, as drawn now (0 when no slide is presented).
    double presentedLift() const;

    // The height of the window's frame (0 without a window), asked at each slide.
    std::function<double()> windowHeight;

    Gtk::Widget& loadView();
    Gtk::Widget* view() const;
    std::function<void()> onLayoutChanged;

private:
    void refreshWidgets();
    RBSlideAnimator slide_;
    std::string titleStr_;
    double titleInset_ = kWindowInset;
    double placedY_ = 0;
    RBBarView* root_ = nullptr;
    Gtk::Label* titleLab_ = nullptr;
};
