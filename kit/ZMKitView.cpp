/*
 * Paints a widget as a stack of layers and forwards GTK's pointer, click and drag signals to
 * virtual hooks. snapshot_vfunc draws the shadow, the background with its border, the content from
 * drawContent, and last the side lines. The zmdraw helpers do the painting in GTK's coordinates,
 * which grow downwards, while gradient points, side lines and the shadow offset are kept growing
 * upwards and are flipped when drawn. Sizes come from boundsSize, which renderToTexture overrides
 * for a while, so the same drawing path serves both the screen and an offscreen picture. Setters
 * store their value and queue a redraw.
 */
#include "kit/ZMKitView.h"

#include <gsk/gsk.h>
#include <gtk/gtk.h>
#include <pango/pango.h>

#include <algorithm>
#include <cmath>

ZMBorderLines zm_borderLinesWithType(unsigned type, const ZMColor& color, double w, ZMSize size) {
    ZMBorderLines lines;
    double W = size.width, H = size.height;
    if (type & 4) lines.upLineLayer = ZMLineLayer{{0, H - w, W, w}, color};
    if (type & 8) lines.downLineLayer = ZMLineLayer{{0, 0, W, w}, color};
    if (type & 1) lines.leftLineLayer = ZMLineLayer{{0, 0, w, H}, color};
    if (type & 2) lines.rightLineLayer = ZMLineLayer{{W - w, 0, w, H}, color};
    return lines;
}

// ---- drawing helpers

namespace zmdraw {

GdkRGBA rgba(const ZMColor& c) {
    return {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b), static_cast<float>(c.a)};
}

graphene_rect_t rect(const ZMRect& r) {
    graphene_rect_t g;
    // Negative sizes become 0 because graphene normalises a negative width by moving the origin,
    // which would paint to the left of or above the intended place.
    graphene_rect_init(&g, static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(std::max(0.0, r.width)),
                       static_cast<float>(std::max(0.0, r.height)));
    return g;
}

static GskRoundedRect rounded(const ZMRect& r, double radius) {
    GskRoundedRect rr;
    graphene_rect_t g = rect(r);
    // Corners may not overlap, so the radius stops at half the shorter side: 30 asked on a 40 by
    // 20 box gives 10.
    double maxR = std::min(std::max(0.0, r.width), std::max(0.0, r.height)) / 2;
    gsk_rounded_rect_init_from_rect(&rr, &g, static_cast<float>(std::clamp(radius, 0.0, maxR)));
    return rr;
}

void fillRect(GtkSnapshot* s, const ZMRect& r, const ZMColor& c) {
    if (c.a <= 0 || r.width <= 0 || r.height <= 0) return;
    GdkRGBA col = rgba(c);
    graphene_rect_t g = rect(r);
    gtk_snapshot_append_color(s, &col, &g);
}

void fillRounded(GtkSnapshot* s, const ZMRect& r, double radius, const ZMColor& c) {
    if (radius <= 0) return fillRect(s, r, c);
    if (c.a <= 0 || r.width <= 0 || r.height <= 0) return;
    GskRoundedRect rr = rounded(r, radius);
    // The colour fills a plain rectangle and the clip rounds it; each push needs its pop, or
    // everything drawn later is clipped too.
    gtk_snapshot_push_rounded_clip(s, &rr);
    fillRect(s, r, c);
    gtk_snapshot_pop(s);
}

void fillEllipse(GtkSnapshot* s, const ZMRect& r, const ZMColor& c) {
    if (c.a <= 0 || r.width <= 0 || r.height <= 0) return;
    GskRoundedRect rr;
    graphene_rect_t g = rect(r);
    // Each corner spans half the width and half the height, so the four arcs meet and leave no
    // straight edge: a 40 by 20 box gets corners of 20 by 10.
    graphene_size_t corner = {static_cast<float>(r.width / 2), static_cast<float>(r.height / 2)};
    gsk_rounded_rect_init(&rr, &g, &corner, &corner, &corner, &corner);
    gtk_snapshot_push_rounded_clip(s, &rr);
    fillRect(s, r, c);
    gtk_snapshot_pop(s);
}

