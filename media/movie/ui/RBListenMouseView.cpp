/*
 * Turns pointer, click and key input, together with the players' begin and end notifications, into
 * calls that show or hide the bars and the cursor. The logic class holds the rules without
 * touching widgets: input stamps latestTime_, and a 1 s tick compares that stamp with two idle
 * limits. The widget feeds it GTK events, with clicks converted to window coordinates, and carries
 * out the cursor and monitor hooks it calls back. A begin starts the tick, and an end lets a
 * following tick stop it.
 */
#include "media/movie/ui/RBListenMouseView.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/window.h>

#include <algorithm>

#include <cmath>

namespace {
// "Never": long enough ago that the first tick counts as idle past any bar limit, yet a finite idle time, so
// that the music window's unbounded pointer limit is never passed.
constexpr double kNoInputYet = -1.0e9;
constexpr double kZoneWidth = 452, kZoneBottom = 45, kZoneTop = 108;
}  // namespace

// ---- the behaviour

RBListenMouseLogic::RBListenMouseLogic() : latestTime_(kNoInputYet) {
    using zm::platform::NotificationCenter;
    // The weak pointer is checked when the handler runs, not when it is queued, so a notification
    // posted from another thread does nothing if this object has gone by the time the main loop
    // reaches it.
    std::weak_ptr<int> alive = alive_;
    auto onMain = [this, alive](void (RBListenMouseLogic::*fn)()) {
        return [this, alive, fn](const zm::platform::Notification&) {
            auto run = [this, alive, fn]() {
                if (alive.lock()) (this->*fn)();
            };
            if (zm::platform::isMainThread()) run();
            else zm::platform::postToMain(run);
        };
    };
    auto& center = NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(kBeginNotification, onMain(&RBListenMouseLogic::mediaBegin)));
    observers_.push_back(center.addObserver(kEndNotification, onMain(&RBListenMouseLogic::mediaEnd)));
}

RBListenMouseLogic::~RBListenMouseLogic() {
    // Reset first, so that handlers and ticks still queued find the object gone.
    alive_.reset();
    for (auto t : observers_) zm::platform::NotificationCenter::defaultCenter().removeObserver(t);
    removeMonitor();
    stopTimer();
}

// Sets the limits only; the ticking still waits for a begin notification.
void RBListenMouseLogic::startListenForMusicWindow() {
    hideBarTime = 1;
    hideCursorTime = std::numeric_limits<std::uint64_t>::max();
}

void RBListenMouseLogic::resetListen() { latestTime_ = now(); }

// After an end, input brings back the cursor but neither shows the bar nor counts as activity.
// With stopListenBarAction set, the idle time still restarts and only the showing is left out.
void RBListenMouseLogic::showBarCallback() {
    if (unhideCursor) unhideCursor();
    if (isEnd) return;
    latestTime_ = now();
    if (!stopListenBarAction && showBarBlock) showBarBlock();
}

void RBListenMouseLogic::removeMonitor() {
    if (!monitor_) return;
    // Cleared before the callback, so a nested or repeated call returns at the check above.
    monitor_ = false;
    if (onMonitorRemoved) onMonitorRemoved();
}

void RBListenMouseLogic::mediaBegin() {
    // Must come before timer(), whose immediate first check would otherwise see the old end and
    // stop the tick again.
    isEnd = false;
    timer();
}

void RBListenMouseLogic::mediaEnd() {
    isEnd = true;
    if (unhideCursor) unhideCursor();
}

// A second begin while ticking changes nothing, so there is one beat at a time. The tick is armed
// before the first check because that check may call stopTimer(), which has to find the tick to
// cancel it.
void RBListenMouseLogic::timer() {
    if (timerRunning_) return;
    timerRunning_ = true;
    armTick();
    timerMethed();
}

void RBListenMouseLogic::armTick() {
    // A repeating 1 s timer: the next tick is armed before this one runs, so the beat stays whole seconds.
    std::weak_ptr<int> alive = alive_;
    tick_ = zm::platform::postDelayed(1.0, [this, alive]() {
        if (!alive.lock() || !timerRunning_) return;
        armTick();
        timerMethed();
    });
}

