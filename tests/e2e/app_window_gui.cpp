// The application in this process against the simulated cloud, with real GTK windows: the login window is
// readied while it waits for its page and appears once the page has loaded, not blank; the update window a
// second later; and the title-bar buttons and the key monitor work on real windows.
#include "support/TestSupport.h"
#include "support/WindowLook.h"

#include "core/net/ServiceSettings.h"
#include "platform/Xdg.h"
#include "shell/app/AppDelegate.h"
#include "shell/app/ZMApplication.h"
#include "shell/app/ZMGtkWindowFactory.h"
#include "shell/app/ZMGtkWindowFrame.h"
#include "shell/app/ZMWebPageContents.h"
#include "shell/app/ZMShellServices.h"

#include <devicesim/Simulator.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <set>

namespace sim = zm::sim;
using zm::platform::pumpUntil;

namespace {
// The first test uses this path twice, to show that no such request has gone out yet and then to
// wait for one, so both checks look at the same request.
constexpr const char* kUpdatePath = "/fixer/v1/ota/latestVersion";

// Renders the window as it is on screen; answers the number of distinct colours, and saves it as PNG.
size_t distinctColours(Gtk::Window& window, const std::string& png) {
    int width = window.get_width(), height = window.get_height();
    // A window that has not been laid out has no size. The 0 returned here fails the caller's
    // check for more than 3 colours, and no PNG is written.
    if (width <= 0 || height <= 0) return 0;
    GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(window.gobj()));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    // This call consumes the snapshot, so it is not unreferenced below. A null node means nothing
    // was drawn, and the count then stays 0.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    size_t colours = 0;
    if (node) {
        // The renderer belongs to the window and exists only once the window is realized, so
        // callers wait until it is mapped. It is borrowed, unlike the texture and the node, which
        // are released below.
        GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
        graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
        int w = gdk_texture_get_width(texture), h = gdk_texture_get_height(texture);
        std::vector<guint32> pixels(static_cast<size_t>(w) * h);
        gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()), static_cast<gsize>(w) * 4);
        // Pixels are compared as whole 32-bit values, so two that differ only in alpha count as
        // two colours.
        std::set<guint32> seen(pixels.begin(), pixels.end());
        colours = seen.size();
        gdk_texture_save_to_png(texture, png.c_str());
        g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return colours;
}

// Runs an AppDelegate directly, without a ZMApplication, on real GTK windows. Two kinds of time
// are in play: the delegate's delays move only with clock.advance, while pumpUntil runs the main
// loop in real time for page loads, layout and painting. A test that needs a delay to pass must
// advance the clock; pumping alone does not do it.
class AppWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // The shared test main leaves the toolkit to the programs that need a display.
        gtk_init();
        Gtk::init_gtkmm_internals();
        std::string error;
        ASSERT_TRUE(cloud.start(&error)) << error;
        // The order matters: the simulator must be running before its service file is written, the
        // file must exist before the settings are reloaded, and all of it comes before the
        // delegate is made.
        ASSERT_TRUE(cloud.writeServiceJson(zm::platform::configHome() + "/Morvanti/service.json"));
        zm::net::ServiceSettings::reload();
        zmResetShellServices();
        zmRegisterDefaultWindowContents();
        delegate = std::make_unique<AppDelegate>(std::make_shared<ZMGtkWindowFactory>());
    }
    void TearDown() override {
        // The delegate goes first, then the main loop is drained so that callbacks it left pending
        // run while the clock and the simulator still exist. These are members and outlive
        // TearDown.
        delegate.reset();
        zm::platform::drainMainContext();
        ZMContentRegistry::reset();
    }
    // Gives null while there is no login window or its content is of another type, so tests can
    // poll it. The pointer is borrowed from the content's host and is fetched afresh for each use.
    ZMMainLoginViewController* loginPage() {
        auto login = delegate->loginWindowControllerSlot();
        auto* content = login ? dynamic_cast<ZMLoginPageHostContent*>(login->contentViewController().get()) : nullptr;
        return content ? content->host().get() : nullptr;
    }

    // Members are destroyed in reverse order, so the clock, declared first, outlives the simulator
    // and the delegate.
    zm::test::VirtualClock clock;
    sim::Simulator cloud;
    std::unique_ptr<AppDelegate> delegate;
};
}  // namespace

