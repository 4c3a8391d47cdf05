// The viewer's widgets: the three pages side by side in a fixed container, the bar and the show-original
// button above them, and the input catcher's event controllers on the whole view.
#include "photo/RBNewPhotoController.h"
#include "kit/ZMWindowLook.h"

#include "kit/ZMBaseViewController.h"

#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturezoom.h>

#include <cmath>

namespace {

// The bar: grey 74 with its seven buttons drawn as glyphs; a disabled button is dimmed.
class BarWidget : public Gtk::Widget {
public:
    // Pointer events only change the state kept in bar_; the widget then asks for a redraw and
    // snapshot_vfunc draws what the buttons report. bar_ is a reference, so the control bar has to
    // outlive this widget.
    explicit BarWidget(RBPhotoControlBar& bar) : bar_(bar) {
        set_size_request(static_cast<int>(RBPhotoControlBar::kWidth), static_cast<int>(RBPhotoControlBar::kHeight));
        auto click = Gtk::GestureClick::create();
        click->signal_pressed().connect([this](int, double x, double) {
            bar_.pointerPressed(x);
            queue_draw();
        });
        // The bar is told of the release and the redraw is queued before the action runs, since an
        // action may change the whole viewer. The action is that of the button under the release
        // point; a disabled button, a null action pointer or an empty function does nothing.
        click->signal_released().connect([this](int, double x, double) {
            bar_.pointerReleased(x);
            queue_draw();
            auto [btn, action] = bar_.buttonAt(x);
            if (btn && btn->myEnabled() && action && *action) (*action)();
        });
        add_controller(click);
        auto motion = Gtk::EventControllerMotion::create();
        motion->signal_motion().connect([this](double x, double) {
            bar_.pointerMoved(x);
            queue_draw();
        });
        motion->signal_leave().connect([this] {
            bar_.pointerLeft();
            queue_draw();
        });
        add_controller(motion);
    }

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snap) override {
        double w = get_width(), h = get_height();
        graphene_rect_t r = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
        // The cairo context belongs to the caller, so the cairo_destroy at the end must stay: it
        // gives the context back.
        cairo_t* cr = gtk_snapshot_append_cairo(snap->gobj(), &r);
        cairo_set_source_rgb(cr, 74 / 255.0, 74 / 255.0, 74 / 255.0);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        auto all = bar_.buttons();
        // The width is shared evenly: with seven buttons in 350 units, each slot is 50 wide and
        // the centres fall at 25, 75 and so on up to 325.
        double bw = w / all.size();
        for (size_t i = 0; i < all.size(); ++i) {
            RBPhotoBtn& b = *all[i].first;
            double cx = bw * (i + 0.5), cy = h / 2;
            const std::string& img = b.currentImage();
            // The "_hover" images: a faint rounded backdrop under the glyph.
            if (img.size() > 6 && img.compare(img.size() - 6, 6, "_hover") == 0) {
                // Four arcs of radius 6 around points 14 away from the centre, joined by the
                // straight lines cairo_arc adds itself, give a 40 by 40 square with round corners.
                cairo_set_source_rgba(cr, 1, 1, 1, 0.1);
                cairo_new_sub_path(cr);
                cairo_arc(cr, cx + 14, cy - 14, 6, -M_PI / 2, 0);
                cairo_arc(cr, cx + 14, cy + 14, 6, 0, M_PI / 2);
                cairo_arc(cr, cx - 14, cy + 14, 6, M_PI / 2, M_PI);
                cairo_arc(cr, cx - 14, cy - 14, 6, M_PI, 3 * M_PI / 2);
                cairo_close_path(cr);
                cairo_fill(cr);
            }
            // Searching from position 0 can match only at the start of the name, so the hover
            // variant of the same image counts too.
            const bool mini = img.rfind("picview_minisize", 0) == 0;
            double a = b.myEnabled() ? 1.0 : 0.35;
            cairo_set_source_rgba(cr, 1, 1, 1, a);
            cairo_set_line_width(cr, 2.5);
            switch (b.btnType()) {
                case 3: cairo_move_to(cr, cx + 6, cy - 10); cairo_line_to(cr, cx - 6, cy); cairo_line_to(cr, cx + 6, cy + 10); break;
                case 4: cairo_move_to(cr, cx - 6, cy - 10); cairo_line_to(cr, cx + 6, cy); cairo_line_to(cr, cx - 6, cy + 10); break;
                // This arc and the next mirror each other: one runs counter-clockwise from -0.3,
                // the other clockwise from pi + 0.3, and both sweep about 2.04 radians over the
                // top.
                case 5: cairo_arc_negative(cr, cx, cy, 9, -0.3, M_PI + 0.8); break;
                case 6: cairo_arc(cr, cx, cy, 9, M_PI + 0.3, -0.8 + 2 * M_PI); break;
                case 7: cairo_move_to(cr, cx, cy - 10); cairo_line_to(cr, cx, cy + 6); cairo_move_to(cr, cx - 6, cy); cairo_line_to(cr, cx, cy + 6); cairo_line_to(cr, cx + 6, cy); break;
                case 8: cairo_rectangle(cr, cx - 7, cy - 7, 14, 16); cairo_move_to(cr, cx - 10, cy - 9); cairo_line_to(cr, cx + 10, cy - 9); break;
                default:
                    // "picview_minisize" (in full screen) is the smaller frame.
                    if (mini) cairo_rectangle(cr, cx - 5, cy - 4, 10, 8);
                    else cairo_rectangle(cr, cx - 9, cy - 7, 18, 14);
                    break;
            }
            cairo_stroke(cr);
        }
        // The separators stand after the fourth and the sixth slot and stop 12 short of the top
        // and bottom edges.
        cairo_set_source_rgb(cr, 121 / 255.0, 121 / 255.0, 121 / 255.0);
        for (double x : {bw * 4, bw * 6}) {
            cairo_rectangle(cr, x, 12, 1, h - 24);
            cairo_fill(cr);
        }
        cairo_destroy(cr);
    }

private:
    RBPhotoControlBar& bar_;
};