void strokeRounded(GtkSnapshot* s, const ZMRect& r, double radius, const ZMColor& c, double width) {
    if (width <= 0 || c.a <= 0 || r.width <= 0 || r.height <= 0) return;
    GskRoundedRect rr = rounded(r, radius);
    float w = static_cast<float>(width);
    float widths[4] = {w, w, w, w};
    GdkRGBA col = rgba(c);
    GdkRGBA cols[4] = {col, col, col, col};
    // The border lies inside the outline, so a thicker one eats into the view instead of growing
    // past it.
    gtk_snapshot_append_border(s, &rr, widths, cols);
}

void drawLayer(GtkSnapshot* s, const ZMLayerStyle& layer, double width, double height) {
    ZMRect bounds{0, 0, width, height};
    if (auto* c = std::get_if<ZMColor>(&layer.background)) {
        fillRounded(s, bounds, layer.cornerRadius, *c);
    } else if (auto* g = std::get_if<ZMGradient>(&layer.background)) {
        // A gradient without colours paints no background, yet the border further down is still
        // drawn.
        if (g->colors && !g->colors->empty() && width > 0 && height > 0) {
            const auto& colors = *g->colors;
            std::vector<GskColorStop> stops;
            for (size_t i = 0; i < colors.size(); ++i) {
                double off = (g->locations && i < g->locations->size()) ? (*g->locations)[i]
                             : colors.size() == 1                         ? 0.0
                                                                          : double(i) / double(colors.size() - 1);
                // Stops must not run backwards, so each is held at or above the one before it and
                // at most 1: locations 0.6 and 0.2 become 0.6 and 0.6. Colours with no location
                // are spread evenly, three of them at 0, 0.5 and 1.
                float o = static_cast<float>(std::clamp(off, stops.empty() ? 0.0 : double(stops.back().offset), 1.0));
                stops.push_back({o, rgba(colors[i])});
            }
            // GSK needs at least two stops, so a lone colour is repeated at the end and gives a
            // flat fill.
            if (stops.size() == 1) stops.push_back({1.0f, stops[0].color});
            // Unit coordinates of the layer grow upwards.
            graphene_point_t start = {static_cast<float>(g->startX * width), static_cast<float>((1 - g->startY) * height)};
            graphene_point_t end = {static_cast<float>(g->endX * width), static_cast<float>((1 - g->endY) * height)};
            // Equal points give the gradient no direction, so the end is moved slightly to the
            // right.
            if (start.x == end.x && start.y == end.y) end.x += 0.001f;
            graphene_rect_t gb = rect(bounds);
            bool clip = layer.cornerRadius > 0;
            GskRoundedRect rr = rounded(bounds, layer.cornerRadius);
            if (clip) gtk_snapshot_push_rounded_clip(s, &rr);
            gtk_snapshot_append_linear_gradient(s, &gb, &start, &end, stops.data(), stops.size());
            if (clip) gtk_snapshot_pop(s);
        }
    }
    if (layer.borderColor && layer.borderWidth > 0) strokeRounded(s, bounds, layer.cornerRadius, *layer.borderColor, layer.borderWidth);
}

// Stretches the image to fill the rectangle; keeping its proportions is up to the caller. The
// first draw of an image also makes its texture.
void drawImage(GtkSnapshot* s, const ZMImageRef& img, const ZMRect& r) {
    if (!img || r.width <= 0 || r.height <= 0) return;
    GdkTexture* tex = img->texture();
    if (!tex) return;
    graphene_rect_t g = rect(r);
    gtk_snapshot_append_texture(s, tex, &g);
}