TEST_F(AppWindows, LoginWindowAppearsAfterItsPageAndIsNotBlankThenTheUpdateWindow) {
    // Set before launch so that the check made near the end of the test finds an update to offer.
    cloud.setLatestAppVersion("99.0.0");
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(pumpUntil([&] { return loginPage() != nullptr; }, 20)) << "the error-list reply shows the login window";
    auto login = delegate->loginWindowControllerSlot();
    EXPECT_FALSE(login->isVisible()) << "not before the page has loaded";
    ASSERT_TRUE(pumpUntil([&] { return loginPage()->loadsEnded() > 0; }, 30));
    EXPECT_NE(loginPage()->loadedAddress().find(cloud.cloudOrigin() + "/mvos?isDeskAppLogin=1"), std::string::npos)
        << loginPage()->loadedAddress();
    // During the wait the window is made ready to be shown (its surface and renderer), but not shown.
    Gtk::Window* window = login->window().gtkWindow();
    EXPECT_TRUE(pumpUntil([&] { return window->get_realized(); }, 10)) << "the window is readied while it waits";
    EXPECT_FALSE(window->get_mapped());
    // The window is due 0.5 s after the page has loaded. Stopping at 0.45 s shows that it does not
    // come early, and the further 0.05 s shows that it comes on time.
    clock.advance(0.45);
    EXPECT_FALSE(login->isVisible());
    EXPECT_FALSE(window->get_mapped());
    clock.advance(0.05);
    EXPECT_TRUE(login->isVisible());
    EXPECT_TRUE(delegate->canReopenLoginWindow());
    // The controller already counts as visible, but GTK maps and sizes the window only as the main
    // loop runs. Without this wait distinctColours could find a width of 0.
    ASSERT_TRUE(pumpUntil([&] { return window->get_mapped() && window->get_width() > 0; }, 10));
    pumpUntil([] { return false; }, 0.5);  // let the page paint
    std::string png = zm::test::tempRoot() + "/login.png";
    size_t colours = distinctColours(*window, png);
    // At least four colours are needed to pass. A window that could not be rendered gives 0 and
    // fails here too.
    EXPECT_GT(colours, 3u) << "the login window is blank: " << png;
    // Keeps a copy outside the temporary folder when the variable is set. Overwriting lets
    // repeated runs use the same folder, which must already exist because copy_file throws on
    // failure.
    if (const char* keep = std::getenv("ZM_SCREENSHOT_DIR")) std::filesystem::copy_file(png, std::string(keep) + "/login.png", std::filesystem::copy_options::overwrite_existing);

    EXPECT_TRUE(cloud.requestsTo(sim::kCloud, kUpdatePath).empty()) << "the update check waits a second";
    // The clock has been advanced by 0.5 s since the page loaded, so this step brings the total to
    // the full second.
    clock.advance(0.5);
    ASSERT_TRUE(cloud.waitForRequest([](const sim::LoggedRequest& r) { return r.path == kUpdatePath; }, std::chrono::seconds(10)));
    // The slot is tested before it is used because the window's controller may not exist until the
    // reply has been handled.
    ASSERT_TRUE(pumpUntil([&] { return delegate->updateAppWindowControllerSlot() && delegate->updateAppWindowControllerSlot()->isVisible(); }, 10));
}

