// The photo viewer in a real window over the simulated device's photos: opened through its window controller,
// paged, zoomed, turned and a photo deleted, with the drawn window checked.
#include "DevicePhotos.h"
#include "core/ZMFunctionTools.h"
#include "devicesim/Simulator.h"
#include "photo/RBNewPhotoController.h"
#include "photo/RBPhotoDownloader.h"
#include "platform/VirtualScheduler.h"
#include "shell/app/AppDelegate.h"
#include "shell/app/ZMGtkWindowFactory.h"
#include "shell/app/ZMPhotoViewerContent.h"
#include "shell/app/ZMWindowFactory.h"
#include "support/ManagedDisplay.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <gtkmm/init.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <list>

using namespace zm::sim;

namespace {

// The simulator's photos, addressed as the device and the gateway answer them.
class SimPhotos : public DevicePhotos {
public:
    SimPhotos(Simulator& sim) : DevicePhotos({"camera_le.jpg", "anim.gif", "plain.jpg", "camera_be.jpg"}), sim_(sim) {}
    std::string address(const std::string& diskPath, std::int64_t type) const {
        auto dev = sim_.localDevice();
        if (type == 0) return "http://127.0.0.1:" + std::to_string(dev.webPort) + "/zirivive" + diskPath;
        // The gateway's levels: URL type 1 (small) is request source 2, type 2 (middle) is source 1.
        return sim_.cloudOrigin() + "/gateway/file/download?deviceId=" + dev.deviceId + "&path=" + diskPath +
               "&type=" + (type == 1 ? "2" : "1");
    }
private:
    Simulator& sim_;
};

// A viewer over the simulator's photos, its pages asking the simulator for the addresses.
std::shared_ptr<RBNewPhotoController> viewerOf(const std::shared_ptr<SimPhotos>& photos) {
    auto vc = std::make_shared<RBNewPhotoController>();
    vc->setPhotoVCDelegate(photos);
    for (auto* page : {&vc->currentShowPageVC(), &vc->leftPreloadPageVC(), &vc->rightPreloadPageVC()})
        page->setAddressLookup([photos](const std::string& diskPath, std::int64_t type, bool, auto done) {
            done(photos->address(diskPath, type));
        });
    return vc;
}

// The widget's drawing once its window has laid it out and painted it: a snapshot taken while a resize is
// still queued (a busy machine may not reach the next frame for a while) draws nothing. Empty after 10 s.
Glib::RefPtr<Gdk::Texture> render(Gtk::Widget& widget) {
    zm::platform::pumpUntil([] { return false; }, 0.2);
    GdkTexture* tex = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!tex && std::chrono::steady_clock::now() < deadline) {
        if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget.gobj())) {
            bool painted = false;
            const gulong id = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* p) { *p = true; }), &painted);
            gtk_widget_queue_draw(widget.gobj());
            zm::platform::pumpUntil([&] { return painted; }, 2);
            g_signal_handler_disconnect(clock, id);
        } else {
            zm::platform::pumpUntil([] { return false; }, 0.1);
        }
        const int w = widget.get_width(), h = widget.get_height();
        if (w <= 0 || h <= 0) continue;
        GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
        GtkSnapshot* snap = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable, snap, w, h);
        GskRenderNode* node = gtk_snapshot_free_to_node(snap);
        if (node) {
            graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, float(w), float(h));
            GskRenderer* r = gsk_cairo_renderer_new();
            gsk_renderer_realize(r, nullptr, nullptr);
            tex = gsk_renderer_render_texture(r, node, &all);
            gsk_renderer_unrealize(r);
            g_object_unref(r);
            gsk_render_node_unref(node);
        }
        g_object_unref(paintable);
    }
    if (!tex) ADD_FAILURE() << "nothing drawn: " << widget.get_width() << "x" << widget.get_height();
    return tex ? Glib::wrap(tex) : Glib::RefPtr<Gdk::Texture>();
}

// Share of pixels of a texture whose colour is close to the photos' red marker.
double redShare(const Glib::RefPtr<Gdk::Texture>& tex) {
    int w = tex->get_width(), h = tex->get_height();
    std::vector<guchar> d(size_t(w) * h * 4);
    gdk_texture_download(tex->gobj(), d.data(), size_t(w) * 4);
    size_t red = 0;
    for (size_t i = 0; i < d.size(); i += 4)
        if (d[i + 2] > 180 && d[i + 1] < 90 && d[i] < 90) ++red;
    return double(red) / (double(w) * h);
}

