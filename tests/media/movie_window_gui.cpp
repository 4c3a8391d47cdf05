// The movie window on a display of its own with a window manager: opened by the desktop's open command through
// the preview dispatcher, it plays a clip from the simulated device; real key presses and clicks reach the core
// and the bars; full screen goes there and back; a screenshot shows the picture and the bars.
#include "MediaTestSupport.h"
#include "support/ManagedDisplay.h"
#include "support/WindowLook.h"

#include "media/movie/RBMovieVLCPlayer.h"
#include "media/movie/ui/RBMoviePlayerContent.h"
#include "media/player/MVVideoPaintable.h"
#include "media/player/MVVideoPlayer.h"
#include "core/ZMFunctionTools.h"
#include "platform/UserDefaults.h"
#include "shell/app/AppDelegate.h"
#include "shell/app/ZMGtkWindowFactory.h"
#include "kit/ZMHoverImgBtn.h"
#include "shell/movie/RBMoviePlayerWindowController.h"

#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/picture.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

using json = nlohmann::ordered_json;
using zm::platform::pumpUntil;

bool have(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0; }

// The pixels of a widget as drawn now, RGBA bytes, row after row.
struct Shot {
    int width = 0, height = 0;
    std::vector<guchar> px;
    ZMColor at(int x, int y) const {
        const guchar* p = &px[(static_cast<size_t>(y) * width + x) * 4];
        return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
    }
};

Shot shoot(Gtk::Widget& w, const std::string& savePath = {}) {
    Shot s;
    if (!w.get_mapped()) return s;
    GdkPaintable* paintable = gtk_widget_paintable_new(w.gobj());
    s.width = w.get_width();
    s.height = w.get_height();
    GtkSnapshot* snap = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snap), s.width, s.height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snap);
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(w.gobj()));
    if (node && renderer) {
        graphene_rect_t r = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(s.width), static_cast<float>(s.height));
        GdkTexture* tex = gsk_renderer_render_texture(renderer, node, &r);
        s.width = gdk_texture_get_width(tex);
        s.height = gdk_texture_get_height(tex);
        s.px.resize(static_cast<size_t>(s.width) * s.height * 4);
        // Cairo's ARGB32: B, G, R, A bytes on this machine, premultiplied; the checks read opaque pixels.
        gdk_texture_download(tex, s.px.data(), static_cast<gsize>(s.width) * 4);
        for (size_t i = 0; i + 3 < s.px.size(); i += 4) std::swap(s.px[i], s.px[i + 2]);
        if (!savePath.empty()) gdk_texture_save_to_png(tex, savePath.c_str());
        g_object_unref(tex);
    }
    if (node) gsk_render_node_unref(node);
    g_object_unref(paintable);
    if (s.px.empty()) s.width = s.height = 0;
    return s;
}

// The width of the frame a video paintable shows, 0 before the first.
int frameWidth(ZmVideoPaintable* shown) {
    GdkTexture* t = zm_video_paintable_get_texture(shown);
    return t ? gdk_texture_get_width(t) : 0;
}

// The frame shown has the size of the picture's box in device pixels: one side exactly, the other within the
// aspect's rounding.
bool frameFitsItsBox(ZmVideoPaintable* shown, Gtk::Widget& picture) {
    GdkTexture* t = zm_video_paintable_get_texture(shown);
    const int side = std::max(1, picture.get_scale_factor());
    const int boxW = picture.get_width() * side, boxH = picture.get_height() * side;
    return t && boxW > 0 && (std::abs(gdk_texture_get_width(t) - boxW) <= 1 || std::abs(gdk_texture_get_height(t) - boxH) <= 1);
}

class MovieWindowGui : public zm::test::MediaTest {
protected:
    // One private display for the program's cases (ctest runs each in a process of its own).
    static void SetUpTestSuite() { Gtk::init_gtkmm_internals(); }
    static void TearDownTestSuite() { display().reset(); }
    static std::unique_ptr<zm::test::ManagedDisplay>& display() {
        static std::unique_ptr<zm::test::ManagedDisplay> d;
        return d;
    }
    void SetUp() override {
        if (!gtk_is_initialized()) GTEST_SKIP() << "no display";
        if (!have("Xvfb") || !have("openbox") || !have("xdotool") || !have("xprop") || !have("ffmpeg"))
            GTEST_SKIP() << "needs Xvfb, openbox, xdotool, xprop and ffmpeg";
        MediaTest::SetUp();
        setUp = true;
        // Real time: the player, the kit's delayed button sends and the bars' animations run on their own.
        zm::platform::setScheduler(nullptr);
        if (!display()) {
            display() = std::make_unique<zm::test::ManagedDisplay>();
            display()->started = display()->start();
        }
        ASSERT_TRUE(display()->started) << "no window manager came up";
        d = useDevice(false, true);
        zm::media::RBMoviePlayerController::networkStatusSource() = [] { return std::int64_t{3}; };
        delegate = std::make_unique<AppDelegate>(std::make_shared<ZMGtkWindowFactory>());
        zm::media::RBMoviePlayerController::playerFactory() = [] {
            return std::make_shared<zm::media::RBMovieVLCPlayer>(std::vector<std::string>{"--aout=dummy"});
        };
        zmRegisterMovieWindows();
    }
    void TearDown() override {
        if (!setUp) return;  // skipped before the fixture was built
        if (delegate) {
            if (auto w = delegate->movieWindowController()) w->close();
            pumpUntil([&] { return !delegate->movieWindowController(); }, 5);
        }
        delegate.reset();
        MediaTest::TearDown();
    }

