#pragma once
// The toolkit side of one top-level window as its controller sees it. The GTK frame implements it for the
// running program; the window rules themselves live in the controllers and do not depend on a display.
#include "shell/app/ZMWindowGeometry.h"

#include <functional>
#include <string>

namespace Gtk {
class Widget;
class Window;
}

enum class ZMTitleButton { Close = 0, Miniaturize = 1, Zoom = 2 };

class ZMWindowFrame {
public:
    virtual ~ZMWindowFrame() = default;

    // Identity of the window, compared with the window that received a key event.
    virtual const void* handle() const = 0;
    // The toolkit window, or nullptr where there is none.
    virtual Gtk::Window* gtkWindow() { return nullptr; }

    virtual void setTitle(const std::string& title) = 0;
    // The title names the window to the desktop (task switchers, window lists) but is not drawn in the window.
    virtual void setTitleHidden(bool /*hidden*/) {}
    // Shows the window and gives it the focus.
    virtual void makeKeyAndOrderFront() = 0;
    // Brings the shown window forward as part of activating the application, with the desktop's activation
    // token when it gave one (empty otherwise).
    virtual void activate(const std::string& token) = 0;
    // Closes the window: the will-close handler runs once, then the window is hidden for good.
    virtual void close() = 0;
    virtual bool isVisible() const = 0;
    virtual bool isZoomed() const = 0;
    virtual bool isClosed() const = 0;

    // Forces the light look whatever the desktop's theme.
    virtual void setLightAppearance() = 0;
    virtual ZMSize mainScreenSize() const = 0;
    virtual void setFrame(const ZMRect& frame) = 0;
    virtual void setMinContentSize(ZMSize size) = 0;
    virtual void setMaxContentSize(ZMSize size) = 0;
    virtual void setResizable(bool resizable) = 0;
    virtual void setFloating(bool floating) = 0;

    // Our own title-bar buttons.
    virtual void setButtonHidden(ZMTitleButton button, bool hidden) = 0;
    // Present frames of the close, miniaturize and zoom buttons, top-down title-bar coordinates.
    virtual std::array<ZMRect, 3> buttonFrames() const = 0;
    virtual void applyButtonLayout(const ZMWindowGeometry::ButtonLayout& layout) = 0;
    // Extra height added to the title bar (0 removes it).
    virtual void setAccessoryHeight(double height) = 0;

    virtual void setContent(Gtk::Widget* content) = 0;

    // Events for the controller.
    std::function<void()> onWillClose;
    std::function<void()> onDidResize;
    std::function<void()> onWillEnterFullScreen;
    std::function<void()> onWillExitFullScreen;
};