void drawText(GtkSnapshot* s, const std::string& text, const TextStyle& style, const ZMRect& r) {
    if (text.empty() || r.width <= 0) return;
    // The layout gets the rectangle's width, which right, centred and justified text need as their
    // reference.
    PangoLayout* layout = zm_newLayout(text, style.font, r.width);
    if (!style.wrap) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
    if (!style.wrap) pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    switch (style.alignment) {
        case 1: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
        case 2: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
        case 3: pango_layout_set_justify(layout, TRUE); break;
        default: pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT); break;
    }
    // The underline is drawn by hand at least one point thick: the fonts' own metrics give hairlines
    // that vanish at small sizes.
    std::vector<ZMRect> underlines;
    if (style.underline) {
        PangoFontMetrics* metrics = pango_context_get_metrics(pango_layout_get_context(layout), pango_layout_get_font_description(layout), nullptr);
        // Pango gives the position as a height above the baseline, normally negative, so
        // subtracting it moves down: with r.y 10, baseline 12.4 and position -1.5 the line starts
        // at floor(23.9) = 23.
        double upos = pango_font_metrics_get_underline_position(metrics) / double(PANGO_SCALE);
        double thick = std::max(1.0, pango_font_metrics_get_underline_thickness(metrics) / double(PANGO_SCALE));
        pango_font_metrics_unref(metrics);
        PangoLayoutIter* it = pango_layout_get_iter(layout);
        do {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(it, nullptr, &logical);
            double baseline = pango_layout_iter_get_baseline(it) / double(PANGO_SCALE);
            double x = logical.x / double(PANGO_SCALE), w = logical.width / double(PANGO_SCALE);
            // One rectangle per laid-out line, already offset by the origin of r; empty lines get
            // none.
            if (w > 0) underlines.push_back({r.x + x, std::floor(r.y + baseline - upos), w, thick});
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
    }
    graphene_rect_t clip = rect(r);
    // Text taller than the rectangle is cut off here, and so is an underline that falls below it.
    gtk_snapshot_push_clip(s, &clip);
    gtk_snapshot_save(s);
    graphene_point_t p = {static_cast<float>(r.x), static_cast<float>(r.y)};
    gtk_snapshot_translate(s, &p);
    GdkRGBA col = rgba(style.color);
    gtk_snapshot_append_layout(s, layout, &col);
    // The translation has to end before the underlines are drawn, because their coordinates
    // already include the origin of r.
    gtk_snapshot_restore(s);
    for (const auto& u : underlines) fillRect(s, u, style.underlineColor);
    gtk_snapshot_pop(s);
    g_object_unref(layout);
}

}  // namespace zmdraw

// ---- the view

ZMKitView::ZMKitView() {
    set_overflow(Gtk::Overflow::VISIBLE);
    motion_ = Gtk::EventControllerMotion::create();
    motion_->signal_enter().connect([this](double x, double y) { pointerEntered(x, y); });
    motion_->signal_motion().connect([this](double x, double y) { pointerMoved(x, y); });
    motion_->signal_leave().connect([this]() { pointerExited(); });
    add_controller(motion_);
    click_ = Gtk::GestureClick::create();
    // Button 0 means any button, so the handlers ask the gesture which one it was and pass that
    // on.
    click_->set_button(0);
    click_->signal_pressed().connect(
        [this](int n, double x, double y) { pressed(static_cast<int>(click_->get_current_button()), n, x, y); });
    click_->signal_released().connect(
        [this](int n, double x, double y) { released(static_cast<int>(click_->get_current_button()), n, x, y); });
    add_controller(click_);
    drag_ = Gtk::GestureDrag::create();
    drag_->set_button(GDK_BUTTON_PRIMARY);
    drag_->signal_drag_begin().connect([this](double x, double y) { dragBegan(x, y); });
    // GTK reports the distance from the start of the drag, while the hooks take a point in the
    // view: a start of (10, 20) and an offset of (5, -3) arrive as (15, 17).
    drag_->signal_drag_update().connect([this](double dx, double dy) {
        double x = 0, y = 0;
        drag_->get_start_point(x, y);
        dragMoved(x + dx, y + dy);
    });
    drag_->signal_drag_end().connect([this](double dx, double dy) {
        double x = 0, y = 0;
        drag_->get_start_point(x, y);
        dragEnded(x + dx, y + dy);
    });
    add_controller(drag_);
}

