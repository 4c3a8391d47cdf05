#pragma once
// What a window controller asks of the page host it holds. The page hosts of the login, desktop,
// photo-browser, camera and update pages implement these; ZMContentRegistry says which host fills a window.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace Gtk {
class Widget;
}

class ZMContentController {
public:
    virtual ~ZMContentController() = default;
    // The widget shown as the window's content; nullptr when there is none (for example without a display).
    virtual Gtk::Widget* view() { return nullptr; }
};

// Login window content. The window switch sets the block before each requestWebView; the host runs it once
// its page has loaded or failed (0.5 s later) and clears it.
class ZMLoginPageContent : public virtual ZMContentController {
public:
    virtual void setWebLoadFinishedBlock(std::function<void()> block) = 0;
    virtual void requestWebView() = 0;
};

// Desktop window content. The block shows the window 1.0 s after the first load of the page.
class ZMMainPageContent : public virtual ZMContentController {
public:
    virtual void setWebLoadFinishedBlock(std::function<void()> block) = 0;
    virtual void requestWebPage() = 0;
    virtual void requestNewWebAndReload() = 0;
    virtual void reloadWebPage() = 0;
    virtual void windowEnterFullScreen() {}
    virtual void windowExistFullScreen() {}
    // The desktop page opens its settings, or its transfer list.
    virtual void settingAction() {}
    virtual void jumpToTransmitPage() {}
};

// Camera window content: the description of the camera it shows, if any.
class ZMCameraPageContent : public virtual ZMContentController {
public:
    virtual std::optional<nlohmann::ordered_json> cameraInfo() = 0;
};