    // A red clip of `seconds` (and `size`) in the device's movie folder; its device path.
    std::string redClip(const std::string& name, int seconds, const std::string& size = "320x240") {
        const std::string local = d.filesDir + "/Movies/" + name;
        zm::platform::makeDirs(d.filesDir + "/Movies");
        EXPECT_TRUE(zm::test::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=" + size + ":d=" + std::to_string(seconds) + ":r=25",
                                      "-c:v", "mpeg4", "-g", "10", local}));
        return std::string(zm::test::fx::kMySpacePath) + "/Movies/" + name;
    }

    // A file of noise named as a movie in the device's movie folder; its device path.
    std::string noiseClip(const std::string& name) {
        const std::string local = d.filesDir + "/Movies/" + name;
        zm::platform::makeDirs(d.filesDir + "/Movies");
        std::string noise(200000, '\0');
        for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
        EXPECT_TRUE(zm::platform::writeFileAtomically(local, noise, 0644));
        return std::string(zm::test::fx::kMySpacePath) + "/Movies/" + name;
    }

    // What the desktop page's row 1 does with a clicked movie.
    void openFromDesktop(const std::string& devicePath) {
        zm::test::Result r;
        tools().browseFileWithFilePaths(json::array({json{{"path", devicePath}, {"file_size", 1000}, {"is_click", true}}}),
                                        false, false, "", collect(r));
        ASSERT_TRUE(waitFor(r, 20));
        ASSERT_EQ(r.code, 0) << r.message;
    }

    std::shared_ptr<RBMoviePlayerWindowController> window() {
        return std::dynamic_pointer_cast<RBMoviePlayerWindowController>(delegate->movieWindowController());
    }
    RBMoviePlayerContent& content() { return *window()->content(); }
    zm::media::RBMoviePlayer* player() { return window()->playerVC()->player(); }
    bool waitPlaying(double seconds = 20) {
        return pumpUntil([&] { return window() && player() && player()->isPlaying() && !window()->playerVC()->isLoading(); },
                         seconds);
    }
    // The picture shows a frame of the clip.
    bool waitFrame(double seconds = 10) {
        return pumpUntil(
            [&] {
                auto* pic = content().holderView();
                auto* p = pic ? pic->get_paintable().get() : nullptr;
                return p && gdk_paintable_get_intrinsic_width(p->gobj()) > 0;
            },
            seconds);
    }

    unsigned long xid() {
        auto* gw = window()->window().gtkWindow();
        return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(gw->gobj())));
    }
    // Moves the pointer to a point of a widget (its centre by default) and clicks `count` times. The move shows
    // the bars, so the point is taken again once their slide is over.
    void click(Gtk::Widget& w, int count = 1, double x = -1, double y = -1) {
        auto* gw = window()->window().gtkWindow();
        double sx = 0, sy = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(gw->gobj()), &sx, &sy);
        const std::string id = std::to_string(xid());
        auto moveTo = [&]() {
            graphene_rect_t b;
            ASSERT_TRUE(gtk_widget_compute_bounds(w.gobj(), GTK_WIDGET(gw->gobj()), &b));
            double px = b.origin.x + (x < 0 ? w.get_width() / 2.0 : x) + sx;
            double py = b.origin.y + (y < 0 ? w.get_height() / 2.0 : y) + sy;
            ASSERT_TRUE(display()->xdotool({"mousemove", "--window", id, std::to_string(static_cast<int>(px)),
                                        std::to_string(static_cast<int>(py))}));
            pumpUntil([] { return false; }, 0.4);
        };
        moveTo();
        moveTo();
        ASSERT_TRUE(display()->xdotool({"click", "--repeat", std::to_string(count), "--delay", "80", "1"}));
    }
    // Moves the pointer once (one motion event) to a point of the content view, in its coordinates.
    void moveOnceTo(double x, double y) {
        auto* gw = window()->window().gtkWindow();
        double sx = 0, sy = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(gw->gobj()), &sx, &sy);
        graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), out;
        ASSERT_TRUE(gtk_widget_compute_point(content().view().gobj(), GTK_WIDGET(gw->gobj()), &in, &out));
        ASSERT_TRUE(display()->xdotool({"mousemove", "--window", std::to_string(xid()), std::to_string(static_cast<int>(out.x + sx)),
                                        std::to_string(static_cast<int>(out.y + sy))}));
    }
    void key(const std::string& name) {
        // Real key presses (XTEST) to the focused window.
        ASSERT_TRUE(window()->window().gtkWindow()->is_active());
        ASSERT_TRUE(display()->xdotool({"key", name}));
    }
    void focusWindow() {
        window()->makeKeyAndOrderFront();
        display()->xdotool({"windowactivate", "--sync", std::to_string(xid())});
        ASSERT_TRUE(pumpUntil([&] { return window()->window().gtkWindow()->is_active(); }, 5));
    }

    zm::sim::DeviceEndpoints d;
    std::unique_ptr<AppDelegate> delegate;
    bool setUp = false;
};

}  // namespace