ZMKitView::~ZMKitView() = default;

void ZMKitView::setLayerStyle(const ZMLayerStyle& style, bool redraw) {
    // An equal style returns early, so setting the same look again costs no redraw. With redraw
    // false the caller has to see to the repaint.
    if (layer_ == style) return;
    layer_ = style;
    if (redraw) queue_draw();
}

void ZMKitView::setClipsToBounds(bool clip) {
    clips_ = clip;
    set_overflow(clip ? Gtk::Overflow::HIDDEN : Gtk::Overflow::VISIBLE);
    queue_draw();
}

// Replaces all earlier side lines, and fixes their frames from the size at this moment, so call it
// again once the view has a new size.
void ZMKitView::zm_addBorderWithType(unsigned type, const ZMColor& color, double width) {
    lines_ = zm_borderLinesWithType(type, color, width, boundsSize());
    queue_draw();
}

void ZMKitView::zm_shadowWithColor(const ZMColor& color, double cornerRadius) {
    shadow_ = ZMShadow{color, cornerRadius, 1, 2};
    // The shadow's shape is built from the layer's radius, so the two are set together. A radius
    // above 0 also makes snapshot_vfunc clip the content to the rounded shape.
    layer_.cornerRadius = cornerRadius;
    queue_draw();
}

void ZMKitView::setFrameSize(double width, double height) {
    // The request is a minimum that layout may exceed. Rounding takes 30.5 to 31, and the floor of
    // 0 matters because GTK reads -1 as no request at all.
    set_size_request(std::max(0, static_cast<int>(std::lround(width))), std::max(0, static_cast<int>(std::lround(height))));
    queue_draw();
}

namespace {
// Set while renderToTexture draws, and null otherwise; per thread, so a render does not change
// sizes seen by another thread.
thread_local const ZMSize* g_renderSize = nullptr;
}

// The render override comes first, then the allocated size, then the size request, which lets a
// view that was never laid out still report a size. An unset request of -1 counts as 0.
ZMSize ZMKitView::boundsSize() const {
    if (g_renderSize) return *g_renderSize;
    int w = get_width(), h = get_height();
    if (w > 0 || h > 0) return {double(w), double(h)};
    int rw = 0, rh = 0;
    get_size_request(rw, rh);
    return {double(std::max(0, rw)), double(std::max(0, rh))};
}

Glib::RefPtr<Gdk::Texture> ZMKitView::renderToTexture(int width, int height) {
    ZMSize size = boundsSize();
    // Each side is overridden on its own: (100, 0) on a view of 80 by 30 renders 100 by 30.
    if (width > 0) size.width = width;
    if (height > 0) size.height = height;
    if (size.width <= 0 || size.height <= 0) return {};
    GtkSnapshot* snap = gtk_snapshot_new();
    // A white ground, so that checks see colours as they look on a window.
    zmdraw::fillRect(snap, {0, 0, size.width, size.height}, ZMColor::white());
    // Points at a local, so it must be cleared again before this function returns.
    g_renderSize = &size;
    // The wrapper takes over our reference to the snapshot and frees it at the end of the
    // function, so there is no unref here.
    auto wrapped = Glib::wrap_gtk_snapshot(snap, false);
    snapshot_vfunc(wrapped);
    g_renderSize = nullptr;
    GskRenderNode* node = gtk_snapshot_to_node(snap);
    if (!node) return {};
    GskRenderer* renderer = gsk_cairo_renderer_new();
    GError* err = nullptr;
    if (!gsk_renderer_realize(renderer, nullptr, &err)) {
        if (err) g_error_free(err);
        g_object_unref(renderer);
        gsk_render_node_unref(node);
        return {};
    }
    graphene_rect_t vp = zmdraw::rect({0, 0, size.width, size.height});
    GdkTexture* tex = gsk_renderer_render_texture(renderer, node, &vp);
    // A renderer has to be unrealized before its last reference is dropped.
    gsk_renderer_unrealize(renderer);
    g_object_unref(renderer);
    gsk_render_node_unref(node);
    return Glib::wrap(tex);
}

