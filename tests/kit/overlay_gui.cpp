// The view-controller base in a real window: the mask covers and swallows the content, the loading view
// sits centred on it, the toast sits near the bottom and goes after its time; menu rows and the ball draw.
#include "kit/ZMBaseViewController.h"
#include "kit/ZMFloatingWindow.h"
#include "kit/ZMMenuItem.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <gtkmm/init.h>

namespace {

// Widgets in these tests are realized and drawn, so GTK must be initialised before the first of
// them is built.
class KitWindow : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The guard skips gtk_init when something else in the
    // process has already done it, while the gtkmm type registration is requested either way
    // because Glib::wrap depends on it.
    static void SetUpTestSuite() {
        if (!gtk_is_initialized()) gtk_init();
        Gtk::init_gtkmm_internals();
    }
};

// Reads one pixel as red, green, blue. The download is 4 bytes a pixel with premultiplied colour,
// stored blue first on little-endian machines, so each channel is divided by alpha: a stored 128
// at alpha 128 becomes 128 * 255 / 128 = 255. A fully transparent pixel has its divisor raised to
// 1 and reads as black. The coordinates are not checked against the texture size.
std::array<int, 3> rgbAt(const Glib::RefPtr<Gdk::Texture>& tex, int x, int y) {
    int w = tex->get_width(), h = tex->get_height();
    std::vector<guchar> data(size_t(w) * h * 4);
    gdk_texture_download(tex->gobj(), data.data(), size_t(w) * 4);
    const guchar* p = &data[(size_t(y) * w + x) * 4];
    int a = std::max<int>(1, p[3]);
    return {p[2] * 255 / a, p[1] * 255 / a, p[0] * 255 / a};
}

// Draws a shown widget as it is on screen.
Glib::RefPtr<Gdk::Texture> render(Gtk::Widget& widget) {
    // The size is the current allocation, so the widget must have been laid out first;
    // Shown::settle takes care of that.
    int w = widget.get_width(), h = widget.get_height();
    GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
    GtkSnapshot* snap = gtk_snapshot_new();
    GdkRGBA white{1, 1, 1, 1};
    graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, float(w), float(h));
    // White goes in first, beneath the widget, so see-through areas read as white rather than as
    // transparent black.
    gtk_snapshot_append_color(snap, &white, &all);
    gdk_paintable_snapshot(paintable, snap, w, h);
    // Freeing to a node consumes the snapshot, which is why it has no unref below, unlike the
    // node, the renderer and the paintable.
    GskRenderNode* node = gtk_snapshot_free_to_node(snap);
    GskRenderer* r = gsk_cairo_renderer_new();
    gsk_renderer_realize(r, nullptr, nullptr);
    GdkTexture* tex = gsk_renderer_render_texture(r, node, &all);
    gsk_renderer_unrealize(r);
    g_object_unref(r);
    gsk_render_node_unref(node);
    g_object_unref(paintable);
    // The wrapper takes over the reference returned by the renderer, so the texture is not
    // released here.
    return Glib::wrap(tex);
}

// A 400 x 300 window holding the controller's view with a button as content. Members are destroyed
// in reverse order, so the button and the controller go before the window that showed them.
struct Shown {
    Gtk::Window window;
    ZMBaseViewController controller;
    Gtk::Button content{"under the mask"};
    Shown() {
        controller.setContent(&content);
        window.set_child(controller.view());
        window.set_default_size(400, 300);
        window.present();
        // Picking and bounds depend on the allocation, so the constructor returns after waiting
        // for the full size.
        settle([&] { return controller.view().get_width() == 400 && controller.view().get_height() == 300; });
    }
    ~Shown() {
        // Detaches the view while the controller still exists; otherwise the window would outlive
        // a child that belongs to the controller.
        window.unset_child();
        window.hide();
        zm::platform::drainMainContext();
    }
    // Pumps until the condition holds or the limit passes, then a little longer with a condition
    // that is never true, so that work queued by the change can run. The result is dropped: a
    // timeout shows up in the caller's expectations.
    static void settle(const std::function<bool()>& pred) {
        zm::platform::pumpUntil(pred, 5);
        zm::platform::pumpUntil([] { return false; }, 0.05);
    }
};

