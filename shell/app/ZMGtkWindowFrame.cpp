#include "shell/app/ZMGtkWindowFrame.h"

#include "media/player/MVVideoPaintable.h"

#include "shell/app/AppDelegate.h"

#include <gdkmm/display.h>
#include <gdkmm/monitor.h>
#include <gtkmm/application.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <cstdlib>

namespace {
constexpr double kButtonSize = 14;
constexpr double kBarHeight = 28;

void installTitleBarStyle() {
    static bool done = false;
    if (done) return;
    auto display = Gdk::Display::get_default();
    if (!display) return;
    done = true;
    auto css = Gtk::CssProvider::create();
    css->load_from_data(
        ".zm-titlebar { background: #ececec; min-height: 0; }"
        ".zm-titlebar-handle { min-height: 0; padding: 0; }"
        ".zm-light { background-color: #ffffff; color: #1d1d1f; }"
        ".zm-title-button { min-width: 14px; min-height: 14px; padding: 0; border-radius: 7px; border: none; }"
        ".zm-close { background: #ff5f57; } .zm-miniaturize { background: #febc2e; } .zm-zoom { background: #28c840; }");
    Gtk::StyleContext::add_provider_for_display(display, css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}
}  // namespace

ZMBaseWindow::ZMBaseWindow() {
    auto click = Gtk::GestureClick::create();
    click->set_button(1);
    click->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    click->signal_pressed().connect([this](int, double x, double y) { mouseDown(x, y); });
    add_controller(click);
    auto drag = Gtk::GestureDrag::create();
    drag->set_button(1);
    drag->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    drag->signal_drag_update().connect([this](double dx, double dy) { mouseDragged(dx, dy); });
    add_controller(drag);
}

ZMGtkWindowFrame::ZMGtkWindowFrame(std::string name)
    : name_(std::move(name)),
      window_(Gtk::make_managed<ZMBaseWindow>()),
      handle_(Gtk::make_managed<Gtk::WindowHandle>()),
      band_(Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL)),
      strip_(Gtk::make_managed<Gtk::Box>()),
      overlay_(Gtk::make_managed<Gtk::Overlay>()),
      buttonSpace_(Gtk::make_managed<Gtk::Box>()),
      bar_(Gtk::make_managed<Gtk::CenterBox>()),
      buttons_(Gtk::make_managed<Gtk::Fixed>()),
      title_(Gtk::make_managed<Gtk::Label>()),
      menuButton_(Gtk::make_managed<Gtk::MenuButton>()) {
    installTitleBarStyle();
    window_->set_name("zm-window-" + name_);
    const char* classes[3] = {"zm-close", "zm-miniaturize", "zm-zoom"};
    for (int i = 0; i < 3; ++i) {
        buttonWidgets_[i] = Gtk::make_managed<Gtk::Button>();
        auto& b = *buttonWidgets_[i];
        b.add_css_class("zm-title-button");
        b.add_css_class(classes[i]);
        b.set_focusable(false);
        b.set_size_request(static_cast<int>(kButtonSize), static_cast<int>(kButtonSize));
        // The system's own arrangement until the controller places them.
        frames_[i] = {13 + i * (kButtonSize + 6), (kBarHeight - kButtonSize) / 2, kButtonSize, kButtonSize};
        buttons_->put(b, frames_[i].x, frames_[i].y);
    }
    buttonWidgets_[0]->signal_clicked().connect([this]() { close(); });
    buttonWidgets_[1]->signal_clicked().connect([this]() { window_->minimize(); });
    buttonWidgets_[2]->signal_clicked().connect([this]() {
        if (window_->is_maximized())
            window_->unmaximize();
        else
            window_->maximize();
    });
    stripWidth_ = frames_[2].maxX() + 10;
    updateBarHeight();
    menuButton_->set_icon_name("open-menu-symbolic");
    menuButton_->set_has_frame(false);
    menuButton_->set_focusable(false);
    menuButton_->set_valign(Gtk::Align::START);
    bar_->add_css_class("zm-titlebar");
    bar_->set_start_widget(*buttonSpace_);
    bar_->set_center_widget(*title_);
    bar_->set_end_widget(*menuButton_);
    band_->add_css_class("zm-titlebar");
    band_->append(*bar_);
    band_->append(*strip_);
    strip_->set_visible(false);
    buttons_->set_halign(Gtk::Align::START);
    buttons_->set_valign(Gtk::Align::START);
    overlay_->set_child(*band_);
    overlay_->add_overlay(*buttons_);
    handle_->add_css_class("zm-titlebar-handle");
    handle_->set_child(*overlay_);
    window_->set_titlebar(*handle_);

    window_->signal_close_request().connect(
        [this]() {
            close();
            return true;  // we hide the window ourselves; its controller decides what else happens
        },
        false);
    window_->property_fullscreened().signal_changed().connect([this]() {
        bool now = window_->is_fullscreen();
        if (now == fullscreen_) return;
        fullscreen_ = now;
        auto& cb = now ? onWillEnterFullScreen : onWillExitFullScreen;
        if (cb) cb();
    });
    auto resized = [this]() {
        if (onDidResize) onDidResize();
    };
    window_->property_default_width().signal_changed().connect(resized);
    window_->property_default_height().signal_changed().connect(resized);
    window_->property_maximized().signal_changed().connect(resized);
    window_->signal_map().connect([this]() { g_log("zumak", G_LOG_LEVEL_INFO, "window shown: %s", name_.c_str()); });

    joinApplication();
    if (auto* delegate = AppDelegate::shared()) {
        setApplicationMenu(delegate->mainMenu());
    }
}

