#pragma once
// The native photo viewer: three pages (the shown photo and one preloaded on each side), a slide between
// them, keys, pinch and swipes from the input catcher, the control bar, the show-original button, delete and
// download through the data source. RBPhotoShowWindowController owns its window.
#include "media/runtime/RBFileModel.h"
#include "photo/RBOnePageViewController.h"
#include "platform/Scheduler.h"
#include "platform/animation/Animation.h"

#include <gtkmm/fixed.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class RBNewPhotoController;

// The viewer's data source. The optional operations answer through `answers...()`.
class RBNewPhotoVCDelegate {
public:
    virtual ~RBNewPhotoVCDelegate() = default;
    virtual std::int64_t numberOfPhotosInNewShowVC(RBNewPhotoController* vc) = 0;
    virtual std::shared_ptr<RBFileModel> fileModelForIndex(RBNewPhotoController* vc, std::int64_t index) = 0;
    virtual bool answersDelete() const { return false; }
    virtual void conformDeleteBtnDidClickedWithIndex(RBNewPhotoController*, std::int64_t, std::function<void(bool)>) {}
    virtual bool answersDownload() const { return false; }
    virtual void downLoadBtnDidClickedWithIndex(RBNewPhotoController*, std::int64_t, const std::shared_ptr<RBFileModel>&) {}
    virtual bool answersWillClose() const { return false; }
    virtual void newShowVCWillClose(RBNewPhotoController*) {}
};

// The shared service object as the data source.
class ZMPhotoDataSource : public RBNewPhotoVCDelegate {
public:
    std::int64_t numberOfPhotosInNewShowVC(RBNewPhotoController* vc) override;
    std::shared_ptr<RBFileModel> fileModelForIndex(RBNewPhotoController* vc, std::int64_t index) override;
    bool answersDelete() const override { return true; }
    void conformDeleteBtnDidClickedWithIndex(RBNewPhotoController* vc, std::int64_t i, std::function<void(bool)> r) override;
    bool answersDownload() const override { return true; }
    void downLoadBtnDidClickedWithIndex(RBNewPhotoController* vc, std::int64_t i, const std::shared_ptr<RBFileModel>& m) override;
    bool answersWillClose() const override { return true; }
    void newShowVCWillClose(RBNewPhotoController* vc) override;
    static std::shared_ptr<ZMPhotoDataSource> shared();
};

// The bottom bar's buttons: state and images by kind.
class RBPhotoBtn {
public:
    explicit RBPhotoBtn(std::string identifier);
    void createUI();
    void setMyEnabled(bool e);
    bool myEnabled() const { return myEnabled_; }
    void setMouseState(int s) { mouseState_ = s; }
    int mouseState() const { return mouseState_; }
    void setIsFullScreen(bool fs);
    void setCurrentImg();
    // Pointer entered, pressed, released, left.
    void mouse(int state) {
        mouseState_ = state;
        setCurrentImg();
    }
    int btnType() const { return btnType_; }
    const std::string& currentImage() const { return currentImage_; }
    const std::string& identifier() const { return identifier_; }

private:
    std::string identifier_;
    int btnType_ = 0;
    int mouseState_ = 3;
    bool myEnabled_ = true;
    bool fullScreenLook_ = false;
    std::array<std::string, 4> images_;
    std::string disabledImage_;
    std::string currentImage_;
};

class RBPhotoControlBar {
public:
    RBPhotoControlBar();
    RBPhotoBtn previousBtn{"picview_previous"}, nextBtn{"picview_next"}, leftRotationBtn{"picview_left"},
        rightRotationBtn{"picview_right"}, downloadBtn{"picview_download"}, deleteBtn{"picview_delete"},
        fullScreenBtn{"picview_maxsize"};
    std::function<void()> makeLeftRotation, makeRightRotation, goLeft, goRight, fullScreen, deletePhoto, downloadPhoto;
    static constexpr double kWidth = 400, kHeight = 60;
    bool hidden = false;
    // The buttons in their order on the bar, with the action each sends.
    std::vector<std::pair<RBPhotoBtn*, std::function<void()>*>> buttons();
    // The button at x along the bar (0 to kWidth), or nullptr.
    std::pair<RBPhotoBtn*, std::function<void()>*> buttonAt(double x);
    // The pointer over the bar at x: the button under it is entered (the others left), pressed, released;
    // leaving the bar leaves every button.
    void pointerMoved(double x);
    void pointerPressed(double x);
    void pointerReleased(double x);
    void pointerLeft();
};

