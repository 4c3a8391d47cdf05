/*
 * Runs a small draggable ball window that shows transfer speed, takes dropped files and opens a
 * menu. Speed notifications enter handleSpeed, which works out flag and text and posts them to the
 * main thread; there they land in the ball controller's fields and onChange fires. The window
 * controller answers onChange by redrawing the ball and bringing the popover in line with
 * popoverShown_, so that flag is the truth and the widget follows it. Clicks take the same road
 * through showMenuAction. Drags set windowDidMove, which makes the release that ends them not
 * count as a click. Menu actions and drops go out through the host.
 */
#include "kit/ZMFloatingWindow.h"

#include "core/ZMFunctionTools.h"
#include "core/net/ServiceSettings.h"
#include "platform/Scheduler.h"

#include <filesystem>

// ---- the notification's object

ZMTaskSpeedChange ZMTaskSpeedChange::fromObject(const std::any& object) {
    // The pointer form of any_cast yields null on a type mismatch instead of throwing, so both
    // forms can be tried in turn, and an empty or foreign object ends as the default value with no
    // running task.
    if (auto* change = std::any_cast<ZMTaskSpeedChange>(&object)) return *change;
    ZMTaskSpeedChange out;
    const nlohmann::ordered_json* j = std::any_cast<nlohmann::ordered_json>(&object);
    if (!j || !j->is_object()) return out;
    auto flag = j->find("hasRunningTask");
    // A boolean is taken as it is and a number counts as true unless it is 0; a string, null or
    // missing flag leaves false.
    if (flag != j->end()) out.hasRunningTask = flag->is_boolean() ? flag->get<bool>() : (flag->is_number() && flag->get<double>() != 0);
    auto read = [&](const char* key, std::vector<ZMFloatingSpeedTask>& into) {
        auto it = j->find(key);
        if (it == j->end() || !it->is_array()) return;
        for (auto& t : *it) {
            if (!t.is_object()) continue;
            ZMFloatingSpeedTask task;
            if (auto ty = t.find("taskType"); ty != t.end() && ty->is_number_integer()) task.taskType = ty->get<long>();
            // Negative or non-numeric speeds stay 0. Larger values are clamped before the cast,
            // because converting an out-of-range double to a 32-bit integer is undefined:
            // 5000000000 becomes 4294967295.
            if (auto sp = t.find("speed"); sp != t.end() && sp->is_number() && sp->get<double>() >= 0)
                task.speed = static_cast<std::uint32_t>(sp->get<double>() > 4294967295.0 ? 4294967295.0 : sp->get<double>());
            // An object with missing fields is still kept with its defaults, so {"speed": 500}
            // counts as type 0 with speed 500.
            into.push_back(task);
        }
    };
    read("tasks", out.tasks);
    read("runningTasks", out.runningTasks);
    return out;
}

// ---- menu

std::string ZMFloatingWindowMenuViewController::webSiteAddress() { return zm::net::ServiceSettings::current()->brandHost; }

// The host may be null: the actions below check it before each use, though starting and stopping
// still close the popover.
ZMFloatingWindowMenuViewController::ZMFloatingWindowMenuViewController(std::shared_ptr<ZMFloatingWindowHost> host)
    : host_(std::move(host)) {}

// The pointers refer to members of this object and are valid only as long as it lives.
std::vector<ZMFloatingWindowMenuViewController::Tile*> ZMFloatingWindowMenuViewController::tiles() {
    return {&deskView1, &deskView2, &deskView3, &deskView4, &deskView5, &deskView7, &deskView8};
}

// Must run before a ZMFloatingMenuView is built from this object, since that view reads titles,
// image names and line colours in its constructor. popover() sees to that order.
void ZMFloatingWindowMenuViewController::viewDidLoad() {
    viewBackground = ZMColor::clear();
    line2 = line5 = ZMColor::rgb255(242, 246, 252);
    struct Entry {
        Tile* tile;
        const char* key;
        const char* images[3];
    } entries[] = {
        {&deskView1, "open_hide_main_panel", {"floating_window_home", "floating_window_home_hover", ""}},
        {&deskView2, "go_website", {"", "", ""}},
        {&deskView3, "start_all_task", {"floating_window_start", "floating_window_start_hover", "floating_window_start_disable"}},
        {&deskView4, "stop_all_task", {"floating_window_stop", "floating_window_stop_hover", "floating_window_stop_disable"}},
        {&deskView5, "view_task_manager", {"", "", ""}},
        {&deskView7, "set", {"floating_window_set", "floating_window_set_hover", "floating_window_set_disable"}},
        {&deskView8, "logout", {"floating_window_exit", "floating_window_exit_hover", ""}},
    };
    auto& tools = ZMFunctionTools::shareFunctionTools();
    for (auto& e : entries) {
        e.tile->background = ZMColor::white();
        e.tile->titleKey = e.key;
        e.tile->title = tools.localizedStringFromKeyString(e.key);
        e.tile->hover.defaultImgName = e.images[0];
        e.tile->hover.hoverImgName = e.images[1];
        e.tile->hover.disableImgName = e.images[2];
    }
}

