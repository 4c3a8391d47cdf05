#include "web/hosts/ZMWebViewController.h"

#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "core/device/MVWebSocketManage.h"
#include "core/device/UpperLayers.h"
#include "core/net/ServiceSettings.h"
#include "web/commands/ZMWebHooks.h"
#include "web/hosts/ZMPageAddresses.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <vector>

std::shared_ptr<ZMWebViewController> ZMWebViewController::make() {
    // viewDidLoad takes weak pointers to this object, so the shared_ptr must exist before it is
    // called.
    auto c = std::shared_ptr<ZMWebViewController>(new ZMWebViewController());
    c->viewDidLoad();
    return c;
}

void ZMWebViewController::viewDidLoad() {
    // This first call creates the view and the interface, which the steps below rely on.
    auto view = webView();
    std::weak_ptr<ZMWebViewController> weak = weak_from_this();
    // Installed as the page host does; the drop handling itself never calls it.
    view->dragFileBlock = [weak](bool, const std::vector<std::string>&) {};
    // Started here and ended in the destructor; without a module both steps are skipped.
    if (auto module = zm::device::transmitModule()) module->startTransmitModuleWithComplateBlock([](std::int32_t) {});
    installTitleBandClick();
    observer_ = zm::platform::NotificationCenter::defaultCenter().addObserver(
        MVReceiveWebsocketMessageNotification, [weak](const zm::platform::Notification& n) {
            auto self = weak.lock();
            if (!self) return;
            // On the main thread the message is delivered at once. From another thread it is
            // queued, because script calls on the view belong on the main thread.
            if (zm::platform::isMainThread()) {
                self->receiveWebsocketMessage(n.object);
                return;
            }
            // The queued call needs its own copy, since the notification may be gone when it runs.
            std::any object = n.object;
            zm::platform::postToMain([weak, object]() {
                if (auto s = weak.lock()) s->receiveWebsocketMessage(object);
            });
        });
}

void ZMWebViewController::installTitleBandClick() {
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
    // Looked at before the page, and never claimed: the page still gets every click.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    // GTK keeps only a raw pointer, so the weak_ptr lives on the heap. The destroy function
    // deletes it when the handler is removed, and a click after the controller is gone finds
    // nothing to lock.
    g_signal_connect_data(
        click, "pressed",
        G_CALLBACK(+[](GtkGestureClick*, int count, double, double y, gpointer data) {
            if (auto self = static_cast<std::weak_ptr<ZMWebViewController>*>(data)->lock()) self->titleBandPressed(count, y);
        }),
        new std::weak_ptr<ZMWebViewController>(weak_from_this()),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<ZMWebViewController>*>(data); }, GConnectFlags(0));
    // The widget takes over the gesture here, so it isn't released separately.
    gtk_widget_add_controller(webView()->widget(), GTK_EVENT_CONTROLLER(click));
}

bool ZMWebViewController::titleBandPressed(int clickCount, double yFromTop) {
    // Exactly two, so the third press of a triple click doesn't switch the window back. The first
    // press, with count 1, does nothing either.
    if (clickCount != 2 || !isInTitleBand(yFromTop)) return false;
    doubleClickAction();
    return true;
}

void ZMWebViewController::doubleClickAction() {
    // GTK cannot place a window frame; maximizing fills the screen's work area and the window system keeps
    // the earlier size for the way back.
    GtkRoot* root = gtk_widget_get_root(webView()->widget());
    // A view that is not yet in a window has no root; the check covers null too.
    if (!GTK_IS_WINDOW(root)) return;
    GtkWindow* window = GTK_WINDOW(root);
    if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
    else
        gtk_window_maximize(window);
}

ZMWebViewController::~ZMWebViewController() {
    zmWebLog("ZMWebViewController dealloc");
    // Stops a reload that is still waiting, as there is no page left to reload.
    reloadAgain_.cancel();
    if (observer_) zm::platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    if (auto module = zm::device::transmitModule()) module->destoryTransmitModuleWithComplate([]() {});
}

std::shared_ptr<WKJSWebView> ZMWebViewController::makeWebView() {
    interface_ = std::make_shared<MainJsInterface>();
    auto view = WKJSWebView::initWithConfiguration(zmPageViewSettings(), {}, {{"Native", interface_}});
    std::weak_ptr<ZMWebViewController> weak = weak_from_this();
    view->navigationRequested = [](const std::string& url) {
        zmWebLog("Request URL: " + ZMPageAddresses::withoutTokens(url));
    };
    view->newWindowRequested = [weak](const std::string& url) {
        if (auto self = weak.lock()) self->newWindow(url);
    };
    view->openInBrowser = [](const std::string& url) {
        if (zmWebHooks().openURL) zmWebHooks().openURL(url);
    };
    view->didFinishNavigation = [weak]() {
        auto self = weak.lock();
        if (!self) return;
        self->runLoadFinishedBlockAfter(kShownDelay);
        self->changeZoomFactor(ZMFunctionTools::shareFunctionTools().mainWindowZoomFactor());
    };
    view->didFailNavigation = [weak]() {
        auto self = weak.lock();
        if (!self) return;
        self->runLoadFinishedBlockAfter(kShownDelay);
        self->toast("unknow_error");
    };
    return view;
}

