#include "shell/app/ZMWebPageContents.h"

#include "shell/app/AppDelegate.h"
#include "shell/app/ZMPageCommandWiring.h"
#include "kit/ZMStatusMenuController.h"
#include "transfer/ZMNetWorkTransmitManager.h"
#include "web/commands/ZMWebHooks.h"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>
#include <webkit/webkit.h>

namespace {
bool haveDisplay() { return gdk_display_get_default() != nullptr; }

// A window waits for its page before it is shown. Once the page has loaded (or failed), the window's surface
// and renderer are made while that wait runs, so that showing it afterwards only maps it. Nothing is shown.
gboolean readyWindow(gpointer view) {
    // The root is looked up when the idle runs, because the view may not be in a window by then.
    // In that case, or when the window is already realized, nothing happens.
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
    if (root && GTK_IS_WINDOW(root) && !gtk_widget_get_realized(GTK_WIDGET(root))) gtk_widget_realize(GTK_WIDGET(root));
    return G_SOURCE_REMOVE;
}

void readyWindowSoon(WebKitWebView* view) {
    // The idle source holds its own reference to the view and drops it through the destroy notify,
    // so the view cannot be freed before readyWindow has run.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, readyWindow, g_object_ref(view), g_object_unref);
}

// WebKit also reports the end of a failed load through load-changed, so one load may queue the
// idle twice. The second run finds the window realized and does nothing.
void readyWindowWhenLoaded(GtkWidget* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                         if (e == WEBKIT_LOAD_FINISHED) readyWindowSoon(v);
                     }),
                     nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent, gchar*, GError*, gpointer) -> gboolean {
                         readyWindowSoon(v);
                         // FALSE leaves the failure unhandled here, so other handlers and WebKit's
                         // own error page still get their turn.
                         return FALSE;
                     }),
                     nullptr);
}

// The host's web view as the controller's content, once.
void placeView(ZMBaseViewController& c, ZMPageHost& host) {
    GtkWidget* w = host.webView()->widget();
    // A view with a parent was placed before. Stopping here keeps the signals from being connected
    // twice and lets the photo and camera contents call this on each view() without a flag of
    // their own.
    if (gtk_widget_get_parent(w)) return;
    readyWindowWhenLoaded(w);
    c.setContent(Glib::wrap(w));
}

template <class Host>
void wireToast(ZMBaseViewController& c, Host& host) {
    // The block refers to the content without owning it, so the content must outlive any toast
    // that its host asks for.
    host.showToast = [&c](const std::string& message, double offset) { c.showToastWithMessage(message, offset); };
}
}  // namespace

// The host is made even without a display, so setting the finished block on it works in that case
// too.
ZMLoginPageHostContent::ZMLoginPageHostContent() : host_(std::make_shared<ZMMainLoginViewController>()) { wireToast(*this, *host_); }

Gtk::Widget* ZMLoginPageHostContent::view() {
    if (!haveDisplay()) return nullptr;
    if (!placed_) {
        placeView(*this, *host_);
        placed_ = true;
    }
    // The qualified name returns the base class's container, which now holds the web view; a plain
    // view() would call this function again.
    return &ZMBaseViewController::view();
}

void ZMLoginPageHostContent::requestWebView() {
    if (!haveDisplay()) return;
    // Places the view before the load begins, so that the load handlers are connected in time to
    // see it end.
    view();
    host_->requestWebView();
}

ZMMainPageHostContent::ZMMainPageHostContent() : host_(haveDisplay() ? ZMWebViewController::make() : nullptr) {
    if (host_) wireToast(*this, *host_);
}

void ZMMainPageHostContent::place() {
    if (!placed_ && host_) {
        placeView(*this, *host_);
        placed_ = true;
    }
}

Gtk::Widget* ZMMainPageHostContent::view() {
    if (!host_) return nullptr;
    place();
    return &ZMBaseViewController::view();
}

void ZMMainPageHostContent::requestWebPage() {
    if (!host_) return;
    place();
    host_->requestWebPage();
}

void ZMMainPageHostContent::requestNewWebAndReload() {
    if (!host_) return;
    place();
    host_->requestNewWebAndReload();
}

