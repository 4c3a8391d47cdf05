#include "media/movie/ui/RBMoviePlayerContent.h"

#include "media/player/MVVideoPaintable.h"

#include "core/ZMFunctionTools.h"
#include "media/movie/ui/RBMovieWidgets.h"
#include "kit/ZMHoverImgBtn.h"
#include "kit/ZMHoverTitleBtn.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/picture.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include <cmath>

using zm::media::RBMoviePlayerController;
using zm::platform::animation::Animation;
using zm::platform::animation::BasicAnimation;

namespace {
std::string text(const std::string& key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }
ZMFont font13() { return ZMFont{ZMFont::Kind::System, 13}; }
double textWidth(const std::string& s) { return zm_measureText(s, font13()).width; }
// The width a label needs for its text as styled (the overlays' labels are of medium weight).
double labelWidth(Gtk::Label& label) {
    int min = 0, nat = 0, minBase = 0, natBase = 0;
    // Takes the natural width with no height limit (-1). The label must already carry its style
    // and text, because both change the result.
    label.measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, minBase, natBase);
    return nat;
}

constexpr double kOverlayHeight = 36, kCenterBtnSize = 80;
constexpr double kToastHideSeconds = 0.25, kToastHiddenOpacity = 0.25;
constexpr double kErrorWidth = 290, kErrorHeight = 76;
const ZMColor kActionBlue{0, 0.4, 1.0, 1.0};
}  // namespace

// ---- geometry

namespace RBMoviePlayerLayout {

// A positive lift moves the bar up: at a lift equal to its height it lies wholly above the view's
// top edge.
ZMRect titleBar(ZMSize v, double lift) { return {0, -lift, v.width, RBPlayerTitleBar::kHeight}; }

// bottomY is the gap between the bar's bottom edge and the view's: with a view 500 high and
// bottomY 20, the bottom edge lies at y 480. Flooring keeps x whole when the spare width is odd; a
// view narrower than the bar gives a negative x, so both ends overhang.
ZMRect controlBar(ZMSize v, double bottomY) {
    const double W = RBPlayerControlBar::kWidth, H = RBPlayerControlBar::kHeight;
    return {std::floor((v.width - W) / 2), v.height - bottomY - H, W, H};
}

// fromRight runs from the bar's right edge to the pop-up's left edge, so the pop-up's width does
// not shift its x. With the bar's right edge at 700, its top at 400, fromRight 150 and a pop-up
// 100 high, the result starts at x 550, y 341 and ends at y 441.
ZMRect popup(ZMSize v, const ZMRect& bar, double fromRight, ZMSize size) {
    (void)v;
    // Bottom edge 41 below the bar's top edge.
    const double bottom = bar.y + 41;
    return {bar.maxX() - fromRight, bottom - size.height, size.width, size.height};
}

// Floors the origin to whole points. Content larger than the view gets a negative origin and
// overhangs on both sides.
ZMRect centered(ZMSize v, ZMSize s) { return {std::floor((v.width - s.width) / 2), std::floor((v.height - s.height) / 2), s.width, s.height}; }

// 37 is the label's x inside the panel, as set in showLoadingView, and 16 is the margin after it;
// change them together. A label 60.2 wide is rounded up to 61 and gives a panel of 114.
ZMRect loadingView(ZMSize v, double labelWidth) {
    double w = std::max(36.0, 37 + std::ceil(labelWidth) + 16);
    return centered(v, {w, kOverlayHeight});
}

// The toast's bottom edge stays 130 above the view's: in a view 600 high its y is 600 - 130 - 36 =
// 434.
ZMRect bottomToast(ZMSize v, double width) {
    return {std::floor((v.width - width) / 2), v.height - 130 - kOverlayHeight, width, kOverlayHeight};
}

ZMRect errorView(ZMSize v, double height) { return centered(v, {kErrorWidth, height}); }

// Takes a point in the view's top-down coordinates, edges included. A pop-up ending at y 441
// therefore still counts a click at y 466 as inside, but only within its own left and right edges.
bool keepsPopupOpen(const ZMRect& p, ZMPoint c) {
    // Grown 25 points downward (toward the control bar): the band between the pop-up and its button.
    return c.x >= p.x && c.x <= p.maxX() && c.y >= p.y && c.y <= p.maxY() + 25;
}

}  // namespace RBMoviePlayerLayout

