/*
 * Draws and operates a custom scroll bar laid over the edges of a scrolled area. An adjustment's
 * range, page and value become a knob proportion and a position from 0 to 1; these and the bounds
 * give the rectangle of each part, and hit testing, dragging and drawing all read that same
 * geometry. Drawing first records an ordered list of shapes, which the widget then paints with
 * cairo. Input goes the other way: clicks and drags write to the adjustment shared with the
 * scrolled window, whose signals bring the new state back. Geometry is only as fresh as the last
 * sync, so handlers sync before they test a point.
 */
#include "media/music/ui/ZMMusicListScroller.h"

#include "platform/UserDefaults.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace zm::musicui {

// ---- colours

ZMColor ZMMusicListScroller::backgroundColor() { return ZMColor::black(0.7); }
ZMColor ZMMusicListScroller::scrollerStroke() { return {0.749, 0.761, 0.788, 1}; }
ZMScrollerGradient ZMMusicListScroller::scrollerKnobGradient() {
    return {{0.631, 0.639, 0.655, 1}, {0.439, 0.447, 0.471, 1}, 0};
}
ZMScrollerGradient ZMMusicListScroller::scrollerTrackGradient() {
    return {ZMColor::grey(0.137, 0.75), ZMColor::grey(0.278, 0.75), 0};
}
ZMScrollerGradient ZMMusicListScroller::scrollerArrowNormalGradient() {
    return {{0.251, 0.251, 0.255, scrollerAlphaValue()}, ZMColor::grey(0.118, scrollerAlphaValue()), 0};
}
// Each colour channel is 0.2 brighter than in the normal gradient, with the same alpha, so a
// pressed arrow lights up without becoming more opaque.
ZMScrollerGradient ZMMusicListScroller::scrollerArrowPushedGradient() {
    return {{0.451, 0.451, 0.455, scrollerAlphaValue()}, ZMColor::grey(0.318, scrollerAlphaValue()), 0};
}

// The class is polymorphic, so typeid sees the dynamic type: a subclass that inherits this method
// unchanged answers false.
bool ZMMusicListScroller::isCompatibleWithOverlayScrollers() const {
    return typeid(*this) == typeid(ZMMusicListScroller);
}

// ---- parts

namespace {
// The colour functions return angle 0; this sets the direction on a copy, as it depends on the
// bar's orientation.
ZMScrollerGradient at(ZMScrollerGradient g, double angle) {
    g.angle = angle;
    return g;
}
// Other values mean no arrow buttons. That includes the empty string arrowPosition holds until it
// is set or a draw resolves it.
bool arrowVariant(const std::string& v) { return v == "DoubleMax" || v == "Single"; }
}  // namespace

