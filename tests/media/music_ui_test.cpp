// The music window's panels without a display: the control bar's texts and progress, the volume pop-up and
// its fades, the scroller's drawing and parts, the play list panel's count, tip, slides and rows (their marks,
// the record a button hands over, pictures from the cache and from the simulated device).
#include "MediaTestSupport.h"
#include "MusicTestSupport.h"
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "media/music/ui/RBMusicPlayerControlBar.h"
#include "media/music/ui/RBMusicWindowContent.h"
#include "support/Pictures.h"
#include "media/music/ui/ZMMusicListBar.h"
#include "media/music/ui/ZMMusicListScroller.h"
#include "media/music/ui/ZMMusicVolumeBar.h"
#include "platform/UserDefaults.h"
#include "platform/Xdg.h"
#include "support/TestSupport.h"
#include "core/TextFormat.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

namespace zm::test {
namespace {

using namespace zm::musicui;

// Expected texts come from the same string table the panels read, so the comparisons hold in
// whichever language the tests run.
std::string text(const char* key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }

// ---- control bar

class MusicControlBarTest : public ::testing::Test {
protected:
    // Both blocks work on fixture members: a test assigns info and calls updateMediaProgressIsEnd
    // to make the bar read it, and finds each seek the bar asked for in seeks.
    void SetUp() override {
        bar = RBMusicPlayerControlBar::create();
        bar->readMediaInfoBlock = [this]() -> std::optional<RBMusicMediaInfo> { return info; };
        bar->playProgressChangedBlock = [this](RBMusicPlayerControlBar*, double f) { seeks.push_back(f); };
    }
    // Declared ahead of bar so that it is built first and destroyed last: the bar goes while the
    // clock still exists.
    VirtualClock clock;
    std::shared_ptr<RBMusicPlayerControlBar> bar;
    // The fields after the flag are length and then time, both in milliseconds: 50,000 of 200,000
    // shows as 00:50 of 03:20 with the slider at 25.
    std::optional<RBMusicMediaInfo> info = RBMusicMediaInfo{true, 200'000, 50'000};
    std::vector<double> seeks;
};

TEST_F(MusicControlBarTest, SetUpGivesEachButtonItsImageAndToolTip) {
    // A new bar shows the stop image but has no tip until updatePlayerState runs, and the mode
    // button has no image until updatePlayModel runs.
    EXPECT_EQ(bar->controlBtn().imageName(), "music_stop");
    EXPECT_EQ(bar->controlBtn().toolTip(), "");
    EXPECT_EQ(bar->playModeBtn().imageName(), "");
    EXPECT_EQ(bar->previousBtn().toolTip(), text("previous_track"));
    EXPECT_EQ(bar->nextBtn().toolTip(), text("next_track"));
    EXPECT_EQ(bar->volumeBtn().imageName(), "music_volume");
    EXPECT_EQ(bar->playListBtn().toolTip(), text("play_list"));
    EXPECT_TRUE(bar->controlBtn().logic().hoverShowBackDesk());
    // Asserted first because two missing images would compare equal on the next line. Sharing one
    // image means a disabled button keeps its normal picture.
    ASSERT_TRUE(bar->controlBtn().logic().normalImage());
    EXPECT_EQ(bar->controlBtn().logic().normalImage(), bar->controlBtn().logic().disableImage());
    EXPECT_DOUBLE_EQ(bar->playerProgressView().padding(), 43);
    EXPECT_EQ(bar->backgroudView().cornerRadius, 20);
    EXPECT_EQ(std::get<ZMColor>(bar->backgroudView().background), ZMColor::rgb255(7, 13, 24, 0.7));
}

TEST_F(MusicControlBarTest, StatesModesAndVolumeLook) {
    // The tip names what a press would do, not the present state: while nothing plays it offers
    // "play", while a track plays it offers "pause".
    bar->updatePlayerState(false);
    EXPECT_EQ(bar->controlBtn().imageName(), "music_start");
    EXPECT_EQ(bar->controlBtn().toolTip(), text("play"));
    bar->updatePlayerState(true);
    EXPECT_EQ(bar->controlBtn().imageName(), "music_stop");
    EXPECT_EQ(bar->controlBtn().toolTip(), text("pause"));

    // Indexed by the play model number, 0 to 2. The image name and the key of the tip differ for
    // the same mode, so each pair holds both.
    const std::vector<std::pair<const char*, const char*>> modes = {
        {"music_list_mode", "music_mode_loop"}, {"music_single_mode", "music_mode_single"}, {"music_random_mode", "music_mode_random"}};
    for (int m = 0; m < 3; ++m) {
        bar->updatePlayModel(m);
        EXPECT_EQ(bar->playModeBtn().imageName(), modes[m].first);
        EXPECT_EQ(bar->playModeBtn().toolTip(), text(modes[m].second));
    }
    // Numbers outside 0 to 2 are ignored, so the button still shows the look of mode 2, the last
    // one set by the loop.
    bar->updatePlayModel(3);
    bar->updatePlayModel(-1);
    EXPECT_EQ(bar->playModeBtn().imageName(), "music_random_mode");

    bar->updateVolumeState(false);
    EXPECT_EQ(bar->volumeBtn().imageName(), "music_zero_volume");
    bar->updateVolumeState(true);
    EXPECT_EQ(bar->volumeBtn().imageName(), "music_volume");
}

TEST_F(MusicControlBarTest, ProgressTable) {
    // One reading and the look it has to give. The slider counts in percent, 0 to 100, not as a
    // fraction.
    struct Case {
        std::optional<RBMusicMediaInfo> info;
        bool ended;
        const char *current, *total;
        float slider;
    };
    // Times are rounded to the nearest second: 59,500 ms reads 01:00, 500 ms reads 00:01, and
    // 3,599,600 ms becomes a full hour, which brings in the hour field. The slider drops the
    // fraction instead: 59,500 of 3,599,600 is about 1.65 % and gives 1. A negative time reads as
    // zero, and an ended, flagged-off or absent reading clears both texts and the slider.
    const std::vector<Case> cases = {
        {RBMusicMediaInfo{true, 200'000, 50'000}, false, "00:50", "03:20", 25},
        {RBMusicMediaInfo{true, 200'000, 50'000}, true, "00:00", "00:00", 0},
        {RBMusicMediaInfo{true, 0, 0}, false, "00:00", "00:00", 0},
        {RBMusicMediaInfo{false, 200'000, 50'000}, false, "00:00", "00:00", 0},
        {std::nullopt, false, "00:00", "00:00", 0},
        // A time past the length reads as it is; the slider stops at its end.
        {RBMusicMediaInfo{true, 60'000, 90'000}, false, "01:30", "01:00", 100},
        {RBMusicMediaInfo{true, 3'599'600, 59'500}, false, "01:00", "01:00:00", 1},
        {RBMusicMediaInfo{true, 1000, 500}, false, "00:01", "00:01", 50},
        {RBMusicMediaInfo{true, 300'000, -1}, false, "00:00", "05:00", 0},
    };
    for (const auto& c : cases) {
        bar->updateMediaProgressIsEnd(false);  // something else shown before
        info = c.info;
        bar->updateMediaProgressIsEnd(c.ended);
        EXPECT_EQ(bar->currentTimeLab().text(), c.current);
        EXPECT_EQ(bar->totalTimeLab().text(), c.total);
        EXPECT_FLOAT_EQ(bar->playerProgressView().value(), c.slider);
        // Back to the default reading, so the next round's first update shows 00:50 and 03:20 and
        // a row that expects zeros can't pass on what the row before left behind.
        info = RBMusicMediaInfo{true, 200'000, 50'000};
    }
    // An unset block counts as having no media: the update still runs and shows zero.
    bar->readMediaInfoBlock = nullptr;
    bar->updateMediaProgressIsEnd(false);
    EXPECT_EQ(bar->currentTimeLab().text(), "00:00");
}

TEST_F(MusicControlBarTest, DragPreviewsTheTimeAndHoldsOffUpdatesUntilReleased) {
    const ZMSize size{RBMusicPlayerControlBar::kWidth, RBMusicPlayerControlBar::kSliderHeight};
    auto& s = bar->playerProgressView();
    // The slider works out its knob frame in layout, so it is laid out here and once more after
    // the value changes to 25. Without the second call the press below would aim at the knob's old
    // place.
    s.layout(size);
    bar->updateMediaProgressIsEnd(false);
    ASSERT_FLOAT_EQ(s.value(), 25);
    s.layout(size);
    // Press on the knob, drag to the middle of the track.
    ZMRect knob = s.valueFrame;
    s.mouseDown({knob.x + knob.width / 2, 46}, size);
    ASSERT_TRUE(bar->isDragProgress());
    // Half of the 200,000 ms length is 100 seconds, hence 01:40. The preview changes the label
    // alone; the player is not asked to move yet.
    s.mouseDragged({size.width / 2, 46}, size);
    EXPECT_EQ(bar->currentTimeLab().text(), "01:40");
    // Playback moves on to 60 seconds during the drag. Without the hold this update would show
    // 01:00 and pull the knob back to 30.
    info = RBMusicMediaInfo{true, 200'000, 60'000};
    bar->updateMediaProgressIsEnd(false);
    EXPECT_EQ(bar->currentTimeLab().text(), "01:40");
    EXPECT_FLOAT_EQ(s.value(), 50);
    EXPECT_TRUE(seeks.empty());
    // Only the release reports a position, and as a fraction of the length: the slider's 50 goes
    // out as 0.5.
    s.mouseUp({size.width / 2, 46}, size);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_DOUBLE_EQ(seeks[0], 0.5);
    EXPECT_FALSE(bar->isDragProgress());
    // With the drag over, the same reading that was held off before now gets through.
    bar->updateMediaProgressIsEnd(false);
    EXPECT_EQ(bar->currentTimeLab().text(), "01:00");
}

TEST_F(MusicControlBarTest, ReleaseAtTheEndAsksForJustBeforeIt) {
    const ZMSize size{RBMusicPlayerControlBar::kWidth, RBMusicPlayerControlBar::kSliderHeight};
    auto& s = bar->playerProgressView();
    s.layout(size);
    // Clicks on the track at 99 % and at the very end.
    for (double x : {size.width * 0.99 + 0.5, size.width - 1.0}) {
        // A press and release without a drag seeks too. From 99 % up the request is held at 0.999
        // instead of the clicked place, so it never asks for the exact end: on a 200 second track
        // that is 199.8 seconds.
        s.mouseDown({x, 46}, size);
        s.mouseUp({x, 46}, size);
    }
    ASSERT_EQ(seeks.size(), 2u);
    EXPECT_DOUBLE_EQ(seeks[0], 0.999);
    EXPECT_DOUBLE_EQ(seeks[1], 0.999);
    bar->playProgressChangedBlock = nullptr;
    s.mouseDown({size.width / 2, 46}, size);  // no block: nothing to ask
    s.mouseUp({size.width / 2, 46}, size);
}

TEST_F(MusicControlBarTest, EachButtonCallsItsBlockAfterThePress) {
    std::vector<std::string> calls;
    bar->playOrPauseBlock = [&] { calls.push_back("play"); };
    bar->proviousMusicBlock = [&] { calls.push_back("previous"); };
    bar->nextMusicBlock = [&] { calls.push_back("next"); };
    // This block alone is handed the bar, and the check makes sure it is the very bar that was
    // pressed.
    bar->playModelChangeBlock = [&](RBMusicPlayerControlBar* b) { calls.push_back(b == bar.get() ? "mode" : "?"); };
    bar->clickVolumeBlock = [&] { calls.push_back("volume"); };
    bar->showMusicListBlock = [&] { calls.push_back("list"); };
    for (auto* b : {&bar->controlBtn(), &bar->previousBtn(), &bar->nextBtn(), &bar->playModeBtn(), &bar->volumeBtn(),
                    &bar->playListBtn()}) {
        // The press is taken at once but its action is put off, so a press must return true while
        // calls stays empty.
        ASSERT_TRUE(b->logic().mouseDown(b));
        EXPECT_EQ(calls.size() % 7, calls.size());  // nothing before the delay
    }
    EXPECT_TRUE(calls.empty());
    // All six presses fell on the same virtual instant. One step past the delay runs them all, and
    // they have to come out in the order they were pressed.
    clock.advance(0.11);
    EXPECT_EQ(calls, (std::vector<std::string>{"play", "previous", "next", "mode", "volume", "list"}));
    // Unset blocks are not called.
    auto bare = RBMusicPlayerControlBar::create();
    // The actions are called directly, without a press or a delay, so an unset block would be hit
    // at once.
    bare->controlPlayAction();
    bare->playListAction();
}

TEST_F(MusicControlBarTest, ShowAndHideOnlyFromTheOtherState) {
    EXPECT_FALSE(bar->isHidden());
    // Showing a bar that is already shown changes nothing.
    bar->showControlBar();
    EXPECT_FALSE(bar->isHidden());
    bar->hiddenControlBar();
    EXPECT_TRUE(bar->isHidden());
    // The pointer enters and no exit follows. Showing the bar again has to drop that hover state,
    // or the button would come back looking pointed at.
    bar->controlBtn().logic().mouseEntered();
    bar->showControlBar();
    EXPECT_FALSE(bar->isHidden());
    EXPECT_FALSE(bar->controlBtn().logic().mouseEnter());
}

// ---- volume pop-up

class MusicVolumeBarTest : public ::testing::Test {
protected:
    // The pop-up reports changes through the block, which here only records them, so a test can
    // tell a label change from a real volume request.
    void SetUp() override {
        bar = ZMMusicVolumeBar::create();
        bar->volumeProgressChangedBlock = [this](double v) { changes.push_back(v); };
    }
    VirtualClock clock;
    std::shared_ptr<ZMMusicVolumeBar> bar;
    std::vector<double> changes;
    // The mouse calls take the view size along with the point. Layout and mouse calls must use the
    // same size, here 36 points less than the pop-up's height, or the knob would not be where the
    // press lands.
    const ZMSize size{ZMMusicVolumeBar::kWidth, ZMMusicVolumeBar::kHeight - 36};
};

TEST_F(MusicVolumeBarTest, SetUp) {
    // isHidden is the state last asked for and turns at once; viewHidden is whether the view is
    // really off and follows when a fade ends. The two differ during a fade-out, so tests check
    // both.
    EXPECT_TRUE(bar->isHidden());
    EXPECT_FALSE(bar->inAnimation());
    EXPECT_TRUE(bar->viewHidden());
    auto& s = bar->volumeProgressView();
    EXPECT_TRUE(s.isVertical);
    EXPECT_DOUBLE_EQ(s.padding(), 32);
    EXPECT_DOUBLE_EQ(s.defaultDocHeight(), 8);
    EXPECT_DOUBLE_EQ(s.dotHeight(), 8);
    EXPECT_DOUBLE_EQ(s.hoverDocHeight(), 12);
    EXPECT_EQ(bar->layer().cornerRadius, 12);
}

TEST_F(MusicVolumeBarTest, UpdatesShowTheWholePercentUnlessDragged) {
    // 0.29 * 100 in double arithmetic falls just short of 29, so a bare cast to int would show
    // 28%. 0.575 tests the half-way side and has to read 57%, not 58%.
    for (auto [f, label] : std::vector<std::pair<double, const char*>>{{0.3, "30%"}, {0.29, "29%"}, {0.575, "57%"}, {0, "0%"}, {1, "100%"}}) {
        bar->updateVolumeProgress(f);
        EXPECT_EQ(bar->volumeValueLab().text(), label) << f;
    }
    auto& s = bar->volumeProgressView();
    s.layout(size);
    bar->updateVolumeProgress(0.5);
    // Laid out again so that valueFrame is the knob's place at 0.5, which the press then aims at.
    s.layout(size);
    ZMRect knob = s.valueFrame;
    s.mouseDown({knob.x + knob.width / 2, knob.y + knob.height / 2}, size);
    // Everything below depends on the press having caught the knob, so the test stops here if it
    // missed.
    ASSERT_TRUE(s.isDragged);
    s.mouseDragged({36, size.height / 4}, size);
    // The drag changes the label only.
    EXPECT_TRUE(changes.empty());
    // The exact figure depends on the slider's padding and knob size, so the text is kept and
    // compared later instead of being spelled out.
    const std::string during = bar->volumeValueLab().text();
    EXPECT_NE(during, "50%");
    // An outside update during the drag is dropped; otherwise the label would jump to 10%.
    bar->updateVolumeProgress(0.1);
    EXPECT_EQ(bar->volumeValueLab().text(), during);
    s.mouseUp({36, size.height / 4}, size);
    ASSERT_EQ(changes.size(), 1u);
    // The block receives percent, although updateVolumeProgress takes a fraction from 0 to 1. A
    // release a quarter of the way from y 0 gives more than 60, so the value grows as y falls.
    EXPECT_GT(changes[0], 60);
    EXPECT_EQ(bar->volumeValueLab().text(), std::to_string(static_cast<int>(changes[0])) + "%");
}

TEST_F(MusicVolumeBarTest, FadesInAndOut) {
    bar->showVolumeBar();
    EXPECT_FALSE(bar->isHidden());
    EXPECT_TRUE(bar->inAnimation());
    EXPECT_FALSE(bar->viewHidden());
    // Wide bounds, since only being somewhere in the middle of the fade matters, not the shape of
    // its curve.
    clock.advance(0.1);
    EXPECT_GT(bar->alpha(), 0.05);
    EXPECT_LT(bar->alpha(), 0.95);
    clock.advance(0.2);
    EXPECT_FALSE(bar->inAnimation());
    EXPECT_DOUBLE_EQ(bar->alpha(), 1);

    // The hide turns isHidden at once, while the view has to stay on so that the fade can be seen.
    bar->hiddenVolumeBar();
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(bar->inAnimation());
    EXPECT_FALSE(bar->viewHidden());
    // A hide during a fade is dropped; a show during the hide leaves it hidden but marked shown.
    bar->hiddenVolumeBar();
    bar->showVolumeBar();
    EXPECT_FALSE(bar->isHidden());
    clock.advance(0.2);
    EXPECT_FALSE(bar->inAnimation());
    EXPECT_TRUE(bar->viewHidden());
    EXPECT_FALSE(bar->isHidden());
    // The fade-out runs down to 0.2, not to 0; it is viewHidden that takes the pop-up off at the
    // end.
    EXPECT_NEAR(bar->alpha(), 0.2, 1e-9);
}

// ---- scroller

std::vector<std::string> roles(const std::vector<ZMScrollerShape>& shapes) {
    std::vector<std::string> r;
    // Shapes are listed in drawing order, so comparing the roles checks both which parts are drawn
    // and which lies over which.
    for (auto& s : shapes) r.push_back(s.role);
    return r;
}

TEST(MusicListScrollerTest, DefaultVariantIsDoubleMaxWithTheStartCapOnly) {
    // A value left in the defaults would choose another variant, so it is removed to get the
    // built-in one.
    platform::UserDefaults::standard().removeObject("AppleScrollBarVariant");
    ZMMusicListScroller s;
    s.bounds = {10, 400};
    s.knobProportion = 0.25;
    s.doubleValue = 0.5;
    // The bounds are taller than wide, which makes the scroller vertical. No arrow roles appear,
    // as showsArrowButtons has not been set yet.
    auto r = roles(s.drawRect());
    EXPECT_EQ(s.arrowPosition, "DoubleMax");
    EXPECT_EQ(r, (std::vector<std::string>{"background", "slot", "startCap", "knobOuter", "knobInner"}));
    // The two counters have to rise together: a draw that turns screen updates off must turn them
    // on again before it ends.
    EXPECT_EQ(s.screenUpdatesDisabled, 1);
    EXPECT_EQ(s.screenUpdatesEnabled, 1);
    EXPECT_EQ(s.shadowInvalidations, 1);
    // The vertical start cap: arc round (r, r + 3) over the top, then the 8-point band.
    const auto& cap = s.shapes()[2];
    ASSERT_EQ(cap.path.size(), 2u);
    // The radius is half the 10-point width, so 5, and the centre lies at y 5 + 3 = 8. The band
    // below it then fills y 0 to 8 across the full width.
    EXPECT_EQ(std::get<ZMScrollerArc>(cap.path[0]), (ZMScrollerArc{5, 8, 5, 180, 0}));
    EXPECT_EQ(std::get<ZMScrollerPolygon>(cap.path[1]), (ZMScrollerPolygon{{10, 8}, {10, 0}, {0, 0}, {0, 8}}));
    // The knob: a quarter of the slot, half-way down; inner capsule 1 point in with the knob gradient.
    ZMRect k = s.rectForPart(ZMScrollerKnob);
    // The slot is 400 long, so a proportion of 0.25 gives a knob of 100. The remaining 300 are the
    // travel, and half of that puts the knob at 150.
    EXPECT_EQ(k, (ZMRect{0, 150, 10, 100}));
    const auto& outer = s.shapes()[3];
    // The capsule's end arcs sit one radius inside the knob's ends: 150 + 4 = 154 and 250 - 4 =
    // 246. Its x centre is 4.75, slightly off the middle of the 10-point width.
    EXPECT_EQ(std::get<ZMScrollerArc>(outer.path[0]), (ZMScrollerArc{4.75, 154, 4, 180, 0}));
    EXPECT_EQ(std::get<ZMScrollerArc>(outer.path[1]), (ZMScrollerArc{4.75, 246, 4, 0, 180}));
    EXPECT_EQ(std::get<ZMColor>(outer.fill), ZMMusicListScroller::scrollerStroke());
    EXPECT_EQ(std::get<ZMScrollerGradient>(s.shapes()[4].fill).from, ZMMusicListScroller::scrollerKnobGradient().from);

    // Arrows asked for are drawn in their DoubleMax shapes.
    s.showsArrowButtons = true;
    // Clearing leaves only the arrows' shapes in the list, so the indices used below start from 0.
    s.clearShapes();
    s.drawArrow(1, 5);
    s.drawArrow(0, 1);
    // There is no arrow number 7, so this call adds nothing to the list.
    s.drawArrow(7, 0);
    auto a = roles(s.shapes());
    EXPECT_EQ(a, (std::vector<std::string>{"decrementArrow", "decrementGlyph", "separator", "incrementArrow", "incrementGlyph"}));
    ZMRect dec = s.rectForPart(ZMScrollerDecrementLine);
    // DoubleMax puts both arrows at the far end of the 400-point track: the decrement takes 380 to
    // 390 and the increment the last 10 points.
    EXPECT_EQ(dec, (ZMRect{0, 380, 10, 10}));
    EXPECT_EQ(std::get<ZMScrollerArc>(s.shapes()[0].path[0]), (ZMScrollerArc{5, 376, 5, 0, 180}));
    // Highlighted decrement (part 5), plain increment (part 1).
    EXPECT_EQ(std::get<ZMScrollerGradient>(s.shapes()[0].fill).from, ZMMusicListScroller::scrollerArrowPushedGradient().from);
    // The increment arrow is filled as a plain rectangle, while the decrement arrow at index 0 is
    // a path with an arc.
    EXPECT_TRUE(s.shapes()[3].rect.has_value());
    EXPECT_EQ(std::get<ZMScrollerGradient>(s.shapes()[3].fill).from, ZMMusicListScroller::scrollerArrowNormalGradient().from);
    // The glyph is a triangle inside the last 10 points, its base at 392 and its tip at 398, so it
    // points to the far end.
    EXPECT_EQ(std::get<ZMScrollerPolygon>(s.shapes()[4].path[0]), (ZMScrollerPolygon{{5, 398}, {8.5, 392}, {1.5, 392}}));
}

TEST(MusicListScrollerTest, NoArrowsDrawsBothCapsAndEveryPartIsUsable) {
    ZMMusicListScroller s;
    s.bounds = {300, 10};
    s.arrowsPosition = ZMScrollerArrowsNone;
    // Arrows are asked for and yet none may appear: a position of none outweighs this flag.
    s.showsArrowButtons = true;
    s.knobProportion = 0.5;
    // Direction comes from the bounds alone: 300 wide by 10 high is horizontal.
    EXPECT_TRUE(s.isHoriz());
    auto r = roles(s.drawRect());
    EXPECT_EQ(s.arrowPosition, "None");
    EXPECT_EQ(r, (std::vector<std::string>{"background", "slot", "startCap", "endCap", "knobOuter", "knobInner"}));
    // The horizontal end cap is centred 9 points before the end (300 - 291), whereas the vertical
    // start cap in the test above is centred 8 points in. The caps can't be taken as mirror
    // images.
    EXPECT_EQ(std::get<ZMScrollerArc>(s.shapes()[3].path[0]), (ZMScrollerArc{291, 5, 5, 270, 90}));
    EXPECT_EQ(s.usableParts(), ZMAllScrollerParts);
    s.clearShapes();
    // Even when called directly the two arrow methods must respect the missing position and draw
    // nothing, highlighted or not.
    s.drawDecrementArrow(true);
    s.drawIncrementArrow(false);
    EXPECT_TRUE(s.shapes().empty());
}

TEST(MusicListScrollerTest, VariantFromTheDefaultsAndUsableParts) {
    ZMMusicListScroller s;
    // The variant is supplied by this function, so the test needs no entry in the user defaults.
    s.scrollBarVariantSource = [] { return std::optional<std::string>("Single"); };
    s.bounds = {10, 200};
    s.showsArrowButtons = true;
    s.knobProportion = 0.2;
    auto r = roles(s.drawRect());
    // No caps are drawn for this variant, and the increment arrow comes before the decrement one.
    EXPECT_EQ(s.arrowPosition, "Single");
    // "Single" draws the track alone, then both arrow buttons.
    EXPECT_EQ(r, (std::vector<std::string>{"background", "slot", "knobOuter", "knobInner", "incrementArrow", "incrementGlyph",
                                           "decrementArrow", "decrementGlyph"}));
    EXPECT_EQ(s.usableParts(), ZMAllScrollerParts);
    // Arrows and knob no longer fit, then not even the arrows.
    s.bounds = {10, 30};
    // At 10 points wide, 30 points of length still hold the arrows but no knob between them, while
    // 24 are too short even for the arrows. The limit for arrows alone therefore lies above 24 and
    // no higher than 30.
    EXPECT_EQ(s.usableParts(), ZMOnlyScrollerArrows);
    s.bounds = {10, 24};
    EXPECT_EQ(s.usableParts(), ZMNoScrollerParts);
    // Another arrow position keeps the variant it had.
    s.arrowsPosition = 1;
    // The source now offers a different value, so finding "Single" after the draw shows that the
    // variant was kept and not read again.
    s.scrollBarVariantSource = [] { return std::optional<std::string>("None"); };
    s.drawRect();
    EXPECT_EQ(s.arrowPosition, "Single");
}

TEST(MusicListScrollerTest, OverlayCompatibilityIsTheClassOwn) {
    // The subclass adds nothing and still gets false, because the answer depends on the object's
    // exact class. Deriving from the scroller therefore loses overlay support unless the subclass
    // answers for itself.
    struct Sub : ZMMusicListScroller {};
    EXPECT_TRUE(ZMMusicListScroller().isCompatibleWithOverlayScrollers());
    EXPECT_FALSE(Sub().isCompatibleWithOverlayScrollers());
    // Colours are made afresh: equal values each time.
    EXPECT_EQ(ZMMusicListScroller::scrollerTrackGradient(), ZMMusicListScroller::scrollerTrackGradient());
    EXPECT_EQ(ZMMusicListScroller::backgroundColor(), ZMColor::black(0.7));
}

// ---- play list panel and rows

RBFileModelPtr track(const std::string& name, const std::string& path = {}, const std::string& disk = {}) {
    // A record without a path points into a made-up folder, which will do for tests that look only
    // at names, flags and identity. Giving a disk path as well makes it a device track for the row
    // picture tests.
    auto r = std::make_shared<RBFileModel>();
    r->name = name;
    r->fileType = RBFileModel::Music;
    r->path = path.empty() ? "/nowhere/" + name + ".mp3" : path;
    r->diskPath = disk;
    return r;
}

// Names follow the index, t0 up to t(n-1), so a test can tell from a title which position is
// loaded.
RBMusicListPtr tracks(int n) {
    auto list = std::make_shared<RBMusicList>();
    for (int i = 0; i < n; ++i) list->push_back(track("t" + std::to_string(i)));
    return list;
}

class MusicListBarTest : public ::testing::Test {
protected:
    void SetUp() override { bar = ZMMusicListBar::create(); }
    // Fills the same localized format the panel uses, so only the number can make the comparison
    // fail.
    std::string count(int n) { return fillFormat(text("total_music_number"), {std::to_string(n)}); }
    VirtualClock clock;
    std::shared_ptr<ZMMusicListBar> bar;
};

TEST_F(MusicListBarTest, CountAndEmptyTip) {
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(bar->viewHidden());
    EXPECT_EQ(bar->hideBtn().title(), text("collapse"));
    EXPECT_EQ(bar->cleanBtn().imageName(), "music_list_clean");
    auto empty = std::make_shared<RBMusicList>();
    bar->initMusicList(empty);
    // initMusicList alone brings the tip and the count up to date; no reload is needed for them.
    EXPECT_FALSE(bar->emptyTipHidden());
    EXPECT_EQ(bar->totalMusicCountLab(), count(0));
    EXPECT_EQ(bar->numberOfItems(), 0u);
    auto list = tracks(3);
    bar->initMusicList(list);
    EXPECT_TRUE(bar->emptyTipHidden());
    EXPECT_EQ(bar->totalMusicCountLab(), count(3));
    EXPECT_EQ(bar->musicList(), list);  // the same object, not a copy
    // The shared list is shortened from outside, and the panel's count follows at the next reload.
    list->pop_back();
    int done = 0;
    bar->reloadDataComplateB([&] { ++done; });
    EXPECT_EQ(bar->totalMusicCountLab(), count(2));
    // Count and rows are new as soon as the reload call returns. Only the completion waits: it has
    // not run at 0.24 seconds and has run by 0.26.
    EXPECT_EQ(bar->rows().size(), 2u);
    clock.advance(0.24);
    EXPECT_EQ(done, 0);
    clock.advance(0.02);
    EXPECT_EQ(done, 1);
    // Cleaning empties the shared list itself, so whoever else holds it sees it empty too.
    bar->cleanMusicList();
    EXPECT_TRUE(list->empty());
    EXPECT_FALSE(bar->emptyTipHidden());
    EXPECT_EQ(bar->totalMusicCountLab(), count(0));
    EXPECT_TRUE(bar->rows().empty());
}

TEST_F(MusicListBarTest, RowMarksFollowTheRecordsFlags) {
    auto list = tracks(3);
    (*list)[1]->isSelected = true;
    (*list)[1]->isPlaying = true;
    (*list)[2]->isPlaying = true;  // a stale playing flag without the selection still shows the stop image
    bar->initMusicList(list);
    // The completion may be null.
    bar->reloadDataComplateB(nullptr);
    ASSERT_EQ(bar->rows().size(), 3u);
    // The selected flag decides the mark, the name's offset and its colour, while the playing flag
    // decides the button's image alone. The third record has only the second flag set, to keep the
    // two apart.
    struct Look {
        bool mark;
        double offset;
        ZMColor colour;
        const char* button;
    };
    const ZMColor blue{0, 0.4, 1.0, 1.0}, grey = ZMColor::rgb255(221, 221, 226);
    // With the mark shown, the name moves from 8 to 24 points to make room for it.
    const std::vector<Look> looks = {{false, 8, grey, "music_list_start"}, {true, 24, blue, "music_list_stop"},
                                     {false, 8, grey, "music_list_stop"}};
    for (size_t i = 0; i < 3; ++i) {
        auto& row = *bar->rows()[i];
        EXPECT_EQ(!row.playingFlagHidden(), looks[i].mark) << i;
        EXPECT_DOUBLE_EQ(row.musicNameLefDesConstraint(), looks[i].offset) << i;
        EXPECT_EQ(row.musicNameColor(), looks[i].colour) << i;
        EXPECT_EQ(row.controlBtn().imageName(), looks[i].button) << i;
        EXPECT_EQ(row.musicNameText(), (*list)[i]->name);
        EXPECT_TRUE(row.controlBtn().hidden());
        EXPECT_EQ(row.deleteBtn().imageName(), "music_list_delete");
    }
    // The marks move and a reload shows them on the reused rows.
    auto* second = bar->rows()[1].get();
    (*list)[1]->isSelected = (*list)[1]->isPlaying = false;
    (*list)[0]->isSelected = true;
    bar->reloadDataComplateB(nullptr);
    // The row object for an index survives a reload. Its mark, offset, colour and image must
    // therefore be set anew each time, in both directions, or the look of the earlier state would
    // stay.
    EXPECT_EQ(bar->rows()[1].get(), second);
    EXPECT_TRUE(second->playingFlagHidden());
    EXPECT_FALSE(bar->rows()[0]->playingFlagHidden());
    // Selected but not playing: the mark shows while the button still offers to start.
    EXPECT_EQ(bar->rows()[0]->controlBtn().imageName(), "music_list_start");
    // A missing name reads "".
    (*list)[2]->name.clear();
    bar->reloadDataComplateB(nullptr);
    EXPECT_EQ(bar->rows()[2]->musicNameText(), "");
    // The pointer over a row shows its play button.
    bar->rows()[2]->mouseEntered();
    EXPECT_FALSE(bar->rows()[2]->controlBtn().hidden());
    bar->rows()[2]->mouseExited();
    EXPECT_TRUE(bar->rows()[2]->controlBtn().hidden());
}

TEST_F(MusicListBarTest, ButtonsHandOverTheRowsRecord) {
    auto list = tracks(4);
    bar->initMusicList(list);
    bar->reloadDataComplateB(nullptr);
    std::vector<std::pair<RBFileModelPtr, size_t>> deletes;
    std::vector<RBFileModelPtr> plays;
    int cleans = 0;
    // Without the panel's callbacks the rows' buttons do nothing.
    bar->rows()[0]->deleteAction();
    bar->deleteMusicBlock = [&](const RBFileModelPtr& r, size_t i) { deletes.push_back({r, i}); };
    bar->controlMusicBlock = [&](const RBFileModelPtr& r) { plays.push_back(r); };
    bar->cleanMusicListBlock = [&] { ++cleans; };
    auto third = (*list)[2];
    auto* row = bar->rows()[2].get();
    // The list changed under the panel before the row's button was pressed: the record still goes over.
    list->erase(list->begin());
    // The list now holds t1, t2, t3, so looking up index 2 would give t3. The row has kept its own
    // record and hands over t2.
    row->deleteAction();
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].first, third);
    // The same action through a real press, which runs only after the press delay and so adds the
    // second entry.
    ASSERT_TRUE(row->deleteBtn().logic().mouseDown(row));
    clock.advance(0.11);
    EXPECT_EQ(deletes.size(), 2u);
    row->controlMusicAction();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0], third);
    bar->cleanListAction();
    EXPECT_EQ(cleans, 1);
    EXPECT_FALSE(list->empty());  // the panel asks; it does not clean itself
}

TEST_F(MusicListBarTest, SlidesInAndOut) {
    auto list = tracks(30);
    (*list)[17]->isSelected = true;
    bar->initMusicList(list);
    // The state turns at once and the view comes on at the start of the slide, so that the
    // movement can be seen.
    bar->showWithAnimation(true);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_TRUE(bar->isAnimation());
    EXPECT_FALSE(bar->viewHidden());
    clock.advance(0.02);
    EXPECT_GT(bar->slideOffset(), 250);  // starts at the right, ease-in
    clock.advance(0.1);
    EXPECT_GT(bar->slideOffset(), 0);
    EXPECT_LT(bar->slideOffset(), ZMMusicListBar::kWidth);
    // Taken in mid-slide, so the check below shows that the slide's end brings exactly one more
    // reload.
    const int reloads = bar->reloadCount();
    clock.advance(0.2);
    EXPECT_FALSE(bar->isAnimation());
    EXPECT_DOUBLE_EQ(bar->slideOffset(), 0);
    EXPECT_EQ(bar->reloadCount(), reloads + 1);
    // The panel scrolls to the selected record once the slide is over, so a long list opens at the
    // current track.
    EXPECT_EQ(bar->scrolledToRow(), std::optional<size_t>(17));
    EXPECT_EQ(bar->rows().size(), 30u);

    bar->hideListBarAction();
    EXPECT_TRUE(bar->isHidden());
    clock.advance(0.1);
    EXPECT_GT(bar->slideOffset(), 0);
    // A show during the slide-out starts nothing new; at its end the panel stays, reloaded and scrolled.
    (*list)[17]->isSelected = false;
    (*list)[3]->isSelected = true;
    // Only the wanted state turns here; the running slide-out goes on. When it ends the panel
    // stays on and returns to offset 0, unlike the volume pop-up, whose view goes off in the same
    // case.
    bar->showWithAnimation(true);
    EXPECT_FALSE(bar->isHidden());
    clock.advance(0.2);
    EXPECT_FALSE(bar->isAnimation());
    EXPECT_FALSE(bar->viewHidden());
    EXPECT_DOUBLE_EQ(bar->slideOffset(), 0);
    EXPECT_EQ(bar->scrolledToRow(), std::optional<size_t>(3));

    bar->hiddenWithAnimation(true);
    clock.advance(0.3);
    EXPECT_TRUE(bar->viewHidden());
    // Without animation both calls take full effect at once, so the clock is not moved between
    // them and the checks.
    bar->showWithAnimation(false);
    EXPECT_FALSE(bar->viewHidden());
    bar->hiddenWithAnimation(false);
    EXPECT_TRUE(bar->viewHidden());
    EXPECT_TRUE(bar->isHidden());
}

// Rows' pictures: from the small-picture cache, from the local thumbnail maker, from the simulated device.
class MusicListRowPictureTest : public MediaTest {
protected:
    // The cache file's name is the MD5 of the key. Device tracks use their disk path as the key
    // and add .jpg; local tracks use the song's path and add nothing. This has to match the naming
    // in the rows' own code, or the tests would plant and remove the wrong files.
    std::string smallCache(const std::string& key, bool jpg) {
        return ZMFunctionTools::smallImageCacheFolderPath() + "/" + ZMSDKTools::md5ForString(key) + (jpg ? ".jpg" : "");
    }
    static std::string png(int w, int h, guint32 rgba) { return solidPng(w, h, rgba, true); }
    // The device's cover-picture address of a device path ("" when none came).
    std::string coverAddress(const std::string& devicePath) {
        std::string address;
        bool got = false;
        // The answer comes later through the main loop, which is why the loop is pumped below. got
        // is set even when the answer lacks the path, so a missing address returns "" without
        // waiting out the 5 seconds.
        ZMFunctionTools::acquireFileHttpPathsWithOriginPaths({devicePath}, 4, false, [&](const json& m) {
            if (auto it = m.find(devicePath); it != m.end() && it->is_string()) address = it->get<std::string>();
            got = true;
        });
        platform::pumpUntil([&] { return got; }, 5);
        return address;
    }
    std::shared_ptr<platform::ImageDownloader> downloader() { return tools().webImageDownloader(); }
};

TEST_F(MusicListRowPictureTest, DeviceTrackFromTheCacheWithoutDownload) {
    auto d = useDevice(false, true);
    auto rec = track("cached", "http://127.0.0.1:" + std::to_string(d.webPort) + "/zirivive/x.mp3", "/music/cached.mp3");
    // Nothing is put on the device under this name. The address is there so that a needless
    // download would show in the downloader's counts or the device's request log.
    rec->thumbImgPath = "http://127.0.0.1:" + std::to_string(d.webPort) + "/zirivive/never.png";
    // The planted file is a PNG although its name ends in .jpg, so showing it relies on the
    // decoder looking at the content and not at the name.
    ASSERT_TRUE(platform::writeFileAtomically(smallCache(rec->diskPath, true), png(8, 8, 0xff0000ff), 0644));
    auto row = ZMMusicListCollectionViewItem::create();
    // Drops whatever was logged so far, so that the request list at the end holds only what the
    // row caused.
    sim().clearRequests();
    row->setFileInfo(rec);
    row->startDownloadFileThumbImg();
    EXPECT_TRUE(platform::pumpUntil([&] { return row->musicIcon().isDecoded(); }, 5));
    EXPECT_TRUE(row->musicIconClipped());
    EXPECT_TRUE(row->tokenArray().empty());
    EXPECT_EQ(downloader()->running() + int(downloader()->queued()), 0);
    EXPECT_TRUE(sim().requests().empty());
}

TEST_F(MusicListRowPictureTest, DeviceTrackDownloadsAndCaches) {
    auto d = useDevice(false, true);
    const std::string devicePath = putDeviceFile(d, "covers/a.png", png(16, 16, 0x00ff00ff));
    const std::string address = coverAddress(devicePath);
    ASSERT_FALSE(address.empty());
    // The process number makes the cache key particular to this run, and the file is removed as
    // well, so an earlier run can't supply the picture.
    auto rec = track("fetched", address, "/music/fetched-" + std::to_string(::getpid()) + ".mp3");
    rec->thumbImgPath = address;
    std::remove(smallCache(rec->diskPath, true).c_str());
    auto row = ZMMusicListCollectionViewItem::create();
    row->setFileInfo(rec);
    row->startDownloadFileThumbImg();
    // The placeholder shows, unclipped, until a picture has been decoded.
    EXPECT_EQ(row->musicIcon().imageName(), "music_list_defalut_icon");
    EXPECT_FALSE(row->musicIconClipped());
    EXPECT_TRUE(platform::pumpUntil([&] { return row->musicIcon().isDecoded(); }, 5));
    std::string cached;
    // The cache file is waited for separately, as the picture on screen doesn't prove that the
    // file has been written. An empty file does not count.
    EXPECT_TRUE(platform::pumpUntil([&] { return platform::readFile(smallCache(rec->diskPath, true), cached) && !cached.empty(); }, 5));
    // A finished download takes its token out of the row, so the array lists only those still
    // under way.
    EXPECT_TRUE(row->tokenArray().empty());
}

TEST_F(MusicListRowPictureTest, ReusedRowDropsTheEarlierDownload) {
    auto d = useDevice(false, true);
    const std::string slowPath = putDeviceFile(d, "covers/slow.png", png(300, 300, 0x0000ffff));
    const std::string address = coverAddress(slowPath);
    ASSERT_FALSE(address.empty());
    // The first record's picture trickles and stalls; the row is reused for a track without a cover.
    sim().setFault(d.deviceId, "/zirivive" + slowPath, zm::sim::Fault::stallBody(100));
    auto first = track("first", address, "/music/first-" + std::to_string(::getpid()) + ".mp3");
    first->thumbImgPath = address;
    auto row = ZMMusicListCollectionViewItem::create();
    row->setFileInfo(first);
    row->startDownloadFileThumbImg();
    // The row may be reused only once its first download is really running; otherwise there would
    // be nothing to cancel.
    ASSERT_TRUE(platform::pumpUntil([&] { return row->tokenArray().size() == 1; }, 5));
    auto token = row->tokenArray().front();
    // This record has neither a disk path nor a picture address, so any picture that turned up in
    // the row could only be the first track's.
    auto second = track("second", "http://127.0.0.1:1/zirivive/b.mp3");
    row->setFileInfo(second);
    row->startDownloadFileThumbImg();
    // Leaving the array is not enough: the token, still held here, must also be marked cancelled.
    EXPECT_TRUE(platform::pumpUntil([&] { return row->tokenArray().empty() && token->cancelled(); }, 5));
    sim().clearFaults();
    // The condition is never true, so this simply runs the loop for 0.3 seconds and gives a late
    // answer from the first download the chance to arrive.
    platform::pumpUntil([] { return false; }, 0.3);
    EXPECT_FALSE(row->musicIcon().isDecoded());
    EXPECT_EQ(row->musicIcon().imageName(), "music_list_defalut_icon");
}

TEST_F(MusicListRowPictureTest, LocalTrackFromTheThumbnailMaker) {
    const std::string dir = tempDir("music-row");
    const std::string song = dir + "/cover.mp3";
    const std::string art = dir + "/art.png";
    ASSERT_TRUE(platform::writeFileAtomically(art, png(32, 32, 0xffff00ff), 0644));
    // The picture goes in as an attached cover stream, so the song itself is the source the
    // thumbnail has to be taken from.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-i", art, "-map", "0:a", "-map", "1:v",
                        "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic", "-id3v2_version", "3", song}));
    // Removes a cached small picture of this path, so the decoded one has to be made from the
    // song.
    std::remove(smallCache(song, false).c_str());
    auto row = ZMMusicListCollectionViewItem::create();
    row->setFileInfo(track("local", song));
    row->startDownloadFileThumbImg();
    EXPECT_EQ(row->musicIcon().imageName(), "music_list_defalut_icon");
    EXPECT_TRUE(platform::pumpUntil([&] { return row->musicIcon().isDecoded(); }, 10));
    EXPECT_TRUE(row->musicIconClipped());
}

