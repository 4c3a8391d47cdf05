#pragma once
// The photo-browser, camera and update windows' pages. Their command tables live with their interfaces.
#include "platform/NotificationCenter.h"
#include "web/commands/ZMPageInterfaces.h"
#include "web/hosts/ZMPageHost.h"

#include <any>
#include <functional>

template <class Host>
void trackReadiness(const std::shared_ptr<WKJSWebView>& view, std::weak_ptr<Host> weak, bool Host::*flag);

class MVPhotoBrowserViewController : public ZMPageHost, public std::enable_shared_from_this<MVPhotoBrowserViewController> {
public:
    using json = nlohmann::ordered_json;
    static constexpr double kLoadTimeout = 60.0;

    // Makes the view and loads the page.
    static std::shared_ptr<MVPhotoBrowserViewController> make();
    ~MVPhotoBrowserViewController() override;

    void setReadFileListBlock(std::function<json()> block) { readFileListBlock_ = std::move(block); }
    const std::function<json()>& readFileListBlock() const { return readFileListBlock_; }
    // Asks the loaded page to fetch its list again; nothing before it has loaded.
    void reloadData();
    bool webIsReady() const { return webIsReady_; }
    std::shared_ptr<PhotoJsInterface> interface() const { return interface_; }

protected:
    std::shared_ptr<WKJSWebView> makeWebView() override;

private:
    MVPhotoBrowserViewController() = default;
    std::shared_ptr<PhotoJsInterface> interface_;
    std::function<json()> readFileListBlock_;
    bool webIsReady_ = false;
    template <class Host>
    friend void trackReadiness(const std::shared_ptr<WKJSWebView>&, std::weak_ptr<Host>, bool Host::*);
};

class MVCameraWiewController : public ZMPageHost, public std::enable_shared_from_this<MVCameraWiewController> {
public:
    using json = nlohmann::ordered_json;
    static constexpr double kLoadTimeout = 60.0;

    // Makes the view, keeps the computer awake and listens for WebSocket messages.
    static std::shared_ptr<MVCameraWiewController> make();
    ~MVCameraWiewController() override;

    void loadPageWithIp(const std::string& ip, const std::string& port);
    void receiveWebsocketMessage(const std::any& object);
    void setReadCameraInfoB(std::function<json()> block) { readCameraInfoB_ = std::move(block); }
    const std::function<json()>& readCameraInfoB() const { return readCameraInfoB_; }
    bool webIsReady() const { return webIsReady_; }
    std::shared_ptr<CameraJsInterface> interface() const { return interface_; }

    // Whether the keep-awake assertion must stay when the camera page goes (a transfer runs, a movie plays).
    static std::function<bool()>& keepAwakeStillNeeded();

protected:
    std::shared_ptr<WKJSWebView> makeWebView() override;

private:
    MVCameraWiewController() = default;
    std::shared_ptr<CameraJsInterface> interface_;
    std::function<json()> readCameraInfoB_;
    bool webIsReady_ = false;
    zm::platform::NotificationCenter::Token observer_ = 0;
    template <class Host>
    friend void trackReadiness(const std::shared_ptr<WKJSWebView>&, std::weak_ptr<Host>, bool Host::*);
};

class MVUpdateAppViewController : public ZMPageHost, public std::enable_shared_from_this<MVUpdateAppViewController> {
public:
    static constexpr double kLoadTimeout = 60.0;
    // Makes the view and loads the update page.
    static std::shared_ptr<MVUpdateAppViewController> make();
    std::shared_ptr<UpdateAppInterface> interface() const { return interface_; }

protected:
    std::shared_ptr<WKJSWebView> makeWebView() override;

private:
    MVUpdateAppViewController() = default;
    std::shared_ptr<UpdateAppInterface> interface_;
};