void ZMMainPageHostContent::jumpToTransmitPage() {
    if (!host_) return;
    if (auto* d = AppDelegate::shared()) {
        auto main = d->mainWindowController();
        // Only a hidden window is brought forward; one that is already visible stays where it is.
        // The command is sent to the page in both cases, and also when there is no delegate.
        if (!main->isVisible()) {
            main->makeKeyAndOrderFront();
            d->activateApplication();
        }
    }
    host_->sendRequestToWebWithCmd(1, "");
}

ZMPhotoPageHostContent::ZMPhotoPageHostContent() : host_(haveDisplay() ? MVPhotoBrowserViewController::make() : nullptr) {
    if (host_) wireToast(*this, *host_);
}

Gtk::Widget* ZMPhotoPageHostContent::view() {
    if (!host_) return nullptr;
    placeView(*this, *host_);
    return &ZMBaseViewController::view();
}

ZMCameraPageHostContent::ZMCameraPageHostContent() : host_(haveDisplay() ? MVCameraWiewController::make() : nullptr) {
    if (host_) wireToast(*this, *host_);
}

Gtk::Widget* ZMCameraPageHostContent::view() {
    if (!host_) return nullptr;
    placeView(*this, *host_);
    return &ZMBaseViewController::view();
}

std::optional<nlohmann::ordered_json> ZMCameraPageHostContent::cameraInfo() {
    // readCameraInfoB hands back a function that may be unset, so it is tested first and then
    // called with the second pair of brackets.
    if (!host_ || !host_->readCameraInfoB()) return std::nullopt;
    return host_->readCameraInfoB()();
}

ZMUpdatePageHostContent::ZMUpdatePageHostContent() : host_(haveDisplay() ? MVUpdateAppViewController::make() : nullptr) {}

Gtk::Widget* ZMUpdatePageHostContent::view() {
    if (!host_) return nullptr;
    return Glib::wrap(host_->webView()->widget());
}

// Setting a maker builds nothing yet; each run of a maker creates a new content object with its
// own host.
void zmRegisterPageHosts() {
    zmWirePageCommands();
    ZMContentRegistry::setMaker(ZMWindowKind::Login, [] { return std::make_shared<ZMLoginPageHostContent>(); });
    ZMContentRegistry::setMaker(ZMWindowKind::Main, [] { return std::make_shared<ZMMainPageHostContent>(); });
    ZMContentRegistry::setMaker(ZMWindowKind::PhotoBrowser, [] { return std::make_shared<ZMPhotoPageHostContent>(); });
    ZMContentRegistry::setMaker(ZMWindowKind::Camera, [] { return std::make_shared<ZMCameraPageHostContent>(); });
    ZMContentRegistry::setMaker(ZMWindowKind::Update, [] { return std::make_shared<ZMUpdatePageHostContent>(); });

    auto& hooks = zmWebHooks();
    hooks.updateStatusMenu = [](unsigned long type) {
        if (auto* d = AppDelegate::shared()) d->statusMenuController()->updateSystemStatuBarMenuWithType(type);
    };
    hooks.openDeviceFolder = [](const std::string& path, const std::string& isSecret) {
        auto* d = AppDelegate::shared();
        auto main = d ? d->mainWindowControllerSlot() : nullptr;
        if (!main) return;
        // The window may hold a different kind of content, or none. The cast then gives null and
        // the request is dropped.
        if (auto page = std::dynamic_pointer_cast<ZMMainPageHostContent>(main->contentViewController()))
            page->host()->openDeviceFolderWithPath(path, isSecret);
    };
    hooks.closeUpdateWindow = []() {
        auto* d = AppDelegate::shared();
        if (!d) return;
        // Closes the window before the slot is emptied; the local pointer keeps the controller
        // alive until close returns.
        if (auto update = d->updateAppWindowControllerSlot()) update->close();
        d->setUpdateAppWindowController(nullptr);
    };
    // The camera page lets the computer sleep again only when no transfer runs and no movie window is open.
    MVCameraWiewController::keepAwakeStillNeeded() = []() {
        auto* d = AppDelegate::shared();
        return ZMNetWorkTransmitManager::shareNetWorkTransmitManager().hasRunningUploadDownloadTask() ||
               (d && d->movieWindowController() != nullptr);
    };
}