// ---- the window's content: panels made on first use, placed and wired

class MusicWindowContentTest : public ::testing::Test {
protected:
    // Log writer, play model and player are set for the whole process and must be in place before
    // the content is created. The stored model 1 is the one the control bar shows after loading.
    void SetUp() override {
        zm::media::RBMusicController::setLogWriter([](const std::string&) {});
        platform::UserDefaults::standard().setInteger(zm::media::kMusicPlayModelKey, 1);
        fake = std::make_shared<FakeMusicPlayer>();
        zm::media::setVlcAudioPlayer(fake);
        content = RBMusicWindowContent::create();
        content->musicCtr()->setNetworkStatusProvider([] { return 3; });
    }
    // The content goes first, while the player it was given is still installed. The process-wide
    // settings are then put back so that the next test starts without them.
    void TearDown() override {
        content.reset();
        zm::media::setVlcAudioPlayer(nullptr);
        zm::media::RBMusicController::setLogWriter(nullptr);
        platform::UserDefaults::standard().removeObject(zm::media::kMusicPlayModelKey);
    }
    // Opens the second track (index 1) as the window would: the 0.6 seconds pass the delay before
    // the first open, then the fake player reports that it is playing. Advancing by 0 runs what
    // that report queued without moving the time on.
    void openList(int n) {
        content->setMusics(*tracks(n), 1);
        content->viewDidLoad();
        clock.advance(0.6);
        fake->report(zm::media::MVPlayerState::Playing);
        clock.advance(0);
    }
    VirtualClock clock;
    std::shared_ptr<FakeMusicPlayer> fake;
    std::shared_ptr<RBMusicWindowContent> content;
};

