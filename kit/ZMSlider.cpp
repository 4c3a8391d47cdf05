/*
 * Turns pointer positions into a clamped value and draws the track, the filled part and the knob
 * from it. ZMSliderLogic holds the value, drag state and geometry, and takes the bounds with each
 * call; ZMSlider passes it GTK events and paints the frames that layout computes. A drag runs
 * mouseDown, mouseDragged, then mouseUp or mouseExited, reporting through dragingValueBlock on the
 * way and changeValueBlock at the end.
 */
#include "kit/ZMSlider.h"

#include <algorithm>
#include <cmath>

void ZMSliderLogic::setValue(float v) {
    // NaN fails both comparisons below and would slip through the clamp.
    if (std::isnan(v)) v = minValue;
    if (v < minValue) v = minValue;
    else if (v > maxValue) v = maxValue;
    value_ = v;
    // Snaps to the ends so that they are easy to reach: with a range of 0 to 1, 0.985 becomes 1
    // and 0.015 becomes 0. The blocks are not called here; the mouse methods do that.
    if (maxValue - v <= 0.02f) value_ = maxValue;
    else if (v <= 0.02f) value_ = minValue;
    needsDisplay();
}

void ZMSliderLogic::updatePadding(double p) {
    padding_ = p;
    needsDisplay();
}

void ZMSliderLogic::updateDotSizeWithDefaultH(double defaultH, double normalH, double hoverH) {
    defaultDocHeight_ = defaultH;
    // This is the current size; the next mouseMoved or mouseExited may replace it with the hover
    // or default size.
    dotHeight_ = normalH;
    hoverDocHeight_ = hoverH;
    needsDisplay();
}

bool ZMSliderLogic::layout(ZMSize b) {
    double W = b.width, H = b.height, pad = padding_, k = dotHeight_;
    if (W == 0) return false;
    // A range that does not stand for any length draws an empty track.
    double frac = maxValue != 0 ? value_ / maxValue : 0;
    // With W 200, H 20, padding 8, knob 12 and a quarter of the range, p is 50: the fill is {0, 8,
    // 50, 4} and the knob {44, 4, 12, 12}, centred on the end of the fill.
    if (!isVertical) {
        double p = frac * W;
        unSelectFrame = {0, pad, W, H - 2 * pad};
        selectFrame = {0, pad, p, H - 2 * pad};
        valueFrame = {p - k / 2, (H - k) / 2, k, k};
    } else {
        double p = frac * H;
        unSelectFrame = {pad, 0, W - 2 * pad, H};
        // y grows downwards, so a vertical slider fills from the bottom.
        selectFrame = {pad, H - p, W - 2 * pad, p};
        valueFrame = {(W - k) / 2, H - p - k / 2, k, k};
    }
    return true;
}

ZMRect ZMSliderLogic::knobZone(ZMSize bounds) {
    // Lays out again so that the zone fits the current value and bounds, not those of the last
    // draw.
    layout(bounds);
    return valueFrame.insetBy(-5, -5);
}

// Tests only the coordinate across the track. With padding 8 and knob 12, the plain test accepts
// values strictly between 8 and 20.
bool ZMSliderLogic::inTrackBand(ZMPoint p, ZMSize bounds) const {
    double c = isVertical ? p.x : p.y;
    if (clicksOnDrawnTrack) {
        // Every row the track covers, its first row included.
        double thickness = (isVertical ? bounds.width : bounds.height) - 2 * padding_;
        return padding_ <= c && c < padding_ + std::max(thickness, dotHeight_);
    }
    return padding_ < c && c < padding_ + dotHeight_;
}

void ZMSliderLogic::setValueFromPoint(ZMPoint p, ZMSize b) {
    double f;
    if (!isVertical) f = b.width > 0 ? p.x / b.width : 0;
    else f = b.height > 0 ? (b.height - p.y) / b.height : 0;
    setValue(static_cast<float>(f * maxValue));
}

ZMCursor ZMSliderLogic::mouseMoved(ZMPoint p, ZMSize bounds) {
    if (!enable) return ZMCursor::None;
    ZMRect zone = knobZone(bounds);
    bool inZone = zone.contains(p);
    double c = isVertical ? p.x : p.y, pad = padding_, k = dotHeight_;
    ZMCursor cursor = ZMCursor::None;
    if (inTrackBand(p, bounds) || inZone) cursor = ZMCursor::PointingHand;
    else if ((pad - 2 < c && c < pad) || (pad + k < c && c < pad + k + 2)) cursor = ZMCursor::Arrow;
    double size = inZone ? hoverDocHeight_ : defaultDocHeight_;
    // Redraws only when the size changes, not on every move.
    if (size != dotHeight_) {
        dotHeight_ = size;
        needsDisplay();
    }
    return cursor;
}