// The three pages side by side: each gets the whole size, moved by its slide offset. Asks for no size of its
// own, so the pages never grow the window.
class PagesBox : public Gtk::Widget {
public:
    std::function<void(int, int)> onSize;
    std::function<double(Gtk::Widget&)> offsetOf;

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SizeRequestMode::CONSTANT_SIZE; }
    // Zero sizes leave the extent to the expand flags set in buildView; -1 means that there is no
    // baseline.
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minb, int& natb) const override {
        minimum = natural = 0;
        minb = natb = -1;
    }
    // onSize comes first because it brings the viewer's size up to date before the loop asks for
    // the offsets. A page of width 800 with offset -800 lies wholly to the left of the visible
    // area.
    void size_allocate_vfunc(int width, int height, int) override {
        if (onSize) onSize(width, height);
        for (auto* c = get_first_child(); c; c = c->get_next_sibling()) {
            Gtk::Allocation a(static_cast<int>(offsetOf ? offsetOf(*c) : 0), 0, width, height);
            c->size_allocate(a, -1);
        }
    }
};

}  // namespace

// The widgets are managed by their GTK parents and only borrowed here, so these pointers are good
// no longer than root_. The window is not owned either, which is why detachKeys has to clear it in
// time.
class RBNewPhotoController::Views {
public:
    PagesBox* pages = nullptr;
    BarWidget* bar = nullptr;
    Gtk::Button* origin = nullptr;
    // The window whose keys the catcher hears, and its controller there.
    Gtk::Window* keyWindow = nullptr;
    Glib::RefPtr<Gtk::EventControllerKey> keys;
};

RBNewPhotoController::RBNewPhotoController() { viewDidLoad(); }