TEST_F(AppWindows, TitleBarButtonsAndTheKeyMonitorWorkOnRealWindows) {
    delegate->applicationDidFinishLaunching();
    auto viewer = delegate->photoBrowserWindowController();
    viewer->makeKeyAndOrderFront();
    Gtk::Window* w = viewer->window().gtkWindow();
    // The fixture creates no ZMApplication, so the monitor is put on the window by hand.
    ZMApplication::installKeyMonitor(*w);
    ASSERT_TRUE(pumpUntil([&] { return w->get_mapped(); }, 10));
    // Escape as the window's key controller receives it.
    EXPECT_TRUE(delegate->handleKeyDown({GDK_KEY_Escape, 9, 0, w->gobj()}));
    // The delegate hides the window before handleKeyDown returns, so no pumping is needed before
    // this check.
    EXPECT_FALSE(w->get_visible());

    // The close button closes through the controller: the photo-browser window gives up its slot.
    auto photo = delegate->photoWindowController();
    photo->makeKeyAndOrderFront();
    Gtk::Window* pw = photo->window().gtkWindow();
    ASSERT_TRUE(pumpUntil([&] { return pw->get_mapped(); }, 10));
    pw->close();  // as the window manager's close does
    // The result is not checked: running out of time here fails nothing by itself, and the slot
    // check below decides.
    pumpUntil([&] { return !pw->get_visible(); }, 5);
    EXPECT_EQ(delegate->photoWindowControllerSlot(), nullptr);

    // The desktop window's strip follows the zoom factor on the real title bar.
    auto main = delegate->mainWindowController();
    // The cast holds because the fixture gives the delegate a ZMGtkWindowFactory. The window is
    // not shown in this test; the frame's figures are read without it being mapped.
    auto& frame = static_cast<ZMGtkWindowFrame&>(main->window());
    main->changeZoomFactor(1.25);
    EXPECT_EQ(frame.accessoryHeight(), 10);
    EXPECT_DOUBLE_EQ(frame.buttonFrames()[0].y, 15);
    // Going back to 1.0 shows that the strip is taken away again, not only added.
    main->changeZoomFactor(1.0);
    EXPECT_EQ(frame.accessoryHeight(), 0);
}

namespace {
// The window as it is on screen, one 0xAARRGGBB value per pixel.
struct Pixels {
    // A size of 0 with no data means that nothing was rendered, and at() must not be called then.
    int width = 0, height = 0;
    std::vector<guint32> data;
    // Rows are stored one after another: at a width of 400, at(8, 50) reads index 50 * 400 + 8 =
    // 20008. The mask drops alpha so the result compares with a plain 0xRRGGBB value. There is no
    // bounds check.
    guint32 at(int x, int y) const { return data[static_cast<size_t>(y) * width + x] & 0xffffff; }
};

// Takes the same route as distinctColours but hands back the pixels. The result is empty if the
// window has no size or draws nothing.
Pixels render(Gtk::Window& window) {
    Pixels p;
    int width = window.get_width(), height = window.get_height();
    if (width <= 0 || height <= 0) return p;
    GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(window.gobj()));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    if (GskRenderNode* node = gtk_snapshot_free_to_node(snapshot)) {
        GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
        graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
        // The size comes from the texture rather than the window, so the buffer, the row stride
        // and at() all agree with what is downloaded.
        p.width = gdk_texture_get_width(texture);
        p.height = gdk_texture_get_height(texture);
        p.data.resize(static_cast<size_t>(p.width) * p.height);
        gdk_texture_download(texture, reinterpret_cast<guchar*>(p.data.data()), static_cast<gsize>(p.width) * 4);
        g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return p;
}

// Pumps for a fixed 0.2 s, since the condition is never true, and then reads the height GTK last
// allocated. A window without a title bar gives -1.
int titleBandHeight(Gtk::Window& window) {
    pumpUntil([] { return false; }, 0.2);  // let the new height be laid out
    GtkWidget* bar = gtk_window_get_titlebar(window.gobj());
    return bar ? gtk_widget_get_height(bar) : -1;
}
}  // namespace