void ZMWebViewController::newWindow(const std::string& url) {
    const std::string prefix = zm::net::ServiceSettings::current()->signInSitePrefix;
    // An empty prefix would be found in every address and send all new windows to the browser, so
    // it is ruled out first. With a prefix set, an address containing it opens outside and any
    // other loads in this view.
    if (!prefix.empty() && url.find(prefix) != std::string::npos)
        zmWebHooks().openURL(url);
    else
        webView()->loadInThisView(url);
    zmWebLog("Request URL: targetFrame == nil");
}

void ZMWebViewController::requestWebPage() {
    if (ZMFunctionTools::useLocalWeb())
        loadWebFromLocalServer();
    else
        loadWebFromDorerServer();
}

void ZMWebViewController::requestNewWebAndReload() {
    if (ZMFunctionTools::useLocalWeb())
        loadNewWebFromLocalServer();
    else
        loadNewWebFromDorerServer();
}

void ZMWebViewController::loadWebFromDorerServer() {
    std::string address = ZMPageAddresses::desktopAddress();
    // The log gets the shortened address, the load below the full one.
    zmWebLog("webpath____" + ZMPageAddresses::withoutTokens(address));
    load(address, kLoadTimeout);
}

void ZMWebViewController::loadNewWebFromDorerServer() {
    std::string address = ZMPageAddresses::desktopAddress();
    zmWebLog("webpath___new_" + ZMPageAddresses::withoutTokens(address));
    load(address, kLoadTimeout);
    // Loads the same kind of address as loadWebFromDorerServer, then reloads shortly after so the
    // page starts afresh.
    reloadHalfASecondLater();
}

void ZMWebViewController::loadWebFromLocalServer() { load(ZMPageAddresses::localDesktopAddress(), kLoadTimeout); }

void ZMWebViewController::loadNewWebFromLocalServer() {
    // The session stands behind "#", so a new session changes only the fragment, which a browser
    // treats as a move within the same document. The reload that follows makes it fetch the page
    // again.
    load(ZMPageAddresses::localNewDesktopAddress(), kLoadTimeout);
    reloadHalfASecondLater();
}

void ZMWebViewController::reloadHalfASecondLater() {
    // Only the latest request counts: calls at 0 and 0.3 s lead to one reload at 0.8 s.
    reloadAgain_.cancel();
    std::weak_ptr<ZMWebViewController> weak = weak_from_this();
    reloadAgain_ = zm::platform::postDelayed(0.5, [weak]() {
        if (auto self = weak.lock()) self->reloadWebPage();
    });
}

void ZMWebViewController::reloadWebPage() { webView()->reload(); }

std::string ZMWebViewController::receiveNativeRequestScript(long long cmd, const std::string& message) {
    // The text sits between single quotes, so it must be escaped or a quote in it would end the
    // literal. Command 7 with "hi" gives receiveNativeRequest(7,'hi').
    return "receiveNativeRequest(" + std::to_string(cmd) + ",'" + ZMFunctionTools::formattedStrToJsBridgeStr(message) + "')";
}

std::string ZMWebViewController::openFolderLocationScript(const std::string& path, const std::string& isSecret) {
    // quotedLiteral brings its own quotes, so none are added here, unlike in the script above.
    return "openFolderLocation(" + WKJSDataFunction::quotedLiteral(path) + "," + WKJSDataFunction::quotedLiteral(isSecret) + ")";
}

double ZMWebViewController::barHeightForFactor(double factor) {
    // Both limits are inclusive: 1.25 gives 45, 0.75 gives 28, and 1.0 falls between them and
    // gives 36.
    if (factor >= 1.25) return 45;
    if (factor <= 0.75) return 28;
    return 36;
}

void ZMWebViewController::sendRequestToWebWithCmd(long long cmd, const std::string& message) {
    webView()->wk_evaluateJavaScript(receiveNativeRequestScript(cmd, message));
}

void ZMWebViewController::windowEnterFullScreen() {
    // Set before the script runs, so the state doesn't depend on the page's answer. The page gets
    // 0 on entering full screen and 1 on leaving it.
    isFullScreen_ = true;
    webView()->wk_evaluateJavaScript("backHomePosition(0)");
}

void ZMWebViewController::windowExistFullScreen() {
    isFullScreen_ = false;
    webView()->wk_evaluateJavaScript("backHomePosition(1)");
}

void ZMWebViewController::openDeviceFolderWithPath(const std::string& path, const std::string& isSecret) {
    webView()->wk_evaluateJavaScript(openFolderLocationScript(path, isSecret));
}

void ZMWebViewController::changeZoomFactor(double factor) {
    barHeight_ = barHeightForFactor(factor);
    // WebKit is only given a positive factor. With 0 the zoom stays as it was, while the bar
    // height above becomes 28.
    if (factor > 0) webkit_web_view_set_zoom_level(webView()->webView(), factor);
}

// "-1-" marks messages for the main page, both in the script and in the transfer log.
void ZMWebViewController::receiveWebsocketMessage(const std::any& object) { forwardWebsocketMessage(object, "-1-"); }
