/*
 * Puts a loading overlay and a short-lived toast over a controller's content. The model holds the
 * state and the toast timers and moves calls from other threads to the main one; the controller
 * hears of changes through callbacks and brings its widgets into line with the model. Frames are
 * kept with y growing upwards and are flipped when the toast is placed or its text is drawn. Timer
 * and posted callbacks test a token that dies with the model, so a late one does nothing.
 */
#include "kit/ZMBaseViewController.h"

#include <cmath>

// ---- model

ZMBaseViewModel::ZMBaseViewModel() : alive_(std::make_shared<int>(0)) {}

ZMBaseViewModel::~ZMBaseViewModel() { toastTimer_.cancel(); }

std::shared_ptr<KWAmazingLoadingLogic> ZMBaseViewModel::amazingLoadingView() {
    if (!loading_) {
        // Type 2 is the one that keeps the size set by the caller, which doShowOverlay depends on.
        loading_ = std::make_shared<KWAmazingLoadingLogic>(2, KWAmazingLoadingView::defaultTint(), 60);
        loading_->setLoadingTintColor(ZMColor::rgb255(218, 41, 28));
        loading_->setBackgroundTintColor(ZMColor::clear());
    }
    return loading_;
}

std::optional<ZMBaseViewModel::Overlay> ZMBaseViewModel::overlay() const {
    if (!overlayShown()) return std::nullopt;
    return overlay_;
}

// False from the moment of the stop, so the mask is taken off without waiting for the loading fade
// to end.
bool ZMBaseViewModel::overlayShown() const { return loading_ && loading_->animating(); }

// On the main thread the overlay is updated before this returns; from another thread it follows
// later, and a model destroyed in between turns the posted task into nothing.
void ZMBaseViewModel::showAmazingLoadingWithMaskViewColor(ZMColorOpt maskColor, double size) {
    if (zm::platform::isMainThread()) return doShowOverlay(maskColor, size);
    std::weak_ptr<int> alive = alive_;
    zm::platform::postToMain([this, alive, maskColor, size] {
        if (!alive.expired()) doShowOverlay(maskColor, size);
    });
}

void ZMBaseViewModel::hiddenAmazingLoading() {
    if (zm::platform::isMainThread()) return doHideOverlay();
    std::weak_ptr<int> alive = alive_;
    zm::platform::postToMain([this, alive] {
        if (!alive.expired()) doHideOverlay();
    });
}

void ZMBaseViewModel::showToastWithMessage(const std::string& message, double offset) {
    if (zm::platform::isMainThread()) return doShowToast(message, offset);
    std::weak_ptr<int> alive = alive_;
    // The message is captured by value, because the caller's string may be gone when the task
    // runs.
    zm::platform::postToMain([this, alive, message, offset] {
        if (!alive.expired()) doShowToast(message, offset);
    });
}

void ZMBaseViewModel::doShowOverlay(ZMColorOpt maskColor, double S) {
    auto loading = amazingLoadingView();
    // A second request while the overlay is up changes nothing: the first one's colour and size
    // stay.
    if (loading->animating()) return;
    ZMSize v = viewSize ? viewSize() : ZMSize{};
    // A negative or unusable size draws an empty square rather than a mirrored one.
    if (!(S >= 0) || std::isinf(S)) S = 0;
    overlay_.maskFrame = {0, 0, v.width, v.height};
    overlay_.maskColor = maskColor ? *maskColor : defaultMaskColor();
    // The frame is 10 larger than the animation: size 60 in a view of 400 by 300 gives a square of
    // 70 at (165, 115).
    double L = S + 10;
    overlay_.loadingFrame = {v.width / 2 - L / 2, v.height / 2 - L / 2, L, L};
    overlay_.loadingSize = S;
    loading->setSize(S);
    // Size and frame have to be set before the start, which lays out the shapes from them.
    loading->setFrameSize({L, L});
    loading->startAnimating();
    // Comes after the start because overlay() is empty until the logic is animating.
    overlayChanged();
}

void ZMBaseViewModel::doHideOverlay() {
    if (!loading_ || !loading_->animating()) return;
    loading_->stopAnimating();
    overlayChanged();
}

