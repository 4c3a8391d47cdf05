#pragma once
// Base of the kit's widgets: a widget that draws its own layer (background colour or gradient, corner
// radius, border, optional per-side lines and drop shadow) and then its content, and turns pointer events
// into plain calls that subclasses hand to their state machines.
#include "kit/ZMKitTypes.h"

#include <gtkmm.h>

#include <array>
#include <functional>

// One border line attached to a view (NSView(Border)); the frame is in view coordinates that grow upwards.
struct ZMLineLayer {
    ZMRect frame;
    ZMColor color;
    bool operator==(const ZMLineLayer&) const = default;
};

// The per-side line layers of a view: top, bottom, left, right.
struct ZMBorderLines {
    std::optional<ZMLineLayer> upLineLayer, downLineLayer, leftLineLayer, rightLineLayer;
    bool operator==(const ZMBorderLines&) const = default;
};

// The side lines that zm_addBorderWithType lays out for a view of size W x H: bit 1 left, 2 right, 4 top,
// 8 bottom. Every call replaces all earlier lines.
ZMBorderLines zm_borderLinesWithType(unsigned type, const ZMColor& color, double width, ZMSize viewSize);

struct ZMShadow {
    ZMColor color;
    double blurRadius = 0;
    double offsetX = 1, offsetY = 2;  // offset as given: y grows upwards
    bool operator==(const ZMShadow&) const = default;
};

class ZMKitView : public Gtk::Widget {
public:
    ZMKitView();
    ~ZMKitView() override;

    // The view's own layer.
    const ZMLayerStyle& layerStyle() const { return layer_; }
    // With redraw false the style only takes effect at the next draw (for use while drawing).
    void setLayerStyle(const ZMLayerStyle& style, bool redraw = true);
    void setClipsToBounds(bool clip);
    bool clipsToBounds() const { return clips_; }

    // NSView(Border)
    void zm_addBorderWithType(unsigned type, const ZMColor& color, double width);
    void zm_shadowWithColor(const ZMColor& color, double cornerRadius);
    const ZMBorderLines& borderLines() const { return lines_; }
    const std::optional<ZMShadow>& shadow() const { return shadow_; }

    // Fixed size of the view in points (its size request).
    void setFrameSize(double width, double height);
    ZMSize boundsSize() const;

    // Draws the whole view into a texture (for checks and previews). The view need not be shown.
    Glib::RefPtr<Gdk::Texture> renderToTexture(int width = -1, int height = -1);

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    // Subclasses draw their content here, after the layer.
    virtual void drawContent(GtkSnapshot* snapshot, double width, double height);

    virtual void pointerEntered(double x, double y);
    virtual void pointerMoved(double x, double y);
    virtual void pointerExited();
    virtual void pressed(int button, int nPress, double x, double y);
    virtual void released(int button, int nPress, double x, double y);

    // A primary-button drag from the press to the release, wherever the release happens; points are in
    // the view's coordinates.
    virtual void dragBegan(double x, double y);
    virtual void dragMoved(double x, double y);
    virtual void dragEnded(double x, double y);

    void applyCursor(ZMCursor cursor);

    Glib::RefPtr<Gtk::EventControllerMotion> motion_;
    Glib::RefPtr<Gtk::GestureClick> click_;
    Glib::RefPtr<Gtk::GestureDrag> drag_;

private:
    ZMLayerStyle layer_;
    ZMCursor cursor_ = ZMCursor::None;
    bool clips_ = false;
    ZMBorderLines lines_;
    std::optional<ZMShadow> shadow_;
};

// Drawing helpers on a GTK snapshot. Rectangles are in GTK coordinates (origin top left).
namespace zmdraw {
GdkRGBA rgba(const ZMColor& c);
graphene_rect_t rect(const ZMRect& r);
void fillRect(GtkSnapshot* s, const ZMRect& r, const ZMColor& c);
void fillRounded(GtkSnapshot* s, const ZMRect& r, double radius, const ZMColor& c);
void fillEllipse(GtkSnapshot* s, const ZMRect& r, const ZMColor& c);
void strokeRounded(GtkSnapshot* s, const ZMRect& r, double radius, const ZMColor& c, double width);
void drawLayer(GtkSnapshot* s, const ZMLayerStyle& layer, double width, double height);
void drawImage(GtkSnapshot* s, const ZMImageRef& img, const ZMRect& r);
// A text in a font and colour, laid out `width` wide with an alignment (0 left, 1 right, 2 centred,
// 3 justified, else natural), optionally underlined in a colour; wraps when wrap is set.
struct TextStyle {
    ZMFont font;
    ZMColor color = ZMColor::white();
    int alignment = 2;
    bool underline = false;
    ZMColor underlineColor;
    bool wrap = false;
};
void drawText(GtkSnapshot* s, const std::string& text, const TextStyle& style, const ZMRect& r);
}  // namespace zmdraw
