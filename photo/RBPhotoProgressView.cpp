/*
 * Computes the arcs of the download ring and the spinner and strokes them with cairo into a GTK
 * snapshot. Both indicators keep a target value and hand the change to an animation layer; drawing
 * reads the layer's presentation value, so a frame shows where the ease or turn stands, not where
 * it will end. The spinner keeps itself going: when a quarter turn stops, its handler starts the
 * next one, until the stop flag is set. Arcs are built with y up and flipped only while stroked.
 */
#include "photo/RBPhotoProgressView.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

using namespace zm::platform::animation;

void RBPhotoProgressView::setUp() {
    progress_ = 0;
    layer_.setValue("progress", {0});
}

void RBPhotoProgressView::setProgress(double p) {
    progress_ = p;
    // Given outside any transaction: the implicit change eases it.
    layer_.setValueAnimated("progress", {p});
}

double RBPhotoProgressView::shownProgress() const {
    auto v = layer_.presentationValue("progress");
    return v.empty() ? progress_ : v[0];
}

RBArc RBPhotoProgressView::circleProgressPath(double progress) {
    // NaN is replaced first because clamp would let it through. Progress 0.25 starts the arc at
    // 1.5 pi, so a quarter circle is drawn; 0 makes start equal end, an empty arc.
    double p = std::clamp(std::isnan(progress) ? 0.0 : progress, 0.0, 1.0);
    RBArc a;
    a.centerX = a.centerY = kSquareWidth / 2;
    // Inset by half the line: radius 38 plus half of 4 puts the stroke's outer edge at 40, just
    // inside the square.
    a.radius = (kSquareWidth - kCircleLineWidth) / 2;
    a.startAngle = (1 - p) * 2 * M_PI;
    a.endAngle = 2 * M_PI;
    return a;
}

RBArc RBPhotoProgressView::backCirclePath() {
    RBArc a;
    a.centerX = a.centerY = kSquareWidth / 2;
    a.radius = (kSquareWidth - kCircleLineWidth) / 2;
    a.startAngle = 0;
    a.endAngle = 2 * M_PI;
    return a;
}

void RBPhotoProgressView::deskFrame(double w, double h, double& x, double& y) {
    x = (w - kSquareWidth) / 2;
    y = (h - kSquareWidth) / 2;
}

RBCircularIndicator::RBCircularIndicator() {}

RBArc RBCircularIndicator::circleProgressPath() {
    RBArc a;
    a.centerX = a.centerY = kSquareWidth / 2;
    a.radius = (kSquareWidth - 6) / 2;
    a.startAngle = 0;
    a.endAngle = kProgress * 2 * M_PI;
    return a;
}

void RBCircularIndicator::startAnimation() {
    if (!layerAttached_) {
        layerAttached_ = true;
        ++layerAdds_;
    }
    stop_ = false;
    step();
}

void RBCircularIndicator::step() {
    // Even pace, so the steps join into one steady spin.
    auto a = BasicAnimation::make("transform", {rotateValue_}, {rotateValue_ - M_PI / 2}, kStepSeconds, Timing::Linear);
    // Moved to the step's end at once, so the next step starts there: 0, -pi/2, -pi. Stopping does
    // not reset it.
    rotateValue_ -= M_PI / 2;
    a->removedOnCompletion = false;
    a->fillMode = FillMode::Forwards;
    // The handler may run after the indicator is destroyed, so this token is tested before any
    // member is touched.
    std::weak_ptr<int> alive = alive_;
    a->onStop = [this, alive](const std::shared_ptr<Animation>&, bool) {
        if (alive.expired()) return;
        if (!stop_) step();
    };
    arc_.addAnimation(a, "rotationAnimation");
}

void RBCircularIndicator::stopAnimation() {
    // Set before the removal, so a stop handler run by it does not start another step.
    stop_ = true;
    arc_.removeAllAnimations();
}

double RBCircularIndicator::shownRotation() const {
    auto v = arc_.presentationValue("transform");
    return v.empty() ? 0 : v[0];
}

namespace {

// An arc given with y up, drawn in y-down widget coordinates (so counter-clockwise stays counter-clockwise
// on screen).
void strokeArc(cairo_t* cr, const RBArc& a, double ox, double oy, double side, double r, double g, double b, double alpha,
               double width) {
    if (a.empty()) return;
    cairo_save(cr);
    // Origin at the square's bottom edge, then y flipped: in an 80 square, arc y 0 lands at oy +
    // 80 and y 80 at oy.
    cairo_translate(cr, ox, oy + side);
    cairo_scale(cr, 1, -1);
    cairo_set_source_rgba(cr, r, g, b, alpha);
    cairo_set_line_width(cr, width);
    cairo_new_path(cr);
    cairo_arc(cr, a.centerX, a.centerY, a.radius, a.startAngle, a.endAngle);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace

void drawProgressRing(GtkSnapshot* snapshot, const RBPhotoProgressView& ring, double w, double h) {
    double x, y;
    RBPhotoProgressView::deskFrame(w, h, x, y);
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(static_cast<float>(x), static_cast<float>(y), 80.f, 80.f);
    cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
    strokeArc(cr, RBPhotoProgressView::backCirclePath(), x, y, 80, 1, 1, 1, 0.3, 4);
    strokeArc(cr, RBPhotoProgressView::circleProgressPath(ring.shownProgress()), x, y, 80, 1, 1, 1, 1, 4);
    cairo_destroy(cr);
}

void drawSpinner(GtkSnapshot* snapshot, const RBCircularIndicator& spinner, double x, double y) {
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(static_cast<float>(x), static_cast<float>(y), 50.f, 50.f);
    cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
    // The turn is about the square's centre; y up, so a negative angle turns clockwise on screen.
    cairo_translate(cr, x + 25, y + 25);
    // Cairo's positive angles turn clockwise while y points down, hence the sign change: a shown
    // -pi/2 is drawn as +pi/2.
    cairo_rotate(cr, -spinner.shownRotation());
    cairo_translate(cr, -x - 25, -y - 25);
    strokeArc(cr, RBCircularIndicator::circleProgressPath(), x, y, 50, 75 / 255.0, 138 / 255.0, 247 / 255.0, 1, 3);
    cairo_destroy(cr);
}