// Example for a vertical bar 10 by 200 without arrows, proportion 0.25 and position 0.5: the slot
// is 0 to 200, the knob 50 long from 75 to 125, and the page parts fill 0 to 75 and 125 to 200.
// With arrows each button is a 10 by 10 square: "Single" puts them at 0 and 190 around a slot from
// 10 to 190, "DoubleMax" puts both at the end, at 180 and 190, with the slot from 0 to 180.
ZMRect ZMMusicListScroller::rectForPart(long part) const {
    const bool horiz = isHoriz();
    const double L = length(), T = thickness();
    const bool arrows = showsArrowButtons && arrowsPosition != ZMScrollerArrowsNone && arrowVariant(arrowPosition);
    const double a = arrows ? T : 0;
    // Spans along the length: [start, start + len).
    double decStart = 0, incStart = L - a, slotStart = 0, slotLen = std::max(0.0, L - 2 * a);
    if (arrows && arrowPosition == "DoubleMax") {
        decStart = L - 2 * a;
        slotStart = 0;
    } else if (arrows) {
        decStart = 0;
        slotStart = a;
    }
    auto span = [&](double start, double len) -> ZMRect {
        return horiz ? ZMRect{start, 0, len, T} : ZMRect{0, start, T, len};
    };
    // The knob stays at least twice as long as it is thick so it can still be grabbed: proportion
    // 0.05 of a 200 slot gives 10, raised to 20 at thickness 10. Limiting that minimum to slotLen
    // keeps the lower bound of the clamp from passing the upper one, which std::clamp does not
    // allow.
    double knobLen = std::clamp(slotLen * std::clamp(knobProportion, 0.0, 1.0), std::min(slotLen, 2 * T), slotLen);
    // The position is spread over the slot minus the knob, so at 1 the knob ends exactly at the
    // slot's end.
    double knobStart = slotStart + (slotLen - knobLen) * std::clamp(doubleValue, 0.0, 1.0);
    switch (part) {
        case ZMScrollerDecrementLine: return arrows ? span(decStart, a) : ZMRect{};
        case ZMScrollerIncrementLine: return arrows ? span(incStart, a) : ZMRect{};
        case ZMScrollerKnobSlot: return span(slotStart, slotLen);
        // When everything fits there is no knob; knobLen then equals slotLen, so both page parts
        // have zero length too.
        case ZMScrollerKnob: return knobProportion >= 1 ? ZMRect{} : span(knobStart, knobLen);
        case ZMScrollerDecrementPage: return span(slotStart, knobStart - slotStart);
        case ZMScrollerIncrementPage: return span(knobStart + knobLen, slotStart + slotLen - knobStart - knobLen);
        default: return {};
    }
}

long ZMMusicListScroller::usableParts() const {
    if (arrowsPosition == ZMScrollerArrowsNone) return ZMAllScrollerParts;
    const bool horiz = isHoriz();
    auto len = [&](const ZMRect& r) { return horiz ? r.width : r.height; };
    auto thick = [&](const ZMRect& r) { return horiz ? r.height : r.width; };
    ZMRect inc = rectForPart(ZMScrollerIncrementLine), dec = rectForPart(ZMScrollerDecrementLine);
    // Half a thickness is added as spare room. At thickness 10 with both arrows shown this is 10 +
    // 10 + 5 = 25, so with the shortest knob of 20 a bar needs 45 for all parts; at 40 only the
    // arrows count as usable, and at 24 nothing does.
    double arrows = len(inc) + len(dec) + thick(inc) / 2;
    double knob = len(rectForPart(ZMScrollerKnob));
    if (arrows + knob <= length()) return ZMAllScrollerParts;
    if (arrows <= length()) return ZMOnlyScrollerArrows;
    return ZMNoScrollerParts;
}

long ZMMusicListScroller::testPart(ZMPoint p) const {
    // The knob slot is left out because it covers the knob and both page parts.
    for (long part : {ZMScrollerDecrementLine, ZMScrollerIncrementLine, ZMScrollerKnob, ZMScrollerDecrementPage,
                      ZMScrollerIncrementPage}) {
        if (rectForPart(part).contains(p)) return part;
    }
    return ZMScrollerNoPart;
}

// ---- drawing

void ZMMusicListScroller::addCapsule(const std::string& role, const ZMRect& k,
                                     std::variant<ZMColor, ZMScrollerGradient> fill) {
    ZMScrollerShape s;
    s.role = role;
    s.fill = fill;
    const double x = k.x, y = k.y, w = k.width, h = k.height;
    // Two half circles make the capsule: cairo joins the end of the first to the start of the
    // second with a straight side, and closing the path adds the other. A vertical knob at y 75,
    // 10 wide and 50 long, gets radius 4 and centres at y 79 and 121.
    if (isHoriz()) {
        double r = (h - 1) / 2;
        s.path.push_back(ZMScrollerArc{x + (h - 0.5) / 2, y + (h - 1) / 2, r, 90, 270});
        s.path.push_back(ZMScrollerArc{x + w - (h - 0.5) / 2, y + (h - 1) / 2, r, 270, 90});
    } else {
        double r = (w - 2) / 2;
        s.path.push_back(ZMScrollerArc{x + (w - 0.5) / 2, y + (w - 2) / 2, r, 180, 0});
        s.path.push_back(ZMScrollerArc{x + (w - 0.5) / 2, y + h - (w - 2) / 2, r, 0, 180});
    }
    shapes_.push_back(std::move(s));
}