TEST_F(AppWindows, TheAboutBackgroundFillsTheWholeViewAndTheDesktopStripMakesTheTitleBandTaller) {
    auto about = delegate->aboutAppWindowController();
    about->makeKeyAndOrderFront();
    Gtk::Window* w = about->window().gtkWindow();
    ASSERT_TRUE(pumpUntil([&] { return w->get_mapped() && w->get_width() > 0; }, 10));
    pumpUntil([] { return false; }, 0.3);
    Pixels p = render(*w);
    // Stops the test on an empty render, whose width is 0, before at() would index an empty
    // vector.
    ASSERT_GT(p.width, 20);
    // Just inside the window's frame lines, below the title band, the view's own colour.
    const int in = 8, top = titleBandHeight(*w) + in;
    const guint32 background = 0xf7f7f9;  // 247, 247, 249
    // Looks near all four corners, so a background that falls short on one side is caught. In a
    // picture 400 pixels wide the columns are 8 and 391.
    for (auto [x, y] : {std::pair{in, top}, {p.width - 1 - in, top}, {in, p.height - 1 - in}, {p.width - 1 - in, p.height - 1 - in}})
        EXPECT_EQ(p.at(x, y), background) << "at " << x << "," << y << ": " << std::hex << p.at(x, y);

    auto main = delegate->mainWindowController();
    main->makeKeyAndOrderFront();
    Gtk::Window* mw = main->window().gtkWindow();
    ASSERT_TRUE(pumpUntil([&] { return mw->get_mapped(); }, 10));
    // Set explicitly so that the plain height is measured without a strip, whatever zoom the
    // window started with.
    main->changeZoomFactor(1.0);
    int plain = titleBandHeight(*mw);
    // The strip adds the same 10 at each of these factors; it does not grow with the zoom.
    for (double factor : {1.25, 1.5, 2.0}) {
        main->changeZoomFactor(factor);
        EXPECT_EQ(titleBandHeight(*mw), plain + 10) << "zoom " << factor;
    }
    main->changeZoomFactor(0.75);
    EXPECT_EQ(titleBandHeight(*mw), plain) << "no strip at 0.75";
}

// Window lists name the about window after the program; the window itself draws no title.
TEST_F(AppWindows, TheAboutWindowIsNamedInTheWindowListButDrawsNoTitle) {
    auto about = delegate->aboutAppWindowController();
    about->makeKeyAndOrderFront();
    Gtk::Window* w = about->window().gtkWindow();
    ASSERT_TRUE(pumpUntil([&] { return w->get_mapped() && w->get_width() > 0; }, 10));
    EXPECT_EQ(w->get_title(), "Zumak");
    // The title property is set at once, but the window list may learn of it later, so it is
    // polled.
    EXPECT_TRUE(pumpUntil([&] { return zm::test::windowListTitle(w->gobj()) == "Zumak"; }, 3))
        << "the window list reads \"" << zm::test::windowListTitle(w->gobj()) << "\"";
    EXPECT_FALSE(zm::test::drawsLabelWithText(gtk_window_get_titlebar(w->gobj()), "Zumak")) << "the title band draws the title";
}

TEST_F(AppWindows, WhileTheErrorListIsAwaitedOnlyABlankWebViewWarmsTheEngine) {
    sim::Fault hang;
    hang.kind = sim::FaultKind::Hang;
    // Set before launch so that the first request for the error list already hangs and the program
    // stays in its waiting state.
    cloud.setFault(sim::kCloud, "/user/other/v1/latestErrCodeDetail", hang);
    delegate->applicationDidFinishLaunching();
    // The web data is cleared first; then the blank view is made.
    ASSERT_TRUE(pumpUntil([] { return zmWarmWebView() != nullptr; }, 20));
    GtkWidget* view = zmWarmWebView();
    EXPECT_EQ(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view)), nullptr) << "the warming view loads nothing";
    EXPECT_EQ(gtk_widget_get_parent(view), nullptr) << "nor is it shown";
    // Gives a login window or a further request that should not come some real time to show itself
    // before the checks below.
    pumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(delegate->currentWindowType(), 0u);
    EXPECT_EQ(delegate->loginWindowControllerSlot(), nullptr) << "no login window before the error list has answered";
    for (const auto& r : cloud.requests())
        EXPECT_EQ(r.path, "/user/other/v1/latestErrCodeDetail") << "nothing else is asked ahead of the reply";
    // A second call must keep the existing view, so the pointer saved above still matches.
    zmWarmWebEngine();
    EXPECT_EQ(zmWarmWebView(), view) << "one view only";
}
