/*
 * Computes and draws looping loading animations. An animation object fills the host layer with
 * sublayers once; after that each sublayer works out its shapes from the time alone, so no state
 * is stepped between frames. The logic class decides when sublayers are built, kept or dropped and
 * reports changes through one callback, and the view answers by redrawing and by running a frame
 * tick while the logic is animating or fading. Frame size, tint and type are read when the
 * sublayers are built, so they have to be set before the start.
 */
#include "kit/KWAmazingLoadingView.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;

// Floor rather than truncation also wraps negative values upwards: -0.25 gives 0.75, so a time
// before the begin time still has a valid phase.
double fracOf(double v) { return v - std::floor(v); }
}  // namespace

// Takes x as progress in time, finds the curve parameter u with that x coordinate and returns the
// y coordinate at the same u. The end points are built into bez, which is why it needs just the
// two control values of one axis.
double KWTimingFunction::valueAt(double x) const {
    x = std::clamp(x, 0.0, 1.0);
    auto bez = [](double a, double b, double u) { return 3 * a * u * (1 - u) * (1 - u) + 3 * b * u * u * (1 - u) + u * u * u; };
    // Solve bx(u) = x by bisection (the curve's x is monotonic for control x in [0, 1]).
    double lo = 0, hi = 1, u = x;
    // Sixty halvings narrow the interval to 2^-60, and the fixed count ends the loop whatever the
    // control values are.
    for (int i = 0; i < 60; ++i) {
        u = (lo + hi) / 2;
        if (bez(x1, x2, u) < x) lo = u;
        else hi = u;
    }
    return bez(y1, y2, u);
}

std::vector<KWShape> KWHostLayer::shapesAt(double now) const {
    std::vector<KWShape> out;
    for (auto& l : sublayers) l->appendShapes(now, out);
    return out;
}

// ---- bubbles

ZMPoint KWBubbleLayer::positionAt(double now) const {
    double p = duration > 0 ? fracOf((now - beginTime) / duration) : 0;
    // Clockwise round the centre (y grows upwards), starting at angle 0.
    double angle = -2 * kPi * positionTiming.valueAt(p);
    // An eased progress of 0.25 makes the angle -pi/2, which puts the bubble straight below the
    // centre.
    return {centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)};
}

double KWBubbleLayer::scaleAt(double now) const {
    double q = fracOf(now - beginTime);
    return fromScale + (toScale - fromScale) * scaleTiming.valueAt(q);
}

void KWBubbleLayer::appendShapes(double now, std::vector<KWShape>& out) const {
    ZMPoint c = positionAt(now);
    double d = frame.width * scaleAt(now);
    KWShape s;
    s.kind = KWShape::Kind::Ellipse;
    s.frame = {c.x - d / 2, c.y - d / 2, d, d};
    s.color = color;
    out.push_back(s);
}

void KWAmazingLoadingSkypeAnimation::configureAnimationInLayer(KWHostLayer& layer, ZMSize size, const ZMColor& tint) {
    layer_ = &layer;
    // Has to be set before the loop, because bubbleSize() and the radius are derived from it.
    size_ = size;
    for (int i = 0; i < 5; ++i) {
        float t = static_cast<float>(i) * 0.2f;
        KWTimingFunction timing{0.5, static_cast<double>(t + 0.1f), 0.25, 1.0};
        bubbleWithTimingFunction(timing, 1.0f - t, t + 0.2f, tint, layer);
    }
}

