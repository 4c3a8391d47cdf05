#pragma once
// Endless loading animations (star, bars, bubbles). The shapes are plain descriptions whose look at a
// moment follows from their animation parameters, so the drawing runs on the frame clock while the
// timing stays a function of the scheduler's clock (the virtual one in tests).
#include "kit/ZMKitView.h"

#include "platform/Scheduler.h"

#include <memory>
#include <vector>

// A cubic Bezier timing curve through (0, 0) and (1, 1).
struct KWTimingFunction {
    double x1 = 0, y1 = 0, x2 = 1, y2 = 1;
    static KWTimingFunction linear() { return {0, 0, 1, 1}; }
    static KWTimingFunction easeIn() { return {0.42, 0, 1, 1}; }
    static KWTimingFunction easeOut() { return {0, 0, 0.58, 1}; }
    double valueAt(double progress) const;
    bool operator==(const KWTimingFunction&) const = default;
};

// One shape to draw, in the host layer's coordinates (origin at the bottom left, y growing upwards).
struct KWShape {
    enum class Kind { Ellipse, RoundedRect, Text };
    Kind kind = Kind::Ellipse;
    ZMRect frame;
    double cornerRadius = 0;
    ZMColor color;
    std::string text;
    ZMFont font;
    std::optional<ZMRect> clip;
};

class KWSublayer {
public:
    virtual ~KWSublayer() = default;
    // The shapes at time `now` (seconds on the scheduler's clock).
    virtual void appendShapes(double now, std::vector<KWShape>& out) const = 0;
};

// The view's own layer: background, speed, opacity and its animated sublayers.
struct KWHostLayer {
    ZMSize frameSize;
    ZMColor background = ZMColor::clear();
    double speed = 1;
    double opacity = 1;
    std::vector<std::unique_ptr<KWSublayer>> sublayers;
    std::vector<KWShape> shapesAt(double now) const;
};

class KWAmazingLoadingAnimationProtocol {
public:
    virtual ~KWAmazingLoadingAnimationProtocol() = default;
    virtual void configureAnimationInLayer(KWHostLayer& layer, ZMSize size, const ZMColor& tintColor) = 0;
};

// One bubble: a circle moving round a centre on its own timing curve while it grows or shrinks.
class KWBubbleLayer : public KWSublayer {
public:
    ZMRect frame;  // at rest
    ZMPoint centre;
    double radius = 0;
    double duration = 1.0;
    KWTimingFunction positionTiming;
    double fromScale = 1, toScale = 1;
    KWTimingFunction scaleTiming;
    ZMColor color;
    double beginTime = 0;

    ZMPoint positionAt(double now) const;
    double scaleAt(double now) const;
    void appendShapes(double now, std::vector<KWShape>& out) const override;
};

class KWAmazingLoadingSkypeAnimation : public KWAmazingLoadingAnimationProtocol {
public:
    void configureAnimationInLayer(KWHostLayer& layer, ZMSize size, const ZMColor& tintColor) override;
    KWBubbleLayer* bubbleWithTimingFunction(const KWTimingFunction& timing, float initialScale, float finalScale,
                                            const ZMColor& tintColor, KWHostLayer& layer);
    double timeInterval() const { return 1.0; }
    void setTimeInterval(double v) { timeInterval_ = v; }
    ZMSize bubbleSize() const { return {size_.width / 6, size_.width / 6}; }
    void setBubbleSize(ZMSize s) { bubbleSize_ = s; }
    ZMSize size() const { return size_; }

private:
    KWHostLayer* layer_ = nullptr;
    ZMSize size_;
    double timeInterval_ = 1.0;
    ZMSize bubbleSize_;
};

// Three bars rising and falling one after the other (a replicator turned half round).
class KWBarsLayer : public KWSublayer {
public:
    ZMRect replicatorFrame;
    ZMSize barSize{8, 40};
    ZMPoint barPosition;  // centre of the first bar at rest, in the replicator
    double rise = 35;
    double halfPeriod = 0.4;
    int instanceCount = 3;
    double instanceOffsetX = 20;
    double instanceDelay = 0.2;
    ZMColor color;
    double beginTime = 0;

    // Centre of bar i at `now`, in the replicator before its half turn.
    ZMPoint barCentreAt(int i, double now) const;
    void appendShapes(double now, std::vector<KWShape>& out) const override;
};

class KWAmazingLoadingMusicsAnimation : public KWAmazingLoadingAnimationProtocol {
public:
    void configureAnimationInLayer(KWHostLayer& layer, ZMSize size, const ZMColor& tintColor) override;
    void addAnimationRectangleLayerAtLayer(KWBarsLayer& replicator, ZMSize size, const ZMColor& tintColor);
};