TEST_F(MovieWindowGui, TheDesktopsOpenCommandPlaysTheClipInTheWindowWithItsBars) {
    openFromDesktop(redClip("red.mp4", 20));
    ASSERT_TRUE(window());
    EXPECT_TRUE(window()->isVisible());
    ASSERT_TRUE(waitPlaying()) << "the clip never played";
    ASSERT_TRUE(waitFrame());
    EXPECT_EQ(content().playTitleBar()->titleStr(), "red.mp4");
    EXPECT_EQ(content().playControlBar()->playOrPauseBtn().image, "movie_stop");
    EXPECT_FALSE(content().centerStartBtn()->get_visible());
    EXPECT_EQ(content().loadingView(), nullptr);
    // The times follow the player.
    ASSERT_TRUE(pumpUntil([&] { return content().playControlBar()->rightTime() == "00:20"; }, 5));
    focusWindow();
    content().listenMouseView()->showBarCallback();  // as a pointer move would: the bars come back
    ASSERT_TRUE(pumpUntil([&] {
        auto* bar = content().playControlBar();
        return !bar->viewHidden() && !bar->isAnimation() && !content().playTitleBar()->isAnimation();
    }, 3));

    const char* keep = std::getenv("ZM_MOVIE_SCREENSHOT");
    Shot s;
    pumpUntil([&] { return (s = shoot(content().view(), keep ? keep : "")).width > 0; }, 5);
    ASSERT_GT(s.width, 400);
    ZMColor mid = s.at(s.width / 2, s.height / 2);
    EXPECT_GT(mid.r, 0.75);
    EXPECT_LT(mid.g, 0.25);
    EXPECT_LT(mid.b, 0.25);
    // The control bar's translucent dark panel over the red, 20 above the bottom, centred.
    auto bar = content().frameOf(content().playControlBar()->view());
    ASSERT_TRUE(bar);
    ZMColor panel = s.at(static_cast<int>(bar->x + 200), static_cast<int>(bar->maxY() - 6));
    EXPECT_LT(panel.r, 0.45);
    EXPECT_GT(panel.r, 0.15);  // red shows through the 0.7 alpha
    EXPECT_LT(panel.g, 0.15);
    // The title bar across the top, over the red.
    ZMColor title = s.at(s.width - 10, 10);
    EXPECT_LT(title.r, 0.45);
}

TEST_F(MovieWindowGui, KeysAndClicksReachTheCoreAndTheBars) {
    openFromDesktop(redClip("keys.mp4", 30));
    ASSERT_TRUE(waitPlaying());
    focusWindow();
    auto& c = content();

    key("space");
    ASSERT_TRUE(pumpUntil([&] { return c.playControlBar()->playOrPauseBtn().image == "movie_start"; }, 5));
    EXPECT_TRUE(c.centerStartBtn()->get_visible());
    EXPECT_FALSE(player()->isPlaying());

    // The centre button plays again; space pauses once more.
    click(*c.centerStartBtn());
    ASSERT_TRUE(pumpUntil([&] { return player()->isPlaying() && !c.centerStartBtn()->get_visible(); }, 5));
    key("space");
    ASSERT_TRUE(pumpUntil([&] { return c.centerStartBtn()->get_visible(); }, 5));

    // The control bar's play button (the bars come back with the pointer's move).
    c.resetListen();
    ASSERT_TRUE(pumpUntil([&] { return !c.playControlBar()->viewHidden(); }, 3));
    auto* bar = c.playControlBar()->view();
    click(*bar, 1, 60 + 18, 44 + 18);
    ASSERT_TRUE(pumpUntil([&] { return player()->isPlaying(); }, 5)) << "the play button did not resume";
    ASSERT_TRUE(pumpUntil([&] { return c.playControlBar()->playOrPauseBtn().image == "movie_stop"; }, 5));

    // The right arrow seeks 5 s ahead and keeps playing.
    ASSERT_TRUE(pumpUntil([&] { return player()->time() > 500; }, 5));
    std::int32_t before = player()->time();
    key("Right");
    ASSERT_TRUE(pumpUntil([&] { return player()->time() >= before + 4000; }, 5)) << player()->time();
    EXPECT_TRUE(pumpUntil([&] { return player()->isPlaying(); }, 5));

    // The up arrow raises the volume by one step (truncated: 30 becomes 34), shown on the pop-up.
    int volume = player()->volume();
    const int raised = static_cast<int>(100 * std::min(1.0, volume / 100.0 + 0.05));
    key("Up");
    ASSERT_TRUE(pumpUntil([&] { return player()->volume() == raised; }, 3)) << player()->volume();
    EXPECT_EQ(c.movieVolumeBar()->valueText(), std::to_string(raised) + "%");

    // The volume button opens its pop-up; a click on the picture far from it closes it.
    c.resetListen();
    click(*bar, 1, 376 + 18, 44 + 18);
    ASSERT_TRUE(pumpUntil([&] { return !c.movieVolumeBar()->isHidden() && !c.movieVolumeBar()->viewHidden(); }, 3));
    click(*c.listenMouseView(), 1, 40, 100);
    ASSERT_TRUE(pumpUntil([&] { return c.movieVolumeBar()->viewHidden(); }, 3));
    EXPECT_TRUE(player()->isPlaying());  // a single click on the picture does not pause

    // The speed button opens the speed pop-up; 1.5x plays at that rate and closes it.
    c.resetListen();
    click(*bar, 1, 284 + 28, 44 + 18);
    ASSERT_TRUE(pumpUntil([&] { return !c.movieSpeedBar()->isHidden() && !c.movieSpeedBar()->viewHidden(); }, 3));
    ASSERT_TRUE(pumpUntil([&] { return !c.movieSpeedBar()->inAnimation(); }, 3));
    if (const char* keep = std::getenv("ZM_MOVIE_SCREENSHOT")) shoot(c.view(), std::string(keep) + ".speed.png");
    auto* speed = c.movieSpeedBar()->view();
    click(*speed, 1, 46, 4 + 40 * (4 - 3) + 18);
    ASSERT_TRUE(pumpUntil([&] { return std::abs(player()->rate() - 1.5f) < 0.01f; }, 3)) << player()->rate();
    EXPECT_TRUE(pumpUntil([&] { return c.movieSpeedBar()->viewHidden(); }, 3));
    EXPECT_EQ(c.movieSpeedBar()->currentSelected(), 3);

    // An entry of the resolution pop-up reaches the core: the record's resolution and a new open.
    c.resetListen();
    c.resetSubViewWithSupportResolution({1, 2, 0});
    c.toggleResolutionPopup();
    ASSERT_TRUE(pumpUntil([&] { return !c.movieResolutionBar()->viewHidden() && !c.movieResolutionBar()->inAnimation(); }, 3));
    click(*c.movieResolutionBar()->view(), 1, 100, 4 + 40 * 1 + 18);
    ASSERT_TRUE(pumpUntil([&] { return window()->playerVC()->currentMovie()->resolutionType == 2; }, 3));
    EXPECT_EQ(c.playControlBar()->resolutionTitle(), window()->playerVC()->currentMovie()->resolutionTypeString());
}