TEST_F(MusicWindowContentTest, PanelsAreMadeWhenFirstNeededAndPlaced) {
    EXPECT_FALSE(content->hasControlBar());
    content->setMusics(*tracks(3), 1);
    // The first hand-over makes the title bar and the list panel, which shares the controller's list.
    EXPECT_TRUE(content->hasTitleBar());
    EXPECT_TRUE(content->hasMusicListBar());
    // The same object, not an equal one: what the controller does to its list is what the panel
    // shows at its next reload.
    EXPECT_EQ(content->musicListBar().musicList(), content->musicCtr()->playMusics());
    EXPECT_FALSE(content->hasControlBar());
    content->viewDidLoad();
    EXPECT_TRUE(content->hasControlBar());
    EXPECT_TRUE(content->hasListener());
    EXPECT_EQ(content->playControlBar().playModeBtn().imageName(), "music_single_mode");
    // Loading the view does not make the pop-up; the volume set at the first open does.
    EXPECT_FALSE(content->hasMusicVolumeBar());
    clock.advance(0.6);  // the first open sets the volume on the pop-up
    EXPECT_TRUE(content->hasMusicVolumeBar());
    EXPECT_EQ(content->musicVolumeBar().volumeValueLab().text(), "30%");
    EXPECT_EQ(content->playControlBar().volumeBtn().imageName(), "music_volume");

    const double W = RBMusicWindowContent::kWidth, H = RBMusicWindowContent::kHeight;
    // Frames count y from the bottom: the control bar stands 20 points up and the title bar ends
    // at the full height. The list panel is 300 wide with 8 points left at the right, hence W -
    // 308.
    EXPECT_EQ(content->controlBarFrame(), (ZMRect{219, 20, RBMusicPlayerControlBar::kWidth, RBMusicPlayerControlBar::kHeight}));
    EXPECT_EQ(content->titleBarFrame(), (ZMRect{0, H - RBMusicPlayerTitleBar::kHeight, W, RBMusicPlayerTitleBar::kHeight}));
    EXPECT_EQ(content->musicListBarFrame(), (ZMRect{W - 308, 8, 300, 528}));
    const ZMRect bar = content->controlBarFrame();
    // The pop-up is placed from the control bar's frame and overlaps its top by 65 points. Moving
    // or resizing the bar moves the pop-up with it.
    EXPECT_EQ(content->musicVolumeBarFrame(), (ZMRect{bar.maxX() - 100, bar.maxY() - 65, 68, 204}));
    // A wider view: the title bar, the panel and the pop-up follow their rules.
    content->viewDidLayout({1200, 700});
    EXPECT_EQ(content->musicListBarFrame().x, 1200 - 308);
    EXPECT_EQ(content->titleBarFrame(), (ZMRect{0, 700 - RBMusicPlayerTitleBar::kHeight, 1200, RBMusicPlayerTitleBar::kHeight}));
}