void RBListenMouseLogic::stopTimer() {
    timerRunning_ = false;
    tick_.cancel();
    tick_ = {};
}

// Both limits are strict and looked at once per tick, so hiding comes up to a second late. With
// hideBarTime 1, input at 0.5 s and ticks at 1 s and 2 s, the idle times are 0.5 and 1.5, and the
// bar hides at the second tick. While the idleness lasts, hideBarBlock is called again on each
// tick, so it has to bear repetition.
void RBListenMouseLogic::timerMethed() {
    if (now() - latestTime_ > static_cast<double>(hideBarTime)) {
        if (stopListenBarAction) return;
        if (hideBarBlock) hideBarBlock(*this);
    }
    if (now() - latestTime_ > static_cast<double>(hideCursorTime) && isCursorIn) {
        if (hideCursorUntilMouseMoves) hideCursorUntilMouseMoves();
    }
    if (updateVolumeBlock) updateVolumeBlock();
    if (isEnd) stopTimer();
}

void RBListenMouseLogic::mouseEntered() {
    isCursorIn = true;
    showBarCallback();
}

void RBListenMouseLogic::mouseExited() {
    // Keeps the tick from hiding the cursor while it is outside the tracked area.
    isCursorIn = false;
    if (unhideCursor) unhideCursor();
}

void RBListenMouseLogic::mouseMoved() { showBarCallback(); }

// The zone is centred and its y runs upward from the window's bottom edge. A 1000 wide window
// gives left = (1000 - 452) / 2 = 274, so x must lie between 274 and 726 and y between 45 and 108,
// edges excluded. In a window narrower than 452, left is negative and the zone spans the full
// width.
bool RBListenMouseLogic::isInControlBarZone(double x, double y, double windowWidth) {
    double left = (std::max(0.0, windowWidth) - kZoneWidth) / 2;
    return x > left && x < left + kZoneWidth && y > kZoneBottom && y < kZoneTop;
}

// Returns true when the press was used. A double click arrives as count 1 and then count 2, so
// oneClicked runs before doubleClicked. Presses inside the zone and counts above 2 are left to the
// caller.
bool RBListenMouseLogic::mouseDown(const RBMouseDownEvent& e) {
    bool outside = !isInControlBarZone(e.windowX, e.windowY, e.windowWidth);
    if (outside && e.clickCount == 1) {
        showBarCallback();
        if (oneClicked) oneClicked(e);
        return true;
    }
    if (outside && e.clickCount == 2) {
        if (doubleClicked) doubleClicked();
        return true;
    }
    return false;
}

bool RBListenMouseLogic::monitorKeyDown(std::int16_t keyCode) {
    if (!monitor_ || !keyDownBlock) return false;
    // Only the left and right keys count as activity; other keys leave the idle time running. The
    // result is the block's own answer and decides whether the key goes on to the widgets.
    if (keyCode == RBKeyCode::kLeft || keyCode == RBKeyCode::kRight) latestTime_ = now();
    return keyDownBlock(keyCode);
}

void RBListenMouseLogic::monitorSystemDefined() {
    if (monitor_ && updateVolumeBlock) updateVolumeBlock();
}

// ---- the widget

RBListenMouseView::RBListenMouseView() {
    set_name("RBListenMouseView");
    set_hexpand(true);
    set_vexpand(true);
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    click->signal_pressed().connect([this](int n, double x, double y) { onPressed(n, x, y); });
    add_controller(click);

    // The cursor is set on both the tracked area and this widget. cursorHidden_ makes repeated
    // calls cheap, since the tick asks again every second while the pointer rests.
    logic_.hideCursorUntilMouseMoves = [this]() {
        if (cursorHidden_ || !trackedParent_) return;
        cursorHidden_ = true;
        trackedParent_->set_cursor("none");
        set_cursor("none");
    };
    logic_.unhideCursor = [this]() {
        if (!cursorHidden_) return;
        cursorHidden_ = false;
        if (trackedParent_) trackedParent_->set_cursor(Glib::RefPtr<Gdk::Cursor>());
        set_cursor(Glib::RefPtr<Gdk::Cursor>());
    };
    logic_.onMonitorRemoved = [this]() { uninstallKeyMonitor(); };
}