// The colour of one pixel (red, green, blue).
std::array<int, 3> pixelAt(const Glib::RefPtr<Gdk::Texture>& tex, int x, int y) {
    int w = tex->get_width(), h = tex->get_height();
    std::vector<guchar> d(size_t(w) * h * 4);
    gdk_texture_download(tex->gobj(), d.data(), size_t(w) * 4);
    const guchar* p = &d[(size_t(y) * w + x) * 4];
    return {p[2], p[1], p[0]};
}

// Where the drawings are kept for a person to look at: beside the test program, in the build folder, whatever
// folder the program was started from.
std::string screenshotFolder() {
    const auto dir = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "screenshots";
    std::filesystem::create_directories(dir);
    return dir.string();
}

}  // namespace

TEST(PhotoViewerGui, OpensPagesZoomsTurnsAndDeletes) {
    if (!gtk_is_initialized()) GTEST_SKIP() << "no display";
    Gtk::init_gtkmm_internals();
    Simulator sim;
    ASSERT_TRUE(sim.start());
    auto photos = std::make_shared<SimPhotos>(sim);
    auto window = RBPhotoShowWindowController::initWithPhotoShowWindow();
    auto vc = viewerOf(photos);
    vc->confirmDeleteBlock = [](std::function<void(bool)> answer) { answer(true); };
    window->setContentViewController(vc);
    window->showWindow();
    vc->showWithIndex(0, "user");
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return vc->currentShowPageVC().hasImage() && vc->viewWidth() == 1000; }, 15));
    // The middle level follows the small one.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return vc->currentShowPageVC().pageFileModel()->downloadPhotoType == 1 &&
                                                     vc->currentShowPageVC().originImageSize().width >= 600; }, 15));
    // The pointer rests on the bar, so the bar stays however long the loading took (it hides itself after
    // three idle seconds, which a busy machine can spend before this point).
    vc->listenActionView().mouseMoved(500, 100, 1000);
    EXPECT_TRUE(vc->showOriginVisible());
    EXPECT_FALSE(vc->controlBar().previousBtn.myEnabled());
    auto shot = render(vc->view());
    ASSERT_TRUE(shot);
    const std::string shots = screenshotFolder();
    shot->save_to_png(shots + "/photo_viewer_first.png");
    // The camera picture is turned upright (orientation 6): its red corner is on screen.
    EXPECT_GT(redShare(shot), 0.01);
    // The show-original button: 150 by 30, 100 above the bottom, opaque grey 74 with round ends (radius 15).
    const int bx = (shot->get_width() - 150) / 2, by = shot->get_height() - 100 - 30;
    EXPECT_EQ(pixelAt(shot, bx + 15, by + 4), (std::array<int, 3>{74, 74, 74}));
    EXPECT_NE(pixelAt(shot, bx + 1, by + 1), (std::array<int, 3>{74, 74, 74}));

    // Zoom by keys, then a quarter turn on the frame clock.
    EXPECT_TRUE(vc->handleKey(24, true));
    EXPECT_NEAR(vc->currentShowPageVC().pageMagnification(), 1.1, 1e-9);
    EXPECT_TRUE(vc->handleKey(27, true));
    vc->controlBar().makeLeftRotation();
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return !vc->currentShowPageVC().isAnimation(); }, 5));
    EXPECT_NEAR(vc->currentShowPageVC().shownRotation(), M_PI / 2, 1e-6);

    // Next photo: the slide runs, the GIF page becomes the shown one and plays.
    vc->controlBar().goRight();
    EXPECT_TRUE(vc->animating());
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return !vc->animating(); }, 5));
    EXPECT_EQ(vc->currentShowIndex(), 1);
    EXPECT_DOUBLE_EQ(vc->pageX(vc->currentShowPageVC()), 0);
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return vc->currentShowPageVC().isGIF(); }, 15));
    std::set<size_t> frames;
    zm::platform::pumpUntil([&] {
        frames.insert(vc->currentShowPageVC().shownFrame());
        return frames.size() == 3;
    }, 3);
    EXPECT_EQ(frames.size(), 3u);
    auto gif = render(vc->view());
    ASSERT_TRUE(gif);
    gif->save_to_png(shots + "/photo_viewer_gif.png");

    // Delete the shown photo: the list shrinks and the next one is shown.
    vc->deletePhoto();
    EXPECT_EQ(vc->lastToast(), ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("delete_success"));
    EXPECT_EQ(photos->names.size(), 3u);
    ASSERT_TRUE(zm::platform::pumpUntil([&] {
        auto m = vc->currentShowPageVC().pageFileModel();
        return m && m->name == "plain.jpg" && vc->currentShowPageVC().hasImage();
    }, 15));
    auto after = render(vc->view());
    ASSERT_TRUE(after);
    after->save_to_png(shots + "/photo_viewer_after_delete.png");
    EXPECT_GT(redShare(after), 0.01);
    window->close();
    EXPECT_FALSE(window->isVisible());
}

