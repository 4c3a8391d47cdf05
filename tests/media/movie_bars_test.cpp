// The movie window's bars and pop-ups without a display, on the virtual clock: the control bar's progress and
// slide machines, the title bar's slide, the pop-ups' fades, selections and geometry, and where the window's
// content places them.
#include "media/movie/ui/RBMoviePlayerContent.h"
#include "media/movie/ui/RBMoviePopups.h"
#include "media/movie/ui/RBPlayerControlBar.h"
#include "media/movie/ui/RBPlayerTitleBar.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Samples a value every frame while the clock runs, for checks on the way.
template <class F>
std::vector<double> sample(zm::test::VirtualClock& clock, double seconds, F f) {
    // The clock moves before each reading, so out[i] is the value after i + 1 frames: out[3] is
    // taken at about 0.067 s, and 0.4 s gives about 24 samples. The drain at the end runs what the
    // last frames posted to the main context, so checks after the call see finished slides.
    std::vector<double> out;
    for (double t = 0; t < seconds; t += 1.0 / 60) {
        clock.advance(1.0 / 60);
        out.push_back(f());
    }
    zm::platform::drainMainContext();
    return out;
}

}  // namespace

// ---- control bar: progress

TEST(MovieControlBar, ProgressRefreshShowsTimesAndTruncatedPercent) {
    zm::test::VirtualClock clock;
    struct Case {
        const char* name;
        bool hasPlayer, hasMedia, ended;
        std::int64_t time, length;
        const char *left, *right;
        float slider;
    };
    // The slider shows the percentage cut to a whole number: 20000 of 60000 is 33.3 and gives 33,
    // 3599000 of 7200000 is 49.99 and gives 49. A time past the length counts as unusable and
    // zeroes both labels. The hour field appears only in a label that needs it, so 59:59 can stand
    // beside 02:00:00.
    const Case cases[] = {
        {"no player", false, false, false, 0, 0, "00:00", "00:00", 0},
        {"no media", true, false, false, 5000, 60000, "00:00", "00:00", 0},
        {"ended", true, true, true, 5000, 60000, "00:00", "00:00", 0},
        {"time beyond the length", true, true, false, 61000, 60000, "00:00", "00:00", 0},
        {"length 0, time 0", true, true, false, 0, 0, "00:00", "00:00", 0},
        {"a third", true, true, false, 20000, 60000, "00:20", "01:00", 33},
        {"just short of the end", true, true, false, 59999, 60000, "00:59", "01:00", 99},  // truncated
        {"hours", true, true, false, 3599000, 7200000, "59:59", "02:00:00", 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RBPlayerControlBar bar;
        bar.readMediaInfoBlock = [&]() -> std::optional<RBMediaInfo> {
            if (!c.hasPlayer) return std::nullopt;
            return RBMediaInfo{c.hasMedia, c.time, c.length};
        };
        bar.setMediaProgressIsEnd(false);  // a stale state to overwrite
        bar.setMediaProgressIsEnd(c.ended);
        EXPECT_EQ(bar.leftTime(), c.left);
        EXPECT_EQ(bar.rightTime(), c.right);
        EXPECT_FLOAT_EQ(bar.progressValue(), c.slider);
    }
    // Without the block at all.
    RBPlayerControlBar bare;
    // An unset block has to be treated like a missing player, since calling an empty std::function
    // would throw.
    bare.setMediaProgressIsEnd(false);
    EXPECT_EQ(bare.leftTime(), "00:00");
}

TEST(MovieControlBar, DragFreezesTheKnobWhileTheLeftTimeFollowsTheDrag) {
    zm::test::VirtualClock clock;
    RBPlayerControlBar bar;
    std::int64_t time = 10000;
    int seekMoves = 0, resets = 0;
    bar.readMediaInfoBlock = [&]() -> std::optional<RBMediaInfo> { return RBMediaInfo{true, time, 100000}; };
    bar.resetOutoHideTimerB = [&]() { ++resets; };
    bar.progressChangedBlock = [&](double) { ++seekMoves; };
    bar.setMediaProgressIsEnd(false);
    EXPECT_FLOAT_EQ(bar.progressValue(), 10);

    // Stands for the mouse button held on the knob; no real event reaches the slider here.
    bar.setProgressDraggedForTest(true);
    bar.progressSliderDragged(75);
    // 75 % of 100000 ms is 75 s, hence 01:15. seekMoves stays 0 because a drag keeps the bars up
    // and moves the label, while the seek waits for the release.
    EXPECT_EQ(bar.leftTime(), "01:15");
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(seekMoves, 0);
    time = 11000;
    bar.setMediaProgressIsEnd(false);  // the player's time change during the drag
    // The player is at 11 % by now, but the drag flag keeps the refresh from pulling the knob and
    // the label away from the mouse.
    EXPECT_FLOAT_EQ(bar.progressValue(), 75);
    EXPECT_EQ(bar.leftTime(), "01:15");

    // Without a media the drag only keeps the bars up.
    RBPlayerControlBar empty;
    int emptyResets = 0;
    empty.resetOutoHideTimerB = [&]() { ++emptyResets; };
    empty.progressSliderDragged(40);
    // There is no length to take 40 % of, so the label stays at zero, yet the auto-hide timer is
    // still reset.
    EXPECT_EQ(empty.leftTime(), "00:00");
    EXPECT_EQ(emptyResets, 1);
}

TEST(MovieControlBar, ReleasingTheSliderAsksForAFractionThatNeverReachesTheEnd) {
    zm::test::VirtualClock clock;
    struct Case {
        float value;
        double fraction;
    };
    // 97 and 98.5 are simply divided by 100, while 99 and 100 both become 0.999, so a release at
    // the right edge still asks for a place before the end. At the other side 0.01 becomes 0 and
    // not 0.0001, which the tolerance of 1e-6 would tell apart.
    for (const Case& c : {Case{100, 0.999}, Case{99, 0.999}, Case{98.5f, 0.985}, Case{50, 0.5}, Case{97, 0.97},
                          Case{0.01f, 0}, Case{0, 0}}) {
        SCOPED_TRACE(c.value);
        RBPlayerControlBar bar;
        std::vector<double> asked;
        bar.progressChangedBlock = [&](double f) { asked.push_back(f); };
        bar.progressSliderChanged(c.value);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_NEAR(asked[0], c.fraction, 1e-6);
    }
    RBPlayerControlBar unset;
    unset.progressSliderChanged(50);  // no block: nothing to call
}

TEST(MovieControlBar, EndedLookAndTheButtonsImages) {
    zm::test::VirtualClock clock;
    RBPlayerControlBar bar;
    EXPECT_EQ(bar.playOrPauseBtn().image, "movie_stop");
    EXPECT_EQ(bar.backBtn().image, "movie_previous");
    EXPECT_EQ(bar.fullScreenBtn().image, "movie_enter_fullscreen");
    bar.readMediaInfoBlock = []() -> std::optional<RBMediaInfo> { return RBMediaInfo{true, 30000, 60000}; };
    // The ended look wins over the media info: the block still reports 30000 of 60000, but the
    // label and the slider go to zero.
    bar.playEnd(true);
    EXPECT_FALSE(bar.progressEnabled());
    EXPECT_FALSE(bar.volumeBtn().enabled);
    EXPECT_FALSE(bar.speedEnabled());
    EXPECT_FALSE(bar.resolutionEnabled());
    EXPECT_EQ(bar.leftTime(), "00:00");
    EXPECT_FLOAT_EQ(bar.progressValue(), 0);
    EXPECT_EQ(bar.playOrPauseBtn().image, "movie_start");
    bar.playEnd(false);
    EXPECT_TRUE(bar.progressEnabled());
    EXPECT_TRUE(bar.volumeBtn().enabled);
    EXPECT_EQ(bar.leftTime(), "00:30");
    // Leaving the ended look brings back the times and the controls, not the button's image; that
    // changes with changePlayOrPauseImage.
    EXPECT_EQ(bar.playOrPauseBtn().image, "movie_start");
    bar.changePlayOrPauseImage(true);
    EXPECT_EQ(bar.playOrPauseBtn().image, "movie_stop");
    bar.enterFullScreen();
    EXPECT_EQ(bar.fullScreenBtn().image, "movie_exist_fullscreen");
    bar.existFullScreen();
    EXPECT_EQ(bar.fullScreenBtn().image, "movie_enter_fullscreen");
    bar.updateVolumeState(false);
    EXPECT_EQ(bar.volumeBtn().image, "movie_zero_volume");
    bar.updateResolutionWithTitle("High");
    EXPECT_EQ(bar.resolutionTitle(), "High");

    // Without the transcoder the resolution button is gone and its space closed up.
    bar.setSupportsTranscoding(false);
    EXPECT_TRUE(bar.resolutionHidden());
    EXPECT_EQ(bar.resolutionDesConstraint(), -40);
    bar.setSupportsTranscoding(true);
    EXPECT_FALSE(bar.resolutionHidden());
    EXPECT_EQ(bar.resolutionDesConstraint(), 0);
}

TEST(MovieControlBar, ButtonsCallTheirBlocksOnlyWhileEnabled) {
    zm::test::VirtualClock clock;
    RBPlayerControlBar bar;
    // One vector serves all seven blocks, so the comparison also catches a button that calls its
    // neighbour's block or calls its own twice.
    std::vector<std::string> calls;
    bar.playOrPauseBlock = [&]() { calls.push_back("play"); };
    bar.proviousMovieBlock = [&]() { calls.push_back("previous"); };
    bar.nextMovieBlock = [&]() { calls.push_back("next"); };
    bar.fullscreenBlock = [&]() { calls.push_back("full"); };
    bar.clickVolumeBlock = [&]() { calls.push_back("volume"); };
    bar.clickSpeedBlock = [&]() { calls.push_back("speed"); };
    bar.clickResolutionBlock = [&]() { calls.push_back("resolution"); };
    bar.playOrPauseAction();
    bar.proviousAction();
    bar.nextAction();
    bar.fullScreenAction();
    bar.changeVolumeAction();
    bar.speedAction();
    bar.resolutionAction();
    EXPECT_EQ(calls, (std::vector<std::string>{"play", "previous", "next", "full", "volume", "speed", "resolution"}));
}

// ---- control bar and title bar: slides

TEST(MovieControlBar, SlideOutAndBackEndsWhereItWasPlaced) {
    zm::test::VirtualClock clock;
    RBPlayerControlBar bar;
    int layouts = 0;
    bar.onLayoutChanged = [&]() { ++layouts; };
    bar.showWithAnimation();  // shown already: nothing
    EXPECT_FALSE(bar.isAnimation());
    bar.hiddenWithAnimation();
    // isHidden tells what was last asked for and flips at once; viewHidden follows when the slide
    // has ended.
    EXPECT_TRUE(bar.isHidden());
    auto ys = sample(clock, 0.4, [&]() { return bar.presentedY(); });
    // On the way: strictly between the two places, going down (ease-out: the first half covers more).
    EXPECT_LT(ys[3], RBPlayerControlBar::kShownY);
    EXPECT_GT(ys[3], RBPlayerControlBar::kHiddenY);
    // ys[7] is read after eight frames, about 0.13 s, when the ease-out has already passed the
    // midpoint. The position counts up from the window's bottom edge, so sliding out means falling
    // values.
    EXPECT_LT(ys[7], (RBPlayerControlBar::kShownY + RBPlayerControlBar::kHiddenY) / 2);
    EXPECT_TRUE(bar.viewHidden());
    EXPECT_FALSE(bar.isAnimation());
    // Back at the model position, hidden there.
    EXPECT_EQ(bar.presentedY(), RBPlayerControlBar::kShownY);
    // The owner hears of the movement on the way and not just at its two ends, so it can keep its
    // layout in step with the bar.
    EXPECT_GT(layouts, 5);
    bar.hiddenWithAnimation();  // hidden already
    // A repeated request must not add a second slide; the layer has no animation to run.
    EXPECT_TRUE(bar.slide().layer().animationKeys().empty());

    bar.showWithAnimation();
    clock.advance(1.0 / 60);
    EXPECT_FALSE(bar.viewHidden());  // visible from the start of the slide
    EXPECT_TRUE(bar.isAnimation());
    EXPECT_LT(bar.presentedY(), RBPlayerControlBar::kShownY);
    sample(clock, 0.4, [&]() { return bar.presentedY(); });
    EXPECT_FALSE(bar.viewHidden());
    EXPECT_EQ(bar.presentedY(), RBPlayerControlBar::kShownY);
}

TEST(MovieControlBar, ShowDuringAHideSlideShowsTheBarWhenTheFirstSlideEnds) {
    zm::test::VirtualClock clock;
    RBPlayerControlBar bar;
    bar.hiddenWithAnimation();
    // Early enough for the hide slide to be still running when the show request comes.
    clock.advance(0.1);
    bar.showWithAnimation();
    EXPECT_FALSE(bar.isHidden());
    // One frame lets the show slide move a little, which the margin of 20 below allows for.
    clock.advance(1.0 / 60);
    // The show slide starts from below the edge.
    EXPECT_LT(bar.presentedY(), RBPlayerControlBar::kHiddenY + 20);
    // The hide began about 0.32 s ago, the show about 0.22 s ago. The end of the first slide
    // settles the bar for both requests: the animations are gone, and the bar stands visible at
    // its place because isHidden is false by then.
    clock.advance(0.2);  // the hide slide has ended by now
    zm::platform::drainMainContext();
    EXPECT_TRUE(bar.slide().layer().animationKeys().empty());
    EXPECT_FALSE(bar.viewHidden());
    EXPECT_FALSE(bar.isAnimation());
    EXPECT_EQ(bar.presentedY(), RBPlayerControlBar::kShownY);
    // Runs well past both slides, to see that no late completion hides the bar after all.
    clock.advance(0.5);
    zm::platform::drainMainContext();
    EXPECT_FALSE(bar.viewHidden());
}

TEST(MovieTitleBar, SlidesUpByItsHeightAndKeepsClearOfTheWindowButtons) {
    zm::test::VirtualClock clock;
    RBPlayerTitleBar bar;
    // The bar asks for the window's height through a block, so a fixed number can take the place
    // of a window.
    bar.windowHeight = []() { return 600.0; };
    EXPECT_EQ(bar.titleDesLeftConstraint(), 83);
    bar.enterFullScreen();
    // The wide inset makes room for the window buttons; full screen does without it, and leaving
    // full screen restores it.
    EXPECT_EQ(bar.titleDesLeftConstraint(), 20);
    bar.existFullScreen();
    EXPECT_EQ(bar.titleDesLeftConstraint(), 83);
    bar.setTitleStr("clip.mp4");
    EXPECT_EQ(bar.titleStr(), "clip.mp4");

    bar.hiddenWithAnimation();
    auto lifts = sample(clock, 0.4, [&]() { return bar.presentedLift(); });
    EXPECT_GT(lifts[5], 0);
    EXPECT_LT(lifts[5], RBPlayerTitleBar::kHeight);
    EXPECT_TRUE(bar.viewHidden());
    // The lift exists only during the slide. Once that ends it is 0 again, and the view's hidden
    // flag keeps the bar out of sight.
    EXPECT_EQ(bar.presentedLift(), 0);
    bar.showWithAnimation();
    clock.advance(1.0 / 60);
    // The show starts a full height up; the tolerance of 2 covers the one frame already played.
    EXPECT_NEAR(bar.presentedLift(), RBPlayerTitleBar::kHeight, 2);
    // Runs the slide to its end frame by frame; the samples themselves are not needed.
    sample(clock, 0.4, [&]() { return 0.0; });
    EXPECT_FALSE(bar.viewHidden());
    EXPECT_EQ(bar.presentedLift(), 0);
}

// ---- pop-ups: fades

TEST(MoviePopups, FadeInAndOutAndTheRequestsDuringAFade) {
    zm::test::VirtualClock clock;
    RBMovieVolumeBar p;
    EXPECT_TRUE(p.isHidden());
    EXPECT_TRUE(p.viewHidden());
    p.showVolumeBar();
    EXPECT_FALSE(p.viewHidden());
    // The pop-up counts as visible from the first moment, with an alpha of 0, so that the fade in
    // has something to draw.
    EXPECT_NEAR(p.alpha(), 0, 1e-9);
    p.hiddenVolumeBar();  // dropped: a fade runs
    EXPECT_FALSE(p.isHidden());
    // In the middle of the fade. The bounds are wide so that they do not depend on the exact shape
    // of its curve.
    clock.advance(0.125);
    EXPECT_GT(p.alpha(), 0.2);
    EXPECT_LT(p.alpha(), 0.9);
    // 0.325 s in all, past the end of the fade. The drain lets its completion run, and requests
    // are taken again once inAnimation is false.
    clock.advance(0.2);
    zm::platform::drainMainContext();
    EXPECT_FALSE(p.inAnimation());
    EXPECT_NEAR(p.alpha(), 1, 1e-9);

    p.hiddenVolumeBar();
    EXPECT_TRUE(p.isHidden());
    p.showVolumeBar();  // marks it shown, the fade still ends hidden
    EXPECT_FALSE(p.isHidden());
    clock.advance(0.2);
    zm::platform::drainMainContext();
    // The two flags disagree here: isHidden follows the last request, viewHidden the fade that was
    // already under way.
    EXPECT_TRUE(p.viewHidden());
    // The fade out has ended at 0.2, not at 0; what takes the pop-up off the screen is the hidden
    // flag.
    EXPECT_NEAR(p.alpha(), 0.2, 1e-9);
    // The owner's next toggle hides (it reads isHidden), the one after shows again.
    p.hiddenVolumeBar();
    clock.advance(0.2);
    zm::platform::drainMainContext();
    EXPECT_TRUE(p.isHidden());
    EXPECT_TRUE(p.viewHidden());
    p.showVolumeBar();
    clock.advance(0.3);
    zm::platform::drainMainContext();
    EXPECT_FALSE(p.viewHidden());
    EXPECT_NEAR(p.alpha(), 1, 1e-9);
}

TEST(MoviePopups, SpeedSelectionMovesAndTheOwnerHearsOnlyChoices) {
    zm::test::VirtualClock clock;
    RBMoviePlaySpeedBar p;
    ASSERT_EQ(p.buttons().size(), 5u);
    EXPECT_EQ(p.buttons()[0].title, "0.75x");
    EXPECT_EQ(p.buttons()[4].title, "2.0x");
    EXPECT_EQ(p.currentSelected(), 1);
    // The button of the current speed is the disabled one, so the mark and the enabled state have
    // to move together.
    EXPECT_FALSE(p.buttons()[1].enabled);
    std::vector<int> chosen;
    p.speedChangedB = [&](int i) { chosen.push_back(i); };
    p.showSpeedBar();
    clock.advance(0.3);
    zm::platform::drainMainContext();
    p.speedAction(3);
    EXPECT_EQ(chosen, (std::vector<int>{3}));
    EXPECT_TRUE(p.buttons()[1].enabled);
    EXPECT_FALSE(p.buttons()[3].enabled);
    // A choice closes the pop-up by itself; the owner does not have to hide it.
    EXPECT_TRUE(p.isHidden());
    // A change from outside moves the mark without calling speedChangedB, which is why chosen
    // still has one entry further down. Otherwise the owner would hear its own update back as a
    // choice.
    p.updatePlaySpeedTitle(0);
    EXPECT_EQ(p.currentSelected(), 0);
    EXPECT_TRUE(p.buttons()[3].enabled);
    p.updatePlaySpeedTitle(7);  // out of range: nothing stays marked
    EXPECT_EQ(p.currentSelected(), -1);
    for (const auto& b : p.buttons()) EXPECT_TRUE(b.enabled);
    EXPECT_EQ(chosen.size(), 1u);
    p.speedAction(9);  // not one of the five: index 1
    EXPECT_EQ(chosen.back(), 1);
    // The five buttons fill the pop-up with 4 points around each.
    EXPECT_EQ(p.buttons()[4].frame.y, 4);
    // Frames count down from the top edge, so 2.0x, the last speed, is the top button and 0.75x
    // the bottom one. The resolution list runs the other way round.
    EXPECT_EQ(p.buttons()[0].frame.maxY(), RBMoviePlaySpeedBar::kHeight - 4);
}

TEST(MoviePopups, ResolutionListGeometryAndSelection) {
    zm::test::VirtualClock clock;
    struct Case {
        std::vector<std::int64_t> types;
        double height;
        size_t buttons;
    };
    // A button takes 36 points and a gap of 4, with 4 more at the edge: three types need 3 * 40 +
    // 4 = 124, two need 84 and four need 164.
    for (const Case& c : {Case{{1, 2, 0}, 124, 3}, Case{{2, 0}, 84, 2}, Case{{3, 1, 2, 0}, 164, 4}}) {
        RBMovieResolutionBar p;
        p.resetSubViewWithSupportResolution(c.types);
        EXPECT_EQ(p.size().height, c.height);
        EXPECT_EQ(p.size().width, RBMovieResolutionBar::kWidth);
        ASSERT_EQ(p.buttons().size(), c.buttons);
        EXPECT_TRUE(p.note().empty());
        for (size_t i = 0; i < c.buttons; ++i) {
            const auto& b = p.buttons()[i];
            EXPECT_EQ(b.tag, c.types[i]);
            EXPECT_EQ(b.frame, (ZMRect{4, 4 + 40.0 * i, 192, 36}));  // the first type at the top
            // Type 0 is the original, which is marked after a build, so its button is the disabled
            // one.
            EXPECT_EQ(b.enabled, c.types[i] != 0);
            EXPECT_EQ(b.title, RBMovieResolutionBar::titleFromResolutionType(c.types[i]));
        }
        // currentSelected is an index into the buttons and not a type: for {1, 2, 0} it is 2,
        // where the tag is 0.
        EXPECT_EQ(p.buttons()[static_cast<size_t>(p.currentSelected())].tag, 0);
    }
    EXPECT_EQ(RBMovieResolutionBar::titleFromResolutionType(9), "");

    RBMovieResolutionBar p;
    std::vector<std::int64_t> chosen;
    p.resolutionChangedB = [&](std::int64_t t) { chosen.push_back(t); };
    p.resetSubViewWithSupportResolution({1, 2, 0});
    p.showResolutionBar();
    clock.advance(0.3);
    zm::platform::drainMainContext();
    // The argument is the button's index, but the block hears the type behind it: index 1 of {1,
    // 2, 0} is type 2.
    p.changeResolutionAction(1);
    EXPECT_EQ(chosen, (std::vector<std::int64_t>{2}));
    EXPECT_FALSE(p.buttons()[1].enabled);
    EXPECT_TRUE(p.buttons()[2].enabled);
    EXPECT_TRUE(p.isHidden());
    // A rebuild marks the original again, whatever plays.
    p.resetSubViewWithSupportResolution({1, 2, 0});
    EXPECT_EQ(p.currentSelected(), 2);

    // Fewer than two types leave nothing to choose, even when the single one is not the original,
    // so a note takes the place of the buttons.
    for (const auto& types : {std::vector<std::int64_t>{0}, std::vector<std::int64_t>{}, std::vector<std::int64_t>{2}}) {
        RBMovieResolutionBar n;
        n.resetSubViewWithSupportResolution(types);
        EXPECT_TRUE(n.buttons().empty());
        EXPECT_FALSE(n.note().empty());
        double textH = zm_measureText(n.note(), ZMFont{ZMFont::Kind::System, 12}, 192).height;
        // The pop-up needs 40 points beside the text and is at least 40 + 17 high. A text of 15
        // points would give 55 and gets 57; one of 30.5 gives 70.5, rounded up to 71.
        EXPECT_EQ(n.size().height, std::max(std::ceil(40 + textH), 57.0));
        EXPECT_EQ(n.noteFrame().width, 192);
        EXPECT_EQ(n.noteFrame().height, std::max(17.0, std::ceil(textH)));
        // 20 above the pop-up's bottom edge.
        EXPECT_EQ(n.noteFrame().maxY(), n.size().height - 20);
    }
}

TEST(MoviePopups, VolumeLabelFollowsTheDragAndTheOwnerHearsTheRelease) {
    zm::test::VirtualClock clock;
    RBMovieVolumeBar p;
    std::vector<double> told;
    int resets = 0;
    p.volumeProgressChangedBlock = [&](double v) { told.push_back(v); };
    p.resetOutoHideTimerB = [&]() { ++resets; };
    // The update takes a fraction, the slider counts to 100 and the label cuts: 0.305 puts the
    // slider at 30.5 and shows 30%.
    p.updateVolumeProgress(0.305);
    EXPECT_EQ(p.valueText(), "30%");
    EXPECT_NEAR(p.sliderValue(), 30.5, 1e-4);

    p.setSliderDraggedForTest(true);
    p.volumeSliderDragged(62.7f);
    EXPECT_EQ(p.valueText(), "62%");
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(resets, 1);
    p.updateVolumeProgress(0.1);  // during the drag: slider and label stay
    EXPECT_EQ(p.valueText(), "62%");
    EXPECT_NEAR(p.sliderValue(), 62.7, 1e-4);
    p.volumeSliderChanged(64.2f);
    ASSERT_EQ(told.size(), 1u);
    // The owner is told 64.2, on the slider's scale of 0 to 100, although updateVolumeProgress
    // takes 0 to 1. Code that joins the two has to convert.
    EXPECT_NEAR(told[0], 64.2, 1e-4);
    EXPECT_EQ(p.valueText(), "64%");
    // This update is taken up again, so the release has ended the drag's freeze; the test does not
    // reset the flag itself.
    p.updateVolumeProgress(0);
    EXPECT_EQ(p.valueText(), "0%");
    p.updateVolumeProgress(1);
    EXPECT_EQ(p.valueText(), "100%");
}

// ---- placements in the window's content

TEST(MovieLayout, PopupsFollowTheControlBarAcrossSizes) {
    namespace L = RBMoviePlayerLayout;
    // The odd size puts the centre on a half point, which is what the tolerance of 0.5 in the
    // centre check is for. At 481 wide the bar of 462 still fits.
    for (ZMSize v : {ZMSize{800, 600}, ZMSize{1280, 720}, ZMSize{481, 321}}) {
        SCOPED_TRACE(testing::Message() << v.width << "x" << v.height);
        ZMRect bar = L::controlBar(v);
        EXPECT_EQ(bar.width, 462);
        EXPECT_EQ(bar.height, 89);
        EXPECT_NEAR(bar.x + bar.width / 2, v.width / 2, 0.5);
        EXPECT_EQ(v.height - bar.maxY(), 20);
        ZMRect vol = L::popup(v, bar, L::kVolumeFromRight, {68, 204});
        ZMRect speed = L::popup(v, bar, L::kSpeedFromRight, {92, 204});
        ZMRect res = L::popup(v, bar, L::kResolutionFromRight, {200, 124});
        EXPECT_EQ(vol.x, bar.maxX() - 100);
        EXPECT_EQ(speed.x, bar.maxX() - 198);
        EXPECT_EQ(res.x, bar.maxX() - 208);
        // The lower edges meet at 41 points below the bar's top, whatever the pop-up's height, so
        // a taller one grows upwards.
        for (const ZMRect& p : {vol, speed, res}) EXPECT_EQ(p.maxY(), bar.y + 41);
        // The bar slid out lies fully below the bottom edge.
        EXPECT_GE(L::controlBar(v, RBPlayerControlBar::kHiddenY).y, v.height);
    }
    ZMSize v{800, 600};
    ZMRect toast = L::bottomToast(v, 200);
    EXPECT_EQ(toast, (ZMRect{300, 600 - 130 - 36, 200, 36}));
    // Centred both ways: (800 - 290) / 2 = 255 and (600 - 76) / 2 = 262.
    EXPECT_EQ(L::errorView(v), (ZMRect{255, 262, 290, 76}));
    // 53 points are fixed and the text's width is added to them, so 100 gives 153.
    EXPECT_EQ(L::loadingView(v, 0).width, 53);
    EXPECT_EQ(L::loadingView(v, 100).width, 153);
    // A lift of 10 moves the title bar 10 points above the top edge and leaves its size alone.
    EXPECT_EQ(L::titleBar(v, 10), (ZMRect{0, -10, 800, 56}));
}

TEST(MovieLayout, ClicksJustBelowAnOpenPopupKeepItOpen) {
    // The lower edge is at 300 + 204 = 504, and a strip of about 25 points below it still belongs
    // to the pop-up. The checks at 24 and 26 keep clear of the exact limit. The top and the left
    // have no such strip: one point outside them is enough to close it.
    ZMRect p{500, 300, 68, 204};
    EXPECT_TRUE(RBMoviePlayerLayout::keepsPopupOpen(p, {530, 400}));
    EXPECT_TRUE(RBMoviePlayerLayout::keepsPopupOpen(p, {530, 504 + 24}));
    EXPECT_FALSE(RBMoviePlayerLayout::keepsPopupOpen(p, {530, 504 + 26}));
    EXPECT_FALSE(RBMoviePlayerLayout::keepsPopupOpen(p, {530, 299}));
    EXPECT_FALSE(RBMoviePlayerLayout::keepsPopupOpen(p, {499, 400}));
    EXPECT_FALSE(RBMoviePlayerLayout::keepsPopupOpen(p, {100, 100}));
}