// Whether the picked widget is `w` or lies inside it.
bool within(Gtk::Widget* picked, Gtk::Widget* w) {
    // Climbs the parents because a pick may return an inner widget, such as the button's label. A
    // null pick skips the loop and gives false.
    for (; picked; picked = picked->get_parent())
        if (picked == w) return true;
    return false;
}

}  // namespace

TEST_F(KitWindow, OverlayCoversTheContentAndSwallowsThePointer) {
    zm::test::VirtualClock clock;
    Shown s;
    auto& root = s.controller.view();
    EXPECT_TRUE(within(root.pick(200, 20), &s.content));
    s.controller.showAmazingLoadingWithMaskViewColor(ZMColor::rgb255(0, 0, 255, 1.0), 40);
    Shown::settle([&] { return s.controller.amazingDeskView().get_width() == 400; });
    Gtk::Widget* picked = root.pick(200, 20);
    // Compared exactly, not through within(): the mask itself must be hit, not something lying on
    // it.
    EXPECT_EQ(picked, &s.controller.amazingDeskView());
    EXPECT_EQ(root.pick(200, 150), &s.controller.amazingLoadingView());
    auto& loading = s.controller.amazingLoadingView();
    EXPECT_EQ(loading.get_width(), 50);
    graphene_rect_t b;
    ASSERT_TRUE(gtk_widget_compute_bounds(loading.gobj(), GTK_WIDGET(root.gobj()), &b));
    // Centred in 400 x 300 with a side of 50: (400 - 50) / 2 = 175 across and (300 - 50) / 2 = 125
    // down.
    EXPECT_EQ(b.origin.x, 175);
    EXPECT_EQ(b.origin.y, 125);
    auto tex = render(root);
    auto mask = rgbAt(tex, 20, 20);
    EXPECT_EQ(mask[2], 255);
    EXPECT_LT(mask[0], 10);

    s.controller.hiddenAmazingLoading();
    Shown::settle([&] { return within(root.pick(200, 20), &s.content); });
    EXPECT_TRUE(within(root.pick(200, 20), &s.content));
}

TEST_F(KitWindow, ToastSitsAboveTheBottomAndLeavesAfterItsTime) {
    zm::test::VirtualClock clock;
    Shown s;
    s.controller.showToastWithMessage("Saved", 120);
    ASSERT_TRUE(s.controller.toastView());
    auto* panel = s.controller.toastView();
    Shown::settle([&] { return panel->get_width() > 0; });
    graphene_rect_t b;
    ASSERT_TRUE(gtk_widget_compute_bounds(panel->gobj(), GTK_WIDGET(s.controller.view().gobj()), &b));
    auto t = s.controller.model().toastView();
    ASSERT_TRUE(t);
    EXPECT_NEAR(b.size.width, t->frame.width, 1);
    // The second argument of the toast call is the distance from the view's bottom to the toast's
    // lower edge, here 300 - 120 = 180.
    EXPECT_NEAR(b.origin.y + b.size.height, 300 - 120, 1);
    EXPECT_NEAR(b.origin.x + b.size.width / 2, 200, 1);
    auto tex = render(s.controller.view());
    auto px = rgbAt(tex, int(b.origin.x + 3), int(b.origin.y + 2));  // black at 70 % over the window
    // Over a white ground, 70 % black leaves about 255 * 0.3 = 76, well below the limit.
    EXPECT_LT(px[0], 120);
    clock.advance(2.3);
    EXPECT_FALSE(s.controller.toastView());
    s.controller.showToastWithMessage("Again", 120);
    EXPECT_TRUE(s.controller.toastView());
}

