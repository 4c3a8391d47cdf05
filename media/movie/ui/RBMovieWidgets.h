#pragma once
// Small widgets and helpers of the movie window's bars, pop-ups and overlays: a translucent rounded panel that
// lays its controls out at fixed places, label styling, and image buttons fed by image name.
#include "kit/ZMKitTypes.h"

#include <gtkmm/fixed.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include <string>

class ZMHoverImgBtn;

// A fixed-size panel drawing a background with a corner radius under its controls, placed at fixed points.
class RBBarView : public Gtk::Fixed {
public:
    RBBarView(double width, double height, double cornerRadius, ZMColor background = ZMColor::rgb255(7, 13, 24, 0.7));
    Gtk::Fixed* fixed() { return this; }
    void setBackground(ZMColor c);
    void setCornerRadius(double r);
    void setPanelSize(double width, double height);

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    void measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural, int& minimum_baseline,
                       int& natural_baseline) const override;

private:
    double width_, height_, radius_;
    ZMColor background_;
};

namespace rbwidgets {
// Colour, size (points) and weight of a label's text; `medium` is the medium weight.
void styleLabel(Gtk::Label& label, const ZMColor& color, double points, bool medium);
// The same named image for the normal, hover and disabled states; nothing changes when it is already set.
void setButtonImage(ZMHoverImgBtn& button, const std::string& name);
}  // namespace rbwidgets
