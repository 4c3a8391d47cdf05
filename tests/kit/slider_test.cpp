// The slider's value rules, layout and pointer table.
#include "kit/ZMSlider.h"

#include <gtest/gtest.h>

namespace {

struct Recorder {
    std::vector<float> changes, drags;
    void attach(ZMSliderLogic& s) {
        s.changeValueBlock = [this](float v) { changes.push_back(v); };
        s.dragingValueBlock = [this](float v) { drags.push_back(v); };
    }
};

}  // namespace

TEST(KitSlider, SetValueClampsAndSnaps) {
    struct Case {
        float in, out;
    } cases[] = {{99.99f, 100}, {0.015f, 0}, {150, 100}, {-3, 0}, {50, 50}, {0.03f, 0.03f}, {99.97f, 99.97f}};
    for (auto c : cases) {
        ZMSliderLogic s;
        s.setValue(c.in);
        EXPECT_FLOAT_EQ(s.value(), c.out) << c.in;
    }
    ZMSliderLogic s;
    s.setValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(s.value(), 0);
    s.setValue(std::numeric_limits<float>::infinity());
    EXPECT_EQ(s.value(), 100);
}

TEST(KitSlider, LayoutHorizontalAndVertical) {
    ZMSliderLogic h;
    h.setValue(50);
    ASSERT_TRUE(h.layout({200, 20}));
    EXPECT_EQ(h.unSelectFrame, (ZMRect{0, 4, 200, 12}));
    EXPECT_EQ(h.selectFrame, (ZMRect{0, 4, 100, 12}));
    EXPECT_EQ(h.valueFrame, (ZMRect{97, 7, 6, 6}));
    EXPECT_FALSE(h.layout({0, 20}));  // zero width draws nothing

    ZMSliderLogic v;
    v.isVertical = true;
    v.setValue(25);
    ASSERT_TRUE(v.layout({20, 100}));
    EXPECT_EQ(v.selectFrame, (ZMRect{4, 75, 12, 25}));  // fills from y 75 to 100
    EXPECT_DOUBLE_EQ(v.valueFrame.y + v.valueFrame.height / 2, 75);

    ZMSliderLogic zeroRange;
    zeroRange.maxValue = 0;
    zeroRange.setValue(5);
    EXPECT_TRUE(zeroRange.layout({100, 20}));  // no division by zero
    EXPECT_EQ(zeroRange.selectFrame.width, 0);
}

TEST(KitSlider, ClickOnTrackBandSetsValueOnce) {
    ZMSliderLogic s;
    Recorder r;
    r.attach(s);
    ZMSize b{200, 20};
    s.setValue(80);
    s.mouseDown({50, 6}, b);
    EXPECT_FALSE(s.isDragged);
    s.mouseUp({50, 6}, b);
    EXPECT_FLOAT_EQ(s.value(), 25);
    EXPECT_EQ(r.changes, (std::vector<float>{25}));
    EXPECT_TRUE(r.drags.empty());
    // Outside the track band (4 < y < 4 + knob) a click changes nothing and calls nothing.
    s.mouseDown({150, 15}, b);
    s.mouseUp({150, 15}, b);
    EXPECT_FLOAT_EQ(s.value(), 25);
    EXPECT_EQ(r.changes.size(), 1u);
}

// A track drawn thicker than the knob (12 rows from 4 to 15 in a 20-high slider) takes clicks on every row
// of it when asked to; the rows around it and, by default, the rows below the knob-thick band do not.
TEST(KitSlider, ClicksOnTheWholeDrawnTrackWhenAsked) {
    const ZMSize b{200, 20};
    struct Case {
        double y;
        bool wholeTrack, takes;
    };
    const Case cases[] = {{3.9, true, false}, {4, true, true},    {10, true, true},   {15, true, true},
                          {15.9, true, true}, {16, true, false},  {18, true, false},  {4, false, false},
                          {5, false, true},   {10, false, false}, {15, false, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "y " << k.y << (k.wholeTrack ? " whole track" : " knob band"));
        ZMSliderLogic s;
        s.clicksOnDrawnTrack = k.wholeTrack;
        Recorder r;
        r.attach(s);
        s.mouseDown({150, k.y}, b);
        s.mouseUp({150, k.y}, b);
        EXPECT_FLOAT_EQ(s.value(), k.takes ? 75 : 0);
        EXPECT_EQ(r.changes.size(), k.takes ? 1u : 0u);
        EXPECT_EQ(s.mouseMoved({150, k.y}, b) == ZMCursor::PointingHand, k.takes);
    }
    // Vertical: the track runs across x.
    ZMSliderLogic v;
    v.isVertical = true;
    v.clicksOnDrawnTrack = true;
    v.mouseUp({15, 150}, {20, 200});
    EXPECT_FLOAT_EQ(v.value(), 25);
}

