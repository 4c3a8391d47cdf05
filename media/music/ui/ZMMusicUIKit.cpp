/*
 * Gives the music panels their text drawing, their button and text outlets and their placement
 * inside a Gtk::Fixed. The outlet setters store a value first and then pass it to the widget if
 * there is one, so the getters answer the same with or without a display. Frames measured from the
 * bottom are converted and handed to the top-based placement, which the panel builder uses too.
 */
#include "media/music/ui/ZMMusicUIKit.h"

#include "core/ZMFunctionTools.h"

#include <gtk/gtk.h>

#include <cmath>

namespace zm::musicui {

std::string localized(const std::string& key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

bool hasDisplay() { return gtk_is_initialized(); }

ZMMusicTextField::ZMMusicTextField() {
    style_.color = textColor();
    style_.font.size = 12;
    style_.alignment = 0;
    // Pointer events pass through the text to whatever lies beneath it.
    set_can_target(false);
}

void ZMMusicTextField::setText(const std::string& text) {
    if (text == text_) return;
    text_ = text;
    queue_draw();
}

void ZMMusicTextField::setStyle(const zmdraw::TextStyle& style) {
    style_ = style;
    queue_draw();
}

void ZMMusicTextField::drawContent(GtkSnapshot* s, double w, double h) {
    if (text_.empty()) return;
    double line = zm_lineHeight(style_.font);
    // Centred vertically: a line of 14 in a height of 18 starts at 2. A line taller than the field
    // starts at 0, not above the top edge.
    zmdraw::drawText(s, text_, style_, {0, std::max(0.0, (h - line) / 2), w, line});
}

void ZMImageButtonOutlet::setImage(const std::string& name) {
    imageName_ = name;
    auto img = ZMImage::named(name);
    logic().setNormalImage(img);
    logic().setHoverImage(img);
    logic().setDisableImage(img);
    if (widget()) widget()->queue_draw();
}

void ZMImageButtonOutlet::setToolTip(const std::string& text) {
    toolTip_ = text;
    if (widget()) widget()->set_tooltip_text(text);
}

void ZMImageButtonOutlet::setHidden(bool hidden) {
    hidden_ = hidden;
    if (widget()) widget()->set_visible(!hidden);
}

ZMTextOutlet::ZMTextOutlet() {
    if (hasDisplay()) widget_ = std::make_unique<ZMMusicTextField>();
}

void ZMTextOutlet::setText(const std::string& text) {
    text_ = text;
    if (widget_) widget_->setText(text);
}

void placeFromTop(Gtk::Fixed& parent, Gtk::Widget& child, const ZMRect& frame) {
    child.set_size_request(static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height)));
    // gtk_fixed_put needs a child without a parent, so a child that is already here is moved
    // instead.
    if (child.get_parent() == &parent)
        parent.move(child, frame.x, frame.y);
    else
        parent.put(child, frame.x, frame.y);
}

void makePanel(std::unique_ptr<Gtk::Fixed>& root, std::unique_ptr<ZMKitView>& back, ZMSize size, const ZMLayerStyle& style) {
    root = std::make_unique<Gtk::Fixed>();
    root->set_size_request(static_cast<int>(size.width), static_cast<int>(size.height));
    back = std::make_unique<ZMKitView>();
    back->setLayerStyle(style);
    // Put in first, so the back is drawn beneath the children placed later.
    placeFromTop(*root, *back, {0, 0, size.width, size.height});
}

void placeFromBottom(Gtk::Fixed& parent, Gtk::Widget& child, const ZMRect& frame, double parentHeight) {
    // In a parent 204 high, a frame at y 10 with height 20 gets the top 204 - 10 - 20 = 174.
    placeFromTop(parent, child, {frame.x, parentHeight - frame.y - frame.height, frame.width, frame.height});
}

}  // namespace zm::musicui
