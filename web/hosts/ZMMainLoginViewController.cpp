/*
 * Shows the login page by first probing the internet and then loading either the cloud page or the
 * offline page. Each choice goes through loadWebFromDorerServer, the probe and choosePage, and the
 * page's own reload request enters the same path, so a retry can move from offline to cloud. The
 * end of a load, good or bad, starts the base class's delayed load-finished block.
 */
#include "web/hosts/ZMMainLoginViewController.h"

#include "core/ZMFunctionTools.h"
#include "core/net/ZMHttpRequest.h"
#include "web/commands/ZMWebHooks.h"
#include "web/hosts/ZMPageAddresses.h"

ZMMainLoginViewController::~ZMMainLoginViewController() { zmWebLog("ZMMainLoginViewController dealloc"); }

std::shared_ptr<WKJSWebView> ZMMainLoginViewController::makeWebView() {
    interface_ = std::make_shared<LoginJsInterface>();
    auto view = WKJSWebView::initWithConfiguration(zmPageViewSettings(), {}, {{"Native", interface_}});
    // The host owns the view and the interface, so their callbacks hold it weakly to avoid a
    // cycle. A shared_ptr must already own the host here, or this pointer is empty and the
    // callbacks do nothing.
    std::weak_ptr<ZMMainLoginViewController> weak = weak_from_this();
    interface_->setReloadPageBlock([weak](std::function<void()>) {
        if (auto self = weak.lock()) self->loadWebFromDorerServer();
    });
    // A target-less link or window.open loads in this view, as the bridge view does by itself.
    view->didFinishNavigation = [weak]() {
        if (auto self = weak.lock()) self->runLoadFinishedBlockAfter(kShownDelay);
    };
    view->didFailNavigation = [weak]() {
        if (auto self = weak.lock()) {
            self->runLoadFinishedBlockAfter(kShownDelay);
            // The toast is only for a page that broke after it began to arrive; a failure before
            // that shows none.
            self->toast("unknow_error");
        }
    };
    // The window is shown even when its page never arrived.
    view->didFailProvisionalNavigation = [weak]() {
        if (auto self = weak.lock()) self->runLoadFinishedBlockAfter(kShownDelay);
    };
    return view;
}

void ZMMainLoginViewController::networkCanUse(std::function<void(bool)> completion) {
    ZMHttpRequest::requestWithBody(ZMPageAddresses::probeAddress(), "GET", std::string(), {}, kProbeTimeout,
                                   [completion](unsigned status, const ZMResponseInfoPtr&) {
                                       // Completion is moved to the main thread because it goes on
                                       // to load the web view. Status 0 means no answer, while 404
                                       // still counts as reachable.
                                       zm::platform::postToMain([completion, status]() { completion(status != 0); });
                                   });
}

void ZMMainLoginViewController::requestWebView() {
    if (ZMFunctionTools::useLocalWeb())
        loadWebFromLocalServer();
    else
        loadWebFromDorerServer();
}

void ZMMainLoginViewController::loadWebFromLocalServer() { load(ZMPageAddresses::localLoginAddress(), kLoadTimeout); }

void ZMMainLoginViewController::loadWebFromDorerServer() {
    // Makes the view and its interface before the probe, so both exist while the answer is
    // pending.
    webView();
    std::weak_ptr<ZMMainLoginViewController> weak = weak_from_this();
    networkCanUse([weak](bool reachable) {
        // An answer that comes after the host is gone is dropped.
        if (auto self = weak.lock()) self->choosePage(reachable);
    });
}

void ZMMainLoginViewController::choosePage(bool reachable) {
    // Set before loading, so it tells which page was chosen, not whether it arrived.
    showedCloudPage_ = reachable;
    if (reachable) {
        std::string address = ZMPageAddresses::loginAddress();
        zmWebLog("loginPath____" + address);
        load(address, kLoadTimeout);
        return;
    }
    load(ZMPageAddresses::offlineAddress(), 0);
}
