#pragma once
// One controller per top-level window: its frame rules (sizes, title-bar buttons, the extra title-bar strip,
// full screen) and what closing it does. The controller owns its frame and the content it shows.
#include "shell/app/ZMWindowContent.h"
#include "shell/app/ZMWindowFrame.h"

#include <cstdint>
#include <memory>
#include <string>

class ZMWindowController : public std::enable_shared_from_this<ZMWindowController> {
public:
    explicit ZMWindowController(std::unique_ptr<ZMWindowFrame> frame);
    virtual ~ZMWindowController();
    ZMWindowController(const ZMWindowController&) = delete;
    ZMWindowController& operator=(const ZMWindowController&) = delete;

    // Makes a controller, connects its frame's events and runs windowDidLoad.
    template <class T, class... A>
    static std::shared_ptr<T> make(std::unique_ptr<ZMWindowFrame> frame, A&&... args) {
        auto c = std::make_shared<T>(std::move(frame), std::forward<A>(args)...);
        ZMWindowController& base = *c;
        base.connectFrame();
        base.windowDidLoad();
        return c;
    }

    ZMWindowFrame& window() { return *frame_; }
    const void* windowHandle() const { return frame_->handle(); }
    void close() { frame_->close(); }
    void makeKeyAndOrderFront();
    void activate(const std::string& token) { frame_->activate(token); }
    // Grows each time a window is made key; the largest among the shown windows is the key window.
    std::uint64_t frontOrder() const { return frontOrder_; }
    bool isVisible() const { return frame_->isVisible(); }
    bool isZoomed() const { return frame_->isZoomed(); }

    std::shared_ptr<ZMContentController> contentViewController() const { return content_; }
    void setContentViewController(std::shared_ptr<ZMContentController> content);

protected:
    virtual void windowDidLoad() {}
    virtual void windowWillClose() {}
    virtual void windowDidResize() {}
    virtual void windowWillEnterFullScreen() {}
    virtual void windowWillExitFullScreen() {}
    // Re-places the title-bar buttons `desTop` points below the top (the login window's rule when
    // `replaceHorizontally`, the browser windows' otherwise).
    void changeBtnFrame(double desTop, bool replaceHorizontally);
    std::weak_ptr<ZMWindowController> weakSelf() { return weak_from_this(); }

private:
    void connectFrame();
    std::unique_ptr<ZMWindowFrame> frame_;
    std::shared_ptr<ZMContentController> content_;
    std::uint64_t frontOrder_ = 0;
};

// The extra title-bar strip of the desktop, photo-browser and camera windows. It is inserted and removed only
// from the opposite state, so the flag always tells whether the strip is there.
class ZMTitlebarAccessory {
public:
    ZMTitlebarAccessory(ZMWindowFrame& frame, double height) : frame_(frame), height_(height) {}
    void insert();
    void remove();
    bool inserted() const { return inserted_; }
    double height() const { return height_; }

private:
    ZMWindowFrame& frame_;
    double height_;
    bool inserted_ = false;
};

// The desktop window.
class MVWebWindowController : public ZMWindowController {
public:
    using ZMWindowController::ZMWindowController;
    ~MVWebWindowController() override;

    bool closeByDeveloper() const { return closeByDeveloper_; }
    void setCloseByDeveloper(bool v) { closeByDeveloper_ = v; }
    bool hasInsertAccessView() const { return accessory_ && accessory_->inserted(); }
    double windowControlBtnDesTop() const { return windowControlBtnDesTop_; }

    // Button top offset for a zoom factor; inserts or removes the title-bar strip on the way.
    double desTopFromFactor(double factor);
    void changeZoomFactor(double factor);
    void changeBtnFrame() { ZMWindowController::changeBtnFrame(windowControlBtnDesTop_, true); }

protected:
    void windowDidLoad() override;
    void windowWillClose() override;
    void windowDidResize() override { changeBtnFrame(); }
    void windowWillEnterFullScreen() override;
    void windowWillExitFullScreen() override;

private:
    bool closeByDeveloper_ = false;
    double windowControlBtnDesTop_ = 0;
    std::unique_ptr<ZMTitlebarAccessory> accessory_;
};

// A window with a strip under its title bar and its buttons a fixed distance below the top (the web
// photo-browser, camera, movie and music windows): loadStrip inserts the strip and places the buttons 0.1 s
// later, once the window is laid out, and again after every resize.
class ZMStripWindowController : public ZMWindowController {
public:
    using ZMWindowController::ZMWindowController;
    bool hasInsertAccessView() const { return accessory_ && accessory_->inserted(); }
    double windowControlBtnDesTop() const { return windowControlBtnDesTop_; }
    void changeBtnFrame() { ZMWindowController::changeBtnFrame(windowControlBtnDesTop_, false); }

protected:
    void loadStrip(double buttonTop, double stripHeight);
    void windowDidResize() override { changeBtnFrame(); }
    ZMTitlebarAccessory& accessory() { return *accessory_; }

private:
    double windowControlBtnDesTop_ = 0;
    std::unique_ptr<ZMTitlebarAccessory> accessory_;
};

// Shared rules of the web photo-browser and camera windows: a 54-point strip while not in full screen and
// buttons 14 points below the top.
class ZMBrowserWindowControllerBase : public ZMStripWindowController {
public:
    using ZMStripWindowController::ZMStripWindowController;

protected:
    void windowDidLoad() override;
    void windowWillEnterFullScreen() override;
    void windowWillExitFullScreen() override;
};

// The web photo-browser window; closing it empties the delegate's slot so the next use makes a fresh page.
class MVPhotoBrowserWindowController : public ZMBrowserWindowControllerBase {
public:
    using ZMBrowserWindowControllerBase::ZMBrowserWindowControllerBase;

protected:
    void windowWillClose() override;
};

// The camera live-view window; closing it empties the delegate's slot.
class MVCameraWindowController : public ZMBrowserWindowControllerBase {
public:
    using ZMBrowserWindowControllerBase::ZMBrowserWindowControllerBase;

protected:
    void windowWillClose() override;
};

class ZMLoginWindowController : public ZMWindowController {
public:
    using ZMWindowController::ZMWindowController;
    ~ZMLoginWindowController() override;

protected:
    void windowDidLoad() override;
};

class MVUpdateAppWindowController : public ZMWindowController {
public:
    using ZMWindowController::ZMWindowController;

protected:
    void windowDidLoad() override;
};

class MVAboutAppWindowController : public ZMWindowController {
public:
    using ZMWindowController::ZMWindowController;

protected:
    void windowDidLoad() override;
};

// A window whose rules belong to another subsystem (transfer window, players, native photo viewer): the shell
// only shows, compares and closes it.
class ZMPlainWindowController : public ZMWindowController {
public:
    using ZMWindowController::ZMWindowController;
};

// The about window's content: the version, name and copyright texts.
class MVAboutAppViewController : public ZMContentController {
public:
    struct Texts {
        std::string version, appName, copyright;
    };
    // The labels' texts: "version" directly followed by the short version with "-" turned into ".".
    static Texts texts();
    Gtk::Widget* view() override;
    ~MVAboutAppViewController() override;

private:
    Gtk::Widget* view_ = nullptr;
};
