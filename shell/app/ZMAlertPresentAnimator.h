#pragma once
// Fades a view in over another one (0.25 s from half to full opacity on a dimmed background) and takes it
// away at once.
namespace Gtk {
class Overlay;
class Widget;
}

struct ZMEdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
};

class ZMAlertPresentAnimator {
public:
    ZMEdgeInsets rectEdge() const { return rectEdge_; }
    void setRectEdge(ZMEdgeInsets e) { rectEdge_ = e; }

    // `over` is the presenting view; the presented view covers it.
    void animatePresentationOfViewController(Gtk::Widget& presented, Gtk::Overlay& over);
    void animateDismissalOfViewController(Gtk::Widget& presented, Gtk::Overlay& over);

    static constexpr double kDuration = 0.25;
    static constexpr double kStartOpacity = 0.5;
    // Opacity `seconds` into the fade.
    static double opacityAt(double seconds);

private:
    ZMEdgeInsets rectEdge_;
};