RBNewPhotoController::~RBNewPhotoController() {
    // The key controller sits on the window, which may outlive the viewer.
    detachKeys();
    // The pages' views belong to the pages: take them out of the box before it goes.
    if (root_)
        for (auto& p : pages_)
            if (p->view().get_parent()) p->view().unparent();
    // With its callbacks emptied, the animation has nothing left to call in a viewer that is being
    // destroyed.
    animation_.onProgress = nullptr;
    animation_.onEnd = nullptr;
    animation_.shouldStart = nullptr;
}

// Can be called repeatedly, since it returns when no window is recorded. The controller is removed
// while the window pointer is still known; clearing both lets the next realize attach afresh.
void RBNewPhotoController::detachKeys() {
    if (!views_ || !views_->keyWindow) return;
    if (views_->keys) views_->keyWindow->remove_controller(views_->keys);
    views_->keyWindow = nullptr;
    views_->keys.reset();
}

// Does nothing until the view is built. The pages need a new allocation, not just a redraw,
// because PagesBox applies the slide offset while allocating.
void RBNewPhotoController::changed() {
    if (!root_ || !views_ || !views_->pages) return;
    views_->pages->queue_allocate();
    if (views_ && views_->bar) {
        views_->bar->set_visible(!controlBar_.hidden);
        views_->bar->queue_draw();
    }
    if (views_ && views_->origin) {
        views_->origin->set_visible(showOriginVisible_);
        views_->origin->set_label(showOriginTitle_);
    }
}

// The widgets are built on the first call; later calls return the same overlay, which the
// controller goes on owning.
Gtk::Widget& RBNewPhotoController::view() {
    if (!root_) buildView();
    return *root_;
}

