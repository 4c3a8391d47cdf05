// State machines of the kit's buttons: images, colours, layers and the delayed target-action send.
#include "kit/ZMHorverTitleAndImgBtn.h"
#include "kit/ZMHoverImgBtn.h"
#include "kit/ZMHoverTitleBtn.h"
#include "kit/ZMHoverView.h"

#include "support/Pictures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// A target that records which action arrived and from which sender. `lastAt` is read from the
// scheduler, the clock that the tests advance, so it can be compared with the sum of their steps.
struct Owner {
    std::vector<std::pair<std::string, void*>> calls;
    double lastAt = -1;
    void tap(void* sender) {
        calls.push_back({"tap:", sender});
        lastAt = zm::platform::scheduler().now();
    }
    void other(void* sender) { calls.push_back({"other:", sender}); }
};

// Each call makes a picture of its own, so the tests can tell which image a button chose by
// comparing references.
ZMImageRef solid(int r, int g, int b, double w = 10, double h = 10) { return zm_imageWithColor(ZMColor::rgb255(r, g, b), {w, h}); }

}  // namespace

// ---- target and action

TEST(KitTargetAction, SecondPressWithinDelayCancelsTheFirstAndSendsOnceAfterTheSecond) {
    // A press arms a send 0.1 s ahead, and pressing again replaces it. Presses at 0 and 0.05 leave
    // one send due at 0.15: nothing has gone out at 0.14, and one call is there at 0.16.
    zm::test::VirtualClock clock;
    auto owner = std::make_shared<Owner>();
    ZMHoverImgBtnLogic btn;
    btn.targetAction().setTarget(owner);
    btn.targetAction().setAction(ZMAction::make("tap:", &Owner::tap));
    int senderTag = 0;
    EXPECT_TRUE(btn.mouseDown(&senderTag));
    clock.advance(0.05);
    EXPECT_TRUE(btn.mouseDown(&senderTag));
    clock.advance(0.09);
    EXPECT_TRUE(owner->calls.empty());
    clock.advance(0.02);
    ASSERT_EQ(owner->calls.size(), 1u);
    EXPECT_EQ(owner->calls[0].second, &senderTag);
    EXPECT_NEAR(owner->lastAt, 0.15, 1e-9);
    clock.advance(1);
    EXPECT_EQ(owner->calls.size(), 1u);
}

// A new press cancels only a pending send with the same action and the same sender. Here a/tap,
// b/tap and a/other are three different pairs, so all three arrive.
TEST(KitTargetAction, PendingSendsOfOtherActionsOrSendersAreKept) {
    zm::test::VirtualClock clock;
    auto owner = std::make_shared<Owner>();
    ZMHoverImgBtnLogic a, b;
    for (auto* btn : {&a, &b}) btn->targetAction().setTarget(owner);
    a.targetAction().setAction(ZMAction::make("tap:", &Owner::tap));
    b.targetAction().setAction(ZMAction::make("tap:", &Owner::tap));
    int sa = 0, sb = 0;
    a.mouseDown(&sa);
    b.mouseDown(&sb);
    // Same button, another action: the earlier send stays armed.
    a.targetAction().setAction(ZMAction::make("other:", &Owner::other));
    a.mouseDown(&sa);
    clock.advance(0.2);
    ASSERT_EQ(owner->calls.size(), 3u);
}

TEST(KitTargetAction, NothingIsSentWithoutLiveTargetOrRespondingAction) {
    zm::test::VirtualClock clock;
    int s = 0;
    {
        // The result of mouseDown tells whether a send was armed, so it is false when there is
        // nobody to send to.
        ZMHoverImgBtnLogic btn;  // no target, no action
        EXPECT_FALSE(btn.mouseDown(&s));
    }
    {
        auto owner = std::make_shared<Owner>();
        ZMHoverImgBtnLogic btn;
        btn.targetAction().setTarget(owner);
        btn.targetAction().setAction(ZMAction{"tap:", nullptr});  // the target does not respond
        EXPECT_FALSE(btn.mouseDown(&s));
    }
    {
        // A target that goes away before the send falls due receives nothing.
        auto owner = std::make_shared<Owner>();
        auto* raw = owner.get();
        (void)raw;
        ZMHoverImgBtnLogic btn;
        btn.targetAction().setTarget(owner);
        btn.targetAction().setAction(ZMAction::make("tap:", &Owner::tap));
        EXPECT_TRUE(btn.mouseDown(&s));
        // This drops the test's own reference while the send is still armed, and the advance then
        // runs past its due time.
        owner.reset();
        clock.advance(0.2);  // must not crash
    }
    {
        // A button destroyed before its send sends nothing about itself.
        auto owner = std::make_shared<Owner>();
        auto btn = std::make_unique<ZMHoverImgBtnLogic>();
        btn->targetAction().setTarget(owner);
        btn->targetAction().setAction(ZMAction::make("tap:", &Owner::tap));
        btn->mouseDown(&s);
        // Destroying the button takes its pending send with it. The sender pointer would otherwise
        // reach the owner after the button is gone.
        btn.reset();
        clock.advance(0.2);
        EXPECT_TRUE(owner->calls.empty());
    }
}