ZMSize ZMBaseViewModel::toastTextSize(const std::string& message) {
    ZMSize m = zm_measureText(message, toastFont());
    // Estimates the wrapped height from the unwrapped width: a text 2.3 times as wide as the limit
    // counts as three lines, so a height of 17 becomes 51.
    if (m.width > kToastMaxTextWidth) return {kToastMaxTextWidth, m.height * std::ceil(m.width / kToastMaxTextWidth)};
    return {zm_ceilf(m.width), zm_ceilf(m.height)};
}

ZMRect ZMBaseViewModel::toastFrameForWidth(double W) const {
    if (!toast_) return {};
    const ZMSize& t = toast_->textSize;
    // A text of 100 by 17 in a width of 400 gives x = 140 and a size of 120 by 27.
    return {(W - t.width - 20) / 2, toast_->offsetFromBottom, t.width + 20, t.height + 10};
}

void ZMBaseViewModel::doShowToast(const std::string& message, double offset) {
    // One toast at a time: a message that comes while another is shown or fading is dropped, not
    // queued.
    if (toast_) return;
    Toast t;
    t.message = message;
    t.textSize = toastTextSize(message);
    t.offsetFromBottom = std::isfinite(offset) ? offset : 0;
    t.labelFrame = {0, 5, t.textSize.width + 20, t.textSize.height};
    toast_ = t;
    ZMSize v = viewSize ? viewSize() : ZMSize{};
    // Needs toast_ to be set already, since toastFrameForWidth reads the text size from it.
    toast_->frame = toastFrameForWidth(v.width);
    std::weak_ptr<int> alive = alive_;
    // Two timers in a row: the first starts the fade, the second removes the toast. toastTimer_
    // holds whichever is due, so the destructor has just one to cancel.
    toastTimer_ = zm::platform::postDelayed(kToastShowSeconds, [this, alive] {
        if (alive.expired() || !toast_) return;
        toast_->fadeStart = zm::platform::scheduler().now();
        toastChanged();
        toastTimer_ = zm::platform::postDelayed(kToastFadeSeconds, [this, alive] {
            if (alive.expired()) return;
            toast_.reset();
            toastChanged();
        });
    });
    toastChanged();
}

double ZMBaseViewModel::toastAlphaAt(double now) const {
    if (!toast_) return 0;
    // A negative fadeStart means that the fade has not begun.
    if (toast_->fadeStart < 0) return 1;
    return std::clamp(1.0 - (now - toast_->fadeStart) / kToastFadeSeconds, 0.0, 1.0);
}

// ---- mask views

ZMUnableView::ZMUnableView() {
    scroll_ = Gtk::EventControllerScroll::create();
    scroll_->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
    // Returning true ends the event here, so content under the mask does not scroll; the false
    // argument connects the handler ahead of the default one.
    scroll_->signal_scroll().connect([](double, double) { return true; }, false);
    add_controller(scroll_);
    // Keys reach the mask only while it has the focus; then they go no further.
    keys_ = Gtk::EventControllerKey::create();
    keys_->signal_key_pressed().connect([](guint, guint, Gdk::ModifierType) { return true; }, false);
    add_controller(keys_);
    set_can_target(true);
}

ZMUnableView::~ZMUnableView() {
    // The children were parented by hand, and GTK expects them to be unparented before their
    // parent is finalized.
    for (auto& c : children_) c.widget->unparent();
}

// Keeps a plain pointer, so a child has to be removed before it is destroyed. Adding the same
// child again just changes its size.
void ZMUnableView::addCentredSubview(Gtk::Widget& child, ZMSize size) {
    for (auto& c : children_)
        if (c.widget == &child) {
            c.size = size;
            queue_allocate();
            return;
        }
    children_.push_back({&child, size});
    child.set_parent(*this);
    queue_allocate();
}

void ZMUnableView::removeSubview(Gtk::Widget& child) {
    for (auto it = children_.begin(); it != children_.end(); ++it)
        if (it->widget == &child) {
            child.unparent();
            children_.erase(it);
            return;
        }
}