KWBubbleLayer* KWAmazingLoadingSkypeAnimation::bubbleWithTimingFunction(const KWTimingFunction& timing, float initialScale,
                                                                        float finalScale, const ZMColor& tint, KWHostLayer& layer) {
    auto bubble = std::make_unique<KWBubbleLayer>();
    double s = size_.width;
    ZMSize b = bubbleSize();
    bubble->frame = {0, 0, b.width, b.height};
    bubble->color = tint;
    bubble->centre = {layer.frameSize.width / 2, layer.frameSize.height / 2};
    // Leaves half a bubble free on each side, so that a full-size bubble stays inside the square:
    // size 60 gives bubbles of 10 and a radius of 25.
    bubble->radius = std::min(s - b.width, s - b.height) / 2;
    bubble->duration = timeInterval();
    bubble->positionTiming = timing;
    bubble->fromScale = initialScale;
    bubble->toScale = finalScale;
    bubble->scaleTiming = initialScale > finalScale ? KWTimingFunction::easeIn() : KWTimingFunction::easeOut();
    bubble->beginTime = zm::platform::scheduler().now();
    KWBubbleLayer* raw = bubble.get();
    layer.sublayers.push_back(std::move(bubble));
    return raw;
}

// ---- bars

ZMPoint KWBarsLayer::barCentreAt(int i, double now) const {
    double local = now - beginTime - i * instanceDelay;
    double x = barPosition.x + i * instanceOffsetX;
    // A bar waits at rest until its own delay is over, which also keeps a negative time out of
    // fmod.
    if (local < 0 || halfPeriod <= 0) return {x, barPosition.y};
    double phase = std::fmod(local, 2 * halfPeriod) / halfPeriod;
    // Folds the phase into a triangle wave, out in one half period and back in the next. Bar 1 at
    // 0.8 s after the start has local time 0.6 and phase 1.5, so f is 0.5 and the bar is 17.5 away
    // from rest.
    double f = phase < 1 ? phase : 2 - phase;
    return {x, barPosition.y - rise * f};
}

void KWBarsLayer::appendShapes(double now, std::vector<KWShape>& out) const {
    double W = replicatorFrame.width, H = replicatorFrame.height;
    for (int i = 0; i < instanceCount; ++i) {
        // The half turn turns the subtracted rise into an upward one and swaps left and right: for
        // size 60 the centres 10, 30 and 50 become 50, 30 and 10, so the wave starts at the right.
        ZMPoint c = barCentreAt(i, now);
        // The replicator is turned half round about its centre.
        ZMPoint r{W - c.x, H - c.y};
        KWShape s;
        s.kind = KWShape::Kind::RoundedRect;
        s.frame = {replicatorFrame.x + r.x - barSize.width / 2, replicatorFrame.y + r.y - barSize.height / 2, barSize.width, barSize.height};
        s.cornerRadius = 2;
        s.color = color;
        // Most of a resting bar lies below the replicator and has to be cut off. For size 60 it
        // spans -35 to 5, and at full rise 0 to 40.
        s.clip = replicatorFrame;
        out.push_back(s);
    }
}

void KWAmazingLoadingMusicsAnimation::configureAnimationInLayer(KWHostLayer& layer, ZMSize size, const ZMColor& tint) {
    auto bars = std::make_unique<KWBarsLayer>();
    bars->replicatorFrame = KWLayerHelper::initializerFrameWithSize(size, layer.frameSize);
    addAnimationRectangleLayerAtLayer(*bars, size, tint);
    layer.sublayers.push_back(std::move(bars));
}

void KWAmazingLoadingMusicsAnimation::addAnimationRectangleLayerAtLayer(KWBarsLayer& replicator, ZMSize size, const ZMColor& tint) {
    replicator.barSize = {8, 40};
    // Takes off 40 in all, the distance between the first and last of three bars 20 apart, so the
    // row is centred. A new count or offset has to be matched here.
    replicator.barPosition = {(size.width - 16 - 24) / 2, size.height + 15};
    replicator.color = tint;
    replicator.rise = 35;
    replicator.halfPeriod = 0.4;
    replicator.instanceCount = 3;
    replicator.instanceOffsetX = 20;
    replicator.instanceDelay = 0.2;
    replicator.beginTime = zm::platform::scheduler().now();
}

// ---- star