// The enabled check comes before the cancelling. If a disabled press cancelled first, the send
// armed by the first press would be lost and the count would be 0.
TEST(KitTargetAction, DisabledPressSendsNothingAndCancelsNothing) {
    zm::test::VirtualClock clock;
    auto owner = std::make_shared<Owner>();
    ZMHoverImgBtnLogic btn;
    btn.targetAction().setTarget(owner);
    btn.targetAction().setAction(ZMAction::make("tap:", &Owner::tap));
    int s = 0;
    btn.mouseDown(&s);
    btn.setIsEnable(false);
    EXPECT_FALSE(btn.mouseDown(&s));
    clock.advance(0.2);
    EXPECT_EQ(owner->calls.size(), 1u);  // the first, armed while enabled, still went out
}

// ---- image hover button

TEST(KitHoverImgBtn, StateTable) {
    auto normal = solid(255, 0, 0), hover = solid(0, 255, 0), disabled = solid(0, 0, 255);
    struct Case {
        bool enabled, inside, backDesk, haveDisabledImage;
        ZMImageRef image;
        ZMCursor cursor;
        ZMColor background;
    };
    // The table keeps two transparent values apart: `clear` is what a draw writes when it takes
    // the backdrop away, while ZMColor::clear() marks the rows where the draw leaves the layer as
    // it began.
    ZMColor clear = ZMColor::white(0), lit = ZMColor::white(0.1);
    std::vector<Case> cases = {
        {true, false, false, true, normal, ZMCursor::Arrow, clear},
        {true, true, false, true, hover, ZMCursor::PointingHand, ZMColor::clear()},  // layer left as it was: no backdrop
        {true, true, true, true, hover, ZMCursor::PointingHand, lit},
        {false, true, true, true, disabled, ZMCursor::None, clear},
        {false, false, false, false, normal, ZMCursor::None, ZMColor::clear()},  // disabled without its image
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // A new button for each row, since a draw that leaves the layer alone would otherwise show
        // the background of the row before.
        ZMHoverImgBtnLogic btn;
        btn.setNormalImage(normal);
        btn.setHoverImage(hover);
        if (c.haveDisabledImage) btn.setDisableImage(disabled);
        btn.setHoverShowBackDesk(c.backDesk);
        btn.setIsEnable(c.enabled);
        if (c.inside) btn.mouseEntered();
        auto look = btn.draw({30, 20});
        EXPECT_EQ(look.image, c.image) << i;
        EXPECT_EQ(btn.drawImage(), c.image) << i;
        EXPECT_EQ(look.cursor, c.cursor) << i;
        // The background is a variant of colour and gradient. std::get throws if it holds the
        // other kind, so this also checks that a plain colour was set.
        EXPECT_EQ(std::get<ZMColor>(btn.layer().background), c.background) << i;
        // The 10 x 10 image is centred in 30 x 20: (30 - 10) / 2 = 10 and (20 - 10) / 2 = 5.
        EXPECT_EQ(look.imageRect, (ZMRect{10, 5, 10, 10})) << i;
    }
}

