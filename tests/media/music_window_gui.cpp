// The music window on screen: a list of songs from the simulated device played by libVLC (dummy audio), the
// turntable turning while it plays, the play list panel opening and scrolling, and a picture of the window.
#include "MediaTestSupport.h"
#include "core/ZMFunctionTools.h"
#include "media/music/RBMusicAudioPlayer.h"
#include "platform/UserDefaults.h"
#include "platform/Xdg.h"
#include "shell/music/RBMusicWindowController.h"
#include "support/ManagedDisplay.h"
#include "support/TestSupport.h"
#include "support/WindowLook.h"

#include <gdk/gdk.h>
#include <gdk/x11/gdkx.h>
#include <gsk/gsk.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <filesystem>

namespace zm::test {
namespace {

using zm::musicui::RBMusicWindowContent;

class MusicWindowGui : public MediaTest {
protected:
    static void SetUpTestSuite() {
        if (!gtk_is_initialized()) gtk_init();
        Gtk::init_gtkmm_internals();
    }
    void SetUp() override {
        MediaTest::SetUp();
        platform::UserDefaults::standard().setInteger(zm::media::kMusicPlayModelKey, 0);
        player = zm::media::makeVLCAudioPlayer({"--aout=dummy"});
        ASSERT_TRUE(player);
        zm::media::setVlcAudioPlayer(player);
        device = useDevice(false, true);
    }
    void TearDown() override {
        if (window) {
            window->close();
            pump(0.3);
            window.reset();
        }
        zm::media::setVlcAudioPlayer(nullptr);
        player.reset();
        MediaTest::TearDown();
    }
    void pump(double seconds) {
        platform::pumpUntil([] { return false; }, seconds);
    }
    // Advances the virtual clock in frame steps while the main loop runs.
    void run(double seconds) {
        for (double t = 0; t < seconds; t += 0.05) {
            clock.advance(0.05);
            pump(0.01);
        }
    }
    // Runs the main loop and the virtual clock together until `pred` holds or `seconds` of real time pass.
    bool until(const std::function<bool()>& pred, double seconds) {
        const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
        while (g_get_monotonic_time() < end) {
            if (pred()) return true;
            clock.advance(0.02);
            pump(0.02);
        }
        return pred();
    }
    // n songs of `seconds` each on the device, as the dispatcher hands them over.
    std::vector<RBFileModelPtr> songs(int n, double seconds) {
        const std::string dir = tempDir("music-gui");
        std::vector<std::string> paths;
        for (int i = 0; i < n; ++i) {
            const std::string file = dir + "/song" + std::to_string(i) + ".mp3";
            if (!std::filesystem::exists(file)) {
                EXPECT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(300 + 40 * i) + ":duration=" +
                                                          std::to_string(seconds),
                                    "-c:a", "libmp3lame", "-b:a", "64k", file}));
            }
            std::string bytes;
            EXPECT_TRUE(platform::readFile(file, bytes));
            paths.push_back(putDeviceFile(device, "music/song" + std::to_string(i) + ".mp3", bytes));
        }
        json map;
        bool got = false;
        ZMFunctionTools::acquireFileHttpPathsWithOriginPaths(paths, 3, false, [&](const json& m) {
            map = m;
            got = true;
        });
        EXPECT_TRUE(platform::pumpUntil([&] { return got; }, 5));
        std::vector<RBFileModelPtr> out;
        for (int i = 0; i < n; ++i) {
            auto r = std::make_shared<RBFileModel>();
            r->diskPath = paths[i];
            r->path = map.value(paths[i], std::string());
            r->name = "song" + std::to_string(i) + ".mp3";
            r->fileType = RBFileModel::Music;
            out.push_back(r);
        }
        return out;
    }
    void open(const std::vector<RBFileModelPtr>& list, std::int64_t index) {
        window = RBMusicWindowController::initWithMusics(list, index);
        window->musicCtr()->musicCtr()->setNetworkStatusProvider([] { return 3; });
        window->makeKeyAndOrderFront();
        pump(0.3);
    }
    RBMusicWindowContent& content() { return *window->musicCtr(); }
    zm::media::RBMusicController& ctl() { return *content().musicCtr(); }
    bool playing() { return ctl().player() && ctl().player()->isPlaying(); }
    std::string title() { return content().playTitleBar().titleLab().text(); }

    // The window's content drawn into a texture.
    GdkTexture* picture() {
        Gtk::Widget* view = content().view();
        GtkSnapshot* snap = gtk_snapshot_new();
        GdkPaintable* p = gtk_widget_paintable_new(GTK_WIDGET(view->gobj()));
        const double w = view->get_width(), h = view->get_height();
        gdk_paintable_snapshot(p, snap, w, h);
        GskRenderNode* node = gtk_snapshot_free_to_node(snap);
        GdkTexture* tex = nullptr;
        if (node) {
            GskRenderer* renderer = gsk_cairo_renderer_new();
            if (gsk_renderer_realize(renderer, nullptr, nullptr)) {
                graphene_rect_t vp = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
                tex = gsk_renderer_render_texture(renderer, node, &vp);
                gsk_renderer_unrealize(renderer);
            }
            g_object_unref(renderer);
            gsk_render_node_unref(node);
        }
        g_object_unref(p);
        return tex;
    }
    static ZMColor pixel(GdkTexture* tex, int x, int y) {
        const int w = gdk_texture_get_width(tex), h = gdk_texture_get_height(tex);
        std::vector<guchar> data(static_cast<size_t>(w) * h * 4);
        gdk_texture_download(tex, data.data(), static_cast<gsize>(w) * 4);
        const guchar* p = data.data() + (static_cast<size_t>(y) * w + x) * 4;  // B, G, R, A (premultiplied)
        return {p[2] / 255.0, p[1] / 255.0, p[0] / 255.0, p[3] / 255.0};
    }
    static bool near(const ZMColor& a, const ZMColor& b, double tol = 0.04) {
        return std::abs(a.r - b.r) < tol && std::abs(a.g - b.g) < tol && std::abs(a.b - b.b) < tol;
    }

    // A real click (XTEST) at a point of a widget, its centre by default, after the pointer moved there.
    void clickOn(Gtk::Widget& w, double x = -1, double y = -1) {
        auto* win = GTK_WINDOW(gtk_widget_get_root(w.gobj()));
        ASSERT_TRUE(win);
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(win));
        ASSERT_TRUE(surface && GDK_IS_X11_SURFACE(surface));
        double sx = 0, sy = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(win), &sx, &sy);
        graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x < 0 ? w.get_width() / 2.0 : x),
                                                  static_cast<float>(y < 0 ? w.get_height() / 2.0 : y)),
                         out;
        ASSERT_TRUE(gtk_widget_compute_point(w.gobj(), GTK_WIDGET(win), &in, &out));
        const std::string xdotool = std::string("DISPLAY=") + gdk_display_get_name(gdk_surface_get_display(surface)) + " xdotool ";
        const std::string move = "mousemove --window " + std::to_string(gdk_x11_surface_get_xid(surface)) + " " +
                                 std::to_string(static_cast<int>(out.x + sx)) + " " + std::to_string(static_cast<int>(out.y + sy));
        ASSERT_EQ(std::system((xdotool + move).c_str()), 0);
        pump(0.3);
        ASSERT_EQ(std::system((xdotool + "click 1").c_str()), 0);
    }
    bool volumeShown() { return !content().musicVolumeBar().isHidden() && !content().musicVolumeBar().viewHidden(); }

    std::shared_ptr<zm::media::RBMusicAudioPlayer> player;
    zm::sim::DeviceEndpoints device;
    // A display of the test's own for real clicks (the shared one may show other programs' windows over ours);
    // it goes after the window, which TearDown closes.
    std::unique_ptr<ManagedDisplay> screen;
    std::shared_ptr<RBMusicWindowController> window;
};

