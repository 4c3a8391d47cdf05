#pragma once
// The kit's slider: a rounded track, a filled part and a round knob, horizontal or vertical, with clicks
// on the track, knob drags, a knob that grows near the pointer, and two value blocks (each drag step;
// each completed change). Coordinates are flipped: origin at the top left, y growing downward.
#include "kit/ZMKitView.h"

class ZMSliderLogic {
public:
    float value() const { return value_; }
    void setValue(float v);
    float minValue = 0;
    float maxValue = 100;
    bool isVertical = false;
    bool enable = true;
    bool isDragged = false;
    // Clicks count on the whole drawn track (every pixel row of it), not only in the band as thick as the
    // knob along its upper edge; for a track drawn thicker than the knob.
    bool clicksOnDrawnTrack = false;

    double padding() const { return padding_; }
    void updatePadding(double p);
    double dotHeight() const { return dotHeight_; }
    double defaultDocHeight() const { return defaultDocHeight_; }
    double hoverDocHeight() const { return hoverDocHeight_; }
    void updateDotSizeWithDefaultH(double defaultH, double normalH, double hoverH);

    ZMColorOpt unSelectColor, selectColor, valueColor;
    void setUnSelectColor(ZMColorOpt c) { unSelectColor = c; needsDisplay(); }
    void setSelectColor(ZMColorOpt c) { selectColor = c; needsDisplay(); }
    void setValueColor(ZMColorOpt c) { valueColor = c; needsDisplay(); }

    std::function<void(float)> changeValueBlock;
    std::function<void(float)> dragingValueBlock;

    // Lays the three frames out for a bounds size; answers false (nothing to draw) for zero width.
    bool layout(ZMSize bounds);
    ZMRect unSelectFrame, selectFrame, valueFrame;

    // Events, with the point in the slider's coordinates and its bounds size. mouseMoved answers the cursor.
    ZMCursor mouseMoved(ZMPoint p, ZMSize bounds);
    void mouseExited(ZMPoint p, ZMSize bounds);
    void mouseDown(ZMPoint p, ZMSize bounds);
    void mouseDragged(ZMPoint p, ZMSize bounds);
    void mouseUp(ZMPoint p, ZMSize bounds);

    std::function<void()> onNeedsDisplay;

private:
    void needsDisplay() {
        if (onNeedsDisplay) onNeedsDisplay();
    }
    ZMRect knobZone(ZMSize bounds);
    bool inTrackBand(ZMPoint p, ZMSize bounds) const;
    void setValueFromPoint(ZMPoint p, ZMSize bounds);
    float value_ = 0;
    double padding_ = 4;
    double dotHeight_ = 6, defaultDocHeight_ = 6, hoverDocHeight_ = 10;
};

class ZMSlider : public ZMKitView {
public:
    ZMSlider();
    ZMSliderLogic& logic() { return logic_; }
    void setValue(float v) { logic_.setValue(v); }
    float value() const { return logic_.value(); }
    bool isDragged() const { return logic_.isDragged; }

protected:
    void drawContent(GtkSnapshot* s, double w, double h) override;
    void pointerMoved(double x, double y) override;
    void pointerExited() override;
    void dragBegan(double x, double y) override;
    void dragMoved(double x, double y) override;
    void dragEnded(double x, double y) override;

private:
    ZMSliderLogic logic_;
    ZMPoint last_;
    bool exitedDuringDrag_ = false;
};