// ---- the content

RBMoviePlayerContent::RBMoviePlayerContent(std::shared_ptr<RBMoviePlayerController> controller)
    : controller_(std::move(controller)) {
    // The layer owns the toast's opacity and the widget only mirrors it: each change copies the
    // presented value over, which is how the fade reaches the screen. toast_ is null until the
    // first toast, hence the test.
    toastLayer_.setValue("opacity", {1.0});
    toastLayer_.setOnChange([this]() {
        if (toast_) {
            auto v = toastLayer_.presentationValue("opacity");
            toast_->set_opacity(v.empty() ? 1.0 : v[0]);
        }
    });
}

RBMoviePlayerContent::~RBMoviePlayerContent() {
    alive_.reset();
    toastLayer_.setOnChange(nullptr);
    if (controller_ && controller_->view() == this) controller_->setView(nullptr);
    if (titleBar_) titleBar_->slide().layer().setHost(nullptr);
    if (controlBar_) controlBar_->slide().layer().setHost(nullptr);
    if (root_) {
        if (auto* parent = dynamic_cast<Gtk::Window*>(root_->get_parent())) parent->unset_child();
        delete root_;
    }
}

ZMSize RBMoviePlayerContent::viewSize() const {
    // Zero by zero until view() has built the root, and also until the root gets its first
    // allocation.
    if (!root_) return {};
    return {static_cast<double>(root_->get_width()), static_cast<double>(root_->get_height())};
}

Gtk::Widget& RBMoviePlayerContent::view() {
    if (root_) return *root_;
    root_ = new Gtk::Overlay();
    root_->set_name("RBMoviePlayerController");
    root_->set_size_request(480, 320);
    auto* back = Gtk::make_managed<RBBarView>(0, 0, 0, ZMColor::rgb255(29, 29, 31));
    back->set_hexpand(true);
    back->set_vexpand(true);
    root_->set_child(*back);

    picture_ = Gtk::make_managed<Gtk::Picture>();
    picture_->set_name("holderView");
    picture_->set_content_fit(Gtk::ContentFit::CONTAIN);
    picture_->set_can_target(false);
    zm_video_paintable_follow_picture(picture_->gobj());
    addOverlay(*picture_);

    listener_ = Gtk::make_managed<RBListenMouseView>();
    addOverlay(*listener_);

    centerBtn_ = Gtk::make_managed<ZMHoverImgBtn>();
    centerBtn_->set_name("centerStartBtn");
    centerBtn_->setFrameSize(kCenterBtnSize, kCenterBtnSize);
    rbwidgets::setButtonImage(*centerBtn_, "movie_pause");
    centerBtn_->setHoverShowBackDesk(false);
    centerBtn_->setTarget(std::weak_ptr<void>(alive_));
    centerBtn_->setAction({"centerBtnAction", [this](const std::shared_ptr<void>&, void*) { controller_->centerBtnAction(); }});
    centerBtn_->set_visible(false);
    addOverlay(*centerBtn_);

    root_->signal_get_child_position().connect([this](Gtk::Widget* w, Gdk::Rectangle& a) { return placeChild(w, a); },
                                              false);
    controller_->setView(this);
    controller_->viewDidLoad();
    return *root_;
}

void RBMoviePlayerContent::addOverlay(Gtk::Widget& w) {
    root_->add_overlay(w);
    // Cuts the child at the view's edge, which a bar needs while it is slid partly or fully
    // outside.
    root_->set_clip_overlay(w, true);
}

void RBMoviePlayerContent::relayout() {
    // Queues an allocation only, with no new size request: the next pass runs placeChild for the
    // overlays again.
    if (root_) root_->queue_allocate();
}