RBListenMouseView::~RBListenMouseView() {
    // logic_ is destroyed after this body and its destructor calls removeMonitor(); with the hooks
    // cleared, that cannot reach a widget already being taken apart.
    logic_.hideCursorUntilMouseMoves = nullptr;
    logic_.unhideCursor = nullptr;
    logic_.onMonitorRemoved = nullptr;
    uninstallKeyMonitor();
    removePointerTracking();
}

void RBListenMouseView::on_realize() {
    Gtk::Widget::on_realize();
    installPointerTracking();
    // A monitor removed through the logic stays removed when the widget is realized again.
    if (logic_.hasMonitor()) installKeyMonitor();
}

void RBListenMouseView::on_unrealize() {
    removePointerTracking();
    Gtk::Widget::on_unrealize();
}

bool RBListenMouseView::windowIsActive() const {
    auto* root = const_cast<RBListenMouseView*>(this)->get_root();
    auto* w = root ? dynamic_cast<Gtk::Window*>(root) : nullptr;
    return w && w->is_active();
}

void RBListenMouseView::installPointerTracking() {
    // The area is the listener's container, so that moving over the bars above the listener counts too.
    Gtk::Widget* area = get_parent() ? get_parent() : this;
    if (trackedParent_ == area) return;
    removePointerTracking();
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double, double) {
        // Pointer events over an inactive window are ignored, so they neither show the bars nor
        // change isCursorIn.
        if (windowIsActive()) logic_.mouseEntered();
    });
    motion->signal_leave().connect([this]() {
        if (windowIsActive()) logic_.mouseExited();
    });
    motion->signal_motion().connect([this](double, double) {
        if (windowIsActive()) logic_.mouseMoved();
    });
    area->add_controller(motion);
    motion_ = motion;
    trackedParent_ = area;
}

// Gives the area its cursor back before forgetting it, since a later unhideCursor would no longer
// know which widget to restore. Calling it with nothing installed is harmless.
void RBListenMouseView::removePointerTracking() {
    if (motion_ && trackedParent_) trackedParent_->remove_controller(motion_);
    if (cursorHidden_ && trackedParent_) trackedParent_->set_cursor(Glib::RefPtr<Gdk::Cursor>());
    cursorHidden_ = false;
    motion_.reset();
    trackedParent_ = nullptr;
}

std::int16_t RBListenMouseView::keyCodeFromKeyval(unsigned keyval) {
    switch (keyval) {
    case GDK_KEY_Left: case GDK_KEY_KP_Left: return RBKeyCode::kLeft;
    case GDK_KEY_Right: case GDK_KEY_KP_Right: return RBKeyCode::kRight;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: return RBKeyCode::kDown;
    case GDK_KEY_Up: case GDK_KEY_KP_Up: return RBKeyCode::kUp;
    case GDK_KEY_space: case GDK_KEY_KP_Space: return RBKeyCode::kSpace;
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: return RBKeyCode::kReturn;
    case GDK_KEY_Tab: return RBKeyCode::kTab;
    case GDK_KEY_BackSpace: return RBKeyCode::kDelete;
    case GDK_KEY_Escape: return RBKeyCode::kEscape;
    default: return RBKeyCode::kUnknown;
    }
}

bool RBListenMouseView::isSystemDefinedKey(unsigned keyval) {
    switch (keyval) {
    case GDK_KEY_AudioRaiseVolume: case GDK_KEY_AudioLowerVolume: case GDK_KEY_AudioMute:
    case GDK_KEY_AudioPlay: case GDK_KEY_AudioPause: case GDK_KEY_AudioNext: case GDK_KEY_AudioPrev:
        return true;
    default: return false;
    }
}

