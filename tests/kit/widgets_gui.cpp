// The kit's widgets drawn into textures: colours at chosen points of each state.
#include "kit/KWAmazingLoadingView.h"
#include "kit/ZMHorverTitleAndImgBtn.h"
#include "kit/ZMHoverImgBtn.h"
#include "kit/ZMHoverTitleBtn.h"
#include "kit/ZMHoverView.h"
#include "kit/ZMSlider.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <gtkmm/init.h>

#include <cmath>

namespace {

class Kit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The shared test main is built once for both kinds of programs, so GTK may not be up yet.
        if (!gtk_is_initialized()) gtk_init();
        Gtk::init_gtkmm_internals();
    }
};

struct Pixels {
    int w = 0, h = 0;
    std::vector<guchar> data;
    explicit Pixels(const Glib::RefPtr<Gdk::Texture>& tex) {
        if (!tex) return;
        w = tex->get_width();
        h = tex->get_height();
        data.resize(size_t(w) * h * 4);
        gdk_texture_download(tex->gobj(), data.data(), size_t(w) * 4);
    }
    // Unpremultiplied RGB 0-255 of a pixel (downloads are premultiplied BGRA in memory order).
    std::array<int, 3> at(int x, int y) const {
        const guchar* p = &data.at((size_t(y) * w + x) * 4);
        int a = p[3];
        if (a == 0) return {0, 0, 0};
        return {p[2] * 255 / a, p[1] * 255 / a, p[0] * 255 / a};
    }
};

::testing::AssertionResult near(std::array<int, 3> got, std::array<int, 3> want, int tol = 3) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - want[i]) > tol)
            return ::testing::AssertionFailure() << "got (" << got[0] << "," << got[1] << "," << got[2] << ") want (" << want[0]
                                                 << "," << want[1] << "," << want[2] << ")";
    return ::testing::AssertionSuccess();
}

const std::array<int, 3> kWhite{255, 255, 255};

}  // namespace

TEST_F(Kit, ImageButtonDrawsTheStateImageCentred) {
    ZMHoverImgBtn btn;
    btn.setFrameSize(40, 30);
    btn.setNormalImage(zm_imageWithColor(ZMColor::rgb255(255, 0, 0), {10, 10}));
    btn.setHoverImage(zm_imageWithColor(ZMColor::rgb255(0, 0, 255), {10, 10}));
    btn.setHoverShowBackDesk(true);
    Pixels normal(btn.renderToTexture());
    ASSERT_EQ(normal.w, 40);
    EXPECT_TRUE(near(normal.at(20, 15), {255, 0, 0}));
    EXPECT_TRUE(near(normal.at(5, 5), kWhite));
    btn.logic().mouseEntered();
    Pixels hover(btn.renderToTexture());
    EXPECT_TRUE(near(hover.at(20, 15), {0, 0, 255}));
    // The faint white backdrop on white stays white.
    EXPECT_TRUE(near(hover.at(3, 15), kWhite));
    // Missing images: the button still draws.
    ZMHoverImgBtn empty;
    empty.setFrameSize(10, 10);
    Pixels e(empty.renderToTexture());
    EXPECT_TRUE(near(e.at(5, 5), kWhite));
    // Zero size: nothing to render, no crash.
    ZMHoverImgBtn zero;
    EXPECT_FALSE(zero.renderToTexture());
}

TEST_F(Kit, TitleButtonBackgroundBorderAndHoverUnderline) {
    ZMHoverTitleBtn btn;
    btn.setFrameSize(120, 40);
    auto& l = btn.logic();
    l.setNormalBackColor(ZMBackValue(ZMColor::rgb255(0, 128, 0)));
    l.setHoverBackColor(ZMBackValue(ZMColor::rgb255(0, 0, 200)));
    l.setNormalBorderColor(ZMColor::rgb255(255, 0, 0));
    l.setTitleColor(ZMColor::rgb255(255, 255, 0));
    l.setHoverTitleColor(ZMColor::rgb255(255, 255, 255));
    l.setDrawUnderlineWhenHover(true);
    // Apostrophes sit high, so the lower half of the label holds nothing but the underline.
    btn.setTitle("''''''''");
    auto longestWhiteRun = [&](const Pixels& p) {
        const auto& f = l.label().frame;
        int best = 0;
        for (int y = int(f.y + f.height / 2); y < int(f.y + f.height); ++y) {
            int run = 0;
            for (int x = 0; x < 120; ++x) {
                run = p.at(x, y)[0] > 100 ? run + 1 : 0;  // white over blue or green: red shows it
                best = std::max(best, run);
            }
        }
        return best;
    };
    Pixels n(btn.renderToTexture());
    EXPECT_TRUE(near(n.at(60, 0), {255, 0, 0}));  // border, top side
    EXPECT_TRUE(near(n.at(0, 20), {255, 0, 0}));  // border, left side
    EXPECT_TRUE(near(n.at(5, 5), {0, 128, 0}));
    EXPECT_LT(longestWhiteRun(n), 3);
    l.mouseEntered();
    Pixels h(btn.renderToTexture());
    EXPECT_TRUE(near(h.at(5, 5), {0, 0, 200}));
    EXPECT_TRUE(near(h.at(60, 0), {0, 0, 200}));  // no hover border: none while hovered
    EXPECT_GE(longestWhiteRun(h), 6);
}