std::optional<ZMRect> RBMoviePlayerContent::frameOf(Gtk::Widget* child) const {
    if (!child || !root_) return std::nullopt;
    ZMSize v = viewSize();
    namespace L = RBMoviePlayerLayout;
    if (child == picture_ || child == listener_) return ZMRect{0, 0, v.width, v.height};
    if (child == centerBtn_) return L::centered(v, {kCenterBtnSize, kCenterBtnSize});
    if (titleBar_ && child == titleBar_->view()) return L::titleBar(v, titleBar_->presentedLift());
    ZMRect bar = L::controlBar(v);
    if (controlBar_ && child == controlBar_->view()) return L::controlBar(v, controlBar_->presentedY());
    if (volumeBar_ && child == volumeBar_->view()) return L::popup(v, bar, L::kVolumeFromRight, volumeBar_->size());
    if (speedBar_ && child == speedBar_->view()) return L::popup(v, bar, L::kSpeedFromRight, speedBar_->size());
    if (resolutionBar_ && child == resolutionBar_->view())
        return L::popup(v, bar, L::kResolutionFromRight, resolutionBar_->size());
    if (loading_ && child == loading_) return L::loadingView(v, loadingLabel_ ? labelWidth(*loadingLabel_) : 0);
    if (toast_ && child == toast_) return L::bottomToast(v, toastWidth_);
    if (error_ && child == error_) return L::errorView(v, errorHeight_);
    return std::nullopt;
}

bool RBMoviePlayerContent::placeChild(Gtk::Widget* child, Gdk::Rectangle& a) {
    auto f = frameOf(child);
    if (!f) return false;
    // Position and size are rounded to the nearest whole pixel separately. A negative position is
    // kept, since bars slide out that way, but a negative size is raised to 0.
    a.set_x(static_cast<int>(std::lround(f->x)));
    a.set_y(static_cast<int>(std::lround(f->y)));
    a.set_width(std::max(0, static_cast<int>(std::lround(f->width))));
    a.set_height(std::max(0, static_cast<int>(std::lround(f->height))));
    return true;
}

// ---- appearance: the bars, the listener, the pop-ups

void RBMoviePlayerContent::viewDidAppear() {
    // Runs once; later appearances do not reach the controller either.
    if (appeared_) return;
    appeared_ = true;
    // The loaders below use root_ and listener_ without testing them, so the view must exist
    // first. The click blocks likewise use all three pop-ups untested, which holds because they
    // are loaded in this same call. The controller comes last, because updates sent to a missing
    // bar are dropped rather than remembered.
    view();
    loadPlayTitleBar();
    loadControlBar();
    loadListenViewEvent();
    loadMovieVolumeBar();
    loadMovieSpeedBar();
    loadMovieResolutionBar();
    controller_->viewDidAppear();
}

void RBMoviePlayerContent::loadPlayTitleBar() {
    titleBar_ = std::make_unique<RBPlayerTitleBar>();
    titleBar_->windowHeight = [this]() { return viewSize().height; };
    titleBar_->onLayoutChanged = [this]() { relayout(); };
    // The slides step on the view's frame clock, so each step and the layout that places the bar at it come
    // in the same frame (the music window's bars do the same).
    titleBar_->slide().layer().setHost(GTK_WIDGET(root_->gobj()));
    addOverlay(titleBar_->loadView());
}

void RBMoviePlayerContent::loadControlBar() {
    controlBar_ = std::make_unique<RBPlayerControlBar>();
    auto& bar = *controlBar_;
    bar.onLayoutChanged = [this]() { relayout(); };
    bar.slide().layer().setHost(GTK_WIDGET(root_->gobj()));
    std::weak_ptr<int> alive = alive_;
    auto weakly = [this, alive](auto fn) {
        return [this, alive, fn]() {
            if (alive.lock()) fn(*this);
        };
    };
    bar.playOrPauseBlock = weakly([](RBMoviePlayerContent& c) { c.controller_->playOrPauseAction(); });
    bar.resetOutoHideTimerB = weakly([](RBMoviePlayerContent& c) { c.resetListen(); });
    bar.progressChangedBlock = [this, alive](double f) {
        if (alive.lock()) controller_->progressChanged(f);
    };
    bar.readMediaInfoBlock = [this]() -> std::optional<RBMediaInfo> {
        auto* p = controller_->player();
        if (!p) return std::nullopt;
        return RBMediaInfo{p->hasMedia(), p->time(), p->length()};
    };
    bar.proviousMovieBlock = weakly([](RBMoviePlayerContent& c) { c.controller_->previousMovie(); });
    bar.nextMovieBlock = weakly([](RBMoviePlayerContent& c) { c.controller_->nextMovie(); });
    bar.fullscreenBlock = weakly([](RBMoviePlayerContent& c) {
        if (c.toggleFullScreenBlock) c.toggleFullScreenBlock();
    });
    bar.clickVolumeBlock = weakly([](RBMoviePlayerContent& c) {
        if (!c.speedBar_->isHidden()) c.speedBar_->hiddenSpeedBar();
        if (!c.resolutionBar_->isHidden()) c.resolutionBar_->hiddenResolutionBar();
        if (c.volumeBar_->isHidden()) c.volumeBar_->showVolumeBar();
        else c.volumeBar_->hiddenVolumeBar();
    });
    bar.clickSpeedBlock = weakly([](RBMoviePlayerContent& c) {
        if (!c.volumeBar_->isHidden()) c.volumeBar_->hiddenVolumeBar();
        if (!c.resolutionBar_->isHidden()) c.resolutionBar_->hiddenResolutionBar();
        if (c.speedBar_->isHidden()) c.speedBar_->showSpeedBar();
        else c.speedBar_->hiddenSpeedBar();
    });
    bar.clickResolutionBlock = weakly([](RBMoviePlayerContent& c) {
        if (!c.volumeBar_->isHidden()) c.volumeBar_->hiddenVolumeBar();
        if (!c.speedBar_->isHidden()) c.speedBar_->hiddenSpeedBar();
        c.controller_->resolutionButtonAction();
    });
    addOverlay(bar.loadView());
}