// A list whose records load nothing: the window services are all this needs.
class EmptyPhotos : public RBNewPhotoVCDelegate {
public:
    std::int64_t numberOfPhotosInNewShowVC(RBNewPhotoController*) override { return 2; }
    std::shared_ptr<RBFileModel> fileModelForIndex(RBNewPhotoController*, std::int64_t i) override {
        auto m = std::make_shared<RBFileModel>();
        m->name = "item" + std::to_string(i) + ".txt";
        m->fileType = 2;
        return m;
    }
};

TEST(PhotoViewerGui, TheDelegatesPhotoViewerWindowGivesTheViewerItsWindow) {
    if (!gtk_is_initialized()) GTEST_SKIP() << "no display";
    Gtk::init_gtkmm_internals();
    // Full screen needs a window manager: a display of its own with one.
    zm::test::ManagedDisplay display;
    ASSERT_TRUE(display.start()) << "no window manager came up";
    {
        // What the application registers at start-up for the delegate's photo viewer window.
        zmRegisterPhotoViewerContent();
        AppDelegate delegate(std::make_shared<ZMGtkWindowFactory>());
        auto wc = delegate.photoBrowserWindowController();
        auto content = std::dynamic_pointer_cast<ZMPhotoViewerContent>(wc->contentViewController());
        ASSERT_TRUE(content);
        auto vc = content->controller();
        auto list = std::make_shared<EmptyPhotos>();
        vc->setPhotoVCDelegate(list);
        wc->makeKeyAndOrderFront();
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return wc->isVisible() && vc->view().get_width() > 0; }, 5));
        vc->showWithIndex(0, "user");
        // A key pressed in the window reaches the viewer whichever widget has the focus: the right arrow moves on.
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return wc->window().gtkWindow()->is_active(); }, 5));
        ASSERT_TRUE(display.xdotool({"key", "Right"}));
        EXPECT_TRUE(zm::platform::pumpUntil([&] { return vc->currentShowIndex() == 1 && !vc->animating(); }, 5));
        // The bar's full-screen button takes the window to full screen, and the viewer hears of it.
        vc->controlBar().fullScreen();
        EXPECT_TRUE(zm::platform::pumpUntil([&] { return vc->controlBar().fullScreenBtn.currentImage() == "picview_minisize"; }, 5));
        vc->controlBar().fullScreen();
        EXPECT_TRUE(zm::platform::pumpUntil([&] { return vc->controlBar().fullScreenBtn.currentImage() == "picview_maxsize"; }, 5));
        // An index outside the list closes the window a second later.
        vc->showWithIndex(5, "user");
        EXPECT_TRUE(zm::platform::pumpUntil([&] { return !wc->isVisible(); }, 5));
    }
    // The window goes with its controller a turn of the main loop later, and the drawing context this thread
    // holds is let go: both while their display is still open, so a later window never touches it.
    zm::platform::pumpUntil([] { return false; }, 0.2);
    gdk_gl_context_clear_current();
    ZMContentRegistry::reset();
}