TEST_F(MovieWindowGui, FullScreenGoesThereAndBackByDoubleClicksOnThePicture) {
    openFromDesktop(redClip("full.mp4", 30));
    ASSERT_TRUE(waitPlaying());
    focusWindow();
    auto& c = content();
    auto* gw = window()->window().gtkWindow();
    // Playing may start before the window's first layout: take the windowed width once there is one.
    ASSERT_TRUE(pumpUntil([&] { return c.view().get_width() > 0; }, 5));
    const int width = c.view().get_width();

    click(*c.listenMouseView(), 2, 60, 120);
    ASSERT_TRUE(pumpUntil([&] { return gw->is_fullscreen(); }, 5)) << "no full screen";
    ASSERT_TRUE(pumpUntil([&] { return c.playControlBar()->fullScreenBtn().image == "movie_exist_fullscreen"; }, 3));
    EXPECT_EQ(c.playTitleBar()->titleDesLeftConstraint(), 20);
    ASSERT_TRUE(pumpUntil([&] { return c.view().get_width() > 1200; }, 5)) << c.view().get_width();
    // The bar stays centred in the larger view.
    auto bar = c.frameOf(c.playControlBar()->view());
    ASSERT_TRUE(bar);
    EXPECT_NEAR(bar->x + bar->width / 2, c.view().get_width() / 2.0, 1);

    pumpUntil([] { return false; }, 0.5);  // the window manager settles the new size
    click(*c.listenMouseView(), 2, 60, 120);
    ASSERT_TRUE(pumpUntil([&] { return !gw->is_fullscreen(); }, 5)) << "full screen did not end";
    ASSERT_TRUE(pumpUntil([&] { return c.playControlBar()->fullScreenBtn().image == "movie_enter_fullscreen"; }, 3));
    EXPECT_EQ(c.playTitleBar()->titleDesLeftConstraint(), 83);
    EXPECT_TRUE(pumpUntil([&] { return c.view().get_width() == width; }, 5)) << c.view().get_width() << " after, " << width << " before";
    EXPECT_TRUE(player()->isPlaying());
}

TEST_F(MovieWindowGui, ANewListReusesTheWindowAndAClosedWindowGivesWayToANewOneOnTheSamePlayer) {
    const std::string first = redClip("first.mp4", 20), second = redClip("second.mp4", 20);
    openFromDesktop(first);
    ASSERT_TRUE(waitPlaying());
    auto opened = window();
    auto sharedPlayer = zm::media::RBMoviePlayerController::vlcVideoPlayer();
    ASSERT_TRUE(sharedPlayer);

    // A second list while the window is open: same window, the new movie.
    openFromDesktop(second);
    ASSERT_TRUE(pumpUntil([&] { return content().playTitleBar()->titleStr() == "second.mp4" && player()->isPlaying(); }, 20));
    EXPECT_EQ(window(), opened);

    // Closed, then opened again: a new window and controller on the process's one player.
    std::weak_ptr<RBMoviePlayerWindowController> gone = opened;
    opened.reset();
    window()->close();
    ASSERT_TRUE(pumpUntil([&] { return !delegate->movieWindowController() && gone.expired(); }, 5));
    openFromDesktop(first);
    ASSERT_TRUE(waitPlaying());
    EXPECT_EQ(zm::media::RBMoviePlayerController::vlcVideoPlayer(), sharedPlayer);
    EXPECT_EQ(content().playTitleBar()->titleStr(), "first.mp4");
}

TEST_F(MovieWindowGui, AFileThatIsNoMovieShowsTheErrorViewWhoseRetryOpensItAgain) {
    const std::string noise = noiseClip("noise.mp4");
    int opens = 0;
    auto token = zm::platform::NotificationCenter::defaultCenter().addObserver(
        RBListenMouseLogic::kBeginNotification, [&](const zm::platform::Notification&) { ++opens; });

    openFromDesktop(noise);
    auto& c = content();
    ASSERT_TRUE(pumpUntil([&] { return c.playErrorView() != nullptr; }, 20)) << "no error view";
    EXPECT_EQ(c.loadingView(), nullptr);
    EXPECT_FALSE(c.holderView()->get_visible());
    EXPECT_EQ(opens, 1);
    auto frame = c.frameOf(c.playErrorView());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 290);
    EXPECT_NEAR(frame->x + 145, c.view().get_width() / 2.0, 1);

    // The retry button (90 x 36 at the error view's lower part) opens the file again; it fails again.
    focusWindow();
    // Taller than 76 where the message takes two lines: the button's place follows the height as laid out.
    ASSERT_TRUE(pumpUntil([&] { return c.playErrorView()->get_height() > 0; }, 3));
    click(*c.playErrorView(), 1, 145, c.playErrorView()->get_height() - 18);
    ASSERT_TRUE(pumpUntil([&] { return opens == 2; }, 10)) << "retry did not open";
    EXPECT_TRUE(pumpUntil([&] { return c.playErrorView() != nullptr; }, 20));
    zm::platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// A person moves the pointer onto a button while the bars are hidden: the bar slides in under the pointer, which