// The input catcher's rules (pointer zones, clicks, scroll swipes, keys).
class RBListenMousePicView {
public:
    bool needListen = false;
    std::function<bool(unsigned keyCode, bool command)> keyDownBlock;
    std::function<void()> doubleClicked, showBarBlock, hideBarBlock, swipeLeft, swipeRight;
    std::function<void(int phase, double amount)> magnify;
    void startListen() { needListen = true; }
    void stopListen() { needListen = false; }

    // Locations in window coordinates with y from the bottom.
    void mouseMoved(double x, double y, double viewWidth);
    void mouseExited();
    // Answers whether the click goes on to the platform's handling (the bar's buttons).
    bool mouseDown(double x, double y, int clickCount, double windowWidth);
    bool keyDown(unsigned keyCode, bool command);
    // A two-finger scroll step; `phaseEnded` once the gesture ended.
    void scrollWheel(double dx, double dy, bool inGesture, bool phaseEnded);
    void pinch(int phase, double amount);

private:
    bool swipeTracking_ = false;
    bool swipeFlag_ = false;
    double swipeStartDx_ = 0;
};

class RBPhotoShowWindowController;
class ZMBaseViewController;

class RBNewPhotoController {
public:
    RBNewPhotoController();
    ~RBNewPhotoController();

    void setPhotoVCDelegate(std::weak_ptr<RBNewPhotoVCDelegate> d) { photoVCDelegate_ = std::move(d); }
    void showWithIndex(std::int64_t index, const std::string& userName);
    void showPhotoWithIndex(std::int64_t index);
    void setCurrentShowIndex(std::int64_t index);
    std::int64_t currentShowIndex() const { return currentShowIndex_; }
    std::int64_t allPhotoNumber();

    void goNext(bool bySwipe = false);
    void goPrevious(bool bySwipe = false);
    bool handleKey(unsigned keyCode, bool command);
    void deletePhoto();
    void downloadPhoto();
    void showOriginAction();
    void showBar();
    void hiddenBar();
    void setDeleting(bool deleting);
    void viewDidAppear();
    void viewDidDisappear();
    void windowWillClose();
    void windowWillEnterFullScreen();
    void windowDidEnterFullScreen();
    void windowWillExitFullScreen();
    void windowDidExitFullScreen();
    // A window's full-screen state changed: the will and the did notification of that change, in order.
    void windowFullScreenChanged(bool fullScreen);

    // Base view controller services (toast and loading overlay).
    std::function<void(const std::string& message, double offsetFromBottom)> toastBlock;
    std::function<void(bool show)> loadingBlock;
    // Shows the toasts and the loading overlay in `base`, the view controller whose view holds the viewer's:
    // every window that shows the viewer wires them through here. nullptr unwires them.
    void useBaseViewController(ZMBaseViewController* base);
    void showToastWithMessage(const std::string& message, double offsetFromBottom);
    void showAmazingLoading();
    void hiddenAmazingLoading();
    const std::string& lastToast() const { return lastToast_; }
    // Expires when the viewer goes: work that ends later checks it before it reaches the viewer.
    std::weak_ptr<void> lifetime() const { return alive_; }
    bool loadingShown() const { return loadingShown_; }

    // Window services, given by the window controller.
    std::function<void()> closeWindowBlock;
    std::function<bool()> isKeyWindowBlock;
    std::function<void()> toggleFullScreenBlock;
    // The delete confirmation sheet; answers true for the first button. Replaced by tests.
    std::function<void(std::function<void(bool)>)> confirmDeleteBlock;