TEST_F(KitWindow, MenuRowsDrawTheirStateColours) {
    auto item = ZMMenuItem::initWithItemType(1);
    item->setTitle("Settings");
    item->setDefaultImgName("set_set");
    ZMMenuRowWidget row(item);
    item->setHighlighted(true);
    auto tex = row.renderToTexture();
    ASSERT_TRUE(tex);
    auto hover = rgbAt(tex, 10, 18);
    EXPECT_NEAR(hover[0], 235, 3);
    EXPECT_NEAR(hover[2], 255, 3);
    // The row is still highlighted here, so the white result shows that the disabled state wins
    // over the hover colour.
    item->setIsDisable(true);
    auto off = rgbAt(row.renderToTexture(), 10, 18);
    EXPECT_EQ(off, (std::array<int, 3>{255, 255, 255}));

    auto line = ZMMenuItem::initWithItemType(4);
    ZMMenuRowWidget lineRow(line);
    auto l = rgbAt(lineRow.renderToTexture(), 110, 4);
    EXPECT_NEAR(l[0], 242, 3);
    EXPECT_NEAR(l[2], 252, 3);
}

TEST_F(KitWindow, FloatingBallDrawsItsFlagAndText) {
    ZMFloatingWindowViewController ball(nullptr);
    ball.viewDidLoad();
    ball.taskFlagImgV = "floating_logo";
    ball.floatingLabel = "12.00KB/S";
    ZMFloatingWindowButton button(ball);
    auto tex = button.renderToTexture();
    ASSERT_TRUE(tex);
    auto c = rgbAt(tex, 36, 4);  // the ball's rim
    EXPECT_LT(c[0], 60);
    EXPECT_GT(c[2], 200);
    auto corner = rgbAt(tex, 1, 1);
    // rgbAt turns a transparent pixel into black, so pure white means the corner outside the ball
    // was painted white.
    EXPECT_EQ(corner, (std::array<int, 3>{255, 255, 255}));
    // The window itself can be made and dropped although the application never does.
    ZMFloatingWindowController window(nullptr);
    EXPECT_EQ(window.windowLevel(), 3);
    window.windowWillMove();
    EXPECT_TRUE(window.contentViewController().windowDidMove);
}

// The argument is the click count: 1 calls the block, while 2 and 0 do not, which leaves the total
// at 1.
TEST_F(KitWindow, MaskCallsItsBlockOnSingleClicksOnly) {
    ZMUnableView mask;
    int clicks = 0;
    mask.mouseUp(1);  // no block set: nothing
    mask.clickedBlock = [&] { ++clicks; };
    mask.mouseUp(1);
    mask.mouseUp(2);
    mask.mouseUp(0);
    EXPECT_EQ(clicks, 1);
    RBUnableView swallow;
    EXPECT_TRUE(swallow.get_can_target());
}

// The host pointer is empty, so the menu has to open, update and close without a host.
TEST_F(KitWindow, MenusBuildIntoWidgetsAndTheFloatingMenuFollowsItsModel) {
    auto host = std::shared_ptr<ZMFloatingWindowHost>();
    ZMFloatingWindowController window(host);
    auto& ball = window.contentViewController();
    ball.showMenuAction();
    ASSERT_TRUE(window.menuPopover());
    auto& menu = ball.popover();
    auto* view = dynamic_cast<ZMFloatingMenuView*>(window.menuPopover()->get_child());
    ASSERT_TRUE(view);
    ZMHoverView* start = view->tileFor(menu.deskView3);
    ASSERT_TRUE(start);
    menu.updateMenuItemWithEnable(false);
    EXPECT_TRUE(start->logic().isDisable());
    start->setFrameSize(200, 40);
    auto tex = start->renderToTexture();
    ASSERT_TRUE(tex);
    // The same action toggles: the first call opened the popover and this one closes it.
    ball.showMenuAction();
    EXPECT_FALSE(ball.popoverShown());
}