void ZMSliderLogic::mouseExited(ZMPoint p, ZMSize bounds) {
    if (isDragged) {
        // With the flag cleared, later mouseDragged calls do nothing.
        isDragged = false;
        setValueFromPoint(p, bounds);
        if (changeValueBlock) changeValueBlock(value_);
    }
    if (dotHeight_ != defaultDocHeight_) {
        dotHeight_ = defaultDocHeight_;
        needsDisplay();
    }
}

void ZMSliderLogic::mouseDown(ZMPoint p, ZMSize bounds) {
    if (!enable) return;
    // Only a press on or near the knob starts a drag; a click on the track takes effect in
    // mouseUp.
    isDragged = knobZone(bounds).contains(p);
}

void ZMSliderLogic::mouseDragged(ZMPoint p, ZMSize bounds) {
    if (!enable || !isDragged) return;
    setValueFromPoint(p, bounds);
    if (dragingValueBlock) dragingValueBlock(value_);
}

void ZMSliderLogic::mouseUp(ZMPoint p, ZMSize bounds) {
    if (!enable) return;
    bool set = false;
    if (isDragged) {
        isDragged = false;
        setValueFromPoint(p, bounds);
        set = true;
    } else if (inTrackBand(p, bounds)) {
        setValueFromPoint(p, bounds);
        set = true;
    }
    if (set && changeValueBlock) changeValueBlock(value_);
}

// ---- the widget

ZMSlider::ZMSlider() {
    logic_.onNeedsDisplay = [this] { queue_draw(); };
}

void ZMSlider::drawContent(GtkSnapshot* s, double w, double h) {
    if (!logic_.layout({w, h})) return;
    auto stroke = [&](const ZMRect& f, const ZMColorOpt& c) {
        if (!c) return;
        // A line as thick as the frame with round caps, from one end of its middle line to the other.
        double t = logic_.isVertical ? f.width : f.height;
        if (t <= 0) return;
        // Half the thickness is added at each end for the caps: {0, 8, 50, 4} becomes {-2, 8, 54,
        // 4}.
        ZMRect r = logic_.isVertical ? ZMRect{f.x, f.y - t / 2, f.width, f.height + t} : ZMRect{f.x - t / 2, f.y, f.width + t, f.height};
        // Without this, an empty fill would still show its two caps as a dot.
        if ((logic_.isVertical ? f.height : f.width) <= 0) return;
        zmdraw::fillRounded(s, r, t / 2, *c);
    };
    stroke(logic_.unSelectFrame, logic_.unSelectColor);
    stroke(logic_.selectFrame, logic_.selectColor);
    if (logic_.valueColor) zmdraw::fillEllipse(s, logic_.valueFrame, *logic_.valueColor);
    if (logic_.unSelectColor) zmdraw::strokeRounded(s, logic_.valueFrame, logic_.valueFrame.width / 2, *logic_.unSelectColor, 1);
}

void ZMSlider::pointerMoved(double x, double y) {
    last_ = {x, y};
    applyCursor(logic_.mouseMoved({x, y}, boundsSize()));
}

void ZMSlider::pointerExited() {
    // dragMoved has already reported this exit.
    if (exitedDuringDrag_) return;
    logic_.mouseExited(last_, boundsSize());
}

void ZMSlider::dragBegan(double x, double y) {
    exitedDuringDrag_ = false;
    last_ = {x, y};
    logic_.mouseDown({x, y}, boundsSize());
}

void ZMSlider::dragMoved(double x, double y) {
    last_ = {x, y};
    if (exitedDuringDrag_) return;
    ZMSize b = boundsSize();
    if (x < 0 || y < 0 || x >= b.width || y >= b.height) {
        // Leaving the slider ends a drag at the exit point.
        exitedDuringDrag_ = true;
        logic_.mouseExited({x, y}, b);
        return;
    }
    logic_.mouseDragged({x, y}, b);
}

void ZMSlider::dragEnded(double x, double y) {
    bool exited = exitedDuringDrag_;
    exitedDuringDrag_ = false;
    logic_.mouseUp({x, y}, boundsSize());
    (void)exited;
}