    RBOnePageViewController& currentShowPageVC() { return *pages_[current_]; }
    RBOnePageViewController& leftPreloadPageVC() { return *pages_[left_]; }
    RBOnePageViewController& rightPreloadPageVC() { return *pages_[right_]; }
    double pageX(const RBOnePageViewController& page) const;
    RBPhotoControlBar& controlBar() { return controlBar_; }
    RBListenMousePicView& listenActionView() { return listen_; }
    bool animating() const { return animating_; }
    bool canHiddenControllBar() const { return canHiddenControllBar_; }
    bool showOriginVisible() const { return showOriginVisible_; }
    const std::string& showOriginTitle() const { return showOriginTitle_; }
    void setViewSize(double w, double h);
    double viewWidth() const { return viewWidth_; }
    zm::platform::animation::ProgressAnimation& animation() { return animation_; }

    Gtk::Widget& view();

private:
    void viewDidLoad();
    void applyShowOriginRule(std::int64_t index);
    std::shared_ptr<RBNewPhotoVCDelegate> delegate() const { return photoVCDelegate_.lock(); }
    std::shared_ptr<RBFileModel> record(std::int64_t i);
    bool slideShouldStart();
    void slideProgress(double p);
    void slideEnded();
    void relayoutPages();
    void changed();
    void buildView();
    void detachKeys();

    std::weak_ptr<RBNewPhotoVCDelegate> photoVCDelegate_;
    std::int64_t currentShowIndex_ = -1;
    std::string userName_;
    std::array<std::unique_ptr<RBOnePageViewController>, 3> pages_;
    std::array<double, 3> pageXs_{0, 0, 0};
    int current_ = 0, left_ = 1, right_ = 2;
    RBPhotoControlBar controlBar_;
    RBListenMousePicView listen_;
    int aniType_ = 1;
    zm::platform::animation::ProgressAnimation animation_;
    bool animating_ = false;
    bool canHiddenControllBar_ = false;
    bool autoHiddenBar_ = true;
    bool showOriginVisible_ = false;
    std::string showOriginTitle_;
    std::string lastToast_;
    bool loadingShown_ = false;
    double viewWidth_ = 1000, viewHeight_ = 700;
    double magnifyBase_ = 1;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    std::unique_ptr<Gtk::Overlay> root_;
    Gtk::Widget* barWidget_ = nullptr;
    Gtk::Widget* originButton_ = nullptr;
    Gtk::Widget* catcher_ = nullptr;
    class Views;
    std::unique_ptr<Views> views_;
};

// The viewer's window: black at 0.8, title hidden, full screen allowed; its content is the controller.
class RBPhotoShowWindowController {
public:
    RBPhotoShowWindowController();
    ~RBPhotoShowWindowController();
    static std::shared_ptr<RBPhotoShowWindowController> initWithPhotoShowWindow();
    // The viewer's window look, for its own window and any other that shows the viewer: background black at
    // 0.8 (not opaque), no title shown, a title bar of the window's own transparent. The window's style class
    // is kWindowStyleClass.
    static void settingWindow(Gtk::Window& window);
    static constexpr const char* kWindowStyleClass = "zm-photo-viewer";
    void setContentViewController(std::shared_ptr<RBNewPhotoController> c);
    std::shared_ptr<RBNewPhotoController> contentViewController() const { return content_; }
    Gtk::Window* window() { return window_.get(); }
    // Holds the content's view with its toast and loading overlay; made with the first content.
    ZMBaseViewController* baseViewController() { return base_.get(); }
    void showWindow();
    void close();
    bool isVisible() const;

private:
    std::unique_ptr<Gtk::Window> window_;
    std::shared_ptr<RBNewPhotoController> content_;
    bool fullScreen_ = false;
    // Last, so that it lets go of the content's view before the content can go.
    std::unique_ptr<ZMBaseViewController> base_;
};