std::vector<ZMPoint> KWAmazingLoadingStarAnimation::initializerStarBezierPath() {
    // Outer and inner corners alternate. The coordinates are absolute and fit a square of 200, the
    // size that type 0 is forced to.
    return {{98, 16},     {129.74, 62.31}, {183.6, 78.19}, {149.36, 122.69}, {150.9, 178.81},
            {98, 160},    {45.1, 178.81},  {46.64, 122.69}, {12.4, 78.19},   {66.26, 62.31}};
}

KWStarLayer::Dot KWStarLayer::dotAt(int instance, double now) const {
    Dot d;
    double local = now - beginTime - instance * instanceDelay;
    if (local < 0 || path.empty() || duration <= 0) return d;  // not begun: the dot rests unseen at the origin
    double g = std::fmod(local, duration);
    // Equal time per segment of the closed path.
    size_t n = path.size();
    double pos = g / duration * n;
    // Rounding could lift pos to n, so the index is capped at the last segment; n - 1 relies on
    // the check for an empty path. At 1.0 s into a lap of 4 s with ten points, pos is 2.5, halfway
    // from point 2 to point 3.
    size_t seg = std::min(static_cast<size_t>(pos), n - 1);
    double f = pos - seg;
    const ZMPoint& a = path[seg];
    const ZMPoint& b = path[(seg + 1) % n];
    d.centre = {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
    // Shrinks the dot from 1 to 0.15 every 0.8 s: at 1.0 s into the lap it is a quarter through
    // the second round, at 0.7875.
    d.scale = 1 + (0.15 - 1) * (std::fmod(g, 0.8) / 0.8);
    d.opacity = g < 0.1 ? g / 0.1 : 1.0;
    return d;
}

void KWStarLayer::appendShapes(double now, std::vector<KWShape>& out) const {
    // Both colours are set to the tint, so its components end up squared: an alpha of 0.5 gives
    // dots of 0.25, while the text keeps 0.5.
    ZMColor dot{dotColor.r * instanceColor.r, dotColor.g * instanceColor.g, dotColor.b * instanceColor.b, dotColor.a * instanceColor.a};
    for (int i = 0; i < instanceCount; ++i) {
        Dot d = dotAt(i, now);
        if (d.opacity <= 0) continue;
        double side = 10 * d.scale;
        KWShape s;
        s.kind = KWShape::Kind::Ellipse;
        s.frame = {replicatorFrame.x + d.centre.x - side / 2, replicatorFrame.y + d.centre.y - side / 2, side, side};
        s.color = {dot.r, dot.g, dot.b, dot.a * d.opacity};
        out.push_back(s);
    }
    if (!text.empty()) {
        KWShape t;
        t.kind = KWShape::Kind::Text;
        t.frame = {replicatorFrame.x + textFrame.x, replicatorFrame.y + textFrame.y, textFrame.width, textFrame.height};
        t.text = text;
        t.font = {ZMFont::Kind::System, 28};
        t.color = {0, 0, 0, instanceColor.a};
        out.push_back(t);
    }
}

void KWAmazingLoadingStarAnimation::configureAnimationInLayer(KWHostLayer& layer, ZMSize size, const ZMColor& tint) {
    auto star = std::make_unique<KWStarLayer>();
    star->replicatorFrame = KWLayerHelper::initializerFrameWithSize(size, layer.frameSize);
    addAnimationDotLayerAtLayer(*star, tint);
    KWLayerHelper::addTextLayerWithText("哈哈哈", *star);
    star->instanceCount = 29;
    // The 29 delays add up to the lap of 4 s, so the dots end up evenly spaced in time round the
    // star. Count, delay and duration have to change together.
    star->instanceDelay = 4.0f / 29.0f;
    star->instanceColor = tint;
    layer.sublayers.push_back(std::move(star));
}

void KWAmazingLoadingStarAnimation::addAnimationDotLayerAtLayer(KWStarLayer& replicator, const ZMColor& tint) {
    replicator.dotColor = tint;
    replicator.path = initializerStarBezierPath();
    replicator.duration = 4.0;
    replicator.beginTime = zm::platform::scheduler().now();
}

void KWLayerHelper::addTextLayerWithText(const std::string& text, KWStarLayer& layer) {
    layer.text = text;
    layer.textFrame = {47, 85, 100, 40};
}

ZMRect KWLayerHelper::initializerFrameWithSize(ZMSize size, ZMSize desk) {
    return {(desk.width - size.width) / 2, (desk.height - size.height) / 2, size.width, size.height};
}

// ---- state machine

KWAmazingLoadingLogic::KWAmazingLoadingLogic(unsigned long type, const ZMColor& tint, double size)
    : type_(type), tint_(tint), size_(size) {}

KWAmazingLoadingLogic::~KWAmazingLoadingLogic() { fadeHandle_.cancel(); }

// Types above 2 give null; setupAnimation then leaves the host without shapes, though the logic
// still counts as animating.
std::unique_ptr<KWAmazingLoadingAnimationProtocol> KWAmazingLoadingLogic::amazingLoadingAnimationForAnimationType(unsigned long type) {
    switch (type) {
        case 0: return std::make_unique<KWAmazingLoadingStarAnimation>();
        case 1: return std::make_unique<KWAmazingLoadingMusicsAnimation>();
        case 2: return std::make_unique<KWAmazingLoadingSkypeAnimation>();
        default: return nullptr;
    }
}

// Shapes are built only when none are left. A start during a fade goes on with the old ones, so a
// type, tint or size set meanwhile waits for a start after the fade has ended.
void KWAmazingLoadingLogic::startAnimating() {
    if (animating_) return;
    // A start during a fade-out keeps the shapes and ends the fade, so that they are not dropped under
    // a running animation when it completes.
    fadeHandle_.cancel();
    if (host_.sublayers.empty()) setupAnimation();
    setupNormalState();
    animating_ = true;
    changed();
}

void KWAmazingLoadingLogic::setupAnimation() {
    host_.sublayers.clear();
    auto animation = amazingLoadingAnimationForAnimationType(type_);
    setupAmazingLoadingSizeWithAnimationType(type_);
    if (animation) {
        // Clears the sublayers, so it has to run before the animation adds its own.
        setupFadeOutState();
        animation->configureAnimationInLayer(host_, {size_, size_}, tint_);
    }
}

// Types 0 and 1 replace the caller's size with a fixed one; type 2 keeps what it was given.
void KWAmazingLoadingLogic::setupAmazingLoadingSizeWithAnimationType(unsigned long type) {
    if (type == 0) size_ = 200;
    else if (type == 1) size_ = 60;
}

void KWAmazingLoadingLogic::setupNormalState() {
    host_.background = backgroundTint_;
    host_.speed = 1;
    host_.opacity = 1;
}

void KWAmazingLoadingLogic::setupFadeOutState() {
    host_.background = ZMColor::clear();
    host_.sublayers.clear();
    host_.speed = 0;
}

void KWAmazingLoadingLogic::stopAnimating() {
    if (!animating_) return;
    fadeStart_ = zm::platform::scheduler().now();
    fadeHandle_.cancel();
    std::weak_ptr<int> alive = alive_;
    fadeHandle_ = zm::platform::postDelayed(kFadeOutDuration, [this, alive] {
        if (alive.expired()) return;
        animationDidStop(true);
    });
    animating_ = false;
    // The fade timer is already pending here, so fading() is true and the view goes on ticking
    // through the fade.
    changed();
}

void KWAmazingLoadingLogic::animationDidStop(bool) {
    fadeHandle_.cancel();
    setupFadeOutState();
    changed();
}

// At 0.07 s into the fade the factor is 0.8. After the fade this returns the host's own opacity
// again, but by then the sublayers are gone and the background is clear.
double KWAmazingLoadingLogic::opacityAt(double now) const {
    if (!fading()) return host_.opacity;
    return std::clamp(1.0 - (now - fadeStart_) / kFadeOutDuration, 0.0, 1.0) * host_.opacity;
}

// ---- the view

KWAmazingLoadingView::KWAmazingLoadingView(std::shared_ptr<KWAmazingLoadingLogic> logic) : logic_(std::move(logic)) {
    // The logic has a single callback slot, so a second view on the same logic takes the
    // notifications away from the first.
    logic_->onChange = [this] {
        queue_draw();
        updateTicking();
    };
    // A logic passed in may already be animating, and then no change would come to start the tick.
    updateTicking();
}

KWAmazingLoadingView::KWAmazingLoadingView(unsigned long type, const ZMColor& tint, double size)
    : KWAmazingLoadingView(std::make_shared<KWAmazingLoadingLogic>(type, tint, size)) {}

KWAmazingLoadingView::KWAmazingLoadingView(unsigned long type, const ZMColor& tint) : KWAmazingLoadingView(type, tint, 60) {}

KWAmazingLoadingView::KWAmazingLoadingView(unsigned long type) : KWAmazingLoadingView(type, defaultTint(), 60) {}

KWAmazingLoadingView::~KWAmazingLoadingView() {
    // The logic is shared and may outlive the view, while the callback holds a raw this.
    logic_->onChange = nullptr;
    if (tickId_) remove_tick_callback(tickId_);
}

void KWAmazingLoadingView::startAnimating() {
    // Has to come first: the sublayers take their place from the frame size when they are built
    // and do not follow a later resize.
    logic_->setFrameSize(boundsSize());
    logic_->startAnimating();
}

void KWAmazingLoadingView::updateTicking() {
    bool want = logic_->animating() || logic_->fading();
    if (want && !tickId_) {
        tickId_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
            queue_draw();
            return true;
        });
    } else if (!want && tickId_) {
        remove_tick_callback(tickId_);
        tickId_ = 0;
    }
}

