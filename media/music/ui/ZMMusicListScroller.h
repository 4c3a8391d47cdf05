#pragma once
// The play list's scroller, drawn entirely by the program: a dark translucent track, a light capsule knob,
// optional end caps and arrow buttons; and the scroll view that installs it and lets the list run under it.
//
// The scroller records what it draws as paths (arcs and polygons joined in order) with their fills, in its
// own coordinates with the origin at the top left and y growing downward (a flipped view), so the drawing can
// be checked without a display; the widget paints the same record with cairo.
#include "media/music/ui/ZMMusicUIKit.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zm::musicui {

// The scroller's parts, numbered as the platform numbers them.
enum ZMScrollerPart : long {
    ZMScrollerNoPart = 0,
    ZMScrollerDecrementPage = 1,
    ZMScrollerKnob = 2,
    ZMScrollerIncrementPage = 3,
    ZMScrollerDecrementLine = 4,
    ZMScrollerIncrementLine = 5,
    ZMScrollerKnobSlot = 6,
};
// Arrow positions: 0 the default setting, 2 no arrows.
enum ZMScrollArrowPosition : long { ZMScrollerArrowsDefaultSetting = 0, ZMScrollerArrowsNone = 2 };
// Usable parts: 0 none, 1 the arrows only, 2 all.
enum ZMUsableScrollerParts : long { ZMNoScrollerParts = 0, ZMOnlyScrollerArrows = 1, ZMAllScrollerParts = 2 };

struct ZMScrollerArc {
    double cx = 0, cy = 0, radius = 0, startDegrees = 0, endDegrees = 0;
    bool operator==(const ZMScrollerArc&) const = default;
};
using ZMScrollerPolygon = std::vector<ZMPoint>;
struct ZMScrollerGradient {
    ZMColor from, to;
    double angle = 0;
    bool operator==(const ZMScrollerGradient&) const = default;
};

// One filled or stroked shape of a draw.
struct ZMScrollerShape {
    std::string role;  // "background", "slot", "startCap", "endCap", "knobOuter", "knobInner",
                       // "decrementArrow", "incrementArrow", "decrementGlyph", "incrementGlyph", "separator"
    std::optional<ZMRect> rect;  // a plain rectangle, else the path below
    std::vector<std::variant<ZMScrollerArc, ZMScrollerPolygon>> path;
    std::variant<ZMColor, ZMScrollerGradient> fill;
    bool stroke = false;  // a line of width 1 along the path instead of a fill
};

class ZMMusicListScroller {
public:
    virtual ~ZMMusicListScroller() = default;

    // The colours, made afresh on each call.
    static ZMColor backgroundColor();
    static ZMColor scrollerStroke();
    static ZMScrollerGradient scrollerKnobGradient();
    static ZMScrollerGradient scrollerTrackGradient();
    static ZMScrollerGradient scrollerArrowNormalGradient();
    static ZMScrollerGradient scrollerArrowPushedGradient();
    static double scrollerAlphaValue() { return 0.5; }
    // True only for this class itself, not for a subclass.
    virtual bool isCompatibleWithOverlayScrollers() const;

    // State the scroll view gives the scroller.
    ZMSize bounds;
    long arrowsPosition = ZMScrollerArrowsDefaultSetting;
    std::string arrowPosition;  // "DoubleMax", "Single", "None" or another value
    long hitPart = ZMScrollerNoPart;
    double knobProportion = 1;  // visible part of the content, 0 to 1
    double doubleValue = 0;     // scroll position, 0 to 1
    // Whether the scroll view lays out arrow buttons at all; current systems do not ask for them.
    bool showsArrowButtons = false;
    // Where "AppleScrollBarVariant" is read from (the user defaults by default).
    std::function<std::optional<std::string>()> scrollBarVariantSource;

    bool isHoriz() const { return bounds.width > bounds.height; }
    ZMRect rectForPart(long part) const;
    long usableParts() const;
    // The part under a point (for clicks), ZMScrollerNoPart outside.
    long testPart(ZMPoint p) const;

    // The whole drawing; returns what was drawn.
    const std::vector<ZMScrollerShape>& drawRect();
    void drawKnob();
    void drawKnobSlotInRect(const ZMRect& slot, bool highlight);
    // arrow 0 the increment arrow, 1 the decrement arrow.
    void drawArrow(long arrow, long highlightPart);
    void drawDecrementArrow(bool highlighted);
    void drawIncrementArrow(bool highlighted);

    const std::vector<ZMScrollerShape>& shapes() const { return shapes_; }
    void clearShapes() { shapes_.clear(); }
    // Times screen updates were turned off and on around a draw, and shadow invalidations (for checks).
    int screenUpdatesDisabled = 0, screenUpdatesEnabled = 0, shadowInvalidations = 0;

private:
    // An arrow part's rectangle, orientation, half thickness, fill and whether the variant is "DoubleMax".
    struct ArrowLayout {
        ZMRect rect;
        bool horiz;
        double radius;
        ZMScrollerGradient fill;
        bool doubleMax;
    };
    ArrowLayout arrowLayout(long part, bool highlighted) const;
    double length() const { return isHoriz() ? bounds.width : bounds.height; }
    double thickness() const { return isHoriz() ? bounds.height : bounds.width; }
    void addCapsule(const std::string& role, const ZMRect& k, std::variant<ZMColor, ZMScrollerGradient> fill);
    std::vector<ZMScrollerShape> shapes_;
};

// The scroller as a widget bound to an adjustment: draws the record, pages on a track click and drags the knob.
class ZMMusicListScrollerWidget : public ZMKitView {
public:
    ZMMusicListScrollerWidget(bool vertical, Glib::RefPtr<Gtk::Adjustment> adjustment);
    ZMMusicListScroller& scroller() { return scroller_; }
    // Shown only while the content does not fit (the scroll view hides its scrollers automatically).
    void update();
    bool needed() const { return scroller_.knobProportion < 1; }

protected:
    void drawContent(GtkSnapshot* s, double w, double h) override;
    void pressed(int button, int nPress, double x, double y) override;
    void released(int button, int nPress, double x, double y) override;
    void dragBegan(double x, double y) override;
    void dragMoved(double x, double y) override;
    void dragEnded(double x, double y) override;

private:
    void sync();
    bool vertical_;
    Glib::RefPtr<Gtk::Adjustment> adj_;
    ZMMusicListScroller scroller_;
    double dragStartValue_ = 0;
    double dragStartPos_ = 0;
    bool draggingKnob_ = false;
};

// The scroll view of the play list: a scrolled area whose own scrollbars never show, with a vertical and a
// horizontal ZMMusicListScroller laid over its edges; the content fills the whole bounds, under the scrollers.
class ZMMusicListScrollView : public Gtk::Overlay {
public:
    ZMMusicListScrollView();
    void setDocumentView(Gtk::Widget& content);
    Gtk::ScrolledWindow& scrolledWindow() { return scrolled_; }
    ZMMusicListScrollerWidget& verticalScroller() { return *vertical_; }
    ZMMusicListScrollerWidget& horizontalScroller() { return *horizontal_; }
    // Standard tiling, then the content takes the whole bounds.
    void tile();
    // The content's frame after the last tile.
    ZMRect contentFrame() const { return contentFrame_; }

    static constexpr double kScrollerThickness = 10;

protected:
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    Gtk::ScrolledWindow scrolled_;
    std::unique_ptr<ZMMusicListScrollerWidget> vertical_, horizontal_;
    ZMRect contentFrame_;
};

}  // namespace zm::musicui