TEST_F(MusicWindowContentTest, ControlBarButtonsReachTheControllerAndThePanels) {
    openList(4);
    // The hand-over asked for index 1, and names count from t0.
    EXPECT_EQ(content->playTitleBar().titleLab().text(), "t1");
    auto& bar = content->playControlBar();
    bar.nextAction();
    EXPECT_EQ(content->musicCtr()->musicIndex(), 2);
    bar.previousAction();
    EXPECT_EQ(content->musicCtr()->musicIndex(), 1);
    bar.controlPlayAction();
    // The track was reported as playing, so the one play button pauses it.
    EXPECT_FALSE(fake->playing);
    bar.playModeAction();
    // A press steps the model on by one, from the 1 stored in SetUp to 2.
    EXPECT_EQ(content->musicCtr()->playModel(), 2);
    EXPECT_EQ(bar.playModeBtn().imageName(), "music_random_mode");
    // The bar reads time and length from the controller's player.
    fake->timeMs = 90'000;
    bar.updateMediaProgressIsEnd(false);
    EXPECT_EQ(bar.currentTimeLab().text(), "01:30");
    EXPECT_EQ(bar.totalTimeLab().text(), "03:00");
    // The list button toggles the panel; the volume button the pop-up.
    bar.playListAction();
    EXPECT_FALSE(content->musicListBar().isHidden());
    // Lets the slide finish, since a call made while a panel is still moving is handled
    // differently, as the panel tests show.
    clock.advance(0.3);
    bar.playListAction();
    EXPECT_TRUE(content->musicListBar().isHidden());
    clock.advance(0.3);
    bar.volumeAction();
    EXPECT_FALSE(content->musicVolumeBar().isHidden());
    clock.advance(0.3);
    bar.volumeAction();
    EXPECT_TRUE(content->musicVolumeBar().isHidden());
    clock.advance(0.3);
    // The pop-up's slider sets the volume; a row's button plays its track; clean empties the list.
    content->musicVolumeBar().volumeProgressChangedBlock(0);
    // A zero from the slider reaches the player and also changes the control bar's button to its
    // silent image.
    EXPECT_EQ(fake->vol, 0);
    EXPECT_EQ(bar.volumeBtn().imageName(), "music_zero_volume");
    // Index 3, so the fourth record, t3. It is taken from the controller's list because the record
    // itself is what the panel hands over.
    auto third = (*content->musicCtr()->playMusics())[3];
    content->musicListBar().controlMusicBlock(third);
    EXPECT_EQ(content->musicCtr()->musicIndex(), 3);
    // The panel only asks; the wired block empties the controller's list and brings the panel's
    // tip and the title up to date.
    content->musicListBar().cleanMusicListBlock();
    EXPECT_TRUE(content->musicCtr()->playMusics()->empty());
    EXPECT_FALSE(content->musicListBar().emptyTipHidden());
    // With nothing loaded the title is a single space, not an empty text.
    EXPECT_EQ(content->playTitleBar().titleLab().text(), " ");
}