// then stays still for the click. The toolkit sends that press to what lay under the pointer at its last move
// (the picture's listener), and the pop-up must open all the same, be laid out inside the view where it belongs
// and be drawn there once its fade is over.
TEST_F(MovieWindowGui, APopUpOpensWhenItsButtonSlidInUnderAStillPointer) {
    openFromDesktop(redClip("still.mp4", 30));
    ASSERT_TRUE(waitPlaying());
    ASSERT_TRUE(waitFrame());
    focusWindow();
    auto& c = content();
    namespace L = RBMoviePlayerLayout;
    struct Case {
        const char* name;
        double buttonX, buttonW;  // in the bar
        RBMoviePopup* popup;
        double fromRight;
        double trackX, trackY;  // a point of the volume slider's light track in the pop-up (0: none)
    };
    const Case cases[] = {{"volume", 376, 36, c.movieVolumeBar(), L::kVolumeFromRight, 34, 52},
                          {"speed", 284, 56, c.movieSpeedBar(), L::kSpeedFromRight, 0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const ZMSize v{static_cast<double>(c.view().get_width()), static_cast<double>(c.view().get_height())};
        const ZMRect bar = L::controlBar(v);
        // The pointer rests on the picture and the bars go away.
        moveOnceTo(40, 100);
        pumpUntil([] { return false; }, 0.2);
        auto& listen = c.listenMouseView()->logic();
        listen.hideBarBlock(listen);
        ASSERT_TRUE(pumpUntil([&] { return c.playControlBar()->viewHidden() && k.popup->viewHidden(); }, 3));
        // One move onto the button brings the bars back; the pointer stays there through the slide and the click.
        moveOnceTo(bar.x + k.buttonX + k.buttonW / 2, bar.y + 44 + 18);
        ASSERT_TRUE(pumpUntil([&] { return !c.playControlBar()->viewHidden() && !c.playControlBar()->isAnimation(); }, 3));
        // The slide ends in its model first; the bar reaches its place on screen at the next layout, and a press
        // is matched against the bar as laid out (as drawn). A click before that layout, on a busy machine, hits
        // the bar still drawn lower down, where a person would not have clicked.
        Gtk::Widget* barView = c.playControlBar()->view();
        ASSERT_TRUE(barView);
        ASSERT_TRUE(pumpUntil([&] {
            graphene_rect_t b;
            return gtk_widget_compute_bounds(barView->gobj(), c.view().gobj(), &b) && std::lround(b.origin.x) == std::lround(bar.x) &&
                   std::lround(b.origin.y) == std::lround(bar.y);
        }, 3)) << "the bar is not laid out at its place";
        c.resetListen();
        ASSERT_TRUE(display()->xdotool({"click", "1"}));
        ASSERT_TRUE(pumpUntil([&] { return !k.popup->isHidden() && !k.popup->inAnimation(); }, 3)) << "the pop-up did not open";
        c.resetListen();
        pumpUntil([] { return false; }, 0.1);  // one more frame after the fade's last step

        // Mapped, fully opaque, allocated at its place inside the view.
        Gtk::Widget* view = k.popup->view();
        ASSERT_TRUE(view);
        EXPECT_TRUE(view->get_mapped());
        EXPECT_DOUBLE_EQ(view->get_opacity(), 1.0);
        const ZMRect want = L::popup(v, bar, k.fromRight, k.popup->size());
        graphene_rect_t b;
        ASSERT_TRUE(gtk_widget_compute_bounds(view->gobj(), c.view().gobj(), &b));
        EXPECT_NEAR(b.origin.x, want.x, 1);
        EXPECT_NEAR(b.origin.y, want.y, 1);
        EXPECT_EQ(view->get_width(), static_cast<int>(want.width));
        EXPECT_EQ(view->get_height(), static_cast<int>(want.height));
        EXPECT_GE(b.origin.x, 0);
        EXPECT_GE(b.origin.y, 0);
        EXPECT_LE(b.origin.x + b.size.width, v.width);
        EXPECT_LE(b.origin.y + b.size.height, v.height);

        // Drawn: its dark panel over the red picture, in its upper part (clear of the control bar).
        Shot s;
        pumpUntil([&] { return (s = shoot(c.view())).width > 0; }, 5);
        ASSERT_GT(s.width, 0);
        ZMColor panel = s.at(static_cast<int>(want.x + 10), static_cast<int>(want.y + 40));
        ZMColor beside = s.at(static_cast<int>(want.x - 30), static_cast<int>(want.y + 40));
        EXPECT_GT(beside.r, 0.75) << "no red picture next to the pop-up";
        EXPECT_LT(panel.r, 0.45) << "the pop-up's panel is not drawn";
        EXPECT_GT(panel.r, 0.15);  // the red shows through its 0.7 alpha
        if (k.trackX > 0) {
            // The slider's track (light grey at half alpha) above the knob, at 30 %.
            ZMColor track = s.at(static_cast<int>(want.x + k.trackX), static_cast<int>(want.y + k.trackY));
            EXPECT_GT(track.g, 0.3) << "the volume slider's track is not drawn";
        }
    }
}

// The progress slider is 20 high with its track drawn 12 high (rows 4 to 15): a press on the track's top,
// middle or bottom row seeks to the point's place along it.
TEST_F(MovieWindowGui, APressOnAnyRowOfTheDrawnProgressTrackSeeks) {
    openFromDesktop(redClip("track.mp4", 40));
    ASSERT_TRUE(waitPlaying());
    ASSERT_TRUE(pumpUntil([&] { return player()->length() > 0; }, 5));
    focusWindow();
    auto& c = content();
    Gtk::Widget* bar = c.playControlBar()->view();
    ASSERT_TRUE(bar);
    // In the bar: the slider at (76, 12), 310 wide.
    constexpr double kSliderX = 76, kSliderY = 12, kSliderW = 462 - 2 * 76;
    struct Case {
        const char* name;
        int row;
        double fraction;
    };
    const Case cases[] = {{"top row", 4, 0.75}, {"middle row", 10, 0.25}, {"bottom row", 15, 0.6}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.listenMouseView()->showBarCallback();  // as a pointer move would: the bars come back
        ASSERT_TRUE(pumpUntil([&] { return !c.playControlBar()->viewHidden() && !c.playControlBar()->isAnimation(); }, 3));
        const double length = player()->length();
        click(*bar, 1, kSliderX + std::floor(kSliderW * k.fraction), kSliderY + k.row);
        const double want = length * std::floor(kSliderW * k.fraction) / kSliderW;
        EXPECT_TRUE(pumpUntil([&] { return std::abs(player()->time() - want) < 2500; }, 5))
            << "at " << player()->time() << " ms, wanted about " << want;
    }
}

// The band above the dark player (GTK's title bar and the 54-point strip) is of the player's own colour with no
// line under it, and the window list names the window after the movie while the band draws no title.
TEST_F(MovieWindowGui, TheTitleBandIsOfThePlayersColourAndTheWindowListNamesTheMovie) {
    openFromDesktop(redClip("named.mp4", 20));
    ASSERT_TRUE(waitPlaying());
    auto* gw = window()->window().gtkWindow();
    ASSERT_TRUE(pumpUntil([&] { return gw->get_mapped() && gw->get_width() > 0; }, 5));
    EXPECT_TRUE(pumpUntil([&] { return zm::test::windowListTitle(gw->gobj()) == "named.mp4"; }, 5))
        << "the window list reads \"" << zm::test::windowListTitle(gw->gobj()) << "\"";
    EXPECT_EQ(gw->get_title(), "named.mp4");
    GtkWidget* band = gtk_window_get_titlebar(gw->gobj());
    ASSERT_TRUE(band);
    EXPECT_FALSE(zm::test::drawsLabelWithText(band, "named.mp4")) << "the title band draws the title";
    EXPECT_GE(gtk_widget_get_height(band), 82);
    int off = -1;
    pumpUntil([&] { return (off = zm::test::titleBandPixelsOff(gw->gobj(), 29, 29, 31)) == 0; }, 3);
    EXPECT_EQ(off, 0) << "pixels of the title band not of the player's colour";
}

// The error view's message is whole in every language of the tables: it wraps within the view's width and the
// view grows to hold its lines above the retry button.
TEST_F(MovieWindowGui, TheErrorMessageFitsItsLabelInEveryLanguage) {
    openFromDesktop(noiseClip("broken.mp4"));
    auto& c = content();
    ASSERT_TRUE(pumpUntil([&] { return c.playErrorView() != nullptr; }, 20)) << "no error view";

    auto find = [](Gtk::Widget* root, const char* name) -> Gtk::Widget* {
        for (Gtk::Widget* w = root ? root->get_first_child() : nullptr; w; w = w->get_next_sibling())
            if (w->get_name() == name) return w;
        return nullptr;
    };
    int languages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ZMFunctionTools::languageResourcesPath())) {
        const std::string folder = entry.path().filename().string();
        if (entry.path().extension() != ".lproj") continue;
        const std::string language = folder.substr(0, folder.size() - 6);
        SCOPED_TRACE(language);
        ++languages;
        zm::platform::UserDefaults::standard().setObject("AppleLanguages", json::array({language}));
        const std::string message = ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("movie_load_error_tray_again");
        c.removePlayErrorView();
        c.showPlayErrorView();
        Gtk::Widget* view = c.playErrorView();
        ASSERT_TRUE(view);
        auto* label = dynamic_cast<Gtk::Label*>(find(view, "playErrorLabel"));
        Gtk::Widget* button = find(view, "replayBtn");
        ASSERT_TRUE(label && button);
        ASSERT_TRUE(pumpUntil([&] { return label->get_mapped() && label->get_width() > 0 && view->get_width() > 0; }, 3));
        pumpUntil([] { return false; }, 0.1);
        EXPECT_EQ(std::string(label->get_text()), message);
        if (const char* keep = std::getenv("ZM_MOVIE_SCREENSHOT")) shoot(c.view(), std::string(keep) + ".error-" + language + ".png");
        // The text as laid out for the label's width needs no more than the label's allocation.
        int minW = 0, natW = 0, minH = 0, natH = 0, b1 = 0, b2 = 0;
        label->measure(Gtk::Orientation::HORIZONTAL, -1, minW, natW, b1, b2);
        label->measure(Gtk::Orientation::VERTICAL, label->get_width(), minH, natH, b1, b2);
        EXPECT_LE(minW, label->get_width());
        EXPECT_LE(natH, label->get_height()) << "the text needs " << natH << " rows, it has " << label->get_height();
        int textW = 0, textH = 0;
        label->get_layout()->get_pixel_size(textW, textH);
        EXPECT_LE(textW, label->get_width()) << "the text is wider than its label";
        EXPECT_LE(textH, label->get_height()) << "the text is taller than its label";
        // The label lies inside the view (which clips it) and above the button.
        graphene_rect_t l, b;
        ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(label->gobj()), view->gobj(), &l));
        ASSERT_TRUE(gtk_widget_compute_bounds(button->gobj(), view->gobj(), &b));
        EXPECT_GE(l.origin.x, 0);
        EXPECT_GE(l.origin.y, 0);
        EXPECT_LE(l.origin.x + l.size.width, view->get_width()) << "the label runs past the view's right edge";
        EXPECT_LE(l.origin.y + l.size.height, b.origin.y) << "the label runs under the retry button";
        EXPECT_LE(b.origin.y + b.size.height, view->get_height());
        auto frame = c.frameOf(view);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->height, view->get_height());
    }
    EXPECT_GE(languages, 1);
    zm::platform::UserDefaults::standard().removeObject("AppleLanguages");
}

