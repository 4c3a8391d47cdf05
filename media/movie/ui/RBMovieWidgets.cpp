/*
 * Paints the rounded backing panel of the bars and pop-ups and styles the labels and image buttons
 * placed on it. The panel asks its parent for exactly its stored size, then fills whatever area it
 * was given before its children are drawn. A new colour or radius needs only a redraw, a new size
 * needs a fresh layout. The helpers keep no state of their own: a button's image name is stored on
 * the button.
 */
#include "media/movie/ui/RBMovieWidgets.h"

#include "kit/ZMHoverImgBtn.h"
#include "kit/ZMKitView.h"

#include <gtkmm/snapshot.h>
#include <pango/pango.h>

#include <algorithm>
#include <cmath>

RBBarView::RBBarView(double width, double height, double cornerRadius, ZMColor background)
    : width_(width), height_(height), radius_(cornerRadius), background_(background) {
    set_name("RBBarView");
    set_overflow(Gtk::Overflow::HIDDEN);
}

void RBBarView::setBackground(ZMColor c) {
    background_ = c;
    queue_draw();
}

void RBBarView::setCornerRadius(double r) {
    radius_ = r;
    queue_draw();
}

void RBBarView::setPanelSize(double width, double height) {
    width_ = width;
    height_ = height;
    queue_resize();
}

void RBBarView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimum_baseline,
                              int& natural_baseline) const {
    // Minimum equals natural, so the parent cannot squeeze the panel below its size; fractions
    // round, 67.5 to 68.
    minimum = natural = static_cast<int>(std::lround(orientation == Gtk::Orientation::HORIZONTAL ? width_ : height_));
    minimum_baseline = natural_baseline = -1;
}

void RBBarView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    zmdraw::fillRounded(s, {0, 0, static_cast<double>(get_width()), static_cast<double>(get_height())}, radius_,
                        background_);
    // The base class draws the children, so it runs after the fill or the background would cover
    // them.
    Gtk::Fixed::snapshot_vfunc(snapshot);
}

namespace rbwidgets {

void styleLabel(Gtk::Label& label, const ZMColor& color, double points, bool medium) {
    PangoAttrList* attrs = pango_attr_list_new();
    // Maps a 0..1 channel to Pango's 16 bits, clamped first so that it cannot wrap: 0.5 gives
    // 32768.
    auto c16 = [](double v) { return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); };
    pango_attr_list_insert(attrs, pango_attr_foreground_new(c16(color.r), c16(color.g), c16(color.b)));
    pango_attr_list_insert(attrs, pango_attr_foreground_alpha_new(c16(color.a)));
    // One point is one pixel here, as in the kit's own text.
    pango_attr_list_insert(attrs, pango_attr_size_new_absolute(static_cast<int>(points * PANGO_SCALE)));
    pango_attr_list_insert(attrs, pango_attr_weight_new(medium ? PANGO_WEIGHT_MEDIUM : PANGO_WEIGHT_NORMAL));
    gtk_label_set_attributes(label.gobj(), attrs);
    // The label keeps its own reference to the list, so ours is dropped here.
    pango_attr_list_unref(attrs);
}

void setButtonImage(ZMHoverImgBtn& button, const std::string& name) {
    auto* shown = static_cast<const char*>(g_object_get_data(G_OBJECT(button.gobj()), "rb-image"));
    if (shown && name == shown) return;
    // GLib owns the copied name and frees it when it is replaced or the button is finalized.
    g_object_set_data_full(G_OBJECT(button.gobj()), "rb-image", g_strdup(name.c_str()), g_free);
    ZMImageRef img = ZMImage::named(name);
    button.setNormalImage(img);
    button.setHoverImage(img);
    button.setDisableImage(img);
}

}  // namespace rbwidgets