void RBNewPhotoController::buildView() {
    root_ = std::make_unique<Gtk::Overlay>();
    views_ = std::make_unique<Views>();
    auto* box = Gtk::make_managed<PagesBox>();
    views_->pages = box;
    // PagesBox reports its size at each allocation, and changed() queues one without any resize,
    // so an unchanged size must not be passed on as a new one.
    box->onSize = [this](int w, int h) {
        if (w != static_cast<int>(viewWidth_) || h != static_cast<int>(viewHeight_)) setViewSize(w, h);
    };
    // A page is recognised by the address of its view; a child that is none of the pages sits at
    // 0.
    box->offsetOf = [this](Gtk::Widget& w) {
        for (auto& p : pages_)
            if (&p->view() == &w) return pageX(*p);
        return 0.0;
    };
    box->set_hexpand(true);
    box->set_vexpand(true);
    box->set_overflow(Gtk::Overflow::HIDDEN);
    root_->set_child(*box);
    root_->set_hexpand(true);
    root_->set_vexpand(true);
    // The pages own their widgets, so these are parented by hand and the destructor has to
    // unparent them by hand.
    for (auto& p : pages_) p->view().set_parent(*box);

    auto* bar = Gtk::make_managed<BarWidget>(controlBar_);
    bar->set_halign(Gtk::Align::CENTER);
    bar->set_valign(Gtk::Align::END);
    bar->set_margin_bottom(20);
    root_->add_overlay(*bar);
    views_->bar = bar;
    barWidget_ = bar;

    auto* origin = Gtk::make_managed<Gtk::Button>();
    // Opaque grey 74, grey 50 under the pointer, a white centred title, corners of half its height.
    static const Glib::RefPtr<Gtk::CssProvider> originCss = [] {
        // The provider is static: it is loaded once and shared by the buttons of later viewers.
        auto css = Gtk::CssProvider::create();
        css->load_from_data(
            "button.zm-photo-origin { background: rgb(74,74,74); color: white; border: none; box-shadow: none;"
            " border-radius: 15px; min-height: 30px; padding: 0 8px; font-size: 12px;"
            " transition: none; background-image: none; opacity: 1; text-shadow: none; }"
            " button.zm-photo-origin:hover { background: rgb(50,50,50); }");
        return css;
    }();
    origin->get_style_context()->add_provider(originCss, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    origin->add_css_class("zm-photo-origin");
    origin->set_size_request(150, 30);
    origin->set_halign(Gtk::Align::CENTER);
    origin->set_valign(Gtk::Align::END);
    origin->set_margin_bottom(100);
    origin->signal_clicked().connect([this] { showOriginAction(); });
    root_->add_overlay(*origin);
    views_->origin = origin;
    originButton_ = origin;

    // The input catcher: keys of the whole window (a key monitor sees every key, wherever the focus is), then
    // pointer zones, clicks, pinch and two-finger swipes over the view.
    root_->signal_realize().connect([this] {
        // The window is known only once the view is realized. If it is already being heard, a
        // second controller would pass each key on twice, so nothing is added; a different window
        // replaces the old one.
        auto* window = dynamic_cast<Gtk::Window*>(root_->get_root());
        if (!window || window == views_->keyWindow) return;
        detachKeys();
        auto keys = Gtk::EventControllerKey::create();
        // In the capture phase the window's controller gets a key before the focused widget does.
        keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
        keys->signal_key_pressed().connect(
            [this](guint keyval, guint, Gdk::ModifierType state) {
                bool command = (state & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK;
                // Equal and plus share a code, so Shift makes no difference where they share a
                // key. Keys without a mapping go on as 0.
                unsigned code = keyval == GDK_KEY_Left ? 123 : keyval == GDK_KEY_Right ? 124
                              : (keyval == GDK_KEY_equal || keyval == GDK_KEY_plus) ? 24 : keyval == GDK_KEY_minus ? 27 : 0;
                // A true result stops the key here; false lets it travel on to the focused widget.
                return listen_.keyDown(code, command);
            },
            false);
        window->add_controller(keys);
        views_->keyWindow = window;
        views_->keys = keys;
    });
    // Taken off again when the view leaves the window (or the window goes).
    root_->signal_unrealize().connect([this] { detachKeys(); });
    auto motion = Gtk::EventControllerMotion::create();
    // The catcher counts y from the bottom, GTK from the top: at a height of 700, y = 10 becomes
    // 690.
    motion->signal_motion().connect([this](double x, double y) { listen_.mouseMoved(x, viewHeight_ - y, viewWidth_); });
    motion->signal_leave().connect([this] { listen_.mouseExited(); });
    root_->add_controller(motion);
    auto click = Gtk::GestureClick::create();
    click->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    // When mouseDown returns false the sequence is claimed, so the widgets below, the bar and the
    // button included, do not act on the click. The lambda holds a plain pointer because a RefPtr
    // would make the gesture keep itself alive.
    click->signal_pressed().connect([this, c = click.get()](int n, double x, double y) {
        if (!listen_.mouseDown(x, viewHeight_ - y, n, viewWidth_)) c->set_state(Gtk::EventSequenceState::CLAIMED);
    });
    root_->add_controller(click);
    auto zoom = Gtk::GestureZoom::create();
    // The first argument is the phase: 0 for begin, 1 for change, 2 for end. The scale travels as
    // its difference from 1, so 1.25 arrives as 0.25.
    zoom->signal_begin().connect([this](Gdk::EventSequence*) { listen_.pinch(0, 0); });
    zoom->signal_scale_changed().connect([this](double scale) { listen_.pinch(1, scale - 1); });
    zoom->signal_end().connect([this, z = zoom.get()](Gdk::EventSequence*) { listen_.pinch(2, z->get_scale_delta() - 1); });
    root_->add_controller(zoom);
    auto scroll = Gtk::EventControllerScroll::create();
    scroll->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
    scroll->signal_scroll().connect(
        [this](double dx, double dy) {
            // Only the horizontal delta changes sign. Returning false leaves the event unconsumed,
            // and the end of a scroll is reported separately as zero movement with the last
            // argument true.
            listen_.scrollWheel(-dx, dy, true, false);
            return false;
        },
        false);
    scroll->signal_scroll_end().connect([this] { listen_.scrollWheel(0, 0, true, true); });
    root_->add_controller(scroll);
    root_->signal_map().connect([this] { viewDidAppear(); });
    root_->signal_unmap().connect([this] {
        viewDidDisappear();
        // Whichever window holds the view, its closing ends the deletes that still wait for the device.
        windowWillClose();
    });
    // Calls to changed() made before the view existed had no effect, so the bar and the button
    // take their current visibility and title here.
    changed();
}

// Both blocks capture the raw pointer, so base must outlive them. Its owner calls this with null
// before base goes, which empties them.
void RBNewPhotoController::useBaseViewController(ZMBaseViewController* base) {
    if (!base) {
        toastBlock = nullptr;
        loadingBlock = nullptr;
        return;
    }
    toastBlock = [base](const std::string& m, double offset) { base->showToastWithMessage(m, offset); };
    // A clear mask: the photo stays visible under the bubbles while the download runs.
    loadingBlock = [base](bool show) {
        if (show) base->showAmazingLoadingWithMaskViewColor(ZMColor::grey(0, 0), 50);
        else base->hiddenAmazingLoading();
    };
}

// The window controller.

RBPhotoShowWindowController::RBPhotoShowWindowController() {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(1000, 700);
    settingWindow(*window_);
    // Closing only hides the window, so showWindow can present it again with its content.
    window_->set_hide_on_close(true);
    zmLetGoOfLastFrameWhenHidden(*window_);
    window_->signal_close_request().connect(
        [this] {
            if (content_) content_->windowWillClose();
            return false;
        },
        false);
    // A notification that repeats the known state is dropped, so the content hears of real changes
    // only.
    window_->property_fullscreened().signal_changed().connect([this] {
        bool fs = window_->is_fullscreen();
        if (!content_ || fs == fullScreen_) return;
        fullScreen_ = fs;
        content_->windowFullScreenChanged(fs);
    });
    window_->property_default_width().signal_changed().connect([] {});
}

// The child is taken out first, so the window no longer holds the base view when base_ is
// destroyed. The content is shared and may live on, so its toast and loading blocks must lose
// their pointer to base_.
RBPhotoShowWindowController::~RBPhotoShowWindowController() {
    if (window_) window_->unset_child();
    if (content_) content_->useBaseViewController(nullptr);
}

void RBPhotoShowWindowController::settingWindow(Gtk::Window& window) {
    window.set_title("");
    zmSetOneSurfaceWindowLook(window, kWindowStyleClass, "rgba(0,0,0,0.8)");
}

std::shared_ptr<RBPhotoShowWindowController> RBPhotoShowWindowController::initWithPhotoShowWindow() {
    return std::make_shared<RBPhotoShowWindowController>();
}

// The old content gives up its pointer to base_ before it is released, since others may still
// share it. Null leaves the window empty. base_ is made once and reused for later contents.
void RBPhotoShowWindowController::setContentViewController(std::shared_ptr<RBNewPhotoController> c) {
    if (content_) content_->useBaseViewController(nullptr);
    content_ = std::move(c);
    if (!content_) {
        window_->unset_child();
        return;
    }
    if (!base_) base_ = std::make_unique<ZMBaseViewController>();
    base_->setContent(&content_->view());
    content_->useBaseViewController(base_.get());
    content_->closeWindowBlock = [this] { close(); };
    content_->isKeyWindowBlock = [this] { return window_->is_active(); };
    // The window itself is asked for its state; fullScreen_ follows later through the fullscreened
    // notification.
    content_->toggleFullScreenBlock = [this] {
        if (window_->is_fullscreen()) window_->unfullscreen();
        else window_->fullscreen();
    };
    window_->set_child(base_->view());
}

void RBPhotoShowWindowController::showWindow() { window_->present(); }

// hide() sends no close request, so the content is told here. Unmapping the view calls
// windowWillClose again, so that method has to bear two calls for one closing.
void RBPhotoShowWindowController::close() {
    if (!window_->get_visible()) return;
    if (content_) content_->windowWillClose();
    window_->hide();
}

bool RBPhotoShowWindowController::isVisible() const { return window_->get_visible(); }
