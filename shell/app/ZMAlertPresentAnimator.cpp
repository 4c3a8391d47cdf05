/*
 * Presents a view by laying it over another in a Gtk::Overlay and raising its opacity on each
 * frame-clock tick. The tick callback feeds the elapsed time to opacityAt, which alone holds the
 * curve.
 */
#include "shell/app/ZMAlertPresentAnimator.h"

#include <gdkmm/frameclock.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/overlay.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>

double ZMAlertPresentAnimator::opacityAt(double seconds) {
    // Clamping holds late frames at full opacity: 0.125 s gives t = 0.5 and opacity 0.75, and 0.3
    // s gives 1.0.
    double t = std::clamp(seconds / kDuration, 0.0, 1.0);
    return kStartOpacity + (1.0 - kStartOpacity) * t;
}

void ZMAlertPresentAnimator::animatePresentationOfViewController(Gtk::Widget& presented, Gtk::Overlay& over) {
    auto css = Gtk::CssProvider::create();
    css->load_from_data("* { background-color: rgba(0, 0, 0, 0.2); }");
    presented.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    presented.set_opacity(kStartOpacity);
    // The zero insets leave the presented view the size of the presenting one.
    presented.set_margin_start(static_cast<int>(rectEdge_.bottom));
    presented.set_margin_top(static_cast<int>(rectEdge_.left));
    presented.set_margin_end(static_cast<int>(rectEdge_.right));
    presented.set_margin_bottom(static_cast<int>(rectEdge_.top));
    presented.set_halign(Gtk::Align::FILL);
    presented.set_valign(Gtk::Align::FILL);
    over.add_overlay(presented);
    // -1 means no tick yet: the fade is timed from the first frame, not from this call, so a slow
    // first frame does not shorten it.
    gint64 start = -1;
    auto* widget = &presented;
    widget->add_tick_callback([widget, start](const Glib::RefPtr<Gdk::FrameClock>& clock) mutable {
        gint64 now = clock->get_frame_time();
        if (start < 0) start = now;
        double elapsed = static_cast<double>(now - start) / 1e6;
        widget->set_opacity(opacityAt(elapsed));
        // Returning false removes the callback, by which time the opacity has reached 1.0.
        return elapsed < kDuration;
    });
}

void ZMAlertPresentAnimator::animateDismissalOfViewController(Gtk::Widget& presented, Gtk::Overlay& over) {
    // The parent check makes a second dismissal do nothing.
    if (presented.get_parent() == &over) over.remove_overlay(presented);
}