bool have(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0; }

TEST_F(MusicWindowGui, PlaysTheListTurnsWhilePlayingAndShowsTheListPanel) {
    auto list = songs(12, 4);
    open(list, 0);
    ASSERT_TRUE(content().hasControlBar());
    ASSERT_TRUE(content().hasTitleBar());
    // The first play comes 0.5 s after the view loaded.
    ASSERT_TRUE(until([&] { return playing() && title() == "song0.mp3"; }, 10));
    EXPECT_EQ(content().playControlBar().controlBtn().imageName(), "music_stop");
    EXPECT_TRUE((*ctl().playMusics())[0]->isSelected);

    // The record turns while the song plays: a step of pi/8 each 0.5 s, towards smaller angles.
    const double before = ctl().coverDesk().recordAngle();
    run(1.0);
    EXPECT_LT(ctl().coverDesk().recordAngle(), before - 0.3);
    EXPECT_TRUE(ctl().coverDesk().needShowAnimation());

    // The end of the song moves on to the next one, once.
    // The title follows the player's state, which reaches the main loop after the player plays.
    ASSERT_TRUE(until([&] { return ctl().musicIndex() == 1 && playing() && title() == "song1.mp3"; }, 15));
    // Paused, so that the song stays while the panel is looked at (the button does nothing while loading).
    ASSERT_TRUE(until([&] { return !ctl().isLoading(); }, 5));
    content().playControlBar().controlPlayAction();
    ASSERT_TRUE(until([&] { return !playing(); }, 5));
    run(0.1);
    EXPECT_EQ(content().playControlBar().controlBtn().imageName(), "music_start");
    EXPECT_FALSE(ctl().coverDesk().needShowAnimation());
    EXPECT_FALSE((*ctl().playMusics())[0]->isSelected);
    EXPECT_TRUE((*ctl().playMusics())[1]->isSelected);

    // The play list button slides the panel in; its rows show the marks; it scrolls.
    content().playControlBar().playListAction();
    run(0.4);
    auto& panel = content().musicListBar();
    EXPECT_FALSE(panel.isHidden());
    EXPECT_FALSE(panel.viewHidden());
    EXPECT_DOUBLE_EQ(panel.slideOffset(), 0);
    ASSERT_EQ(panel.rows().size(), 12u);
    EXPECT_FALSE(panel.rows()[1]->playingFlagHidden());
    EXPECT_TRUE(panel.rows()[0]->playingFlagHidden());
    pump(0.2);
    GtkWidget* scrolled = nullptr;
    {
        // The list's scroll view: twelve rows do not fit, so it scrolls.
        auto* w = panel.view();
        ASSERT_NE(w, nullptr);
        for (GtkWidget* c = gtk_widget_get_first_child(w->gobj()); c; c = gtk_widget_get_next_sibling(c))
            if (GTK_IS_OVERLAY(c)) scrolled = gtk_overlay_get_child(GTK_OVERLAY(c));
    }
    ASSERT_TRUE(scrolled && GTK_IS_SCROLLED_WINDOW(scrolled));
    GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
    EXPECT_GT(gtk_adjustment_get_upper(adj), gtk_adjustment_get_page_size(adj));
    gtk_adjustment_set_value(adj, gtk_adjustment_get_upper(adj));
    pump(0.2);
    EXPECT_GT(gtk_adjustment_get_value(adj), 0);

    // The picture: the panel's dark ground at the right, the control bar over the window's ground, the
    // record's dark disc on the desk.
    GdkTexture* tex = picture();
    ASSERT_NE(tex, nullptr);
    // ZM_TEST_SHOTS names a folder that keeps the picture for a person to look at.
    const char* keep = g_getenv("ZM_TEST_SHOTS");
    const std::string shot = (keep ? std::string(keep) : tempDir("music-gui")) + "/music-window.png";
    gdk_texture_save_to_png(tex, shot.c_str());
    const ZMSize size = content().viewSize();
    const ZMRect list_ = content().musicListBarFrame();
    EXPECT_TRUE(near(pixel(tex, static_cast<int>(list_.x + 150), static_cast<int>(size.height - list_.y - 20)),
                     ZMColor::rgb255(14, 18, 26)));
    const ZMRect bar = content().controlBarFrame();
    ZMColor barPixel = pixel(tex, static_cast<int>(bar.x + 10), static_cast<int>(size.height - bar.y - 50));
    EXPECT_LT(barPixel.r, 29 / 255.0);  // the translucent dark bar over (29, 29, 31)
    EXPECT_FALSE(near(barPixel, ZMColor::rgb255(29, 29, 31), 0.01));
    const ZMRect desk = content().coverDeskFrame();
    ZMColor record = pixel(tex, static_cast<int>(desk.x + 372), static_cast<int>(size.height - desk.y - 130));
    EXPECT_LT(record.r, 0.25);
    g_object_unref(tex);

    // A click outside the panel and the control bar slides the panel out.
    content().oneClickedAt({100, 300});
    run(0.4);
    EXPECT_TRUE(panel.isHidden());
    EXPECT_TRUE(panel.viewHidden());
}