TEST(KitHoverImgBtn, ImagesAreCentredUnscaledAndMissingOnesDrawNothing) {
    ZMHoverImgBtnLogic btn;
    auto look = btn.draw({20, 20});
    EXPECT_EQ(look.image, nullptr);
    EXPECT_EQ(std::get<ZMColor>(btn.layer().background), ZMColor::white(0));
    btn.setNormalImage(solid(1, 2, 3, 41, 30));
    look = btn.draw({20, 20});
    // An image larger than the button is neither scaled nor moved to the edge, so it overhangs
    // evenly with a negative origin: (20 - 41) / 2 = -10.5 and (20 - 30) / 2 = -5. Half points are
    // kept.
    EXPECT_EQ(look.imageRect, (ZMRect{-10.5, -5, 41, 30}));
    look = btn.draw({0, -4});  // a zero or negative size is drawn as well as it can be
    EXPECT_EQ(look.imageRect.width, 41);
}

TEST(KitHoverImgBtn, ResumeOrignStatusDropsTheHoverUntilTheNextMove) {
    ZMHoverImgBtnLogic btn;
    int redraws = 0;
    btn.onNeedsDisplay = [&] { ++redraws; };
    btn.setNormalImage(solid(1, 1, 1));
    btn.setHoverImage(solid(2, 2, 2));
    btn.mouseEntered();
    // The hover is dropped although no exit came. A move is enough to bring it back, without a new
    // enter.
    btn.resumeOrignStatus();
    EXPECT_EQ(btn.draw({10, 10}).image, btn.normalImage());
    btn.mouseMoved();
    EXPECT_EQ(btn.draw({10, 10}).image, btn.hoverImage());
    int before = redraws;
    // The setters compare before they act, so neither the same image nor the same enabled state
    // asks for a redraw.
    btn.setNormalImage(btn.normalImage());  // the same image redraws nothing
    btn.setIsEnable(true);
    EXPECT_EQ(redraws, before);
}

// ---- title hover button

TEST(KitHoverTitleBtn, PlaceholderFontAndWhiteDefault) {
    ZMHoverTitleBtnLogic btn({100, 30});
    EXPECT_EQ(btn.title(), "按钮");
    EXPECT_EQ(btn.label().text, "按钮");
    EXPECT_EQ(btn.label().color, ZMColor::white());
    EXPECT_EQ(btn.label().font.size, 12);
    // An empty title does not blank the button; the placeholder stays.
    btn.setTitle("");
    EXPECT_EQ(btn.title(), "按钮");
    // A negative size falls back to the default of 12.
    btn.setTitleSize(-4);
    EXPECT_EQ(btn.titleFont().size, 12);
    btn.setTitleSize(20);
    EXPECT_EQ(btn.label().font.size, 20);
    // Bold and menu are separate flags, and bold wins while both are set. Clearing bold then lets
    // the menu font through, with no need to set that flag again.
    btn.setBoldTitle(true);
    btn.setMenuTitle(true);
    EXPECT_EQ(btn.titleFont().kind, ZMFont::Kind::BoldSystem);
    btn.setBoldTitle(false);
    EXPECT_EQ(btn.titleFont().kind, ZMFont::Kind::Menu);
    // The label spans the width and is centred vertically.
    const auto& f = btn.label().frame;
    EXPECT_EQ(f.x, 0);
    EXPECT_EQ(f.width, 100);
    // The label's height comes from the font, so the expected y is worked out from the frame
    // itself and not from a fixed number.
    EXPECT_DOUBLE_EQ(f.y, (30 - f.height) / 2);
}

TEST(KitHoverTitleBtn, SameTitleRedrawsNothing) {
    ZMHoverTitleBtnLogic btn({100, 30});
    btn.setTitle("Play");
    // The title and the background have their own draw counts, which lets a test see which of the
    // two a call has drawn again.
    int t = btn.titleDrawCount(), b = btn.backgroundDrawCount();
    btn.setTitle("Play");
    EXPECT_EQ(btn.titleDrawCount(), t);
    EXPECT_EQ(btn.backgroundDrawCount(), b);
    btn.setTitle(std::string(5000, 'x'));  // a very long title is laid out all the same
    EXPECT_EQ(btn.label().frame.width, 100);
}

