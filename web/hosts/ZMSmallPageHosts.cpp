/*
 * Runs the photo, camera and update windows, each a host with its own bridge interface registered
 * as "Native". Their make functions give the host a shared owner before creating the view, since
 * the view's callbacks need weak pointers to it. Photo and update load their page at once, while
 * camera waits for an address and meanwhile passes device messages to its view. The photo and
 * camera hosts also track whether the last load succeeded.
 */
#include "web/hosts/ZMSmallPageHosts.h"

#include "core/ZMFunctionTools.h"
#include "core/device/MVWebSocketManage.h"
#include "web/commands/ZMWebHooks.h"
#include "web/hosts/ZMPageAddresses.h"

// A finished load makes the page ready, a failed one not.
template <class Host>
void trackReadiness(const std::shared_ptr<WKJSWebView>& view, std::weak_ptr<Host> weak, bool Host::*flag) {
    // The member pointer lets one helper serve hosts with separate private flags; the friend
    // declarations in those classes permit the access.
    view->didFinishNavigation = [weak, flag]() {
        if (auto s = weak.lock()) (*s).*flag = true;
    };
    auto failed = [weak, flag]() {
        if (auto s = weak.lock()) (*s).*flag = false;
    };
    // Both kinds of failure clear the flag, so a page that loaded once doesn't count as ready
    // after a failed reload.
    view->didFailNavigation = failed;
    view->didFailProvisionalNavigation = failed;
}

// ---- photo browser ----

std::shared_ptr<MVPhotoBrowserViewController> MVPhotoBrowserViewController::make() {
    // The constructor is private, so make_shared can't be used. load() creates the view and must
    // come after the shared_ptr exists, or weak_from_this() would be empty.
    auto c = std::shared_ptr<MVPhotoBrowserViewController>(new MVPhotoBrowserViewController());
    c->load(ZMPageAddresses::photoAddress(), kLoadTimeout);
    return c;
}

MVPhotoBrowserViewController::~MVPhotoBrowserViewController() { zmWebLog("MVPhotoBrowserViewController dealloc"); }

std::shared_ptr<WKJSWebView> MVPhotoBrowserViewController::makeWebView() {
    interface_ = std::make_shared<PhotoJsInterface>();
    // Gives the interface its way back to this host before the view, and with it the page, can
    // call it.
    interface_->setPhotoVC(weak_from_this());
    auto view = WKJSWebView::initWithConfiguration(zmPageViewSettings(), {}, {{"Native", interface_}});
    trackReadiness(view, weak_from_this(), &MVPhotoBrowserViewController::webIsReady_);
    return view;
}

void MVPhotoBrowserViewController::reloadData() {
    // Before a successful load the page function may not exist yet, so the request is dropped; a
    // failed evaluation is ignored.
    if (webIsReady_) webView()->wk_evaluateJavaScript("reloadImgData('')", [](const std::optional<std::string>&, const std::string&) {});
}

// ---- camera ----

std::function<bool()>& MVCameraWiewController::keepAwakeStillNeeded() {
    // By default nothing else needs the computer awake, so closing the camera page releases the
    // assertion.
    static std::function<bool()> f = [] { return false; };
    return f;
}

std::shared_ptr<MVCameraWiewController> MVCameraWiewController::make() {
    auto c = std::shared_ptr<MVCameraWiewController>(new MVCameraWiewController());
    // Creates the view without a page; loadPageWithIp supplies the address later.
    c->webView();
    // Paired with the release in the destructor.
    ZMFunctionTools::computerKeepWake();
    std::weak_ptr<MVCameraWiewController> weak = c;
    c->observer_ = zm::platform::NotificationCenter::defaultCenter().addObserver(
        MVReceiveWebsocketMessageNotification, [weak](const zm::platform::Notification& n) {
            // Copied because the notification is only a reference and the delivery may run after
            // it is gone.
            std::any object = n.object;
            auto deliver = [weak, object]() {
                if (auto s = weak.lock()) s->receiveWebsocketMessage(object);
            };
            // Web view calls belong on the main thread. A message already there is delivered at
            // once, others are queued and dropped if the host has gone by then.
            if (zm::platform::isMainThread())
                deliver();
            else
                zm::platform::postToMain(deliver);
        });
    return c;
}

MVCameraWiewController::~MVCameraWiewController() {
    if (observer_) zm::platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    // The first test guards against an empty function, which would throw when called; the second
    // asks it. With no function, or the answer false, the assertion is released.
    if (!(keepAwakeStillNeeded() && keepAwakeStillNeeded()())) ZMFunctionTools::destoryComputerKeepWakeAssertionID();
    zmWebLog("MVCameraWiewController dealloc");
}

std::shared_ptr<WKJSWebView> MVCameraWiewController::makeWebView() {
    interface_ = std::make_shared<CameraJsInterface>();
    interface_->setCameraVC(weak_from_this());
    auto view = WKJSWebView::initWithConfiguration(zmPageViewSettings(), {}, {{"Native", interface_}});
    trackReadiness(view, weak_from_this(), &MVCameraWiewController::webIsReady_);
    return view;
}

void MVCameraWiewController::loadPageWithIp(const std::string& ip, const std::string& port) {
    load(ZMPageAddresses::cameraAddress(ip, port), kLoadTimeout);
}

// "-2-" marks camera messages in the script and the transfer log; the main page uses "-1-".
void MVCameraWiewController::receiveWebsocketMessage(const std::any& object) { forwardWebsocketMessage(object, "-2-"); }

// ---- update ----

std::shared_ptr<MVUpdateAppViewController> MVUpdateAppViewController::make() {
    auto c = std::shared_ptr<MVUpdateAppViewController>(new MVUpdateAppViewController());
    std::string address = ZMPageAddresses::updateAddress();
    zmWebLog("updatePath____" + address);
    c->load(address, kLoadTimeout);
    return c;
}

// Sets no navigation callbacks, so this host keeps no readiness flag.
std::shared_ptr<WKJSWebView> MVUpdateAppViewController::makeWebView() {
    interface_ = std::make_shared<UpdateAppInterface>();
    auto view = WKJSWebView::initWithConfiguration(zmPageViewSettings(), {}, {{"Native", interface_}});
    return view;
}