TEST_F(Kit, TitleButtonGradientBackground) {
    ZMHoverTitleBtn btn;
    btn.setFrameSize(100, 20);
    ZMGradient g;
    g.startX = 0;
    g.endX = 1;
    g.startY = g.endY = 0.5f;
    g.colors = std::vector<ZMColor>{ZMColor::rgb255(255, 0, 0), ZMColor::rgb255(0, 0, 255)};
    btn.logic().setNormalBackColor(ZMBackValue(g));
    btn.setTitle(" ");
    Pixels p(btn.renderToTexture());
    auto left = p.at(1, 10), right = p.at(98, 10);
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 60);
    EXPECT_GT(right[2], 200);
    EXPECT_LT(right[0], 60);
}

TEST_F(Kit, TitleAndImageButtonDefaultsDraw) {
    ZMHorverTitleAndImgBtn btn;
    btn.setFrameSize(120, 40);
    Pixels p(btn.renderToTexture());
    EXPECT_TRUE(near(p.at(20, 20), {255, 0, 0}));  // the red 40-point square at the left edge
    EXPECT_TRUE(near(p.at(118, 20), kWhite));
    bool dark = false;  // the black placeholder title right of it
    for (int x = 42; x < 90 && !dark; ++x)
        for (int y = 10; y < 30 && !dark; ++y) dark = p.at(x, y)[0] < 80;
    EXPECT_TRUE(dark);
}

TEST_F(Kit, SliderTrackFillAndKnob) {
    ZMSlider s;
    s.setFrameSize(200, 20);
    auto& l = s.logic();
    l.setUnSelectColor(ZMColor::rgb255(200, 200, 200));
    l.setSelectColor(ZMColor::rgb255(0, 102, 255));
    l.setValueColor(ZMColor::rgb255(255, 0, 0));
    s.setValue(50);
    Pixels p(s.renderToTexture());
    EXPECT_TRUE(near(p.at(50, 10), {0, 102, 255}));
    EXPECT_TRUE(near(p.at(150, 10), {200, 200, 200}));
    EXPECT_TRUE(near(p.at(100, 10), {255, 0, 0}, 20));
    EXPECT_TRUE(near(p.at(150, 1), kWhite));  // above the track (padding 4)
    s.setValue(500);  // out of range: clamped, drawn full
    Pixels full(s.renderToTexture());
    EXPECT_TRUE(near(full.at(150, 10), {0, 102, 255}));
}

TEST_F(Kit, HoverTileBackdropAndBorderLines) {
    ZMHoverView tile;
    tile.setFrameSize(160, 40);
    tile.setTitle("Settings");
    tile.logic().mouseEntered();
    Pixels p(tile.renderToTexture());
    EXPECT_TRUE(near(p.at(14, 8), {235, 243, 255}));
    EXPECT_TRUE(near(p.at(5, 20), kWhite));  // outside the backdrop (10 in from the side)
    tile.zm_addBorderWithType(4 | 2, ZMColor::rgb255(255, 0, 0), 2);
    Pixels b(tile.renderToTexture());
    EXPECT_TRUE(near(b.at(80, 0), {255, 0, 0}));   // top
    EXPECT_TRUE(near(b.at(159, 20), {255, 0, 0}));  // right
    EXPECT_TRUE(near(b.at(80, 39), kWhite));       // no bottom
    tile.zm_addBorderWithType(0, ZMColor::rgb255(255, 0, 0), 2);
    Pixels none(tile.renderToTexture());
    EXPECT_TRUE(near(none.at(80, 0), kWhite));
}

TEST_F(Kit, LoadingBubblesAreRedOnTransparent) {
    zm::test::VirtualClock clock;
    KWAmazingLoadingView v(2, ZMColor::rgb255(218, 41, 28), 40);
    v.setBackgroundTintColor(ZMColor::clear());
    v.setFrameSize(50, 50);
    v.startAnimating();
    Pixels p(v.renderToTexture());
    // Bubble 0 starts at angle 0: centre (25 + 50/3, 25), diameter 40/6 at scale 1.
    EXPECT_TRUE(near(p.at(41, 25), {218, 41, 28}, 10));
    EXPECT_TRUE(near(p.at(25, 25), kWhite));
    v.stopAnimating();
    clock.advance(0.4);
    Pixels gone(v.renderToTexture());
    EXPECT_TRUE(near(gone.at(41, 25), kWhite));
}

namespace {
// Exposes the pointer entry points that GTK's controllers call.
struct PointerSlider : ZMSlider {
    using ZMSlider::dragBegan;
    using ZMSlider::dragEnded;
    using ZMSlider::dragMoved;
    using ZMSlider::pointerExited;
    using ZMSlider::pointerMoved;
};
}  // namespace

TEST_F(Kit, SliderDragLeavingTheWidgetEndsAtTheExitPoint) {
    PointerSlider s;
    s.setFrameSize(200, 20);
    std::vector<float> changes, drags;
    s.logic().changeValueBlock = [&](float v) { changes.push_back(v); };
    s.logic().dragingValueBlock = [&](float v) { drags.push_back(v); };
    s.setValue(50);
    s.pointerMoved(100, 10);
    EXPECT_EQ(s.logic().dotHeight(), 10);
    s.dragBegan(100, 10);
    EXPECT_TRUE(s.isDragged());
    s.dragMoved(150, 10);
    EXPECT_EQ(drags, (std::vector<float>{75}));
    s.dragMoved(230, 10);  // out of the slider
    EXPECT_FALSE(s.isDragged());
    EXPECT_EQ(changes, (std::vector<float>{100}));
    s.pointerExited();  // the crossing that follows changes nothing more
    s.dragMoved(120, 10);
    s.dragEnded(120, 30);  // released outside the track band
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(s.value(), 100);
    s.dragBegan(20, 6);
    s.dragEnded(20, 6);  // a click on the track band
    EXPECT_EQ(changes.back(), 10);
}