void ZMUnableView::size_allocate_vfunc(int width, int height, int baseline) {
    ZMKitView::size_allocate_vfunc(width, height, baseline);
    for (auto& c : children_) {
        int w = static_cast<int>(std::lround(c.size.width)), h = static_cast<int>(std::lround(c.size.height));
        int mw = 0, nw = 0, mh = 0, nh = 0, b1, b2;
        c.widget->measure(Gtk::Orientation::HORIZONTAL, -1, mw, nw, b1, b2);
        c.widget->measure(Gtk::Orientation::VERTICAL, -1, mh, nh, b1, b2);
        // GTK does not accept an allocation below a widget's minimum, so the wanted size gives way
        // to it. In a width of 400, a child 70 wide then starts at 165.
        w = std::max(w, mw);
        h = std::max(h, mh);
        Gtk::Allocation a((width - w) / 2, (height - h) / 2, w, h);
        c.widget->size_allocate(a, -1);
    }
}

void ZMUnableView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimum_baseline,
                                 int& natural_baseline) const {
    // Asks for no room, so that the mask cannot force its parent to grow; its real size comes from
    // childPosition.
    minimum = natural = 0;
    minimum_baseline = natural_baseline = -1;
}

void ZMUnableView::mouseUp(int clickCount) {
    // A double click arrives as releases with counts 1 and 2, so the block runs once for it.
    if (clickCount == 1 && clickedBlock) clickedBlock();
}

void ZMUnableView::released(int button, int nPress, double, double) {
    if (button == GDK_BUTTON_PRIMARY) mouseUp(nPress);
}

RBUnableView::RBUnableView() {
    click_->set_button(GDK_BUTTON_PRIMARY);
    // Claiming the press keeps other gestures along the widget chain from acting on it too.
    click_->signal_pressed().connect([this](int, double, double) { click_->set_state(Gtk::EventSequenceState::CLAIMED); });
}

ZMToastPanel::ZMToastPanel(const ZMBaseViewModel::Toast& toast) : toast_(toast) {
    ZMLayerStyle style;
    style.background = ZMColor::black(0.7);
    style.cornerRadius = 3;
    setLayerStyle(style);
    // Lets clicks through to the content below the toast.
    set_can_target(false);
}

void ZMToastPanel::setAlpha(double alpha) {
    // The tick sets the alpha on each frame, so an unchanged value should not cost a redraw.
    if (alpha == alpha_) return;
    alpha_ = alpha;
    queue_draw();
}

void ZMToastPanel::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    if (alpha_ <= 0) return;
    gtk_snapshot_push_opacity(snapshot->gobj(), alpha_);
    ZMKitView::snapshot_vfunc(snapshot);
    gtk_snapshot_pop(snapshot->gobj());
}

void ZMToastPanel::drawContent(GtkSnapshot* s, double, double h) {
    zmdraw::TextStyle style;
    style.font = ZMBaseViewModel::toastFont();
    style.color = ZMColor::white();
    style.alignment = 2;
    style.wrap = true;
    const ZMRect& l = toast_.labelFrame;
    zmdraw::drawText(s, toast_.message, style, {l.x, h - l.y - l.height, l.width, l.height});
}

// ---- controller

ZMBaseViewController::ZMBaseViewController() : model_(std::make_unique<ZMBaseViewModel>()) {
    // Asked for on each show, so the model works with the root's size at that moment.
    model_->viewSize = [this] { return ZMSize{double(root_.get_width()), double(root_.get_height())}; };
    model_->onOverlayChanged = [this] { syncOverlay(); };
    model_->onToastChanged = [this] { syncToast(); };
    root_.signal_get_child_position().connect([this](Gtk::Widget* child, Gdk::Rectangle& alloc) { return childPosition(child, alloc); },
                                              false);
}

ZMBaseViewController::~ZMBaseViewController() {
    // The callbacks go first, so that no change can reach a controller being torn down. The
    // widgets are then taken out of their parents before they are deleted; the mask holds a plain
    // pointer to the loading view and would otherwise still use it in its own destructor.
    model_->onOverlayChanged = nullptr;
    model_->onToastChanged = nullptr;
    if (toastTick_) root_.remove_tick_callback(toastTick_);
    if (toastPanel_) root_.remove_overlay(*toastPanel_);
    if (mask_ && maskAttached_) root_.remove_overlay(*mask_);
    if (mask_ && loadingView_) mask_->removeSubview(*loadingView_);
}