namespace {

// A texture's pixels, downloaded once: colour and opacity (red, green, blue, alpha; premultiplied as GDK
// stores them).
class Pixels {
public:
    explicit Pixels(const Glib::RefPtr<Gdk::Texture>& tex) : w_(tex->get_width()), d_(size_t(w_) * tex->get_height() * 4) {
        gdk_texture_download(tex->gobj(), d_.data(), size_t(w_) * 4);
    }
    std::array<int, 4> at(int x, int y) const {
        const guchar* p = &d_[(size_t(y) * w_ + x) * 4];
        return {p[2], p[1], p[0], p[3]};
    }

private:
    int w_;
    std::vector<guchar> d_;
};

// Whether a window shows the viewer's look: no title, a backdrop of black at 0.8 through its title bar, and
// neither text in the middle of that bar nor a line under it.
void expectViewerLook(Gtk::Window& window) {
    EXPECT_EQ(window.get_title(), "");
    EXPECT_TRUE(window.has_css_class(RBPhotoShowWindowController::kWindowStyleClass));
    auto shot = render(window);
    ASSERT_TRUE(shot);
    const Pixels px(shot);
    Gtk::Widget* bar = window.get_titlebar();
    if (!bar) return;  // a title bar of the window manager's own is not ours to draw
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), at;
    ASSERT_TRUE(gtk_widget_compute_point(bar->gobj(), GTK_WIDGET(window.gobj()), &origin, &at));
    const int bx = int(at.x), by = int(at.y), bw = bar->get_width(), bh = bar->get_height();
    ASSERT_GT(bw, 0);
    ASSERT_GT(bh, 0);
    const std::array<int, 4> backdrop = px.at(bx + bw * 3 / 10, by + bh / 2);
    EXPECT_LT(std::max({backdrop[0], backdrop[1], backdrop[2]}), 8) << "the title bar is not see-through";
    EXPECT_NEAR(backdrop[3], 204, 3) << "the backdrop is not black at 0.8";
    int drawn = 0;
    // The middle half of the bar's height, where a title is drawn (the window's own edges lie above it).
    for (int y = by + bh / 4; y < by + bh * 3 / 4; ++y)
        for (int x = bx + bw * 2 / 5; x < bx + bw * 3 / 5; ++x)
            if (px.at(x, y) != backdrop) ++drawn;
    EXPECT_EQ(drawn, 0) << "a title is drawn in the title bar";
    // Nor a separator line along its bottom edge: from the bar's middle to just below it all stays dark (the
    // content under it is black).
    int light = 0;
    for (int y = by + bh / 2; y < by + bh + 6; ++y)
        for (int x = bx + bw * 2 / 5; x < bx + bw * 3 / 5; ++x) {
            auto p = px.at(x, y);
            if (std::max({p[0], p[1], p[2]}) >= 8) ++light;
        }
    EXPECT_EQ(light, 0) << "a line is drawn under the title bar";
}

}  // namespace

TEST(PhotoViewerGui, TheViewersWindowsAreBlackAtFourFifthsWithoutATitle) {
    if (!gtk_is_initialized()) GTEST_SKIP() << "no display";
    Gtk::init_gtkmm_internals();
    // The delegate's photo viewer window, as the application registers it.
    zmRegisterPhotoViewerContent();
    {
        AppDelegate delegate(std::make_shared<ZMGtkWindowFactory>());
        auto wc = delegate.photoBrowserWindowController();
        auto content = std::dynamic_pointer_cast<ZMPhotoViewerContent>(wc->contentViewController());
        ASSERT_TRUE(content);
        auto list = std::make_shared<EmptyPhotos>();
        content->controller()->setPhotoVCDelegate(list);
        wc->makeKeyAndOrderFront();
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return wc->isVisible() && content->controller()->view().get_width() > 0; }, 5));
        SCOPED_TRACE("the delegate's window");
        expectViewerLook(*wc->window().gtkWindow());
        wc->close();
    }
    zm::platform::pumpUntil([] { return false; }, 0.2);
    ZMContentRegistry::reset();
    // The viewer's own window controller.
    auto window = RBPhotoShowWindowController::initWithPhotoShowWindow();
    auto vc = std::make_shared<RBNewPhotoController>();
    auto list = std::make_shared<EmptyPhotos>();
    vc->setPhotoVCDelegate(list);
    window->setContentViewController(vc);
    window->showWindow();
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return window->isVisible() && vc->view().get_width() > 0; }, 5));
    SCOPED_TRACE("the viewer's own window");
    expectViewerLook(*window->window());
    window->close();
}