void ZMKitView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    ZMSize size = boundsSize();
    double W = size.width, H = size.height;
    if (shadow_ && shadow_->color.a > 0) {
        GskRoundedRect rr;
        graphene_rect_t g = zmdraw::rect({0, 0, W, H});
        gsk_rounded_rect_init_from_rect(&rr, &g, static_cast<float>(std::min(layer_.cornerRadius, std::min(W, H) / 2)));
        GdkRGBA col = zmdraw::rgba(shadow_->color);
        // The vertical offset is negated because a positive one means upwards here, while GTK
        // counts downwards. The 0 that follows is the spread.
        gtk_snapshot_append_outset_shadow(s, &rr, &col, static_cast<float>(shadow_->offsetX), static_cast<float>(-shadow_->offsetY),
                                          0, static_cast<float>(shadow_->blurRadius));
    }
    zmdraw::drawLayer(s, layer_, W, H);
    // Only the content is clipped: the shadow has to reach past the bounds, and the side lines
    // keep their full length at rounded corners.
    bool clip = clips_ || layer_.cornerRadius > 0;
    if (clip) {
        GskRoundedRect rr;
        graphene_rect_t g = zmdraw::rect({0, 0, W, H});
        gsk_rounded_rect_init_from_rect(&rr, &g, static_cast<float>(std::clamp(layer_.cornerRadius, 0.0, std::min(W, H) / 2)));
        gtk_snapshot_push_rounded_clip(s, &rr);
    }
    drawContent(s, W, H);
    if (clip) gtk_snapshot_pop(s);
    // Side lines are sublayers drawn over the content; their frames grow upwards from the bottom edge.
    for (const auto* line : {&lines_.upLineLayer, &lines_.downLineLayer, &lines_.leftLineLayer, &lines_.rightLineLayer}) {
        if (!*line) continue;
        const ZMRect& f = (*line)->frame;
        // Turns a distance from the bottom into one from the top: in a view 40 high, a bottom line
        // with y 0 and height 1 lands at 39.
        zmdraw::fillRect(s, {f.x, H - f.y - f.height, f.width, f.height}, (*line)->color);
    }
}

void ZMKitView::drawContent(GtkSnapshot* snapshot, double width, double height) {
    // Children (if any) are drawn by the subclass.
    (void)width;
    (void)height;
    // An override that does not call this one has to draw the children itself. The snapshot is
    // only borrowed, so each wrapper takes a reference of its own.
    for (auto* child = get_first_child(); child; child = child->get_next_sibling())
        snapshot_child(*child, Glib::wrap_gtk_snapshot(snapshot, true));
}

// The hooks do nothing by default, so an override need not call them.
void ZMKitView::pointerEntered(double, double) {}
void ZMKitView::pointerMoved(double, double) {}
void ZMKitView::pointerExited() {}
void ZMKitView::pressed(int, int, double, double) {}
void ZMKitView::released(int, int, double, double) {}
void ZMKitView::dragBegan(double, double) {}
void ZMKitView::dragMoved(double, double) {}
void ZMKitView::dragEnded(double, double) {}

void ZMKitView::applyCursor(ZMCursor cursor) {
    // A repeated cursor is skipped by comparing with the last one set here, so a cursor set by
    // other means would go unnoticed.
    if (cursor == ZMCursor::None || cursor == cursor_) return;
    cursor_ = cursor;
    switch (cursor) {
        case ZMCursor::None: break;
        case ZMCursor::Arrow: set_cursor("default"); break;
        case ZMCursor::PointingHand: set_cursor("pointer"); break;
    }
}
