#include "shell/app/ZMApplication.h"

#include "shell/app/ZMGtkWindowFactory.h"
#include "shell/app/ZMGtkWindowFrame.h"
#include "shell/app/ZMMediaWiring.h"
#include "shell/app/ZMShellServices.h"
#include "shell/app/ZMTransferWiring.h"
#include "shell/app/ZMWebPageContents.h"

#include <giomm/simpleaction.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>

void zmRegisterPhotoViewerContent();

void zmRegisterDefaultWindowContents() {
    zmRegisterPhotoViewerContent();
    zmRegisterPageHosts();
}

namespace {
GtkWidget* g_warmView = nullptr;
}  // namespace

void zmClearWebsiteData() {
    auto types = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE |
                                                     WEBKIT_WEBSITE_DATA_COOKIES);
    // The pages' own session; the engine's default one only holds what earlier versions cached on disk.
    WebKitNetworkSession* oldDefault = webkit_network_session_get_default();
    if (oldDefault)
        webkit_website_data_manager_clear(webkit_network_session_get_website_data_manager(oldDefault), types, 0, nullptr,
                                          +[](GObject* source, GAsyncResult* result, gpointer) {
                                              webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source),
                                                                                       result, nullptr);
                                          },
                                          nullptr);
    webkit_website_data_manager_clear(
        webkit_network_session_get_website_data_manager(WKJSWebView::networkSession()), types, 0, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
            zmWarmWebEngine();
        },
        nullptr);
}

void zmWarmWebEngine() {
    // The engine's set-up for the first web view overlaps the error-code list's round trip instead of
    // following it. The view loads nothing and is never shown; it lives as long as the process.
    if (g_warmView || !gdk_display_get_default()) return;
    g_warmView = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", WKJSWebView::networkSession(), nullptr));
    g_object_ref_sink(g_warmView);
}

GtkWidget* zmWarmWebView() { return g_warmView; }

void ZMApplication::installKeyMonitor(Gtk::Window& window) {
    GtkWindow* w = window.gobj();
    if (g_object_get_data(G_OBJECT(w), "zm-key-monitor")) return;
    g_object_set_data(G_OBJECT(w), "zm-key-monitor", GINT_TO_POINTER(1));
    auto key = Gtk::EventControllerKey::create();
    key->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    key->signal_key_pressed().connect(
        [w](guint keyval, guint keycode, Gdk::ModifierType state) {
            auto* delegate = AppDelegate::shared();
            if (!delegate) return false;
            return delegate->handleKeyDown({keyval, keycode, static_cast<unsigned>(state), w});
        },
        false);
    window.add_controller(key);
}

ZMApplication::ZMApplication(const std::string& id) : app_(Gtk::Application::create(id)) {
    // The windows join the default application.
    g_application_set_default(G_APPLICATION(app_->gobj()));
    app_->signal_startup().connect([this]() { onStartup(); });
    app_->signal_activate().connect([this]() { onActivate(); });
    connectQuitSteps(app_, [this]() { onShutdown(); });
    app_->signal_window_added().connect([](Gtk::Window* w) {
        if (w) installKeyMonitor(*w);
    });
}

ZMApplication::~ZMApplication() {
    // The application object may outlive us (references held elsewhere): nothing of it may call back here.
    for (const char* name : {"about", "quit", "select-all"}) app_->remove_action(name);
    if (g_application_get_default() == G_APPLICATION(app_->gobj())) g_application_set_default(nullptr);
    delegate_.reset();
}

int ZMApplication::run(int argc, char** argv) { return app_->run(argc, argv); }

void ZMApplication::endProcess(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

void ZMApplication::onStartup() {
    // Closing the last window leaves the application running.
    app_->hold();
    delegate_ = std::make_unique<AppDelegate>(std::make_shared<ZMGtkWindowFactory>());
    delegate_->terminateApplication = [this]() { terminate(); };
    zmRegisterDefaultWindowContents();
    zmRegisterTransferModule();
    zmRegisterMediaWindows();

    auto about = Gio::SimpleAction::create("about");
    about->signal_activate().connect([this](const Glib::VariantBase&) {
        if (delegate_) delegate_->showAboutUsAction();
    });
    app_->add_action(about);
    auto quit = Gio::SimpleAction::create("quit");
    quit->signal_activate().connect([this](const Glib::VariantBase&) {
        if (delegate_ && delegate_->terminateApplication) delegate_->terminateApplication();
    });
    app_->add_action(quit);
    auto selectAll = Gio::SimpleAction::create("select-all");
    selectAll->signal_activate().connect([this](const Glib::VariantBase&) {
        if (auto* w = app_->get_active_window())
            if (auto* focus = w->get_focus()) focus->activate_action("selection.select-all");
    });
    app_->add_action(selectAll);
    app_->set_menubar(delegate_->mainMenu());

    launched_ = true;
    delegate_->applicationDidFinishLaunching();
}

void ZMApplication::onActivate() {
    // The first activation comes with the launch itself; later ones are a new start of the program.
    if (!delegate_ || quitting_ || delegate_->isTerminating()) return;
    bool visible = false;
    for (auto* w : app_->get_windows()) visible = visible || (w && w->get_visible());
    delegate_->applicationShouldHandleReopen(visible);
    delegate_->activateApplication(activationToken());
}

std::string ZMApplication::activationToken() {
    // GTK keeps the token of the activation being handled (the platform data's "activation-token" or
    // "desktop-startup-id") on the display; it is empty when the desktop gave none.
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const char* token = gdk_display_get_startup_notification_id(display);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return token ? token : "";
}

void ZMApplication::connectQuitSteps(const Glib::RefPtr<Gtk::Application>& app, std::function<void()> steps) {
    app->signal_shutdown().connect(std::move(steps), /*after=*/false);
}

void ZMApplication::terminate() {
    if (!delegate_ || quitting_ || delegate_->isTerminating()) return;
    quitting_ = true;
    app_->quit();
}

void ZMApplication::onShutdown() {
    if (!delegate_) return;
    delegate_->applicationWillTerminate();
    delegate_.reset();
}