// Only sets blocks on the listener, which view() created. The show and hide blocks use titleBar_
// and controlBar_ untested, so both bars have to be loaded before this.
void RBMoviePlayerContent::loadListenViewEvent() {
    auto& l = listener_->logic();
    std::weak_ptr<int> alive = alive_;
    l.showBarBlock = [this, alive]() {
        if (!alive.lock()) return;
        titleBar_->showWithAnimation();
        controlBar_->showWithAnimation();
    };
    l.hideBarBlock = [this, alive](RBListenMouseLogic&) {
        if (!alive.lock()) return;
        titleBar_->hiddenWithAnimation();
        controlBar_->hiddenWithAnimation();
        // Pop-ups go with the bars, as they would otherwise float without the button that opened
        // them. showBarBlock does not bring them back.
        hideShowingPopups();
    };
    // The result tells the listener whether the key is swallowed. After this content is gone it is
    // false, so the key continues on its way.
    l.keyDownBlock = [this, alive](std::int16_t code) { return alive.lock() && controller_->listenedKeyDownEvent(code); };
    l.doubleClicked = [this, alive]() {
        if (alive.lock() && toggleFullScreenBlock) toggleFullScreenBlock();
    };
    l.oneClicked = [this, alive](const RBMouseDownEvent& e) {
        if (alive.lock()) oneClicked(e);
    };
    listener_->pressNotTaken = [this, alive](double x, double y) {
        if (alive.lock()) pressButtonAt(x, y);
    };
}

void RBMoviePlayerContent::pressButtonAt(double x, double y) {
    // The button now under the point (the listener covers the whole view, so its point is the view's).
    GtkWidget* w = gtk_widget_pick(GTK_WIDGET(root_->gobj()), x, y, GTK_PICK_DEFAULT);
    // The pick returns the deepest widget, often a label or image inside a button, so the search
    // climbs through the parents. The first hover button met gets the press, and reaching the root
    // without one drops it.
    for (; w && w != GTK_WIDGET(root_->gobj()); w = gtk_widget_get_parent(w)) {
        Gtk::Widget* cw = Glib::wrap(w);
        if (auto* img = dynamic_cast<ZMHoverImgBtn*>(cw)) {
            img->logic().mouseDown(img);
            return;
        }
        if (auto* title = dynamic_cast<ZMHoverTitleBtn*>(cw)) {
            title->logic().mouseDown(title);
            return;
        }
    }
}

void RBMoviePlayerContent::loadMovieVolumeBar() {
    volumeBar_ = std::make_unique<RBMovieVolumeBar>();
    volumeBar_->onLayoutChanged = [this]() { relayout(); };
    std::weak_ptr<int> alive = alive_;
    // The value goes to the controller; the slider and the bar's icon are set separately, through
    // updateVolumeProgress and updateVolumeState.
    volumeBar_->volumeProgressChangedBlock = [this, alive](double v) {
        if (alive.lock()) controller_->volumeChanged(v);
    };
    volumeBar_->resetOutoHideTimerB = [this, alive]() {
        if (alive.lock()) resetListen();
    };
    addOverlay(volumeBar_->loadView());
}

