#pragma once
// The photo page's two indicators, drawn as shapes: the white download ring of an original, and the blue
// spinner arc shown while a local photo is read and decoded. Angles are in radians, counter-clockwise from
// the positive x axis with y up, as the arcs are specified; the widgets draw them mirrored for y down.
#include "platform/animation/Animation.h"

#include <gtk/gtk.h>

#include <functional>

struct RBArc {
    double centerX = 0, centerY = 0, radius = 0;
    double startAngle = 0, endAngle = 0;  // drawn counter-clockwise from start to end
    bool empty() const { return endAngle <= startAngle; }
};

class RBPhotoProgressView {
public:
    static constexpr double kSquareWidth = 80;
    static constexpr double kCircleLineWidth = 4;

    RBPhotoProgressView() { setUp(); }
    void setUp();
    double progress() const { return progress_; }
    // Stores the value; the ring eases to it.
    void setProgress(double p);
    // The progress arc for a progress: from (1 - p) x 2 pi to 2 pi; p at or above 1 is the full ring.
    static RBArc circleProgressPath(double progress);
    // The track: the full circle inside the square.
    static RBArc backCirclePath();
    // The square's frame in a view of the given size: centred, always 80 by 80.
    static void deskFrame(double viewWidth, double viewHeight, double& x, double& y);
    // The progress the ring shows now (during the ease).
    double shownProgress() const;
    zm::platform::animation::AnimationTarget& layer() { return layer_; }

private:
    double progress_ = 0;
    zm::platform::animation::AnimationTarget layer_;
};

class RBCircularIndicator {
public:
    static constexpr double kSquareWidth = 50;
    static constexpr double kProgress = 0.7;
    static constexpr double kStepSeconds = 0.2;

    RBCircularIndicator();
    void startAnimation();
    void stopAnimation();
    bool stop() const { return stop_; }
    double rotateValue() const { return rotateValue_; }
    bool spinning() const { return !stop_ && arc_.animationForKey("rotationAnimation") != nullptr; }
    // The arc: centre (25, 25), radius 22, from 0 to 0.7 x 2 pi.
    static RBArc circleProgressPath();
    // The arc's turn shown now (radians; negative is clockwise on screen).
    double shownRotation() const;
    int layerAdds() const { return layerAdds_; }
    zm::platform::animation::AnimationTarget& layer() { return arc_; }

private:
    void step();
    bool stop_ = true;
    double rotateValue_ = 0;
    bool layerAttached_ = false;
    int layerAdds_ = 0;
    zm::platform::animation::AnimationTarget arc_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Drawing of both on a GTK snapshot (the page's widget calls these).
void drawProgressRing(GtkSnapshot* snapshot, const RBPhotoProgressView& ring, double viewWidth, double viewHeight);
void drawSpinner(GtkSnapshot* snapshot, const RBCircularIndicator& spinner, double x, double y);