TEST(KitHoverTitleBtn, TextColourFollowsHoverAndEnableRules) {
    auto red = ZMColor::rgb255(255, 0, 0), blue = ZMColor::rgb255(0, 0, 255), grey = ZMColor::rgb255(128, 128, 128);
    ZMHoverTitleBtnLogic btn({80, 24});
    btn.setTitleColor(red);
    EXPECT_EQ(btn.label().color, red);
    // Hover without a hover colour or underline: only the background is drawn again.
    int t = btn.titleDrawCount();
    EXPECT_EQ(btn.mouseEntered(), ZMCursor::PointingHand);
    // With nothing about the title to change, the enter must leave the title's count as it was.
    EXPECT_EQ(btn.titleDrawCount(), t);
    EXPECT_EQ(btn.mouseExited(), ZMCursor::Arrow);
    btn.setHoverTitleColor(blue);
    btn.mouseEntered();
    EXPECT_EQ(btn.label().color, blue);
    btn.mouseExited();
    EXPECT_EQ(btn.label().color, red);

    // Disabled without a disabled colour: hovering keeps the colour it had and leaves the cursor.
    btn.setIsEnable(false);
    // ZMCursor::None means that the cursor is left as it is; it does not hide the pointer.
    EXPECT_EQ(btn.mouseEntered(), ZMCursor::None);
    EXPECT_EQ(btn.privateColor(), red);
    btn.mouseExited();

    // A title colour set while disabled shows until the current colour next changes.
    btn.setDisableTitleColor(grey);
    // Going through enabled and back makes the button choose its colour again, and this time the
    // disabled colour is there to be chosen.
    btn.setIsEnable(true);
    btn.setIsEnable(false);
    EXPECT_EQ(btn.label().color, grey);
    // The setter puts its colour on the label whatever the state, so red shows on a disabled
    // button. The enter below chooses by state again and grey returns.
    btn.setTitleColor(red);
    EXPECT_EQ(btn.label().color, red);
    btn.mouseEntered();
    EXPECT_EQ(btn.label().color, grey);
}

// The underline exists only between enter and exit. It takes the hover title colour when there is
// one and the title colour otherwise, so the first hover gives red and the second gives blue.
TEST(KitHoverTitleBtn, UnderlineWhileHoveredInHoverColourOrTitleColour) {
    auto red = ZMColor::rgb255(255, 0, 0), blue = ZMColor::rgb255(0, 0, 255);
    ZMHoverTitleBtnLogic btn({80, 24});
    btn.setTitleColor(red);
    btn.setDrawUnderlineWhenHover(true);
    btn.mouseEntered();
    EXPECT_TRUE(btn.label().underline);
    EXPECT_EQ(btn.label().underlineColor, red);
    btn.mouseExited();
    EXPECT_FALSE(btn.label().underline);
    btn.setHoverTitleColor(blue);
    btn.mouseEntered();
    EXPECT_EQ(btn.label().underlineColor, blue);
}