const std::vector<ZMScrollerShape>& ZMMusicListScroller::drawRect() {
    shapes_.clear();
    // The variant must be settled before anything is drawn, since part rectangles and caps depend
    // on it. The default setting is read again on each draw and falls back to "DoubleMax" when
    // absent or not a string; a position other than these two keeps the arrowPosition already set.
    if (arrowsPosition == ZMScrollerArrowsDefaultSetting) {
        std::optional<std::string> variant;
        if (scrollBarVariantSource) {
            variant = scrollBarVariantSource();
        } else {
            auto v = platform::UserDefaults::standard().objectForKey("AppleScrollBarVariant");
            if (v.is_string()) variant = v.get<std::string>();
        }
        arrowPosition = variant.value_or("DoubleMax");
    } else if (arrowsPosition == ZMScrollerArrowsNone) {
        arrowPosition = "None";
    }
    ++screenUpdatesDisabled;
    ZMScrollerShape back;
    back.role = "background";
    back.rect = ZMRect{0, 0, bounds.width, bounds.height};
    back.fill = backgroundColor();
    // Shapes are painted in the order recorded, so each later one covers those before it. The
    // returned reference is to the scroller's own list, which the next draw clears.
    shapes_.push_back(back);
    drawKnobSlotInRect({0, 0, bounds.width, bounds.height}, true);
    drawKnob();
    if (showsArrowButtons && arrowsPosition != ZMScrollerArrowsNone) {
        // The increment arrow goes first: in a vertical "DoubleMax" bar the separator recorded
        // with the decrement arrow lies on the increment arrow's first row and would be covered by
        // its background.
        drawIncrementArrow(hitPart == ZMScrollerIncrementLine);
        drawDecrementArrow(hitPart == ZMScrollerDecrementLine);
    }
    ++shadowInvalidations;
    ++screenUpdatesEnabled;
    return shapes_;
}

void ZMMusicListScroller::drawKnob() {
    ZMRect k = rectForPart(ZMScrollerKnob);
    if (k.width <= 0 || k.height <= 0) return;
    addCapsule("knobOuter", k, scrollerStroke());
    // Insetting by 1 on each side keeps the same arc centres with a radius 1 smaller, so the outer
    // capsule remains visible as an even outline.
    addCapsule("knobInner", {k.x + 1, k.y + 1, k.width - 2, k.height - 2},
               at(scrollerKnobGradient(), isHoriz() ? 90 : 0));
}

void ZMMusicListScroller::drawKnobSlotInRect(const ZMRect& R, bool /*highlight*/) {
    const bool horiz = isHoriz();
    ZMScrollerShape slot;
    slot.role = "slot";
    slot.rect = R;
    // The gradient runs across the thickness: top to bottom at 90 degrees for a horizontal bar,
    // left to right at 0 for a vertical one.
    slot.fill = at(scrollerTrackGradient(), horiz ? 90 : 0);
    shapes_.push_back(slot);
    const double x = R.x, y = R.y, w = R.width, h = R.height;
    const double r = horiz ? h / 2 : w / 2;
    // Arc and polygon form one path that fills the track's end outside the curve, leaving a
    // rounded hollow facing the knob. The arc has to come first, as the polygon continues from its
    // end point.
    auto cap = [&](const char* role, ZMScrollerArc arc, ZMScrollerPolygon poly, double angle) {
        ZMScrollerShape s;
        s.role = role;
        s.path = {arc, poly};
        s.fill = at(scrollerArrowNormalGradient(), angle);
        shapes_.push_back(std::move(s));
    };
    // "DoubleMax" has its buttons at the far end, so only the start gets a cap; "None" gets both,
    // other variants neither. The choice follows arrowPosition alone, whether or not the buttons
    // are shown.
    const bool start = arrowPosition == "DoubleMax" || arrowPosition == "None";
    const bool end = arrowPosition == "None";
    if (horiz) {
        if (start) cap("startCap", {5 + r, y + r, r, 90, 270}, {{x + 8, y}, {x, y}, {x, y + h}, {x + 8, y + h}}, 0);
        if (end)
            cap("endCap", {w - 4 - r, y + r, r, 270, 90},
                {{w - 3 - r, y + h}, {w, y + h}, {w, y}, {w - 3 - r, y}}, 90);
    } else {
        if (start) cap("startCap", {r, r + 3, r, 180, 0}, {{x + w, y + 8}, {x + w, y}, {x, y}, {x, y + 8}}, 0);
        if (end) cap("endCap", {r, h - 3 - r, r, 0, 180}, {{x, h - 4}, {x, h}, {x + w, h}, {x + w, h - 4}}, 0);
    }
}