ZMGtkWindowFrame::~ZMGtkWindowFrame() {
    menuConnection_.disconnect();
    if (auto app = window_->get_application()) app->remove_window(*window_);
    // The content belongs to its controller; GTK owns the window and its title bar.
    window_->unset_child();
    // A window hidden just before it goes can leave its surface with a pending layout that would call back
    // into the freed window; cut the surface's ties to it first.
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_->gobj())))
        g_signal_handlers_block_matched(surface, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, window_->gobj());
    window_->destroy();
}

void ZMGtkWindowFrame::joinApplication() {
    // Through the C call: gtkmm's add_window drops the window from the application when it is hidden, and a
    // window shown again would then have no application actions (its menu greyed out).
    GtkWindow* w = window_->gobj();
    if (gtk_window_get_application(w)) return;
    GApplication* app = g_application_get_default();
    if (app && GTK_IS_APPLICATION(app)) gtk_application_add_window(GTK_APPLICATION(app), w);
}

void ZMGtkWindowFrame::setApplicationMenu(const Glib::RefPtr<Gio::MenuModel>& menu) {
    menuConnection_.disconnect();
    menu_ = menu;
    if (menu) menuConnection_ = menu->signal_items_changed().connect([this](int, int, int) { showMenu(); });
    showMenu();
}

void ZMGtkWindowFrame::showMenu() {
    // The button shows the application menu's submenu.
    const auto& menu = menu_;
    Glib::RefPtr<Gio::MenuModel> sub;
    if (menu) {
        for (int i = 0; i < menu->get_n_items(); ++i)
            if (auto link = menu->get_item_link(i, Gio::MenuModel::Link::SUBMENU)) sub = link;
    }
    menuButton_->set_menu_model(sub);
    menuButton_->set_visible(static_cast<bool>(sub));
}

void ZMGtkWindowFrame::setTitle(const std::string& title) {
    window_->set_title(title);
    title_->set_text(title);
}

void ZMGtkWindowFrame::setTitleHidden(bool hidden) { title_->set_visible(!hidden); }

void ZMGtkWindowFrame::makeKeyAndOrderFront() {
    closed_ = false;
    joinApplication();
    zm_video_window_present(window_->gobj());
}

void ZMGtkWindowFrame::close() {
    if (closed_) {
        window_->set_visible(false);
        return;
    }
    closed_ = true;
    if (onWillClose) onWillClose();
    window_->set_visible(false);
}

ZMGtkWindowFrame::Presenter& ZMGtkWindowFrame::presenter() {
    static Presenter p = [](GtkWindow* w, const std::string& token) {
        // The token lets the desktop hand the focus over to us (and ends its start-up feedback). Under X11 it
        // carries the time of the user's action, which the window manager weighs against its focus rules.
        guint32 time = GDK_CURRENT_TIME;
        if (!token.empty()) {
            gtk_window_set_startup_id(w, token.c_str());
            auto at = token.rfind("_TIME");
            if (at != std::string::npos) time = static_cast<guint32>(std::strtoul(token.c_str() + at + 5, nullptr, 10));
        }
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_window_present_with_time(w, time);
        G_GNUC_END_IGNORE_DEPRECATIONS
    };
    return p;
}