void KWAmazingLoadingView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    ZMLayerStyle style;
    style.background = logic_->hostLayer().background;
    setLayerStyle(style, false);
    double opacity = logic_->opacityAt(zm::platform::scheduler().now());
    // Returning before the push keeps the push and pop of the opacity group paired.
    if (opacity <= 0) return;
    gtk_snapshot_push_opacity(snapshot->gobj(), opacity);
    ZMKitView::snapshot_vfunc(snapshot);
    gtk_snapshot_pop(snapshot->gobj());
}

void KWAmazingLoadingView::drawContent(GtkSnapshot* s, double, double h) {
    // Shapes are laid out with y growing upwards.
    for (const auto& shape : logic_->hostLayer().shapesAt(zm::platform::scheduler().now())) {
        // In a view 70 high, a shape at y = 20 that is 10 high is drawn 40 from the top.
        ZMRect f{shape.frame.x, h - shape.frame.y - shape.frame.height, shape.frame.width, shape.frame.height};
        if (shape.clip) {
            graphene_rect_t c = zmdraw::rect({shape.clip->x, h - shape.clip->y - shape.clip->height, shape.clip->width, shape.clip->height});
            gtk_snapshot_push_clip(s, &c);
        }
        switch (shape.kind) {
            case KWShape::Kind::Ellipse: zmdraw::fillEllipse(s, f, shape.color); break;
            case KWShape::Kind::RoundedRect: zmdraw::fillRounded(s, f, shape.cornerRadius, shape.color); break;
            case KWShape::Kind::Text: {
                zmdraw::TextStyle style;
                style.font = shape.font;
                style.color = shape.color;
                style.alignment = 2;
                zmdraw::drawText(s, shape.text, style, f);
                break;
            }
        }
        if (shape.clip) gtk_snapshot_pop(s);
    }
}