// Here part uses the numbering of arrow, not that of ZMScrollerPart, and -1 highlights neither:
// (0, 0) draws the increment arrow pressed, (0, 1) draws it normal. Other arrow values draw
// nothing.
void ZMMusicListScroller::drawArrow(long arrow, long part) {
    if (arrow == 0)
        drawIncrementArrow(!(part == 1 || part == -1));
    else if (arrow == 1)
        drawDecrementArrow(!(part == 0 || part == -1));
}

ZMMusicListScroller::ArrowLayout ZMMusicListScroller::arrowLayout(long part, bool highlighted) const {
    const ZMRect A = rectForPart(part);
    const bool horiz = isHoriz();
    return {A, horiz, horiz ? A.height / 2 : A.width / 2,
            highlighted ? scrollerArrowPushedGradient() : scrollerArrowNormalGradient(), arrowPosition == "DoubleMax"};
}

void ZMMusicListScroller::drawDecrementArrow(bool highlighted) {
    if (!arrowVariant(arrowPosition)) return;
    auto [A, horiz, r, G, dm] = arrowLayout(ZMScrollerDecrementLine, highlighted);
    const double x = A.x, y = A.y, w = A.width, h = A.height;
    ZMScrollerShape back, glyph;
    back.role = "decrementArrow";
    glyph.role = "decrementGlyph";
    glyph.fill = scrollerStroke();
    if (horiz) {
        // The background reaches back past its part and is hollowed to fit the track's round end.
        // With the part at 180 to 190 and thickness 10, the arc is centred at 175 and touches 180,
        // while the polygon starts at 176. In the "Single" variant the hollow is on the other
        // side, since the track follows the button.
        back.path = dm ? decltype(back.path){ZMScrollerArc{x - r, y + r, r, 270, 90},
                                             ZMScrollerPolygon{{x - r + 1, y + h}, {x + w, y + h}, {x + w, y}, {x - r + 1, y}}}
                       : decltype(back.path){ZMScrollerArc{x + w - 2 + r, y + r, r, 90, 270},
                                             ZMScrollerPolygon{{x + w, y}, {x, y}, {x, y + h}, {x + w, y + h}}};
        back.fill = at(G, 90);
        // Arrow parts are square, so h / 2 and w / 2 are the same distance here; the tip lies 3
        // before the centre and the base 3 after it.
        glyph.path = {ZMScrollerPolygon{{x + w / 2 - 3, h / 2}, {x + h / 2 + 3, h / 2 + 3.5}, {x + h / 2 + 3, h / 2 - 3.5}}};
    } else {
        back.path = dm ? decltype(back.path){ZMScrollerArc{r, y - r + 1, r, 0, 180},
                                             ZMScrollerPolygon{{x, y}, {x, y + h}, {x + w, y + h}, {x + w, y}}}
                       : decltype(back.path){ZMScrollerArc{r, h + r - 3, r, 180, 0},
                                             ZMScrollerPolygon{{x + w, y + h}, {x + w, y}, {x, y}, {x, y + h}}};
        back.fill = at(G, 0);
        glyph.path = {ZMScrollerPolygon{{w / 2, y + h / 2 - 3}, {w / 2 + 3.5, y + h / 2 + 3}, {w / 2 - 3.5, y + h / 2 + 3}}};
    }
    shapes_.push_back(std::move(back));
    shapes_.push_back(std::move(glyph));
    if (dm) {
        ZMScrollerShape line;
        line.role = "separator";
        line.stroke = true;
        line.fill = scrollerStroke();
        // The half unit puts a line of width 1 on whole pixels: for a part ending at 190 it covers
        // 189 to 190 in a horizontal bar and 190 to 191 in a vertical one.
        line.path = {horiz ? ZMScrollerPolygon{{x + w - 0.5, y}, {x + w - 0.5, y + h}}
                           : ZMScrollerPolygon{{0, y + h + 0.5}, {w, y + h + 0.5}}};
        shapes_.push_back(std::move(line));
    }
}