void ZMFloatingWindowMenuViewController::viewDidAppear() {
    if (windowCanBecomeKey) windowIsKey = true;
    superviewBackground = ZMColor::white();
}

// Works as a toggle on the main window. Only the hiding branch closes the popover itself, and does
// so before the window is miniaturized.
void ZMFloatingWindowMenuViewController::openMainPanel() {
    if (!host_) return;
    if (host_->mainWindowVisible()) {
        if (closePopover) closePopover();
        host_->miniaturizeMainWindow();
    } else {
        host_->bringMainWindowFront();
        host_->activateIgnoringOtherApps();
    }
}

void ZMFloatingWindowMenuViewController::zumakWdb() {
    if (host_) host_->openURL(webSiteAddress());
}

void ZMFloatingWindowMenuViewController::startAllTasks() {
    // closePopover is empty until the ball controller's popover() installs it, hence the test.
    if (closePopover) closePopover();
    if (host_) host_->startAllTasks();
}

void ZMFloatingWindowMenuViewController::stopAllTasks() {
    if (closePopover) closePopover();
    if (host_) host_->stopAllTasks();
}

void ZMFloatingWindowMenuViewController::lookTaskManage() {
    if (host_) host_->showTransmitAction();
}

void ZMFloatingWindowMenuViewController::set() {
    if (!host_) return;
    host_->bringMainWindowFront();
    host_->mainContentSettingAction();
    host_->activateIgnoringOtherApps();
}

void ZMFloatingWindowMenuViewController::exitZumak() {
    if (host_) host_->terminate();
}

void ZMFloatingWindowMenuViewController::updateMenuItemWithEnable(bool enable) {
    // Only these four tiles follow the switch; opening the panel, the website and logging out keep
    // their state.
    for (Tile* t : {&deskView3, &deskView4, &deskView5, &deskView7}) t->hover.setIsDisable(!enable);
}

// ---- ball controller

ZMFloatingWindowViewController::ZMFloatingWindowViewController(std::shared_ptr<ZMFloatingWindowHost> host) : host_(std::move(host)) {}

