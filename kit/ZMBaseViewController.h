#pragma once
// Base of every content controller that hosts a page or a player: a root widget for the content, a
// loading overlay (an input-swallowing mask with the bubbles animation centred on it) and a toast (a
// small dark panel with a white text near the bottom that fades away by itself). The three operations
// may be called from any thread; their view work runs on the main thread.
#include "kit/KWAmazingLoadingView.h"
#include "kit/ZMKitView.h"

#include <mutex>

// The controller's overlay and toast without a display. Sizes and frames are in the controller view's
// coordinates, which grow upwards (the toast's offset is measured from the bottom edge).
class ZMBaseViewModel {
public:
    static constexpr double kToastShowSeconds = 2.0;
    static constexpr double kToastFadeSeconds = 0.25;
    static constexpr double kToastMaxTextWidth = 260;

    ZMBaseViewModel();
    ~ZMBaseViewModel();

    // Size of the controller's view at this moment (main thread).
    std::function<ZMSize()> viewSize;

    // Made on first read: bubbles, red on a transparent square.
    std::shared_ptr<KWAmazingLoadingLogic> amazingLoadingView();

    struct Overlay {
        ZMColor maskColor;
        ZMRect maskFrame;
        ZMRect loadingFrame;
        double loadingSize = 0;
    };
    // The overlay while it is up.
    std::optional<Overlay> overlay() const;
    bool overlayShown() const;

    struct Toast {
        std::string message;
        ZMRect frame;       // the panel, in the view (y up)
        ZMRect labelFrame;  // the label, in the panel (y up)
        ZMSize textSize;
        double offsetFromBottom = 0;
        double fadeStart = -1;  // scheduler time the fade began, or negative
    };
    // The toast while it is up.
    const std::optional<Toast>& toastView() const { return toast_; }
    // The toast's opacity at `now`.
    double toastAlphaAt(double now) const;
    // The panel's frame for the current view width (it stays centred and keeps its bottom offset).
    ZMRect toastFrameForWidth(double viewWidth) const;

    void showAmazingLoadingWithMaskViewColor(ZMColorOpt maskColor, double loadingViewSize);
    void hiddenAmazingLoading();
    void showToastWithMessage(const std::string& message, double offsetFromBottom);

    // Width and height of the toast's text for a message.
    static ZMSize toastTextSize(const std::string& message);
    static ZMFont toastFont() { return {ZMFont::Kind::System, 12}; }
    static ZMColor defaultMaskColor() { return ZMColor::grey(0.2, 0.3); }

    // Told on the main thread when the overlay or the toast changed.
    std::function<void()> onOverlayChanged;
    std::function<void()> onToastChanged;

private:
    void doShowOverlay(ZMColorOpt maskColor, double size);
    void doHideOverlay();
    void doShowToast(const std::string& message, double offset);
    void overlayChanged() {
        if (onOverlayChanged) onOverlayChanged();
    }
    void toastChanged() {
        if (onToastChanged) onToastChanged();
    }

    std::shared_ptr<KWAmazingLoadingLogic> loading_;
    Overlay overlay_;
    std::optional<Toast> toast_;
    zm::platform::TimerHandle toastTimer_;
    std::shared_ptr<int> alive_;
};

// The overlay's mask: swallows presses, releases, moves and scrolls; a single click calls clickedBlock.
class ZMUnableView : public ZMKitView {
public:
    ZMUnableView();
    ~ZMUnableView() override;
    std::function<void()> clickedBlock;
    // Places a child of the mask, centred whatever the mask's size, at the given size.
    void addCentredSubview(Gtk::Widget& child, ZMSize size);
    void removeSubview(Gtk::Widget& child);
    // What a release with that click count does.
    void mouseUp(int clickCount);

protected:
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimum_baseline, int& natural_baseline) const override;
    void released(int button, int nPress, double x, double y) override;

private:
    struct Child {
        Gtk::Widget* widget;
        ZMSize size;
    };
    std::vector<Child> children_;
    Glib::RefPtr<Gtk::EventControllerScroll> scroll_;
    Glib::RefPtr<Gtk::EventControllerKey> keys_;
};

// A view that swallows only presses, drags and releases.
class RBUnableView : public ZMKitView {
public:
    RBUnableView();
};

// The toast's panel: black at 70 % with corner radius 3 and the message in white.
class ZMToastPanel : public ZMKitView {
public:
    explicit ZMToastPanel(const ZMBaseViewModel::Toast& toast);
    void setAlpha(double alpha);

protected:
    void drawContent(GtkSnapshot* s, double w, double h) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    ZMBaseViewModel::Toast toast_;
    double alpha_ = 1;
};

class ZMBaseViewController {
public:
    ZMBaseViewController();
    virtual ~ZMBaseViewController();
    ZMBaseViewController(const ZMBaseViewController&) = delete;
    ZMBaseViewController& operator=(const ZMBaseViewController&) = delete;

    // The controller's view: subclasses put their content into it.
    Gtk::Overlay& view() { return root_; }
    void setContent(Gtk::Widget* content);
    virtual void viewDidLoad() {}

    KWAmazingLoadingView& amazingLoadingView();
    ZMUnableView& amazingDeskView();
    ZMToastPanel* toastView() { return toastPanel_.get(); }
    ZMBaseViewModel& model() { return *model_; }

    void showAmazingLoadingWithMaskViewColor(ZMColorOpt maskColor, double loadingViewSize);
    void hiddenAmazingLoading();
    void showToastWithMessage(const std::string& message, double offsetFromBottom);

private:
    void syncOverlay();
    void syncToast();
    bool childPosition(Gtk::Widget* child, Gdk::Rectangle& alloc);

    Gtk::Overlay root_;
    std::unique_ptr<ZMBaseViewModel> model_;
    std::unique_ptr<KWAmazingLoadingView> loadingView_;
    std::unique_ptr<ZMUnableView> mask_;
    std::unique_ptr<ZMToastPanel> toastPanel_;
    bool maskAttached_ = false;
    guint toastTick_ = 0;
};