void ZMMusicListScroller::drawIncrementArrow(bool highlighted) {
    if (!arrowVariant(arrowPosition)) return;
    auto [A, horiz, r, G, dm] = arrowLayout(ZMScrollerIncrementLine, highlighted);
    const double x = A.x, y = A.y, w = A.width, h = A.height;
    ZMScrollerShape back, glyph;
    back.role = "incrementArrow";
    glyph.role = "incrementGlyph";
    glyph.fill = scrollerStroke();
    if (horiz) {
        // In "DoubleMax" this button borders the other button instead of the round track end, so a
        // plain rectangle is enough.
        if (dm) {
            back.rect = A;
            back.fill = at(G, 90);
        } else {
            back.path = {ZMScrollerArc{x - r + 2, y + r, r, 270, 90},
                         ZMScrollerPolygon{{x - r + 1, y + h}, {x + w, y + h}, {x + w, y}, {x - r + 1, y}}};
            back.fill = at(G, 0);
        }
        glyph.path = {ZMScrollerPolygon{{x + w / 2 + 3, h / 2}, {x + h / 2 - 3, h / 2 + 3.5}, {x + h / 2 - 3, h / 2 - 3.5}}};
    } else {
        if (dm) {
            back.rect = A;
        } else {
            back.path = {ZMScrollerArc{r, y - r + 2, r, 0, 180},
                         ZMScrollerPolygon{{x, y}, {x, y + h}, {x + w, y + h}, {x + w, y}}};
        }
        back.fill = at(G, 0);
        glyph.path = {ZMScrollerPolygon{{w / 2, y + h / 2 + 3}, {w / 2 + 3.5, y + h / 2 - 3}, {w / 2 - 3.5, y + h / 2 - 3}}};
    }
    shapes_.push_back(std::move(back));
    shapes_.push_back(std::move(glyph));
}

// ---- the widget

