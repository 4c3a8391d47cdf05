#pragma once
// Pieces shared by the music window's panels: the common look, localised texts, a one-line text field, and
// the outlets that are kit widgets when there is a display and the widgets' state machines alone when there is
// none, so that the panels' rules run headless.
#include "kit/ZMHoverImgBtn.h"
#include "kit/ZMHoverTitleBtn.h"
#include "kit/ZMKitView.h"
#include "kit/ZMSlider.h"

#include <gtkmm/fixed.h>

#include <memory>
#include <string>

namespace zm::musicui {

// The players' shared look.
inline ZMColor panelBackColor() { return ZMColor::rgb255(7, 13, 24, 0.7); }
inline ZMColor textColor() { return ZMColor::rgb255(221, 221, 226); }
inline ZMColor blueColor() { return ZMColor::rgb255(0, 102, 255); }
inline ZMColor trackColor() { return ZMColor::rgb255(221, 221, 226, 0.5); }

// A text style in a font size and alignment (0 left, 1 right, 2 centred), in the panels' text colour unless
// another is given.
inline zmdraw::TextStyle textStyle(double size, int alignment, ZMColor color = textColor()) {
    zmdraw::TextStyle style;
    style.color = color;
    style.font.size = size;
    style.alignment = alignment;
    return style;
}

// The text of a localisation key.
std::string localized(const std::string& key);
// Whether widgets can be made (GTK is initialised with a display).
bool hasDisplay();

// A one-line text in a font, colour and alignment (0 left, 1 right, 2 centred).
class ZMMusicTextField : public ZMKitView {
public:
    ZMMusicTextField();
    void setText(const std::string& text);
    const std::string& text() const { return text_; }
    void setStyle(const zmdraw::TextStyle& style);

protected:
    void drawContent(GtkSnapshot* s, double w, double h) override;

private:
    std::string text_;
    zmdraw::TextStyle style_;
};

// A kit control as an outlet: the widget with a display, else its state machine alone.
template <class Widget, class Logic>
class ZMOutlet {
public:
    ZMOutlet() {
        if (hasDisplay()) {
            widget_ = std::make_unique<Widget>();
            logic_ = &widget_->logic();
        } else {
            own_ = std::make_unique<Logic>();
            logic_ = own_.get();
        }
    }
    Logic& logic() { return *logic_; }
    const Logic& logic() const { return *logic_; }
    Widget* widget() const { return widget_.get(); }

private:
    std::unique_ptr<Widget> widget_;
    std::unique_ptr<Logic> own_;
    Logic* logic_ = nullptr;
};

using ZMSliderOutlet = ZMOutlet<ZMSlider, ZMSliderLogic>;

// An image button outlet with its one image (normal, hover and disabled alike) and its tool tip.
class ZMImageButtonOutlet : public ZMOutlet<ZMHoverImgBtn, ZMHoverImgBtnLogic> {
public:
    void setImage(const std::string& name);
    const std::string& imageName() const { return imageName_; }
    void setToolTip(const std::string& text);
    const std::string& toolTip() const { return toolTip_; }
    // Shown or hidden; the state is kept without a display too.
    void setHidden(bool hidden);
    bool hidden() const { return hidden_; }

private:
    std::string imageName_;
    std::string toolTip_;
    bool hidden_ = false;
};

// A text field outlet: its text is kept without a display too.
class ZMTextOutlet {
public:
    ZMTextOutlet();
    void setText(const std::string& text);
    const std::string& text() const { return text_; }
    ZMMusicTextField* widget() const { return widget_.get(); }

private:
    std::string text_;
    std::unique_ptr<ZMMusicTextField> widget_;
};

// Places a child in a fixed container at a frame given with the origin at the bottom left of a parent of
// height `parentHeight`, and gives the child that size.
void placeFromBottom(Gtk::Fixed& parent, Gtk::Widget& child, const ZMRect& frame, double parentHeight);
// The same with a frame whose origin is at the top left.
void placeFromTop(Gtk::Fixed& parent, Gtk::Widget& child, const ZMRect& frame);
// A panel's root of `size` with its back, drawn in `style`, filling it.
void makePanel(std::unique_ptr<Gtk::Fixed>& root, std::unique_ptr<ZMKitView>& back, ZMSize size, const ZMLayerStyle& style);

}  // namespace zm::musicui