// Twenty-nine dots chasing each other along a five-pointed star, with a text in the middle.
class KWStarLayer : public KWSublayer {
public:
    ZMRect replicatorFrame;
    std::vector<ZMPoint> path;  // closed polygon
    double duration = 4.0;
    int instanceCount = 29;
    double instanceDelay = 4.0f / 29.0f;
    ZMColor dotColor;
    ZMColor instanceColor;
    std::string text;
    ZMRect textFrame;
    double beginTime = 0;

    struct Dot {
        ZMPoint centre;
        double scale = 1;
        double opacity = 0;
    };
    Dot dotAt(int instance, double now) const;
    void appendShapes(double now, std::vector<KWShape>& out) const override;
};

class KWAmazingLoadingStarAnimation : public KWAmazingLoadingAnimationProtocol {
public:
    void configureAnimationInLayer(KWHostLayer& layer, ZMSize size, const ZMColor& tintColor) override;
    void addAnimationDotLayerAtLayer(KWStarLayer& replicator, const ZMColor& tintColor);
    static std::vector<ZMPoint> initializerStarBezierPath();
};

struct KWLayerHelper {
    static void addTextLayerWithText(const std::string& text, KWStarLayer& layer);
    static ZMRect initializerFrameWithSize(ZMSize size, ZMSize deskSize);
};

// The view's state machine: start, stop with its fade-out, the faded state, and the shapes.
class KWAmazingLoadingLogic {
public:
    static constexpr double kFadeOutDuration = 0.35;

    KWAmazingLoadingLogic(unsigned long type, const ZMColor& loadingTintColor, double size);
    ~KWAmazingLoadingLogic();

    static std::unique_ptr<KWAmazingLoadingAnimationProtocol> amazingLoadingAnimationForAnimationType(unsigned long type);

    unsigned long type() const { return type_; }
    void setType(unsigned long t) { type_ = t; }
    ZMColor loadingTintColor() const { return tint_; }
    void setLoadingTintColor(const ZMColor& c) { tint_ = c; }
    ZMColor backgroundTintColor() const { return backgroundTint_; }
    void setBackgroundTintColor(const ZMColor& c) { backgroundTint_ = c; }
    double size() const { return size_; }
    void setSize(double s) { size_ = s; }
    bool animating() const { return animating_; }
    // True while a stop's fade-out is playing.
    bool fading() const { return fadeHandle_.pending(); }

    // The host layer's frame size (the view's frame).
    void setFrameSize(ZMSize s) { host_.frameSize = s; }
    void startAnimating();
    void stopAnimating();
    void animationDidStop(bool finished);

    const KWHostLayer& hostLayer() const { return host_; }
    // Opacity of the whole view at `now` (1 while running, falling to 0 during a fade-out).
    double opacityAt(double now) const;

    std::function<void()> onChange;

private:
    void setupAnimation();
    void setupNormalState();
    void setupFadeOutState();
    void setupAmazingLoadingSizeWithAnimationType(unsigned long type);
    void changed() {
        if (onChange) onChange();
    }

    unsigned long type_;
    ZMColor tint_;
    ZMColor backgroundTint_ = ZMColor::white();
    double size_;
    bool animating_ = false;
    KWHostLayer host_;
    double fadeStart_ = 0;
    zm::platform::TimerHandle fadeHandle_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class KWAmazingLoadingView : public ZMKitView {
public:
    KWAmazingLoadingView(unsigned long type, const ZMColor& loadingTintColor, double size);
    KWAmazingLoadingView(unsigned long type, const ZMColor& loadingTintColor);
    explicit KWAmazingLoadingView(unsigned long type);
    // A view over an existing state machine (the overlay keeps its own).
    explicit KWAmazingLoadingView(std::shared_ptr<KWAmazingLoadingLogic> logic);
    ~KWAmazingLoadingView() override;

    static ZMColor defaultTint() { return {0.049, 0.849, 1.0, 1.0}; }
    KWAmazingLoadingLogic& logic() { return *logic_; }
    unsigned long type() const { return logic_->type(); }
    void setType(unsigned long t) { logic_->setType(t); }
    void setLoadingTintColor(const ZMColor& c) { logic_->setLoadingTintColor(c); }
    void setBackgroundTintColor(const ZMColor& c) { logic_->setBackgroundTintColor(c); }
    double size() const { return logic_->size(); }
    void setSize(double s) { logic_->setSize(s); }
    bool animating() const { return logic_->animating(); }
    void startAnimating();
    void stopAnimating() { logic_->stopAnimating(); }
    // Accepted and ignored: the background is the background tint.
    void setBackgroundColor(const ZMColor&) {}

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    void drawContent(GtkSnapshot* s, double w, double h) override;

private:
    void updateTicking();
    std::shared_ptr<KWAmazingLoadingLogic> logic_;
    guint tickId_ = 0;
};