namespace {

void pathOf(cairo_t* cr, const ZMScrollerShape& s) {
    cairo_new_path(cr);
    // A rectangle takes precedence; the path segments are then ignored.
    if (s.rect) {
        cairo_rectangle(cr, s.rect->x, s.rect->y, s.rect->width, s.rect->height);
        return;
    }
    for (const auto& seg : s.path) {
        if (auto* arc = std::get_if<ZMScrollerArc>(&seg)) {
            // cairo_arc adds full turns until the end angle is not below the start, so 270 to 90
            // sweeps through 0 and 180 to 0 through 270. The radius is limited because a very thin
            // bar makes the capsule radius negative.
            cairo_arc(cr, arc->cx, arc->cy, std::max(0.0, arc->radius), arc->startDegrees * M_PI / 180,
                      arc->endDegrees * M_PI / 180);
        } else {
            // The first cairo_line_to on an empty path acts as a move, so a shape may begin with a
            // polygon.
            for (const auto& p : std::get<ZMScrollerPolygon>(seg)) cairo_line_to(cr, p.x, p.y);
        }
    }
    // A stroked shape stays open, or its line would be drawn back to the start.
    if (!s.stroke) cairo_close_path(cr);
}

void paint(cairo_t* cr, const ZMScrollerShape& s) {
    pathOf(cr, s);
    if (auto* c = std::get_if<ZMColor>(&s.fill)) {
        cairo_set_source_rgba(cr, c->r, c->g, c->b, c->a);
    } else {
        const auto& g = std::get<ZMScrollerGradient>(s.fill);
        double x1, y1, x2, y2;
        // The extents are needed before the fill, which consumes the path.
        cairo_path_extents(cr, &x1, &y1, &x2, &y2);
        double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
        double dx = std::cos(g.angle * M_PI / 180), dy = std::sin(g.angle * M_PI / 180);
        // This is half the path's box measured along the gradient direction, so the two colours
        // land on its edges: a 200 by 10 box at 90 degrees gives 5, from top to bottom.
        double half = std::fabs(dx) * (x2 - x1) / 2 + std::fabs(dy) * (y2 - y1) / 2;
        cairo_pattern_t* pat = cairo_pattern_create_linear(cx - dx * half, cy - dy * half, cx + dx * half, cy + dy * half);
        cairo_pattern_add_color_stop_rgba(pat, 0, g.from.r, g.from.g, g.from.b, g.from.a);
        cairo_pattern_add_color_stop_rgba(pat, 1, g.to.r, g.to.g, g.to.b, g.to.a);
        cairo_set_source(cr, pat);
        // The context holds its own reference to the pattern, so ours can be dropped at once.
        cairo_pattern_destroy(pat);
    }
    if (s.stroke) {
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    } else {
        cairo_fill(cr);
    }
}

}  // namespace

ZMMusicListScrollerWidget::ZMMusicListScrollerWidget(bool vertical, Glib::RefPtr<Gtk::Adjustment> adjustment)
    : vertical_(vertical), adj_(std::move(adjustment)) {
    // The first signal reports changes of range or page size, the second of the value; both move
    // or resize the knob.
    adj_->signal_changed().connect([this] { update(); });
    adj_->signal_value_changed().connect([this] { update(); });
    update();
}

// With content 960, page 240 and value 360 the proportion is 0.25 and the position 360 / 720 =
// 0.5. An empty range counts as fitting, and content that fits has position 0, which also avoids
// dividing by zero.
void ZMMusicListScrollerWidget::sync() {
    double range = adj_->get_upper() - adj_->get_lower();
    double page = adj_->get_page_size();
    scroller_.knobProportion = range > 0 ? std::min(1.0, page / range) : 1;
    double movable = range - page;
    scroller_.doubleValue = movable > 0 ? (adj_->get_value() - adj_->get_lower()) / movable : 0;
    scroller_.bounds = {static_cast<double>(get_width()), static_cast<double>(get_height())};
}

void ZMMusicListScrollerWidget::update() {
    sync();
    // Hidden by drawing nothing and letting clicks through: a visibility change here would relayout.
    set_can_target(needed());
    queue_draw();
}

void ZMMusicListScrollerWidget::drawContent(GtkSnapshot* s, double w, double h) {
    // The size may have changed since the last update, so the state is taken again before deciding
    // whether to draw.
    sync();
    if (!needed()) return;
    scroller_.bounds = {w, h};
    const auto& shapes = scroller_.drawRect();
    graphene_rect_t area = zmdraw::rect({0, 0, w, h});
    cairo_t* cr = gtk_snapshot_append_cairo(s, &area);
    for (const auto& shape : shapes) paint(cr, shape);
    // Destroying the context completes the drawing in the snapshot node.
    cairo_destroy(cr);
}

void ZMMusicListScrollerWidget::pressed(int button, int, double x, double y) {
    if (button != 1) return;
    sync();
    long part = scroller_.testPart({x, y});
    // Kept until release so that an arrow is drawn pressed meanwhile.
    scroller_.hitPart = part;
    double page = adj_->get_page_size();
    // The adjustment limits the value to its range, so no end checks are needed. A press on the
    // knob changes nothing here; the drag handlers move it.
    if (part == ZMScrollerDecrementPage) adj_->set_value(adj_->get_value() - page);
    if (part == ZMScrollerIncrementPage) adj_->set_value(adj_->get_value() + page);
    if (part == ZMScrollerDecrementLine) adj_->set_value(adj_->get_value() - adj_->get_step_increment());
    if (part == ZMScrollerIncrementLine) adj_->set_value(adj_->get_value() + adj_->get_step_increment());
    queue_draw();
}

