/*
 * Adapts the web page hosts to the content interfaces a ZMWindowController holds. view() gives the
 * controller the widget it passes to its frame, and the load, reload, full-screen and settings
 * calls go on to the host. Each adapter shares ownership of its host, and code that copies the
 * pointer from host() can keep the host alive after the adapter is gone.
 */
#pragma once
// The page hosts as the window controllers hold them: each shows its host's web view inside the shared view
// controller (toast and loading overlay) and passes the window switch's calls on.
#include "shell/app/ZMWindowContent.h"
#include "kit/ZMBaseViewController.h"
#include "web/hosts/ZMMainLoginViewController.h"
#include "web/hosts/ZMSmallPageHosts.h"
#include "web/hosts/ZMWebViewController.h"

#include <memory>

class ZMLoginPageHostContent : public ZMBaseViewController, public ZMLoginPageContent {
public:
    ZMLoginPageHostContent();
    Gtk::Widget* view() override;
    // The block moves straight on to the host; the adapter keeps no copy to run or clear.
    void setWebLoadFinishedBlock(std::function<void()> block) override { host_->setWebLoadFinishedBlock(std::move(block)); }
    void requestWebView() override;
    const std::shared_ptr<ZMMainLoginViewController>& host() const { return host_; }

private:
    std::shared_ptr<ZMMainLoginViewController> host_;
    bool placed_ = false;
};

// MVWebWindowController finds the ZMMainPageContent side by a dynamic cast of its content, so
// without that base the full-screen calls would silently stop reaching the page.
class ZMMainPageHostContent : public ZMBaseViewController, public ZMMainPageContent {
public:
    ZMMainPageHostContent();
    Gtk::Widget* view() override;
    void setWebLoadFinishedBlock(std::function<void()> block) override { host_->setWebLoadFinishedBlock(std::move(block)); }
    void requestWebPage() override;
    void requestNewWebAndReload() override;
    void reloadWebPage() override { host_->reloadWebPage(); }
    void windowEnterFullScreen() override { host_->windowEnterFullScreen(); }
    void windowExistFullScreen() override { host_->windowExistFullScreen(); }
    void settingAction() override { host_->settingAction(); }
    void jumpToTransmitPage() override;
    const std::shared_ptr<ZMWebViewController>& host() const { return host_; }

private:
    void place();
    std::shared_ptr<ZMWebViewController> host_;
    bool placed_ = false;
};

// Implements the plain content interface, so a window can ask it for its view and nothing more;
// page-specific work goes through host().
class ZMPhotoPageHostContent : public ZMBaseViewController, public ZMContentController {
public:
    ZMPhotoPageHostContent();
    Gtk::Widget* view() override;
    const std::shared_ptr<MVPhotoBrowserViewController>& host() const { return host_; }

private:
    std::shared_ptr<MVPhotoBrowserViewController> host_;
};

class ZMCameraPageHostContent : public ZMBaseViewController, public ZMCameraPageContent {
public:
    ZMCameraPageHostContent();
    Gtk::Widget* view() override;
    std::optional<nlohmann::ordered_json> cameraInfo() override;
    const std::shared_ptr<MVCameraWiewController>& host() const { return host_; }

private:
    std::shared_ptr<MVCameraWiewController> host_;
};

// Unlike the other adapters, this one does not derive from ZMBaseViewController, so it has no
// shared toast or loading overlay.
class ZMUpdatePageHostContent : public ZMContentController {
public:
    ZMUpdatePageHostContent();
    Gtk::Widget* view() override;
    const std::shared_ptr<MVUpdateAppViewController>& host() const { return host_; }

private:
    std::shared_ptr<MVUpdateAppViewController> host_;
};

// Plugs the page hosts into the registry and the web layer's hooks into the application delegate.
void zmRegisterPageHosts();