void RBMoviePlayerContent::loadMovieSpeedBar() {
    speedBar_ = std::make_unique<RBMoviePlaySpeedBar>();
    speedBar_->onLayoutChanged = [this]() { relayout(); };
    std::weak_ptr<int> alive = alive_;
    speedBar_->speedChangedB = [this, alive](int i) {
        if (alive.lock()) controller_->speedChanged(i);
    };
    addOverlay(speedBar_->loadView());
}

void RBMoviePlayerContent::loadMovieResolutionBar() {
    resolutionBar_ = std::make_unique<RBMovieResolutionBar>();
    resolutionBar_->onLayoutChanged = [this]() { relayout(); };
    std::weak_ptr<int> alive = alive_;
    resolutionBar_->resolutionChangedB = [this, alive](std::int64_t t) {
        if (alive.lock()) controller_->resolutionChanged(t);
    };
    addOverlay(resolutionBar_->loadView());
}

// Also reached through hidePopups, possibly before viewDidAppear, so each pop-up is tested for
// existence as well as visibility.
void RBMoviePlayerContent::hideShowingPopups() {
    if (volumeBar_ && !volumeBar_->isHidden()) volumeBar_->hiddenVolumeBar();
    if (speedBar_ && !speedBar_->isHidden()) speedBar_->hiddenSpeedBar();
    if (resolutionBar_ && !resolutionBar_->isHidden()) resolutionBar_->hiddenResolutionBar();
}

void RBMoviePlayerContent::oneClicked(const RBMouseDownEvent& e) {
    if (!root_) return;
    // From the window (origin at its lower left) into this view (top-down).
    ZMPoint p{e.windowX, e.windowY};
    if (auto* rootWidget = dynamic_cast<Gtk::Widget*>(root_->get_root())) {
        // Flips y before converting: in a window 600 high, a click at windowY 100 lies 500 from
        // the top. gtk_widget_compute_point then takes off the view's offset inside the window,
        // such as the height of anything above it, because the pop-up frames are in view
        // coordinates.
        graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(e.windowX),
                                                  static_cast<float>(rootWidget->get_height() - e.windowY)),
                         out;
        if (gtk_widget_compute_point(rootWidget->gobj(), GTK_WIDGET(root_->gobj()), &in, &out)) p = {out.x, out.y};
    }
    // Hides a pop-up only when it is showing and the click falls outside its enlarged frame. The
    // hide step is passed in because each pop-up names its own differently.
    auto check = [&](RBMoviePopup* popup, auto hide) {
        if (!popup || popup->isHidden()) return;
        auto f = frameOf(popup->view());
        if (f && !RBMoviePlayerLayout::keepsPopupOpen(*f, p)) hide();
    };
    check(volumeBar_.get(), [this]() { volumeBar_->hiddenVolumeBar(); });
    check(speedBar_.get(), [this]() { speedBar_->hiddenSpeedBar(); });
    check(resolutionBar_.get(), [this]() { resolutionBar_->hiddenResolutionBar(); });
}

void RBMoviePlayerContent::windowSizeChanged() { relayout(); }

// Does nothing for bars not loaded yet; the full-screen state is not kept here for them.
void RBMoviePlayerContent::windowEnterFullScreen() {
    if (titleBar_) titleBar_->enterFullScreen();
    if (controlBar_) controlBar_->enterFullScreen();
}

void RBMoviePlayerContent::windowExistFullScreen() {
    if (titleBar_) titleBar_->existFullScreen();
    if (controlBar_) controlBar_->existFullScreen();
}

// ---- the picture and the centre button

void RBMoviePlayerContent::attachVideo(GdkPaintable* paintable) {
    // The picture takes its own reference to the paintable, and setting a new one releases the
    // last.
    if (picture_) gtk_picture_set_paintable(picture_->gobj(), paintable);
}

void RBMoviePlayerContent::detachVideo() {
    if (picture_) gtk_picture_set_paintable(picture_->gobj(), nullptr);
}

void RBMoviePlayerContent::setHolderViewHidden(bool hidden) {
    if (picture_) picture_->set_visible(!hidden);
}

void RBMoviePlayerContent::setCenterStartBtnHidden(bool hidden) {
    if (centerBtn_) centerBtn_->set_visible(!hidden);
}

// ---- overlays