// The two fallbacks differ: a disabled button without a border colour of its own uses the normal
// one, while a hovered button without one shows no border. Disabled also goes before hovered, as
// the row with all three colours shows. The width follows the colour: 1 with a border and 0
// without.
TEST(KitHoverTitleBtn, BorderTable) {
    auto n = ZMColor::rgb255(1, 0, 0), h = ZMColor::rgb255(0, 1, 0), d = ZMColor::rgb255(0, 0, 1);
    struct Case {
        ZMColorOpt normal, hover, disable;
        bool enabled, inside;
        ZMColorOpt border;
        double width;
    };
    std::vector<Case> cases = {
        {n, {}, {}, true, false, n, 1},
        {n, {}, {}, true, true, {}, 0},  // a hovered button without a hover border loses its border
        {n, {}, {}, false, false, n, 1},
        {n, h, d, true, true, h, 1},
        {n, h, d, false, true, d, 1},
        {{}, {}, {}, false, false, {}, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        ZMHoverTitleBtnLogic btn({50, 20});
        btn.setNormalBorderColor(c.normal);
        btn.setHorverBorderColor(c.hover);
        btn.setDisableBorderColor(c.disable);
        btn.setIsEnable(c.enabled);
        if (c.inside) btn.mouseEntered();
        else btn.drawBackgroundColor();
        EXPECT_EQ(btn.layer().borderColor, c.border) << i;
        EXPECT_EQ(btn.layer().borderWidth, c.width) << i;
    }
}

TEST(KitHoverTitleBtn, BackgroundPerStateAndGradientDictionary) {
    auto n = ZMColor::rgb255(10, 0, 0), h = ZMColor::rgb255(0, 10, 0), d = ZMColor::rgb255(0, 0, 10);
    ZMHoverTitleBtnLogic btn({50, 20});
    EXPECT_EQ(std::get<ZMColor>(btn.layer().background), ZMColor::clear());
    btn.setCornerRadius(4);
    btn.setNormalBackColor(ZMBackValue(n));
    EXPECT_EQ(std::get<ZMColor>(btn.layer().background), n);
    EXPECT_EQ(btn.layer().cornerRadius, 4);
    btn.setHoverBackColor(ZMBackValue(h));
    btn.mouseEntered();
    EXPECT_EQ(std::get<ZMColor>(btn.layer().background), h);
    btn.setDisableBackColor(ZMBackValue(d));
    // The pointer is still inside here, so this checks that the disabled background wins over the
    // hover one.
    btn.setIsEnable(false);
    EXPECT_EQ(std::get<ZMColor>(btn.layer().background), d);

    // The dictionary leaves out the end point, which then reads as 0, 0. A colour may have three
    // or four components, and both entries are kept.
    auto g = ZMGradient::fromDictionary(
        nlohmann::ordered_json::parse(R"({"start_x":0.5,"start_y":1,"locations":[0,1],"colors":[[1,0,0],[0,0,1,1]]})"));
    EXPECT_EQ(g.endX, 0);
    EXPECT_EQ(g.endY, 0);
    EXPECT_EQ(g.startX, 0.5f);
    ASSERT_TRUE(g.colors);
    EXPECT_EQ(g.colors->size(), 2u);
    // JSON that is not an object gives a gradient without colours and does not throw.
    EXPECT_FALSE(ZMGradient::fromDictionary(nlohmann::ordered_json::parse("[1,2]")).colors);
    // The button must be enabled and the pointer outside before the gradient is set, since the
    // layer shows the background of the current state and only the normal one is given a gradient.
    btn.setIsEnable(true);
    btn.mouseExited();
    btn.setNormalBackColor(ZMBackValue(g));
    EXPECT_EQ(std::get<ZMGradient>(btn.layer().background), g);
}

TEST(KitHoverTitleBtn, ReturnSendsAtOnceEvenWhenDisabledAndPressSendsAfterDelay) {
    zm::test::VirtualClock clock;
    auto owner = std::make_shared<Owner>();
    ZMHoverTitleBtnLogic btn({50, 20});
    int s = 0;
    btn.setAccessEnterKeyDown(true);
    // Accepting Return is not enough: without a target the key is reported as unhandled.
    EXPECT_FALSE(btn.performKeyEquivalent("\r", &s));  // no target: not handled
    btn.targetAction().setTarget(owner);
    btn.targetAction().setAction(ZMAction::make("tap:", &Owner::tap));
    btn.setIsEnable(false);
    // The Return path skips both the enabled check and the delay: the call is counted although the
    // button is disabled and the clock has not moved.
    EXPECT_TRUE(btn.performKeyEquivalent("\r", &s));
    EXPECT_EQ(owner->calls.size(), 1u);
    EXPECT_FALSE(btn.performKeyEquivalent("a", &s));
    btn.setAccessEnterKeyDown(false);
    // With the flag off, Return is refused even though the target and action are still set.
    EXPECT_FALSE(btn.performKeyEquivalent("\r", &s));

    EXPECT_FALSE(btn.mouseDown(&s));  // disabled
    btn.setIsEnable(true);
    btn.mouseDown(&s);
    clock.advance(0.05);
    btn.mouseDown(&s);
    // The second press moved the send from 0.1 to 0.15, and this reaches 0.17. One send from the
    // two presses and the earlier one from Return make 2.
    clock.advance(0.12);
    EXPECT_EQ(owner->calls.size(), 2u);
}

TEST(KitHoverTitleBtn, EffectiveWidthIsTitleWidthPlusTenRoundedUp) {
    ZMHoverTitleBtnLogic btn({50, 20});
    btn.setTitle("Resolution");
    double w = zm_measureText("Resolution", btn.titleFont()).width;
    EXPECT_EQ(btn.effectiveWidth(), zm_ceilf(w + 10));
    // A worked case of the rounding: 40.2 + 10 = 50.2 goes up to 51, not to the nearest whole.
    EXPECT_EQ(zm_ceilf(40.2 + 10), 51);
}

// ---- title-and-image button

TEST(KitTitleAndImgBtn, DefaultsAreAppliedAndKeptAtTheFirstDraw) {
    ZMHorverTitleAndImgBtnLogic btn;
    // The first draw writes its defaults into the button's own fields, so the title, the image and
    // the title colour can be read back from it afterwards.
    auto look = btn.draw({200, 40});
    EXPECT_EQ(btn.title, "按钮");
    ASSERT_TRUE(btn.normalImage);
    EXPECT_EQ(btn.normalImage->width(), 40);
    EXPECT_EQ(btn.normalImage->pixel(5, 5), ZMColor::rgb255(255, 0, 0));
    EXPECT_EQ(btn.titleColor, ZMColor::black());
    EXPECT_EQ(look.imageRect, (ZMRect{0, 0, 40, 40}));
    // With no gap and no edge width set, the title starts where the 40-wide image ends.
    EXPECT_EQ(look.titleRect.x, 40);
    EXPECT_EQ(look.titleColor, ZMColor::black());
    EXPECT_FALSE(btn.layer());  // never hovered nor told enableSettings: no background
}

// Type 0 puts the image before the title and type 1 after it. Alignment 0 packs the pair to the
// left edge, 1 to the right, and other values such as 7 and 2 centre it. For type 0 at the left,
// the image is at x = 8 and the title at 8 + 24 + 6 = 38; for type 1 at the right, the image is at
// 200 - 8 - 24 = 168.
TEST(KitTitleAndImgBtn, LayoutTable) {
    double W = 200, H = 24;
    ZMHorverTitleAndImgBtnLogic probe;
    probe.title = "Title";
    double tw = zm_measureText("Title", probe.titleFont(), W).width;
    // `iw` is the drawn width, not the image's own 40, because the image is shrunk to the button's
    // height of 24. `G` is the width of the whole pair; the edge width plays no part when the pair
    // is centred.
    double iw = 24, d = 6, e = 8, G = iw + d + tw;
    struct Case {
        unsigned long type, alignment;
        double ix, tx;
    };
    std::vector<Case> cases = {
        {0, 0, e, e + iw + d},
        {0, 1, W - e - tw - d - iw, W - e - tw},
        {0, 7, (W - G) / 2, (W - G) / 2 + iw + d},
        {1, 0, e + tw + d, e},
        {1, 1, W - e - iw, W - e - iw - d - tw},
        {1, 2, (W - G) / 2 + tw + d, (W - G) / 2},
    };
    for (const auto& c : cases) {
        ZMHorverTitleAndImgBtnLogic btn;
        btn.title = "Title";
        btn.type = c.type;
        btn.alignment = c.alignment;
        btn.destanceOfImgAndTitle = d;
        btn.edgeWidth = e;
        btn.normalImage = solid(0, 0, 0, 40, 40);  // taller than the button: drawn 24 x 24
        auto look = btn.draw({W, H});
        EXPECT_TRUE(look.drawsContent);
        EXPECT_DOUBLE_EQ(look.imageRect.x, c.ix) << c.type << "/" << c.alignment;
        EXPECT_DOUBLE_EQ(look.titleRect.x, c.tx) << c.type << "/" << c.alignment;
        EXPECT_EQ(look.imageRect.width, 24);
        EXPECT_EQ(look.imageRect.height, 24);
    }
    ZMHorverTitleAndImgBtnLogic other;
    other.type = 2;
    // A type other than 0 and 1 has no layout. Unlike an unknown alignment, it does not fall back
    // to another one but draws no content.
    EXPECT_FALSE(other.draw({W, H}).drawsContent);
}

TEST(KitTitleAndImgBtn, WideTitleIsNarrowedAndZeroSizesDrawNothing) {
    ZMHorverTitleAndImgBtnLogic btn;
    btn.title = std::string(400, 'W');
    btn.destanceOfImgAndTitle = 4;
    btn.normalImage = solid(0, 0, 0, 20, 20);
    auto look = btn.draw({100, 30});
    // The title gets what is left beside the gap and the image: 100 - 4 - 20 = 76. The image keeps
    // its full width.
    EXPECT_DOUBLE_EQ(look.titleRect.width, 100 - 4 - 20);
    EXPECT_FALSE(btn.draw({0, 0}).drawsContent);
    EXPECT_FALSE(btn.draw({-5, 10}).drawsContent);
}

TEST(KitTitleAndImgBtn, StatesHoverBlockAndReleaseSend) {
    zm::test::VirtualClock clock;
    auto owner = std::make_shared<Owner>();
    ZMHorverTitleAndImgBtnLogic btn;
    auto red = ZMColor::rgb255(255, 0, 0), blue = ZMColor::rgb255(0, 0, 255);
    btn.titleColor = red;
    btn.hoverTitleColor = blue;
    btn.hoverBackColor = ZMColor::white();
    std::vector<bool> hovers;
    // The block is told of enter (true) and exit (false). It is not called while the button is
    // disabled, which is why the second pair of events below adds nothing to `hovers`.
    btn.mouseHorverBlock = [&](void*, bool in) { hovers.push_back(in); };
    int s = 0;
    EXPECT_EQ(btn.mouseEntered(&s), ZMCursor::PointingHand);
    EXPECT_EQ(btn.stateTitleColor(), blue);
    ASSERT_TRUE(btn.layer());
    EXPECT_EQ(std::get<ZMColor>(btn.layer()->background), ZMColor::white());
    btn.mouseExited(&s);
    // `isEnable` is a plain field, so assigning it draws nothing by itself. The next events read
    // it, and so the following enter leaves the cursor alone.
    btn.isEnable = false;
    // Disabling shows nothing until enableSettings.
    EXPECT_EQ(std::get<ZMColor>(btn.layer()->background), ZMColor::clear());
    EXPECT_EQ(btn.mouseEntered(&s), ZMCursor::None);
    btn.mouseExited(&s);
    EXPECT_EQ(hovers, (std::vector<bool>{true, false}));

    btn.targetAction().setTarget(owner);
    btn.targetAction().setAction(ZMAction::make("tap:", &Owner::tap));
    // This button sends on release, not on press, and a disabled release arms nothing.
    EXPECT_FALSE(btn.mouseUp(&s));
    btn.isEnable = true;
    btn.mouseUp(&s);
    clock.advance(0.05);
    btn.mouseUp(&s);
    // Releases follow the same rule as presses elsewhere: those at 0 and 0.05 leave one send at
    // 0.15, and the clock now stands at 0.25.
    clock.advance(0.2);
    EXPECT_EQ(owner->calls.size(), 1u);
}

TEST(KitTitleAndImgBtn, EffectiveWidth) {
    ZMHorverTitleAndImgBtnLogic btn;
    // Nothing has been drawn yet, so the placeholder title and image are not in place. Only the
    // fixed 2 remains, whatever the height.
    EXPECT_EQ(btn.effectiveWidth(30), 2);
    btn.normalImage = solid(0, 0, 0, 40, 40);
    btn.destanceOfImgAndTitle = 5;
    // The argument is the button's height, and the 40 x 40 image is counted at the size it would
    // have there: 2 + 5 + 20 = 27.
    EXPECT_EQ(btn.effectiveWidth(20), 2 + 5 + 20);
}

// ---- hover tile

TEST(KitHoverView, EntryExitAndDisableTable) {
    // Backdrop, title colour and icon change together on each event. The order of the steps
    // matters, because each one starts from the state that the step before it left.
    ZMHoverViewLogic tile;
    tile.defaultImgName = "d";
    tile.hoverImgName = "h";
    tile.disableImgName = "x";
    EXPECT_EQ(tile.mouseEntered(), ZMCursor::PointingHand);
    EXPECT_EQ(tile.backdrop(), ZMColor::rgb255(235, 243, 255));
    EXPECT_EQ(tile.titleColor(), ZMColor::rgb255(0, 102, 255));
    EXPECT_EQ(tile.iconName(), "h");
    // Disabling under the pointer: no backdrop, disabled look.
    tile.setIsDisable(true);
    EXPECT_EQ(tile.backdrop(), ZMColor::clear());
    EXPECT_EQ(tile.iconName(), "x");
    // A disabled tile asks for the arrow, where the buttons above answer None and leave the cursor
    // alone.
    EXPECT_EQ(tile.mouseEntered(), ZMCursor::Arrow);
    EXPECT_EQ(tile.titleColor(), ZMColor::rgb255(144, 147, 153));
    // Re-enabling under the pointer: default look without a backdrop until it leaves and enters again.
    tile.setIsDisable(false);
    EXPECT_EQ(tile.iconName(), "d");
    EXPECT_EQ(tile.titleColor(), ZMColor::rgb255(96, 98, 102));
    EXPECT_EQ(tile.backdrop(), ZMColor::clear());
    EXPECT_EQ(tile.mouseExited(), ZMCursor::Arrow);
}

TEST(KitHoverView, UnconnectedOrUnnamedIconIsKept) {
    ZMHoverViewLogic tile;
    // Without an image view the icon name is never set, but the rest of the hover look still
    // applies.
    tile.hasImgView = false;
    tile.hoverImgName = "h";
    tile.mouseEntered();
    EXPECT_EQ(tile.iconName(), "");
    EXPECT_EQ(tile.backdrop(), ZMColor::rgb255(235, 243, 255));
    ZMHoverViewLogic named;
    named.defaultImgName = "d";
    // Enabling a tile that is already enabled still applies the default look, which is what puts
    // "d" in place before the hover.
    named.setIsDisable(false);
    named.mouseEntered();  // no hover name: keeps the default icon
    EXPECT_EQ(named.iconName(), "d");
}

// ---- view categories

TEST(KitViewCategories, BorderLinesAndSolidImages) {
    auto c = ZMColor::rgb255(1, 2, 3);
    // The type is a bit mask, and 15 asks for all four sides. The origin is at the bottom left, so
    // the upper line lies at y = 40 - 2 = 38 and the lower one at 0; the right line is at x = 100
    // - 2 = 98.
    auto all = zm_borderLinesWithType(15, c, 2, {100, 40});
    EXPECT_EQ(all.upLineLayer->frame, (ZMRect{0, 38, 100, 2}));
    EXPECT_EQ(all.downLineLayer->frame, (ZMRect{0, 0, 100, 2}));
    EXPECT_EQ(all.leftLineLayer->frame, (ZMRect{0, 0, 2, 40}));
    EXPECT_EQ(all.rightLineLayer->frame, (ZMRect{98, 0, 2, 40}));
    auto none = zm_borderLinesWithType(0, c, 2, {100, 40});
    EXPECT_EQ(none, ZMBorderLines{});
    // Bit 1 is the left line and bit 8 the lower one. Sides that are not asked for stay null.
    auto some = zm_borderLinesWithType(1 | 8, c, 1, {10, 10});
    EXPECT_TRUE(some.leftLineLayer && some.downLineLayer);
    EXPECT_FALSE(some.upLineLayer || some.rightLineLayer);

    auto one = zm_imageWithColor(c);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->width(), 1);
    EXPECT_EQ(one->height(), 1);
    // One side of zero is enough to get null instead of an image, so callers have to expect it.
    EXPECT_EQ(zm_imageWithColor(c, {0, 5}), nullptr);
    EXPECT_EQ(zm_imageWithColor(c, {-3, -3}), nullptr);
}