// The bars slide back in under a still pointer resting on the play button. A press is matched against the bar
// as laid out, so the slide's steps must reach the layout before the next event is handled: the steps come in
// the frame clock's update phase, ahead of that frame's layout, not from a timer between frames. From the
// moment the slide ends, twenty clicks in a row on the button each reach the bar's action.
TEST_F(MovieWindowGui, TwentyClicksInARowAfterTheBarsSlidInAllReachTheButton) {
    openFromDesktop(redClip("twenty.mp4", 60));
    ASSERT_TRUE(waitPlaying());
    ASSERT_TRUE(waitFrame());
    focusWindow();
    auto& c = content();
    auto* bar = c.playControlBar();
    int delivered = 0;
    bar->playOrPauseBlock = [&] { ++delivered; };
    const ZMSize v{static_cast<double>(c.view().get_width()), static_cast<double>(c.view().get_height())};
    const ZMRect place = RBMoviePlayerLayout::controlBar(v);

    // Where the bar is laid out when the main loop handles its next event after the slide's end.
    struct Watch {
        RBPlayerControlBar* bar;
        Gtk::Widget* content;
        ZMRect place;
        bool sliding = false, ended = false, checked = false, inPlace = false;
        double y = 0;
    } watch{bar, &c.view(), place};
    auto layoutChanged = bar->onLayoutChanged;
    bar->onLayoutChanged = [&watch, layoutChanged] {
        if (layoutChanged) layoutChanged();
        if (watch.bar->isAnimation()) watch.sliding = true;
        if (!watch.sliding || watch.ended || watch.bar->isAnimation()) return;
        watch.ended = true;
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer data) -> gboolean {
                auto* w = static_cast<Watch*>(data);
                graphene_rect_t b;
                w->checked = gtk_widget_compute_bounds(w->bar->view()->gobj(), w->content->gobj(), &b);
                w->y = b.origin.y;
                w->inPlace = w->checked && std::lround(b.origin.y) == std::lround(w->place.y);
                return G_SOURCE_REMOVE;
            },
            &watch, nullptr);
    };

    // Twice: the second slide starts from bars that already slid once.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        moveOnceTo(40, 100);
        pumpUntil([] { return false; }, 0.2);
        auto& listen = c.listenMouseView()->logic();
        listen.hideBarBlock(listen);
        ASSERT_TRUE(pumpUntil([&] { return bar->viewHidden(); }, 3));
        watch.sliding = watch.ended = watch.checked = watch.inPlace = false;
        moveOnceTo(place.x + 60 + 18, place.y + 44 + 18);
        ASSERT_TRUE(pumpUntil([&] { return !bar->viewHidden() && !bar->isAnimation() && watch.checked; }, 3));
        EXPECT_TRUE(watch.inPlace) << "right after the slide's end the bar is laid out at " << watch.y << ", not at "
                                   << place.y;
        for (int i = 0; i < 20; ++i) {
            SCOPED_TRACE(i);
            c.resetListen();
            const int before = delivered;
            ASSERT_TRUE(display()->xdotool({"click", "1"}));
            EXPECT_TRUE(pumpUntil([&] { return delivered == before + 1; }, 2)) << "click " << i + 1 << " was lost";
            // Apart by more than the button's send delay, which takes quick repeats as one.
            pumpUntil([] { return false; }, 0.15);
        }
    }
    bar->onLayoutChanged = layoutChanged;
}