TEST_F(MusicWindowGui, ANewListReusesTheWindowAndClosingEmptiesIt) {
    auto list = songs(3, 4);
    open(list, 0);
    ASSERT_TRUE(until([&] { return playing(); }, 10));
    auto* first = window.get();
    window->playMusics({list[2]}, 0);
    ASSERT_TRUE(until([&] { return playing() && ctl().playMusics()->size() == 1 && title() == "song2.mp3"; }, 10));
    EXPECT_EQ(window.get(), first);
    // The volume button opens the pop-up over the bar.
    content().playControlBar().volumeAction();
    run(0.4);
    EXPECT_FALSE(content().musicVolumeBar().isHidden());
    EXPECT_FALSE(content().musicVolumeBar().viewHidden());
    // A click just under the pop-up keeps it; one far away hides it.
    const ZMRect v = content().musicVolumeBarFrame();
    content().oneClickedAt({v.x + 10, v.y - 20});
    run(0.3);
    EXPECT_FALSE(content().musicVolumeBar().isHidden());
    content().oneClickedAt({v.x + 10, v.y - 40});
    run(0.3);
    EXPECT_TRUE(content().musicVolumeBar().isHidden());

    window->close();
    pump(0.3);
    EXPECT_FALSE(ctl().player());
    EXPECT_EQ(window->contentViewController(), nullptr);
    window.reset();
}