void ZMMusicListScrollerWidget::released(int, int, double, double) {
    scroller_.hitPart = ZMScrollerNoPart;
    queue_draw();
}

void ZMMusicListScrollerWidget::dragBegan(double x, double y) {
    sync();
    // Decided once, at the start: a drag that begins off the knob never moves it, and one that
    // begins on it continues when the pointer leaves the bar.
    draggingKnob_ = scroller_.testPart({x, y}) == ZMScrollerKnob;
    dragStartValue_ = adj_->get_value();
    dragStartPos_ = vertical_ ? y : x;
}

void ZMMusicListScrollerWidget::dragMoved(double x, double y) {
    if (!draggingKnob_) return;
    sync();
    ZMRect slot = scroller_.rectForPart(ZMScrollerKnobSlot);
    ZMRect knob = scroller_.rectForPart(ZMScrollerKnob);
    double free = vertical_ ? slot.height - knob.height : slot.width - knob.width;
    if (free <= 0) return;
    double movable = adj_->get_upper() - adj_->get_lower() - adj_->get_page_size();
    double delta = (vertical_ ? y : x) - dragStartPos_;
    // Pointer travel is scaled from knob room to content room: with a slot of 200, a knob of 50
    // and 720 to scroll, moving 30 gives 30 / 150 * 720 = 144. Working from the start value rather
    // than adding steps keeps the knob under the pointer after it has been pulled past an end and
    // back.
    adj_->set_value(dragStartValue_ + delta / free * movable);
}

void ZMMusicListScrollerWidget::dragEnded(double, double) { draggingKnob_ = false; }

// ---- the scroll view

ZMMusicListScrollView::ZMMusicListScrollView() {
    // The platform's own scrollbars never show; the content still scrolls.
    scrolled_.set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::EXTERNAL);
    scrolled_.set_has_frame(false);
    set_child(scrolled_);
    // Sharing the scrolled window's adjustments links both ways: wheel scrolling moves the knobs,
    // and dragging a knob scrolls the content.
    vertical_ = std::make_unique<ZMMusicListScrollerWidget>(true, scrolled_.get_vadjustment());
    horizontal_ = std::make_unique<ZMMusicListScrollerWidget>(false, scrolled_.get_hadjustment());
    vertical_->set_halign(Gtk::Align::END);
    vertical_->set_valign(Gtk::Align::FILL);
    // Only the thickness is fixed; the length comes from the fill alignment. The drawing takes its
    // orientation from the longer side of the bounds, not from the vertical flag, so the bar must
    // be longer than it is thick.
    vertical_->set_size_request(static_cast<int>(kScrollerThickness), -1);
    horizontal_->set_halign(Gtk::Align::FILL);
    horizontal_->set_valign(Gtk::Align::END);
    horizontal_->set_size_request(-1, static_cast<int>(kScrollerThickness));
    // Overlay children are drawn above the main child and take no room from it.
    add_overlay(*vertical_);
    add_overlay(*horizontal_);
}

void ZMMusicListScrollView::setDocumentView(Gtk::Widget& content) { scrolled_.set_child(content); }

void ZMMusicListScrollView::tile() {
    // Nothing is subtracted for the scrollers because they float over the content.
    contentFrame_ = {0, 0, static_cast<double>(get_width()), static_cast<double>(get_height())};
    vertical_->update();
    horizontal_->update();
}

void ZMMusicListScrollView::size_allocate_vfunc(int width, int height, int baseline) {
    // The base call has to come first: it sizes the scrolled window and both scrollers, and tile
    // reads the results.
    Gtk::Overlay::size_allocate_vfunc(width, height, baseline);
    tile();
}

}  // namespace zm::musicui