// A zero token means viewDidLoad never registered. Blocks already posted to the main thread are
// stopped separately: alive_ dies with this object, so their weak pointers expire.
ZMFloatingWindowViewController::~ZMFloatingWindowViewController() {
    if (observer_) zm::platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

void ZMFloatingWindowViewController::viewDidLoad() {
    floatingLabelColor = ZMColor::white();
    *showSpeedTimes_ = 0;
    // Calling viewDidLoad again restarts the counter but must not register a second observer,
    // which would advance the counter twice for each notification.
    if (!observer_) {
        // The handler gets its own share of the counter and a weak token, so on the poster's
        // thread it need not read any member of the controller.
        auto times = showSpeedTimes_;
        std::weak_ptr<int> alive = alive_;
        observer_ = zm::platform::NotificationCenter::defaultCenter().addObserver(
            ZMUploadDownloadTaskSpeedChangedNotification,
            [times, alive, self = this](const zm::platform::Notification& n) { handleSpeed(times, alive, self, n); });
    }
}

ZMFloatingWindowMenuViewController& ZMFloatingWindowViewController::popover() {
    if (!menu_) {
        menu_ = std::make_unique<ZMFloatingWindowMenuViewController>(host_);
        menu_->viewDidLoad();
        // Only changes the state and reports it; the actual popdown happens in the window
        // controller's syncPopover, called through onChange.
        menu_->closePopover = [this] {
            popoverShown_ = false;
            if (onChange) onChange();
        };
    }
    return *menu_;
}

void ZMFloatingWindowViewController::showMenuAction() {
    if (windowDidMove) {
        // This release ended a drag of the window.
        windowDidMove = false;
        // The flag is used up by one release, so the next click opens or closes the menu as usual.
        return;
    }
    auto& menu = popover();
    // The state is flipped before onChange runs, because the listener reads popoverShown() to
    // decide between showing and hiding.
    popoverShown_ = !popoverShown_;
    if (popoverShown_) menu.viewDidAppear();
    if (onChange) onChange();
}

void ZMFloatingWindowViewController::showSpeedAction(const zm::platform::Notification& note) {
    handleSpeed(showSpeedTimes_, alive_, this, note);
}

void ZMFloatingWindowViewController::handleSpeed(const std::shared_ptr<std::atomic<long>>& times, std::weak_ptr<int> alive,
                                                 ZMFloatingWindowViewController* self, const zm::platform::Notification& note) {
    ZMTaskSpeedChange change = ZMTaskSpeedChange::fromObject(note.object);
    // With nothing running the counter goes back to 0, so the next transfer starts again with the
    // upload turns.
    if (!change.hasRunningTask) {
        *times = 0;
        std::string hint = ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("drag_upload");
        zm::platform::postToMain([self, alive, hint] {
            // Checked on the main thread, right before self is first dereferenced; until then self
            // is only a carried pointer.
            if (alive.expired()) return;
            self->taskFlagImgV = "floating_logo";
            self->floatingLabel = hint;
            if (self->onChange) self->onChange();
        });
        return;
    }
    // Adds up the running tasks of one type; the wider tasks list plays no part in the display.
    auto sum = [&](long type) {
        std::uint32_t s = 0;  // unsigned 32-bit, as the records are
        for (const auto& t : change.runningTasks)
            if (t.taskType == type) s += t.speed;
        return s;
    };
    // The counter runs 0 to 5 and then wraps: turns 0 to 3 prefer upload, turns 4 and 5 prefer
    // download. A preferred direction with speed 0 gives way to the other one. With upload at 2048
    // and download at 0, turn 4 finds no download and shows the upload speed and flag. If both are
    // 0, the fallback's flag is shown with a speed of 0.
    long t = times->load();
    std::uint32_t speed;
    std::string flag;
    if (t <= 3) {
        speed = sum(1);
        flag = "floating_upload_flag";
        if (speed == 0) {
            speed = sum(0);
            flag = "floating_download_flag";
        }
    } else {
        speed = sum(0);
        flag = "floating_download_flag";
        if (speed == 0) {
            speed = sum(1);
            flag = "floating_upload_flag";
        }
    }
    *times = (t + 1) == 6 ? 0 : t + 1;
    std::string text = ZMFunctionTools::formattedFileSize(speed) + "/S";
    zm::platform::postToMain([self, alive, flag, text] {
        if (alive.expired()) return;
        self->taskFlagImgV = flag;
        self->floatingLabel = text;
        if (self->onChange) self->onChange();
    });
}

// ---- drop target

ZMAcceptDragView::ZMAcceptDragView(std::shared_ptr<ZMFloatingWindowHost> host) : host_(std::move(host)) {
    drop_ = Gtk::DropTarget::create(GDK_TYPE_FILE_LIST, Gdk::DragAction::COPY);
    // The closing false connects the slot ahead of the default handler; the slot's return value
    // tells GTK whether the drop was accepted.
    drop_->signal_drop().connect(
        [this](const Glib::ValueBase& value, double, double) {
            if (!host_ || G_VALUE_TYPE(value.gobj()) != GDK_TYPE_FILE_LIST) return false;
            std::vector<std::string> paths;
            // The list is borrowed from the value, so it is walked but not freed.
            auto* list = static_cast<GSList*>(g_value_get_boxed(value.gobj()));
            for (GSList* l = list; l; l = l->next) {
                // Gives a newly allocated string, or null for a file without a local path. Such
                // files are skipped, and g_free accepts null.
                char* p = g_file_get_path(G_FILE(l->data));
                if (p) paths.emplace_back(p);
                g_free(p);
            }
            return performDragOperation(paths, *host_);
        },
        false);
    add_controller(drop_);
}

ZMAcceptDragView::~ZMAcceptDragView() = default;

bool ZMAcceptDragView::performDragOperation(const std::vector<std::string>& paths, ZMFloatingWindowHost& host) {
    std::vector<std::string> kept;
    for (const auto& p : paths) {
        // The error_code overload reports failure as false instead of throwing, so a path that
        // cannot be examined is dropped like a missing one.
        std::error_code ec;
        if (!p.empty() && std::filesystem::exists(p, ec)) kept.push_back(p);
    }
    // With no usable path left the drop is refused and the host is not called at all; otherwise
    // the remaining paths go over in one call.
    if (kept.empty()) return false;
    host.dragUploadFiles(kept, host.mySpacePath());
    return true;
}

// ---- ball

ZMFloatingWindowButton::ZMFloatingWindowButton(ZMFloatingWindowViewController& controller) : controller_(controller) {
    setFrameSize(72, 72);
}

void ZMFloatingWindowButton::rightMouseDown() { controller_.showMenuAction(); }

void ZMFloatingWindowButton::drawContent(GtkSnapshot* s, double w, double h) {
    // The circle uses the shorter side and is centred. At 72 by 72 it fills the view, the icon's
    // top is at 12.96 and the text box is 64 wide, starting at (4, 41.76). At 100 by 72 the circle
    // starts at x = 14 and the text at 18.
    double d = std::min(w, h);
    ZMRect ball{(w - d) / 2, (h - d) / 2, d, d};
    zmdraw::fillEllipse(s, ball, ZMColor::rgb255(0, 102, 255, 0.9));
    auto flag = ZMImage::named(controller_.taskFlagImgV);
    if (flag) zmdraw::drawImage(s, flag, {(w - flag->width()) / 2, ball.y + d * 0.18, flag->width(), flag->height()});
    zmdraw::TextStyle style;
    style.font = {ZMFont::Kind::System, 10};
    style.color = controller_.floatingLabelColor;
    style.alignment = 2;
    zmdraw::drawText(s, controller_.floatingLabel, style, {ball.x + 4, ball.y + d * 0.58, d - 8, 14});
}

void ZMFloatingWindowButton::pressed(int button, int, double x, double y) {
    // The window manager may keep the release of a window move to itself; the move is over by now.
    if (awaitingRelease_) {
        // Without this a flag left over from a drag whose release never arrived would swallow the
        // click that begins here.
        controller_.windowDidMove = false;
        awaitingRelease_ = false;
    }
    pressAt_ = {x, y};
    moving_ = false;
    if (button == GDK_BUTTON_SECONDARY) rightMouseDown();
}

void ZMFloatingWindowButton::released(int button, int, double, double) {
    // If a drag did deliver its release, showMenuAction below clears windowDidMove and leaves the
    // menu alone.
    awaitingRelease_ = false;
    // The right button acted on its press already.
    if (button == GDK_BUTTON_PRIMARY) controller_.showMenuAction();
}

void ZMFloatingWindowButton::dragMoved(double x, double y) {
    // Movement under 4 units from the press still counts as a click: (3, 2) is about 3.6 away and
    // is ignored, (4, 0) starts the move. moving_ lets this happen once per press.
    if (moving_ || std::hypot(x - pressAt_.x, y - pressAt_.y) < 4) return;
    moving_ = true;
    awaitingRelease_ = true;
    // Reaches windowWillMove, which sets windowDidMove. It comes before begin_move, since the
    // window system may take over the pointer from there.
    if (onWindowMoveStarted) onWindowMoveStarted();
    auto* native = get_native();
    if (!native) return;
    auto surface = native->get_surface();
    auto toplevel = std::dynamic_pointer_cast<Gdk::Toplevel>(surface);
    auto event = drag_->get_current_event();
    if (toplevel && event) {
        double sx = 0, sy = 0;
        // begin_move expects surface coordinates, while x and y are relative to the ball.
        if (auto* root = dynamic_cast<Gtk::Widget*>(native)) translate_coordinates(*root, x, y, sx, sy);
        toplevel->begin_move(std::const_pointer_cast<Gdk::Device>(event->get_device()), GDK_BUTTON_PRIMARY, sx, sy, event->get_time());
    }
}

// ---- menu view

ZMFloatingMenuView::ZMFloatingMenuView(ZMFloatingWindowMenuViewController& menu) : Gtk::Box(Gtk::Orientation::VERTICAL) {
    using M = ZMFloatingWindowMenuViewController;
    // The table's order is the order on screen. The separators follow deskView2 and deskView5 and
    // take line2 and line5 in turn.
    struct Entry {
        M::Tile* tile;
        void (M::*action)();
        bool lineAfter;
    } entries[] = {
        {&menu.deskView1, &M::openMainPanel, false}, {&menu.deskView2, &M::zumakWdb, true},
        {&menu.deskView3, &M::startAllTasks, false}, {&menu.deskView4, &M::stopAllTasks, false},
        {&menu.deskView5, &M::lookTaskManage, true}, {&menu.deskView7, &M::set, false},
        {&menu.deskView8, &M::exitZumak, false},
    };
    int lines = 0;
    for (auto& e : entries) {
        auto tile = std::make_unique<ZMHoverView>(e.tile->hover);
        tile->setFrameSize(200, 40);
        tile->setTitle(e.tile->title);
        if (!e.tile->hover.defaultImgName.empty()) tile->setIcon(ZMImage::named(e.tile->hover.defaultImgName));
        ZMLayerStyle style;
        style.background = e.tile->background;
        tile->setLayerStyle(style);
        auto click = Gtk::GestureClick::create();
        // Copied because the table ends with the constructor while the gesture lives on. The menu
        // is held by reference and must outlive this view.
        auto action = e.action;
        click->signal_released().connect([&menu, action](int, double, double) { (menu.*action)(); });
        tile->add_controller(click);
        tiles_.push_back({e.tile, tile.get()});
        append(*tile);
        children_.push_back(std::move(tile));
        if (e.lineAfter) {
            auto line = std::make_unique<ZMKitView>();
            line->setFrameSize(200, 1);
            ZMLayerStyle ls;
            ls.background = ++lines == 1 ? menu.line2 : menu.line5;
            line->setLayerStyle(ls);
            append(*line);
            children_.push_back(std::move(line));
        }
    }
}

ZMFloatingMenuView::~ZMFloatingMenuView() {
    // children_ owns the widgets, so the box has to let go of them before the vector destroys
    // them.
    for (auto& c : children_) remove(*c);
}

// Matches by address, so a copy of a tile finds nothing and gives null.
ZMHoverView* ZMFloatingMenuView::tileFor(const ZMFloatingWindowMenuViewController::Tile& tile) {
    for (auto& [t, v] : tiles_)
        if (t == &tile) return v;
    return nullptr;
}

// ---- window

ZMFloatingWindowController::ZMFloatingWindowController(std::shared_ptr<ZMFloatingWindowHost> host) : content_(host) {
    window_ = std::make_unique<Gtk::Window>();
    dropView_ = std::make_unique<ZMAcceptDragView>(host);
    ball_ = std::make_unique<ZMFloatingWindowButton>(content_);
    ball_->onWindowMoveStarted = [this] { windowWillMove(); };
    dropView_->append(*ball_);
    window_->set_child(*dropView_);
    // Set before viewDidLoad registers the observer, and after the ball exists, because the
    // callback draws on it.
    content_.onChange = [this] {
        ball_->queue_draw();
        syncPopover();
    };
    content_.viewDidLoad();
    windowDidLoad();
}

// Builds the popover the first time it is to be shown and reuses it afterwards; later calls only
// pop it up or down.
void ZMFloatingWindowController::syncPopover() {
    if (content_.popoverShown() && !popover_) {
        popover_ = std::make_unique<Gtk::Popover>();
        menuView_ = std::make_unique<ZMFloatingMenuView>(content_.popover());
        popover_->set_child(*menuView_);
        popover_->set_parent(*ball_);
        popover_->set_position(Gtk::PositionType::TOP);
        popover_->set_autohide(true);
        // Closed by acting elsewhere: the ball's state follows.
        popover_->signal_closed().connect([this] {
            // A popdown that began with closePopover arrives here with the state already false and
            // is ignored. Only a dismissal by GTK still finds it true and has to reset it.
            if (content_.popoverShown() && content_.popover().closePopover) content_.popover().closePopover();
        });
    }
    if (!popover_) return;
    // A window that is not on screen shows no popover; the ball keeps its state.
    if (content_.popoverShown() && ball_->get_mapped()) popover_->popup();
    else popover_->popdown();
}

ZMFloatingWindowController::~ZMFloatingWindowController() {
    // Detached first, since closing the popover during teardown could otherwise call back into
    // syncPopover.
    content_.onChange = nullptr;
    if (popover_) {
        // The widgets are held by unique pointers, so each parent must release its child before
        // either is destroyed: menu from popover, popover from ball, then drop view from window
        // and ball from drop view.
        popover_->unset_child();
        popover_->unparent();
    }
    window_->unset_child();
    dropView_->remove(*ball_);
}

void ZMFloatingWindowController::windowDidLoad() {
    // Fully transparent, undecorated; its background moves it.
    window_->set_decorated(false);
    window_->set_resizable(false);
    window_->add_css_class("zm-floating");
    // The provider is added for the whole display, so the selector's class is what keeps other
    // windows from turning transparent.
    auto css = Gtk::CssProvider::create();
    css->load_from_data("window.zm-floating { background: rgba(255,255,255,0); }");
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void ZMFloatingWindowController::windowWillMove() { content_.windowDidMove = true; }