void RBListenMouseView::watchWindow(GtkWidget* window) {
    for (auto& [w, c] : keyControllers_)
        if (w == window) return;
    GtkEventController* key = gtk_event_controller_key_new();
    // In the capture phase the window's controller sees a key before the focused widget does, so a
    // handled key never reaches that widget.
    gtk_event_controller_set_propagation_phase(key, GTK_PHASE_CAPTURE);
    g_signal_connect(key, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer self) -> gboolean {
                         auto* view = static_cast<RBListenMouseView*>(self);
                         if (isSystemDefinedKey(keyval)) {
                             view->logic_.monitorSystemDefined();
                             // Volume and media keys only trigger a refresh of the volume display
                             // and then travel on.
                             return FALSE;
                         }
                         return view->logic_.monitorKeyDown(keyCodeFromKeyval(keyval)) ? TRUE : FALSE;
                     }),
                     this);
    // Kept referenced: a window that goes away drops the controller from itself, not from this list.
    g_object_ref(key);
    gtk_widget_add_controller(window, key);
    keyControllers_.emplace_back(window, key);
}

void RBListenMouseView::installKeyMonitor() {
    // An application-local monitor: every window of the program, those opened later included.
    if (toplevels_) return;
    toplevels_ = gtk_window_get_toplevels();
    // GTK keeps ownership of the returned list, so a reference of our own is needed until
    // uninstallKeyMonitor().
    g_object_ref(toplevels_);
    auto scan = [](GListModel* list, RBListenMouseView* self) {
        for (guint i = 0, n = g_list_model_get_n_items(list); i < n; ++i) {
            auto* w = static_cast<GtkWidget*>(g_list_model_get_item(list, i));
            self->watchWindow(w);
            g_object_unref(w);
        }
    };
    scan(toplevels_, this);
    toplevelsHandler_ = g_signal_connect(toplevels_, "items-changed",
                                         G_CALLBACK(+[](GListModel* list, guint, guint, guint, gpointer self) {
                                             auto* view = static_cast<RBListenMouseView*>(self);
                                             // The whole list is walked on any change;
                                             // watchWindow() skips the windows it already has, so
                                             // none gets a second controller.
                                             for (guint i = 0, n = g_list_model_get_n_items(list); i < n; ++i) {
                                                 auto* w = static_cast<GtkWidget*>(g_list_model_get_item(list, i));
                                                 view->watchWindow(w);
                                                 g_object_unref(w);
                                             }
                                         }),
                                         this);
}

void RBListenMouseView::uninstallKeyMonitor() {
    if (toplevels_) {
        if (toplevelsHandler_) g_signal_handler_disconnect(toplevels_, toplevelsHandler_);
        toplevelsHandler_ = 0;
        g_object_unref(toplevels_);
        toplevels_ = nullptr;
    }
    for (auto& [w, c] : keyControllers_) {
        // The controller has no widget once its window is gone; then only the handler and our
        // reference remain to be released.
        if (GtkWidget* owner = gtk_event_controller_get_widget(c)) gtk_widget_remove_controller(owner, c);
        g_signal_handlers_disconnect_by_data(c, this);
        g_object_unref(c);
    }
    keyControllers_.clear();
}

void RBListenMouseView::onPressed(int nPress, double x, double y) {
    RBMouseDownEvent e;
    e.clickCount = nPress;
    auto* root = get_root();
    auto* rootWidget = root ? dynamic_cast<Gtk::Widget*>(root) : nullptr;
    if (rootWidget) {
        graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), out;
        if (!gtk_widget_compute_point(gobj(), rootWidget->gobj(), &in, &out)) out = in;
        e.windowWidth = rootWidget->get_width();
        e.windowX = out.x;
        // GTK measures y downward from the top, the zone test upward from the bottom: in a 600
        // high window a press at y 540 becomes 60, which is within the zone's height.
        e.windowY = rootWidget->get_height() - out.y;
    } else {
        e.windowX = x;
        e.windowY = get_height() - y;
    }
    // The press is passed on in the widget's own coordinates, not the converted ones.
    if (!logic_.mouseDown(e) && pressNotTaken) pressNotTaken(x, y);
}