void ZMBaseViewController::setContent(Gtk::Widget* content) { root_.set_child(*content); }

KWAmazingLoadingView& ZMBaseViewController::amazingLoadingView() {
    if (!loadingView_) loadingView_ = std::make_unique<KWAmazingLoadingView>(model_->amazingLoadingView());
    return *loadingView_;
}

ZMUnableView& ZMBaseViewController::amazingDeskView() {
    if (!mask_) mask_ = std::make_unique<ZMUnableView>();
    return *mask_;
}

void ZMBaseViewController::showAmazingLoadingWithMaskViewColor(ZMColorOpt maskColor, double size) {
    model_->showAmazingLoadingWithMaskViewColor(maskColor, size);
}

void ZMBaseViewController::hiddenAmazingLoading() { model_->hiddenAmazingLoading(); }

void ZMBaseViewController::showToastWithMessage(const std::string& message, double offset) {
    model_->showToastWithMessage(message, offset);
}

// Can run again at any state: maskAttached_ keeps the mask from being added or removed twice, and
// both widgets are kept for the next show.
void ZMBaseViewController::syncOverlay() {
    auto& mask = amazingDeskView();
    auto& loading = amazingLoadingView();
    auto overlay = model_->overlay();
    if (overlay) {
        ZMLayerStyle style;
        style.background = overlay->maskColor;
        mask.setLayerStyle(style);
        loading.setFrameSize(overlay->loadingFrame.width, overlay->loadingFrame.height);
        if (!maskAttached_) {
            root_.add_overlay(mask);
            maskAttached_ = true;
        }
        mask.addCentredSubview(loading, {overlay->loadingFrame.width, overlay->loadingFrame.height});
    } else if (maskAttached_) {
        mask.removeSubview(loading);
        root_.remove_overlay(mask);
        maskAttached_ = false;
    }
}

void ZMBaseViewController::syncToast() {
    const auto& toast = model_->toastView();
    if (toast && !toastPanel_) {
        toastPanel_ = std::make_unique<ZMToastPanel>(*toast);
        root_.add_overlay(*toastPanel_);
    } else if (!toast && toastPanel_) {
        root_.remove_overlay(*toastPanel_);
        toastPanel_.reset();
    }
    // The tick is added once, when the fade begins; until then the alpha stays at 1 and no frames
    // are needed.
    if (toastPanel_ && toast && toast->fadeStart >= 0 && !toastTick_) {
        // The fade is drawn on the frame clock; its timing follows the scheduler's clock.
        toastTick_ = root_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
            if (toastPanel_) toastPanel_->setAlpha(model_->toastAlphaAt(zm::platform::scheduler().now()));
            return true;
        });
    }
    // The tick callback returns true and would go on without end, so it is removed once the panel
    // is gone.
    if (!toastPanel_ && toastTick_) {
        root_.remove_tick_callback(toastTick_);
        toastTick_ = 0;
    }
    if (toastPanel_) toastPanel_->setAlpha(model_->toastAlphaAt(zm::platform::scheduler().now()));
}

bool ZMBaseViewController::childPosition(Gtk::Widget* child, Gdk::Rectangle& alloc) {
    int W = root_.get_width(), H = root_.get_height();
    if (mask_ && child == mask_.get()) {
        alloc = Gdk::Rectangle(0, 0, W, H);
        return true;
    }
    if (toastPanel_ && child == toastPanel_.get()) {
        // Worked out anew from the current width, so the toast stays centred after a resize.
        ZMRect f = model_->toastFrameForWidth(W);
        // The toast's y counts from the bottom: a root 300 high, an offset of 20 and a toast 27
        // high put the top at 253.
        alloc = Gdk::Rectangle(static_cast<int>(std::lround(f.x)), static_cast<int>(std::lround(H - f.y - f.height)),
                               static_cast<int>(std::lround(f.width)), static_cast<int>(std::lround(f.height)));
        return true;
    }
    // Leaves other children to the overlay's default placement.
    return false;
}