// On a display without a compositor (the theme then frames a window with inset shadows) and with GL drawn by
// the processor (this suite's Mesa), the window draws no light band round its dark surface, is drawn by GTK's
// cairo renderer, and its picture comes at the size of the box it is drawn in, painted without a texture.
TEST_F(MovieWindowGui, WithoutACompositorOrAGPUTheWindowRepaintsOnlyThePictureAtItsDrawnSize) {
    openFromDesktop(redClip("plain.mp4", 20, "1280x720"));
    ASSERT_TRUE(waitPlaying());
    ASSERT_TRUE(waitFrame());
    auto* gw = window()->window().gtkWindow();
    ASSERT_TRUE(pumpUntil([&] { return gw->get_mapped() && gw->get_width() > 0; }, 5));
    ASSERT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(gw->gobj()), "solid-csd")) << "a compositor runs here";
    // The nodes a widget drew last; a frame pushed since drops them until the next drawing.
    auto drawnNodes = [](GtkWidget* w) {
        GdkPaintable* paintable = gtk_widget_paintable_new(w);
        GtkSnapshot* snap = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snap), gtk_widget_get_width(w), gtk_widget_get_height(w));
        GskRenderNode* node = gtk_snapshot_free_to_node(snap);
        std::string text;
        if (node) {
            GBytes* bytes = gsk_render_node_serialize(node);
            text.assign(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)), g_bytes_get_size(bytes));
            g_bytes_unref(bytes);
            gsk_render_node_unref(node);
        }
        g_object_unref(paintable);
        return text;
    };
    auto nodesOf = [&](GtkWidget* w) {
        std::string text;
        pumpUntil([&] { return !(text = drawnNodes(w)).empty(); }, 5);
        return text;
    };
    const std::string frame = nodesOf(GTK_WIDGET(gw->gobj()));
    ASSERT_NE(frame.find("color {"), std::string::npos) << "nothing drawn";
    EXPECT_EQ(frame.find("inset-shadow"), std::string::npos) << "the theme's frame is drawn";

    if (std::getenv("GSK_RENDERER")) GTEST_SKIP() << "a renderer is named in the environment";
    auto* picture = content().holderView();
    auto* shown = ZM_VIDEO_PAINTABLE(picture->get_paintable()->gobj());
    if (!zm_video_gl_is_software(gw->get_display()->gobj())) GTEST_SKIP() << "GL here is not drawn by the processor";
    EXPECT_TRUE(GSK_IS_CAIRO_RENDERER(gtk_native_get_renderer(GTK_NATIVE(gw->gobj()))));
    EXPECT_TRUE(zm_video_paintable_draws_with_cairo(shown));
    // A window made the usual way keeps GTK's own choice.
    GtkWidget* other = gtk_window_new();
    gtk_window_present(GTK_WINDOW(other));
    EXPECT_FALSE(GSK_IS_CAIRO_RENDERER(gtk_native_get_renderer(GTK_NATIVE(other))));
    gtk_window_destroy(GTK_WINDOW(other));

    // The 1280 x 720 clip in a smaller box: frames of the box's size, painted as they are.
    ASSERT_TRUE(pumpUntil([&] { return frameWidth(shown) < 1280 && frameFitsItsBox(shown, *picture); }, 5))
        << "frames of " << frameWidth(shown) << " for a box of " << picture->get_width();
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(GDK_PAINTABLE(shown)), 1280) << "the picture's own size stays its size";
    const std::string nodes = nodesOf(content().view().gobj());
    EXPECT_NE(nodes.find("cairo {"), std::string::npos);
    // The bars' icons are textures; the picture is not.
    for (size_t at = nodes.find("texture {"); at != std::string::npos; at = nodes.find("texture {", at + 1)) {
        float x = 0, y = 0, w = 0, h = 0;
        const size_t b = nodes.find("bounds:", at);
        ASSERT_NE(b, std::string::npos);
        ASSERT_EQ(std::sscanf(nodes.c_str() + b, "bounds: %f %f %f %f", &x, &y, &w, &h), 4);
        EXPECT_LT(w * h, 100.0f * 100.0f) << "a texture of " << w << " x " << h << " would be converted pixel by pixel";
    }
    Shot s;
    pumpUntil([&] { return (s = shoot(*picture)).width > 0; }, 5);
    ASSERT_GT(s.width, 0);
    const ZMColor mid = s.at(s.width / 2, s.height / 2);
    EXPECT_GT(mid.r, 0.75);
    EXPECT_LT(mid.g, 0.25);
    EXPECT_LT(mid.b, 0.25);

    // The 320 x 240 clip in the same box: cairo would enlarge each frame through floats, so the frames come
    // enlarged to the box.
    openFromDesktop(redClip("small.mp4", 20));
    ASSERT_TRUE(waitPlaying());
    EXPECT_TRUE(pumpUntil([&] { return frameWidth(shown) > 320 && frameFitsItsBox(shown, *picture); }, 10))
        << "frames of " << frameWidth(shown) << " for a box of " << picture->get_width();
}