TEST(KitSlider, DragTable) {
    ZMSize b{200, 20};
    // A press outside the knob zone followed by dragging moves nothing; the release acts as a click.
    {
        ZMSliderLogic s;
        Recorder r;
        r.attach(s);
        s.setValue(50);
        s.mouseDown({10, 6}, b);
        s.mouseDragged({30, 6}, b);
        EXPECT_FLOAT_EQ(s.value(), 50);
        EXPECT_TRUE(r.drags.empty());
        s.mouseUp({30, 6}, b);
        EXPECT_FLOAT_EQ(s.value(), 15);
    }
    // Dragging the knob reports each step, clamps at the ends, and completes once on release.
    {
        ZMSliderLogic s;
        Recorder r;
        r.attach(s);
        s.setValue(50);
        s.mouseDown({101, 10}, b);
        EXPECT_TRUE(s.isDragged);
        s.mouseDragged({150, 10}, b);
        s.mouseDragged({-40, 10}, b);
        s.mouseDragged({260, 10}, b);
        EXPECT_EQ(r.drags, (std::vector<float>{75, 0, 100}));
        s.mouseUp({160, 10}, b);
        EXPECT_FALSE(s.isDragged);
        EXPECT_EQ(r.changes, (std::vector<float>{80}));
    }
    // Leaving the slider ends the drag at the exit point; the later release changes nothing outside the band.
    {
        ZMSliderLogic s;
        Recorder r;
        r.attach(s);
        s.setValue(50);
        s.mouseDown({100, 10}, b);
        s.mouseExited({200, 10}, b);
        EXPECT_FALSE(s.isDragged);
        EXPECT_EQ(r.changes, (std::vector<float>{100}));
        s.mouseUp({40, 30}, b);
        EXPECT_EQ(r.changes.size(), 1u);
    }
    // Vertical: the value grows upwards.
    {
        ZMSliderLogic s;
        s.isVertical = true;
        ZMSize vb{20, 100};
        s.setValue(50);
        s.mouseDown({10, 50}, vb);
        ASSERT_TRUE(s.isDragged);
        s.mouseUp({10, 25}, vb);
        EXPECT_FLOAT_EQ(s.value(), 75);
    }
}

TEST(KitSlider, DisabledSliderIgnoresThePointer) {
    ZMSliderLogic s;
    Recorder r;
    r.attach(s);
    s.enable = false;
    ZMSize b{200, 20};
    s.setValue(50);
    EXPECT_EQ(s.mouseMoved({100, 10}, b), ZMCursor::None);
    EXPECT_EQ(s.dotHeight(), 6);
    s.mouseDown({100, 10}, b);
    s.mouseDragged({150, 10}, b);
    s.mouseUp({150, 6}, b);
    EXPECT_FLOAT_EQ(s.value(), 50);
    EXPECT_TRUE(r.changes.empty() && r.drags.empty());
}

TEST(KitSlider, KnobGrowsNearThePointerAndCursorBands) {
    ZMSliderLogic s;
    ZMSize b{200, 30};
    s.setValue(50);
    EXPECT_EQ(s.mouseMoved({100, 15}, b), ZMCursor::PointingHand);  // knob zone
    EXPECT_EQ(s.dotHeight(), 10);
    EXPECT_EQ(s.mouseMoved({20, 6}, b), ZMCursor::PointingHand);  // track band 4 < y < 4 + 10
    EXPECT_EQ(s.dotHeight(), 6);
    EXPECT_EQ(s.mouseMoved({20, 3}, b), ZMCursor::Arrow);  // within 2 points outside the band
    EXPECT_EQ(s.mouseMoved({20, 28}, b), ZMCursor::None);
    s.mouseMoved({100, 15}, b);
    s.mouseExited({100, 40}, b);
    EXPECT_EQ(s.dotHeight(), 6);
    s.updateDotSizeWithDefaultH(8, 9, 14);
    EXPECT_EQ(s.defaultDocHeight(), 8);
    EXPECT_EQ(s.dotHeight(), 9);
    EXPECT_EQ(s.hoverDocHeight(), 14);
}
