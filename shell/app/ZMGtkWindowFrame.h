#pragma once
// A top-level GTK window with our own title bar: the close, miniaturize and zoom buttons placed by the
// controller, an optional extra strip below them, and the application menu button.
#include "shell/app/ZMWindowFrame.h"

#include <giomm/menumodel.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/centerbox.h>
#include <gtkmm/fixed.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>
#include <gtkmm/windowhandle.h>

#include <array>
#include <functional>
#include <string>

// The window class of the top-level windows: presses and drags reach its own handlers first, then the
// normal dispatch.
class ZMBaseWindow : public Gtk::Window {
public:
    ZMBaseWindow();

protected:
    virtual void mouseDown(double /*x*/, double /*y*/) {}
    virtual void mouseDragged(double /*dx*/, double /*dy*/) {}
};

class ZMGtkWindowFrame : public ZMWindowFrame {
public:
    // `name` tells the window apart in the log ("login", "main", ...).
    explicit ZMGtkWindowFrame(std::string name);
    ~ZMGtkWindowFrame() override;

    const void* handle() const override { return window_->gobj(); }
    Gtk::Window* gtkWindow() override { return window_; }
    void setTitle(const std::string& title) override;
    void setTitleHidden(bool hidden) override;
    void makeKeyAndOrderFront() override;
    void activate(const std::string& token) override;
    void close() override;
    bool isVisible() const override;
    bool isZoomed() const override;
    bool isClosed() const override { return closed_; }
    void setLightAppearance() override;
    ZMSize mainScreenSize() const override;
    void setFrame(const ZMRect& frame) override;
    void setMinContentSize(ZMSize size) override;
    void setMaxContentSize(ZMSize size) override;
    void setResizable(bool resizable) override;
    void setFloating(bool floating) override;
    void setButtonHidden(ZMTitleButton button, bool hidden) override;
    std::array<ZMRect, 3> buttonFrames() const override { return frames_; }
    void applyButtonLayout(const ZMWindowGeometry::ButtonLayout& layout) override;
    void setAccessoryHeight(double height) override;
    void setContent(Gtk::Widget* content) override;

    // How a window is brought forward when the application is activated; tests may replace it.
    using Presenter = std::function<void(GtkWindow* window, const std::string& token)>;
    static Presenter& presenter();

    // The application menu shown by the title bar's menu button.
    void setApplicationMenu(const Glib::RefPtr<Gio::MenuModel>& menu);
    double accessoryHeight() const { return accessoryHeight_; }

private:
    void updateBarHeight();
    void showMenu();
    // Makes the window a member of the running application (its actions, its key monitor).
    void joinApplication();

    std::string name_;
    // Widgets are owned by GTK: the window by its toplevel list until destroy(), the rest by their parents.
    ZMBaseWindow* window_;
    Gtk::WindowHandle* handle_;
    // The title band: the bar with the buttons, title and menu, and below it the accessory strip.
    Gtk::Box* band_;
    Gtk::Box* strip_;
    // The buttons lie over the band, so that moving them down does not make it taller.
    Gtk::Overlay* overlay_;
    Gtk::Box* buttonSpace_;
    Gtk::CenterBox* bar_;
    Gtk::Fixed* buttons_;
    Gtk::Label* title_;
    Gtk::MenuButton* menuButton_;
    std::array<Gtk::Button*, 3> buttonWidgets_{};
    std::array<ZMRect, 3> frames_;
    double stripWidth_ = 0;
    double accessoryHeight_ = 0;
    bool closed_ = true;
    bool fullscreen_ = false;
    Glib::RefPtr<Gio::MenuModel> menu_;
    sigc::connection menuConnection_;
};
