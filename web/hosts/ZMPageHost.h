#pragma once
// What the page hosts share: the lazily made bridge web view, the load-finished block run once a set time
// after a load ended, and the toast the shell's view controller shows for them.
#include "platform/Scheduler.h"
#include "web/bridge/WKJSWebView.h"

#include <any>
#include <functional>
#include <memory>
#include <string>

class ZMPageHost {
public:
    virtual ~ZMPageHost();

    // Made on first use.
    std::shared_ptr<WKJSWebView> webView();
    bool hasWebView() const { return static_cast<bool>(webView_); }

    void setWebLoadFinishedBlock(std::function<void()> block) { webLoadFinishedBlock_ = std::move(block); }
    const std::function<void()>& webLoadFinishedBlock() const { return webLoadFinishedBlock_; }

    // Set by the view controller that shows the host.
    std::function<void(const std::string& message, double offsetFromBottom)> showToast;

    // Loads seen to their end, and the last address asked for (tests and diagnostics).
    int loadsEnded() const { return loadsEnded_; }
    const std::string& loadedAddress() const { return loadedAddress_; }

protected:
    virtual std::shared_ptr<WKJSWebView> makeWebView() = 0;
    // Runs the block `delay` seconds later when it is still set, then clears it.
    void runLoadFinishedBlockAfter(double delay);
    void load(const std::string& address, double timeout);
    void toast(const std::string& key);
    // A device WebSocket message for the page function receiveWebsocketMsg: a text that parses as JSON is
    // handed over as that value behind `prefix`; anything else only reaches the transfer log.
    void forwardWebsocketMessage(const std::any& object, const std::string& prefix);
    std::weak_ptr<bool> aliveToken() const { return alive_; }

    int loadsEnded_ = 0;
    std::string loadedAddress_;

private:
    std::shared_ptr<WKJSWebView> webView_;
    std::function<void()> webLoadFinishedBlock_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The settings every page host starts from.
WKJSWebView::Settings zmPageViewSettings();