namespace {

// Weak pointers to objects, cleared as each is finalized.
class Watched {
public:
    ~Watched() {
        for (auto& p : slots_)
            if (p) g_object_remove_weak_pointer(G_OBJECT(p), &p);
    }
    void watch(gpointer object) {
        for (auto& p : slots_)
            if (p == object) return;
        slots_.push_back(object);
        g_object_add_weak_pointer(G_OBJECT(object), &slots_.back());
    }
    size_t alive() const {
        return static_cast<size_t>(std::count_if(slots_.begin(), slots_.end(), [](gpointer p) { return p != nullptr; }));
    }
    size_t size() const { return slots_.size(); }
    // "W x H" of each still alive (a texture or a pixbuf).
    std::string aliveSizes() const {
        std::string out;
        for (auto p : slots_) {
            if (!p) continue;
            const bool texture = GDK_IS_TEXTURE(p);
            const int w = texture ? gdk_texture_get_width(GDK_TEXTURE(p)) : gdk_pixbuf_get_width(GDK_PIXBUF(p));
            const int h = texture ? gdk_texture_get_height(GDK_TEXTURE(p)) : gdk_pixbuf_get_height(GDK_PIXBUF(p));
            out += std::to_string(w) + " x " + std::to_string(h) + " ";
        }
        return out;
    }

private:
    std::list<gpointer> slots_;
};

}  // namespace

TEST(PhotoViewerGui, PagesKeepOnlyTheirPicturesTexturesAndClosingReleasesThem) {
    if (!gtk_is_initialized()) GTEST_SKIP() << "no display";
    Gtk::init_gtkmm_internals();
    Simulator sim;
    ASSERT_TRUE(sim.start());
    auto photos = std::make_shared<SimPhotos>(sim);
    auto window = RBPhotoShowWindowController::initWithPhotoShowWindow();
    auto vc = viewerOf(photos);
    auto pages = [&] {
        return std::array<RBOnePageViewController*, 3>{&vc->currentShowPageVC(), &vc->leftPreloadPageVC(), &vc->rightPreloadPageVC()};
    };
    window->setContentViewController(vc);
    window->showWindow();
    vc->showWithIndex(0, "user");

    Watched textures, pictures;
    // Each page holds no texture but those of the picture it presents, after both of a photo's levels came in.
    auto settle = [&](std::int64_t index) {
        ASSERT_TRUE(zm::platform::pumpUntil([&] {
            if (vc->animating() || vc->currentShowIndex() != index) return false;
            for (auto* p : pages())
                if (p->pageFileModel() && !(p->hasImage() && p->pageFileModel()->downloadPhotoType == 1)) return false;
            return true;
        }, 20)) << "photo " << index;
        ASSERT_TRUE(render(vc->view()));
        for (auto* p : pages()) {
            const auto held = p->heldTextures();
            const size_t most = p->isGIF() ? std::max<size_t>(1, p->gifFrameCount()) : 1;
            EXPECT_LE(held.size(), p->hasImage() ? most : 0) << "photo " << index;
            for (auto* t : held) textures.watch(t);
            if (auto img = p->shownImage()) pictures.watch(img.get());
        }
    };
    settle(0);
    for (std::int64_t i = 1; i < photos->numberOfPhotosInNewShowVC(vc.get()); ++i) {
        vc->goNext();
        settle(i);
    }
    for (std::int64_t i = photos->numberOfPhotosInNewShowVC(vc.get()) - 2; i >= 0; --i) {
        vc->goPrevious();
        settle(i);
    }
    ASSERT_GT(textures.size(), 3u);
    // Those of pictures left behind went with them (a page kept them until it had 64).
    EXPECT_LT(textures.alive(), textures.size());
    EXPECT_LT(pictures.alive(), pictures.size());

    // The photo shown as the window closes: GTK drew it last.
    Watched lastTextures, lastPictures;
    for (auto* t : vc->currentShowPageVC().heldTextures()) lastTextures.watch(t);
    if (auto img = vc->currentShowPageVC().shownImage()) lastPictures.watch(img.get());
    ASSERT_GT(lastTextures.size(), 0u);
    window->close();
    // The pages keep nothing of what they showed.
    for (auto* p : pages()) {
        EXPECT_FALSE(p->hasImage());
        EXPECT_FALSE(p->shownImage());
        EXPECT_EQ(p->gifFrameCount(), 0u);
        EXPECT_TRUE(p->heldTextures().empty());
    }
    // Nor does GTK, once the hidden window's renderer let go of the last frame it drew.
    EXPECT_TRUE(zm::platform::pumpUntil([&] { return lastTextures.alive() == 0 && lastPictures.alive() == 0; }, 5))
        << "still held: textures " << lastTextures.aliveSizes() << "; pictures " << lastPictures.aliveSizes();
}