void ZMGtkWindowFrame::activate(const std::string& token) {
    if (closed_ || !window_->get_visible()) return;
    joinApplication();
    presenter()(window_->gobj(), token);
}

bool ZMGtkWindowFrame::isVisible() const { return !closed_ && window_->get_visible(); }
bool ZMGtkWindowFrame::isZoomed() const { return window_->is_maximized(); }

void ZMGtkWindowFrame::setLightAppearance() {
    // GTK chooses one look per display; the windows stay light whatever the desktop prefers.
    if (auto settings = Gtk::Settings::get_default()) settings->property_gtk_application_prefer_dark_theme() = false;
    window_->add_css_class("zm-light");
}

ZMSize ZMGtkWindowFrame::mainScreenSize() const {
    auto display = Gdk::Display::get_default();
    if (!display) return {};
    auto monitors = display->get_monitors();
    if (!monitors || monitors->get_n_items() == 0) return {};
    auto monitor = std::dynamic_pointer_cast<Gdk::Monitor>(monitors->get_object(0));
    if (!monitor) return {};
    Gdk::Rectangle r;
    monitor->get_geometry(r);
    return {static_cast<double>(r.get_width()), static_cast<double>(r.get_height())};
}

void ZMGtkWindowFrame::setFrame(const ZMRect& frame) {
    // Where a window goes is the window manager's call under GTK 4; the size is ours.
    window_->set_default_size(static_cast<int>(frame.width), static_cast<int>(frame.height));
}

void ZMGtkWindowFrame::setMinContentSize(ZMSize size) {
    window_->set_size_request(static_cast<int>(size.width), static_cast<int>(size.height));
}

void ZMGtkWindowFrame::setMaxContentSize(ZMSize /*size*/) {
    // GTK 4 has no maximum size; the fixed windows are made not resizable instead.
}

void ZMGtkWindowFrame::setResizable(bool resizable) { window_->set_resizable(resizable); }

void ZMGtkWindowFrame::setFloating(bool /*floating*/) {
    // GTK 4 offers no window levels; the window is presented above the others when it is shown.
}

void ZMGtkWindowFrame::setButtonHidden(ZMTitleButton button, bool hidden) {
    buttonWidgets_[static_cast<int>(button)]->set_opacity(hidden ? 0 : 1);
    buttonWidgets_[static_cast<int>(button)]->set_sensitive(!hidden);
    buttonWidgets_[static_cast<int>(button)]->set_can_target(!hidden);
}

void ZMGtkWindowFrame::applyButtonLayout(const ZMWindowGeometry::ButtonLayout& layout) {
    frames_ = layout.buttons;
    for (int i = 0; i < 3; ++i) buttons_->move(*buttonWidgets_[i], frames_[i].x, frames_[i].y);
    stripWidth_ = layout.stripWidth;
    updateBarHeight();
}

void ZMGtkWindowFrame::setAccessoryHeight(double height) {
    accessoryHeight_ = height;
    updateBarHeight();
}

void ZMGtkWindowFrame::updateBarHeight() {
    double lowest = 0;
    for (const auto& f : frames_) lowest = std::max(lowest, f.y + f.height);
    buttons_->set_size_request(static_cast<int>(stripWidth_), static_cast<int>(lowest));
    buttonSpace_->set_size_request(static_cast<int>(stripWidth_), static_cast<int>(kBarHeight));
    // The accessory adds its height to the title band below the buttons' bar.
    strip_->set_size_request(-1, static_cast<int>(accessoryHeight_));
    strip_->set_visible(accessoryHeight_ > 0);
}

void ZMGtkWindowFrame::setContent(Gtk::Widget* content) {
    if (content) {
        if (auto* w = dynamic_cast<Gtk::Window*>(content->get_parent())) w->unset_child();
        window_->set_child(*content);
    } else {
        window_->unset_child();
    }
}
