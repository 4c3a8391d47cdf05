#pragma once
// The desktop window's page: the device's web desktop with the session in its address. It ties the transfer
// module to its own life, forwards the device's WebSocket messages to the page and tells the page about
// full screen, settings and the transfer list.
#include "platform/NotificationCenter.h"
#include "web/commands/MainJsInterface.h"
#include "web/hosts/ZMPageHost.h"

#include <any>

class ZMWebViewController : public ZMPageHost, public std::enable_shared_from_this<ZMWebViewController> {
public:
    static constexpr double kShownDelay = 1.0;
    static constexpr double kLoadTimeout = 60.0;

    // Makes the view, starts the transfer module and listens for WebSocket messages.
    static std::shared_ptr<ZMWebViewController> make();
    ~ZMWebViewController() override;

    // The cloud's page, or the local web server's when the local web is on (it never is).
    void requestWebPage();
    void requestNewWebAndReload();
    void reloadWebPage();
    void loadWebFromDorerServer();
    void loadNewWebFromDorerServer();
    void loadWebFromLocalServer();
    void loadNewWebFromLocalServer();

    void settingAction() { sendRequestToWebWithCmd(0, ""); }
    void sendRequestToWebWithCmd(long long cmd, const std::string& message);
    void windowEnterFullScreen();
    void windowExistFullScreen();
    void openDeviceFolderWithPath(const std::string& path, const std::string& isSecret);
    void changeZoomFactor(double factor);
    // The notification's object: a text that parses as JSON reaches the page, anything else is logged.
    void receiveWebsocketMessage(const std::any& object);
    // Whether a double click at `yFromTop` (view coordinates from the top) is inside the title band.
    bool isInTitleBand(double yFromTop) const { return yFromTop <= barHeight_; }
    // A press on the view: a double click in the title band zooms the window and answers true.
    bool titleBandPressed(int clickCount, double yFromTop);
    // Zoom: the window fills the screen, or goes back to the size it had before.
    void doubleClickAction();

    bool isFullScreen() const { return isFullScreen_; }
    double barHeight() const { return barHeight_; }
    std::shared_ptr<MainJsInterface> interface() const { return interface_; }

    // Scripts built for the page (tests read them).
    static std::string receiveNativeRequestScript(long long cmd, const std::string& message);
    static std::string openFolderLocationScript(const std::string& path, const std::string& isSecret);
    static double barHeightForFactor(double factor);

protected:
    std::shared_ptr<WKJSWebView> makeWebView() override;

private:
    ZMWebViewController() = default;
    void viewDidLoad();
    void newWindow(const std::string& url);
    void installTitleBandClick();
    void reloadHalfASecondLater();

    std::shared_ptr<MainJsInterface> interface_;
    bool isFullScreen_ = false;
    double barHeight_ = 0;
    zm::platform::NotificationCenter::Token observer_ = 0;
    zm::platform::TimerHandle reloadAgain_;
};