// Drawn by GL (the renderer a window gets unless it shows a movie without a GPU), frames are never made larger
// than the picture, which the GPU enlarges for free; in a smaller box they come at the box's size.
TEST_F(MovieWindowGui, InAWindowDrawnByGLFramesAreNoLargerThanThePictureNorThanTheirBox) {
    const std::string local = d.filesDir + "/Movies/small.mp4";
    redClip("small.mp4", 20);
    zm::media::MVVideoPlayer player({"--aout=dummy"});
    Gtk::Window window;
    window.set_default_size(700, 560);
    auto* picture = Gtk::make_managed<Gtk::Picture>();
    picture->set_content_fit(Gtk::ContentFit::CONTAIN);
    gtk_picture_set_paintable(picture->gobj(), player.paintable());
    zm_video_paintable_follow_picture(picture->gobj());
    window.set_child(*picture);
    window.present();
    auto* shown = ZM_VIDEO_PAINTABLE(player.paintable());
    if (GSK_IS_CAIRO_RENDERER(gtk_native_get_renderer(GTK_NATIVE(window.gobj())))) GTEST_SKIP() << "no GL here";
    player.setMediaURL("file://" + local);
    player.play();
    auto frameIs = [&](int w, int h) {
        return pumpUntil([&] {
            GdkTexture* t = zm_video_paintable_get_texture(shown);
            return t && gdk_texture_get_width(t) == w && gdk_texture_get_height(t) == h;
        }, 10);
    };
    auto size = [&] {
        GdkTexture* t = zm_video_paintable_get_texture(shown);
        return t ? std::to_string(gdk_texture_get_width(t)) + " x " + std::to_string(gdk_texture_get_height(t)) : "none";
    };
    ASSERT_TRUE(pumpUntil([&] { return picture->get_width() > 320; }, 5));
    EXPECT_TRUE(frameIs(320, 240)) << "frames of " << size() << " for a box of " << picture->get_width();
    window.set_default_size(200, 150);
    ASSERT_TRUE(pumpUntil([&] { return picture->get_width() < 320 && picture->get_width() > 0; }, 5));
    EXPECT_TRUE(pumpUntil([&] { return frameWidth(shown) > 0 && frameWidth(shown) < 320 && frameFitsItsBox(shown, *picture); }, 10))
        << "frames of " << size() << " for a box of " << picture->get_width() << " x " << picture->get_height();
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(GDK_PAINTABLE(shown)), 320);
    gtk_picture_set_paintable(picture->gobj(), nullptr);
    player.stop();
    player.waitIdle();
}