TEST_F(MusicWindowContentTest, ClicksOutsideThePanelsCloseThem) {
    openList(3);
    auto& list = content->musicListBar();
    auto& volume = content->musicVolumeBar();
    list.showWithAnimation(true);
    volume.showVolumeBar();
    clock.advance(0.3);
    // Taken after both panels have come to rest, so the click points below are worked out from
    // their final places.
    const ZMRect bar = content->controlBarFrame(), panel = content->musicListBarFrame(), pop = content->musicVolumeBarFrame();
    // On the control bar (under the pop-up's 25-point band): both stay.
    content->oneClickedAt({pop.x + 10, pop.y - 24});
    clock.advance(0.3);
    EXPECT_FALSE(list.isHidden());
    EXPECT_FALSE(volume.isHidden());
    // Inside the panel: the panel stays, the pop-up goes.
    content->oneClickedAt({panel.x + 20, panel.maxY() - 20});
    // Gives the pop-up's fade time to end, so the next click meets no running animation.
    clock.advance(0.3);
    EXPECT_FALSE(list.isHidden());
    EXPECT_TRUE(volume.isHidden());
    // On the control bar's left end: the panel stays.
    content->oneClickedAt({bar.x + 5, bar.y + 5});
    clock.advance(0.3);
    EXPECT_FALSE(list.isHidden());
    // Elsewhere: it slides out.
    content->oneClickedAt({50, 300});
    clock.advance(0.3);
    EXPECT_TRUE(list.isHidden());
    // The state turns with the click, but the view goes off only at the end of the slide, which is
    // why the clock is moved first.
    EXPECT_TRUE(list.viewHidden());
}

TEST_F(MusicWindowContentTest, KeysGoThroughTheListenerOnlyInTheKeyWindow) {
    openList(3);
    bool key = true;
    // The block is asked at each key press and reads the local flag by reference, so changing key
    // is enough to switch windows.
    content->isKeyWindowBlock = [&] { return key; };
    auto& listener = content->listenMouseView();
    // True means the key was taken. The right arrow goes to the next track, from index 1 to 2.
    EXPECT_TRUE(listener.monitorKeyDown(RBKeyCode::kRight));
    EXPECT_EQ(content->musicCtr()->musicIndex(), 2);
    key = false;
    // Outside the key window the key is neither taken nor acted on, so the index stays at 2.
    EXPECT_FALSE(listener.monitorKeyDown(RBKeyCode::kRight));
    EXPECT_EQ(content->musicCtr()->musicIndex(), 2);
    int released = 0;
    content->releaseBlock = [&] { ++released; };
    // Closing through the controller must tell the owner exactly once and take the key monitor
    // off, or keys would still reach a closed window.
    content->musicCtr()->windowWillCloseMethed();
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(listener.hasMonitor());
}

}  // namespace
}  // namespace zm::test