Gtk::Widget* RBMoviePlayerContent::loadingView() const { return loading_; }
// The toast panel is kept after hiding, so toastShown_ and not the pointer tells whether there is
// a toast. During the fade-out it still counts as shown.
Gtk::Widget* RBMoviePlayerContent::bottomTipDeskView() const { return toastShown_ ? toast_ : nullptr; }
Gtk::Widget* RBMoviePlayerContent::playErrorView() const { return error_; }
std::string RBMoviePlayerContent::loadingText() const { return loadingLabel_ ? std::string(loadingLabel_->get_text()) : ""; }
std::string RBMoviePlayerContent::toastText() const { return toastShown_ && toastLabel_ ? std::string(toastLabel_->get_text()) : ""; }

// Builds the panel on the first call and only changes the text and width while it is up. Without a
// view it does nothing.
void RBMoviePlayerContent::showLoadingView(const std::string& label) {
    if (!root_) return;
    if (!loading_) {
        loading_ = Gtk::make_managed<RBBarView>(36, kOverlayHeight, 18, ZMColor::black(0.6));
        loading_->set_name("loadingView");
        // Static because the provider is added to the whole display: one registration serves all
        // later panels, and repeating it would pile up providers.
        static bool styled = false;
        if (!styled) {
            // The spinner's lines take the text colour: white on the dark overlay.
            styled = true;
            auto css = Gtk::CssProvider::create();
            css->load_from_data(".rb-loading-spinner { color: white; }");
            Gtk::StyleContext::add_provider_for_display(root_->get_display(), css,
                                                        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->set_size_request(20, 20);
        spinner->add_css_class("rb-loading-spinner");
        spinner->start();
        loading_->fixed()->put(*spinner, 14, 8);
        loadingLabel_ = Gtk::make_managed<Gtk::Label>();
        loadingLabel_->set_size_request(-1, 18);
        rbwidgets::styleLabel(*loadingLabel_, ZMColor::white(), 13, true);
        loading_->fixed()->put(*loadingLabel_, 37, 9);
        addOverlay(*loading_);
    }
    loadingLabel_->set_text(label);
    // The view size is passed empty because only the width is used, and that depends on the label
    // alone. The label's text must be set before it is measured.
    loading_->setPanelSize(RBMoviePlayerLayout::loadingView({}, labelWidth(*loadingLabel_)).width, kOverlayHeight);
    relayout();
}

void RBMoviePlayerContent::hideLoadingView() {
    if (!loading_) return;
    // Removing the managed panel destroys it along with its spinner and label. Both pointers are
    // cleared so that frameOf skips them and the next showLoadingView builds anew.
    root_->remove_overlay(*loading_);
    loading_ = nullptr;
    loadingLabel_ = nullptr;
}

// One panel serves all toasts. Its children are rebuilt only when the type changes; the same type
// again just gets new text and a new width, even after having been hidden in between.
void RBMoviePlayerContent::showBottomToast(std::int64_t type, const std::string& message) {
    if (!root_) return;
    if (!toast_) {
        toast_ = Gtk::make_managed<RBBarView>(0, kOverlayHeight, 18, ZMColor::black(0.6));
        toast_->set_name("bottomTipDeskView");
        toast_->set_visible(false);
        addOverlay(*toast_);
    }
    // A toast shown again while the last one fades out stays.
    toastLayer_.removeAllAnimations();
    // Both the layer and the widget return to full opacity, since a fade broken off halfway would
    // otherwise leave the toast dim.
    toastLayer_.setValue("opacity", {1.0});
    toast_->set_opacity(1.0);
    if (!toastShown_) {
        toastShown_ = true;
        toast_->set_visible(true);
    }
    auto* fixed = toast_->fixed();
    if (toastType_ != type) {
        while (auto* child = fixed->get_first_child()) fixed->remove(*child);
        toastLabel_ = Gtk::make_managed<Gtk::Label>();
        toastLabel_->set_size_request(-1, 18);
        rbwidgets::styleLabel(*toastLabel_, ZMColor::white(), 13, true);
        fixed->put(*toastLabel_, 16, 9);
        if (type == zm::media::kToastResume) {
            std::string title = text("play_start");
            // The button is as wide as its title rounded up plus 10. The same sum is repeated
            // below for the panel width, so the two must stay equal.
            double holderW = std::ceil(textWidth(title)) + 10;
            auto* btn = Gtk::make_managed<ZMHoverTitleBtn>();
            btn->set_name("playStartBtn");
            btn->setFrameSize(holderW, kOverlayHeight);
            auto& l = btn->logic();
            l.setNormalBackColor(ZMBackValue(ZMColor::clear()));
            l.setHoverBackColor(ZMBackValue(ZMColor::clear()));
            l.setTitleColor(kActionBlue);
            l.setHoverTitleColor(kActionBlue);
            l.setTitleSize(13);
            l.setTextAlignment(2);
            l.setMenuTitle(true);
            btn->setTitle(title);
            btn->setTarget(std::weak_ptr<void>(alive_));
            btn->setAction({"playFromHead", [this](const std::shared_ptr<void>&, void*) { controller_->playFromHead(); }});
            fixed->put(*btn, 0, 0);  // placed once the label's width is known
        }
        toastType_ = type;
    }
    toastLabel_->set_text(message);
    double labelW = std::ceil(labelWidth(*toastLabel_));
    if (type == zm::media::kToastResume) {
        // The button is the last child because it was put in after the label; adding another child
        // behind it would move the wrong widget. With a label of 100 and a title of 49, the button
        // is 59 wide at x 119, and the panel is 119 + 59 + 11 = 189. A toast without the button
        // would be 132.
        auto* btn = fixed->get_last_child();
        double holderW = std::ceil(textWidth(text("play_start"))) + 10;
        fixed->move(*btn, 16 + labelW + 3, 0);
        toastWidth_ = 16 + labelW + 3 + holderW + 11;
    } else {
        toastWidth_ = 16 + labelW + 16;
    }
    toast_->setPanelSize(toastWidth_, kOverlayHeight);
    relayout();
}

void RBMoviePlayerContent::hideBottomToast() {
    if (!toast_ || !toastShown_) return;
    // Starts from the opacity now presented, not from 1.0, so the fade begins without a jump. It
    // ends at 0.25, and the widget is then hidden outright.
    auto v = toastLayer_.presentationValue("opacity");
    auto a = BasicAnimation::make("opacity", v.empty() ? zm::platform::animation::Value{1.0} : v, {kToastHiddenOpacity},
                                  kToastHideSeconds);
    // Keeps the final opacity in force until onStop hides the widget; otherwise the layer's own
    // 1.0 could flash up for a moment. Since the animation does not remove itself, onStop has to
    // do so.
    a->removedOnCompletion = false;
    a->fillMode = zm::platform::animation::FillMode::Forwards;
    std::weak_ptr<int> alive = alive_;
    a->onStop = [this, alive](const std::shared_ptr<Animation>&, bool finished) {
        // A fade that was cut short reports finished as false and changes nothing, so a toast
        // shown again meanwhile is not hidden by the old fade.
        if (!alive.lock() || !finished) return;
        toastLayer_.removeAllAnimations();
        toastShown_ = false;
        toast_->set_visible(false);
        toast_->set_opacity(1.0);
    };
    toastLayer_.addAnimation(a, "hidden");
}

void RBMoviePlayerContent::showPlayErrorView() {
    if (!root_ || error_) return;
    error_ = Gtk::make_managed<RBBarView>(kErrorWidth, kErrorHeight, 0, ZMColor::clear());
    error_->set_name("playErrorView");
    auto* label = Gtk::make_managed<Gtk::Label>(text("movie_load_error_tray_again"));
    label->set_name("playErrorLabel");
    label->set_justify(Gtk::Justification::CENTER);
    // The message wraps within the view's width (at a word, or between characters where a language has no
    // spaces), and the view grows to hold its lines above the retry button.
    label->set_wrap(true);
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label->set_max_width_chars(1);
    label->set_size_request(static_cast<int>(kErrorWidth), -1);
    rbwidgets::styleLabel(*label, ZMColor::rgb255(140, 140, 156), 13, false);
    error_->fixed()->put(*label, 0, 0);
    int minH = 0, natH = 0, minBase = 0, natBase = 0;
    label->measure(Gtk::Orientation::VERTICAL, static_cast<int>(kErrorWidth), minH, natH, minBase, natBase);
    const double labelHeight = std::max(16, natH);
    label->set_size_request(static_cast<int>(kErrorWidth), static_cast<int>(labelHeight));
    errorHeight_ = kErrorHeight - 16 + labelHeight;
    error_->setPanelSize(kErrorWidth, errorHeight_);
    auto* btn = Gtk::make_managed<ZMHoverTitleBtn>();
    btn->set_name("replayBtn");
    btn->setFrameSize(90, 36);
    auto& l = btn->logic();
    l.setCornerRadius(15);
    l.setNormalBackColor(ZMBackValue(kActionBlue));
    l.setHoverBackColor(ZMBackValue(kActionBlue));
    l.setTitleColor(rbbar::lightGrey());
    l.setHoverTitleColor(rbbar::lightGrey());
    l.setTitleSize(13);
    l.setMenuTitle(true);
    l.setTextAlignment(2);
    btn->setTitle(text("btn_replay"));
    btn->setTarget(std::weak_ptr<void>(alive_));
    btn->setAction({"play", [this](const std::shared_ptr<void>&, void*) { controller_->play(); }});
    error_->fixed()->put(*btn, 100, errorHeight_ - 36);
    root_->add_overlay(*error_);
    // Below the title bar, so the bar stays reachable over it.
    if (titleBar_ && titleBar_->view()) gtk_widget_insert_before(GTK_WIDGET(error_->gobj()), GTK_WIDGET(root_->gobj()),
                                                                  GTK_WIDGET(titleBar_->view()->gobj()));
    relayout();
}

void RBMoviePlayerContent::removePlayErrorView() {
    if (!error_) return;
    // Destroys the managed panel; the cleared pointer lets showPlayErrorView build a new one.
    root_->remove_overlay(*error_);
    error_ = nullptr;
}

// ---- bars and pop-ups

void RBMoviePlayerContent::setTitleStr(const std::string& title) {
    if (titleBar_) titleBar_->setTitleStr(title);
    if (titleChangedBlock) titleChangedBlock(title);
}
void RBMoviePlayerContent::changePlayOrPauseImage(bool playing) {
    if (controlBar_) controlBar_->changePlayOrPauseImage(playing);
}
void RBMoviePlayerContent::setMediaProgressIsEnd(bool ended) {
    if (controlBar_) controlBar_->setMediaProgressIsEnd(ended);
}
void RBMoviePlayerContent::playEnd(bool ended) {
    if (controlBar_) controlBar_->playEnd(ended);
}
void RBMoviePlayerContent::updateResolutionWithTitle(const std::string& title) {
    if (controlBar_) controlBar_->updateResolutionWithTitle(title);
}
void RBMoviePlayerContent::updateVolumeState(bool audible) {
    if (controlBar_) controlBar_->updateVolumeState(audible);
}
void RBMoviePlayerContent::updateVolumeProgress(double fraction) {
    if (volumeBar_) volumeBar_->updateVolumeProgress(fraction);
}
void RBMoviePlayerContent::updatePlaySpeedTitle(int speedIndex) {
    if (speedBar_) speedBar_->updatePlaySpeedTitle(speedIndex);
}
void RBMoviePlayerContent::resetSubViewWithSupportResolution(const std::vector<std::int64_t>& types) {
    if (resolutionBar_) resolutionBar_->resetSubViewWithSupportResolution(types);
}
void RBMoviePlayerContent::toggleResolutionPopup() {
    if (!resolutionBar_) return;
    if (resolutionBar_->isHidden()) resolutionBar_->showResolutionBar();
    else resolutionBar_->hiddenResolutionBar();
}
void RBMoviePlayerContent::hidePopups() { hideShowingPopups(); }
void RBMoviePlayerContent::resetListen() {
    if (listener_) listener_->resetListen();
}
void RBMoviePlayerContent::removeMonitor() {
    if (listener_) listener_->removeMonitor();
}
void RBMoviePlayerContent::setStopListenBarAction(bool stop) {
    if (listener_) listener_->setStopListenBarAction(stop);
}

bool RBMoviePlayerContent::isKeyWindow() const {
    // A block set by the owner replaces the toolkit's answer entirely. Without one, a view that is
    // not built or not inside a window counts as not key.
    if (isKeyWindowBlock) return isKeyWindowBlock();
    auto* w = root_ ? dynamic_cast<Gtk::Window*>(root_->get_root()) : nullptr;
    return w && w->is_active();
}

void RBMoviePlayerContent::movieWindowDidClose() {
    // Only passes the event to the owner; neither the controller nor the widgets are torn down
    // here.
    if (didCloseBlock) didCloseBlock();
}