TEST(KitImages, NamedImagesLoadAndMissingOnesAreNull) {
    EXPECT_EQ(ZMImage::named("no_such_image_here"), nullptr);
    // A name that climbs out of the image folder gets the same null as an unknown one.
    EXPECT_EQ(ZMImage::named("../etc/passwd"), nullptr);
    EXPECT_EQ(ZMImage::named(""), nullptr);
    auto logo = ZMImage::named("floating_logo");
    ASSERT_TRUE(logo);
    EXPECT_GT(logo->width(), 0);
    // The comparison is between references, so a second image with equal pixels would not pass.
    EXPECT_EQ(ZMImage::named("floating_logo"), logo);  // cached
    EXPECT_EQ(ZMImage::fromData("not an image"), nullptr);
}

TEST(KitImages, OutsideBytesReachALoaderOnlyInAFormatOurHeaderCheckAccepts) {
    // A 2 x 2 true-colour TGA: gdk-pixbuf decodes it, but its loader ignores the size it is asked for, so
    // such bytes from outside (an avatar) are refused before any loader runs.
    std::string tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0x20};
    // The pixels: 2 x 2 at 3 bytes each make 12, so the picture is complete and a refusal is not
    // due to missing data.
    tga += std::string(12, '\x7f');
    EXPECT_EQ(ZMImage::fromData(tga), nullptr);
    // The counterpart to the refusal: bytes in an accepted format still go through the same call
    // and keep their size.
    auto png = ZMImage::fromData(zm::test::solidPng(3, 2, 0xff0000ff));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width(), 3);
    EXPECT_EQ(png->height(), 2);
}
