#pragma once
// The login window's page: the cloud's login page when the internet answers the probe, else the offline
// page of the resources with its retry. The window switch's block runs 0.5 s after the first load ends,
// also after a load that failed before the page arrived, so that the window always appears.
#include "web/commands/LoginJsInterface.h"
#include "web/hosts/ZMPageHost.h"

class ZMMainLoginViewController : public ZMPageHost, public std::enable_shared_from_this<ZMMainLoginViewController> {
public:
    static constexpr double kShownDelay = 0.5;
    static constexpr double kProbeTimeout = 3.0;
    static constexpr double kLoadTimeout = 30.0;

    ~ZMMainLoginViewController() override;

    // The page choice, or the local web server's login page when the local web is on (it never is).
    void requestWebView();
    void loadWebFromDorerServer();
    void loadWebFromLocalServer();
    // Whether the probe address answered within the time-out (any status, any body).
    static void networkCanUse(std::function<void(bool reachable)> completion);

    std::shared_ptr<LoginJsInterface> interface() const { return interface_; }
    // What the last page choice loaded: true the cloud page, false the offline page.
    bool showedCloudPage() const { return showedCloudPage_; }

protected:
    std::shared_ptr<WKJSWebView> makeWebView() override;

private:
    void choosePage(bool reachable);
    std::shared_ptr<LoginJsInterface> interface_;
    bool showedCloudPage_ = false;
};