// The volume pop-up goes on any click outside its frame grown 25 points downward, a click on a bar button (next,
// the play list) too, which the listener under the bars never hears; a click inside that zone keeps it.
TEST_F(MusicWindowGui, AClickOnABarButtonHidesTheVolumePopUp) {
    if (!have("xdotool") || !have("Xvfb") || !have("openbox") || !have("xprop")) GTEST_SKIP() << "needs xdotool, Xvfb, openbox and xprop";
    screen = std::make_unique<ManagedDisplay>();
    ASSERT_TRUE(screen->start()) << "no window manager came up";
    auto list = songs(3, 20);
    open(list, 0);
    ASSERT_TRUE(until([&] { return playing() && title() == "song0.mp3"; }, 10));
    auto& bar = content().playControlBar();
    auto& volume = content().musicVolumeBar();
    // Shown, its fade over (a hide during a fade is not taken) and laid out at its place.
    auto show = [&] {
        if (volume.isHidden()) volume.showVolumeBar();
        return until([&] { return volumeShown() && !volume.inAnimation() && volume.view() && volume.view()->get_mapped(); }, 3);
    };

    // Inside the pop-up: it stays.
    ASSERT_TRUE(show());
    ASSERT_TRUE(volume.view());
    clickOn(*volume.view(), zm::musicui::ZMMusicVolumeBar::kWidth / 2, 6);
    run(0.5);
    EXPECT_TRUE(volumeShown()) << "a click inside the pop-up hid it";

    // The next button: the pop-up goes and the next song plays.
    clickOn(*bar.nextBtn().widget());
    EXPECT_TRUE(until([&] { return volume.isHidden(); }, 3)) << "a click on next left the pop-up open";
    EXPECT_TRUE(until([&] { return ctl().musicIndex() == 1; }, 5)) << "the click did not reach the next button";
    ASSERT_TRUE(until([&] { return !volume.inAnimation(); }, 3));

    // The play list button: the pop-up goes and the panel slides in.
    ASSERT_TRUE(show());
    clickOn(*bar.playListBtn().widget(), 24, 12);
    EXPECT_TRUE(until([&] { return volume.isHidden(); }, 3)) << "a click on the play list button left the pop-up open";
    EXPECT_TRUE(until([&] { return !content().musicListBar().isHidden(); }, 3)) << "the click did not reach the play list button";

    // The volume button, inside the zone, still toggles the pop-up: open, then closed.
    ASSERT_TRUE(until([&] { return !volume.inAnimation(); }, 3));
    content().musicListBar().hiddenWithAnimation(false);  // the panel lies over the bar's right end
    run(0.5);
    clickOn(*bar.volumeBtn().widget());
    EXPECT_TRUE(until([&] { return volumeShown() && !volume.inAnimation(); }, 3));
    clickOn(*bar.volumeBtn().widget());
    EXPECT_TRUE(until([&] { return volume.isHidden(); }, 3));
    run(0.5);
    EXPECT_TRUE(volume.isHidden()) << "the pop-up opened again";
}

// The band above the dark player is of the player's colour with no line under it; the window list reads the
// program's name, which the band does not draw.
TEST_F(MusicWindowGui, TheTitleBandIsOfThePlayersColourAndTheWindowListNamesTheProgram) {
    open(songs(1, 4), 0);
    auto* gw = window->window().gtkWindow();
    ASSERT_TRUE(gw);
    ASSERT_TRUE(until([&] { return gw->get_mapped() && gw->get_width() > 0; }, 5));
    EXPECT_TRUE(until([&] { return windowListTitle(gw->gobj()) == "Zumak"; }, 3)) << windowListTitle(gw->gobj());
    GtkWidget* band = gtk_window_get_titlebar(gw->gobj());
    ASSERT_TRUE(band);
    EXPECT_FALSE(drawsLabelWithText(band, "Zumak")) << "the title band draws the title";
    int off = -1;
    until([&] { return (off = titleBandPixelsOff(gw->gobj(), 29, 29, 31)) == 0; }, 3);
    EXPECT_EQ(off, 0) << "pixels of the title band not of the player's colour";
}

}  // namespace
}  // namespace zm::test
