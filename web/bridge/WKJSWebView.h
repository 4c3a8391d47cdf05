#pragma once
// The bridge web view: a web view with its own user content manager, the bridge script and the interface
// script injected at document start into the top frame of pages of the origin its host loads, and the
// "NativeListener" handler. Every message must carry the view's own secret and arrive while the view shows
// that origin; anything else reaches nothing. Main thread only (evaluations from other threads move there).
#include "web/bridge/WKJSDataFunction.h"
#include "web/bridge/WKJSListener.h"
#include "web/bridge/ZMLoadTracker.h"
#include "web/bridge/ZMWebView.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitNetworkSession WebKitNetworkSession;

class WKJSWebView : public ZMWebView, public WKJSScriptTarget, public std::enable_shared_from_this<WKJSWebView> {
public:
    using Interfaces = std::map<std::string, std::shared_ptr<WKJSInterface>>;
    using EvaluationCompletion = std::function<void(const std::optional<std::string>& result, const std::string& error)>;

    // Extra scripts run before the bridge script; `interfaces` maps page object names to interface objects.
    static std::shared_ptr<WKJSWebView> initWithConfiguration(const Settings& settings,
                                                             const std::vector<std::string>& scripts,
                                                             Interfaces interfaces);
    ~WKJSWebView() override;

    // The bridge script's text (from the resources) with the secret and origin filled in.
    static std::string bridgeScript(const std::string& secret, const std::string& origin);
    // "EasyJS.inject(\"Native\", [\"sendRequest::\", ...]);" for every interface.
    static std::string interfaceScript(const Interfaces& interfaces);
    // "scheme://host[:port]" of an http(s) address (default ports left out), "file://<path>" of a file
    // address; "" for anything else.
    static std::string originOfURL(const std::string& url);
    // The script of invokeJSFunction.
    static std::string invokeJSScript(const std::string& name, const std::optional<nlohmann::ordered_json>& params);
    // The one network session of every page view: kept in memory only. The page addresses carry the
    // session's tokens, and the engine's disk cache would write them to a file in the clear.
    static WebKitNetworkSession* networkSession();

    // The origin whose pages get the bridge and are answered; set by the host before each load.
    void setAllowedOrigin(const std::string& origin);
    const std::string& allowedOrigin() const { return allowedOrigin_; }
    bool showsAllowedOrigin() const;
    const std::string& secret() const { return secret_; }
    WKJSListener& listener() { return listener_; }

    // Loads an address after taking its origin as the allowed one; a load that has not committed after
    // `timeoutSeconds` is stopped and fails as a provisional failure, one that has committed but not ended
    // by then is reported finished.
    void loadRequest(const std::string& url, double timeoutSeconds);
    // Loads an address in this view without changing the allowed origin (the host's answer to a new-window
    // request of its own origin).
    void loadInThisView(const std::string& url);

    // Where a navigation that a page or a frame starts may go: into this view only an http(s) address of the
    // allowed origin; another http(s) address to the browser; anything else nowhere.
    enum class PageNavigation { Load, Browser, Refuse };
    PageNavigation judgePageNavigation(const std::string& url) const;
    void reload();

    void wk_evaluateJavaScript(const std::string& script, EvaluationCompletion completion = nullptr);
    void invokeJSFunction(const std::string& name, const std::optional<nlohmann::ordered_json>& params,
                          EvaluationCompletion completion = nullptr);
    void evaluateCallbackScript(const std::string& script, Completion completion) override;

    // What the host hears of loads and navigations.
    std::function<void()> didFinishNavigation;
    std::function<void()> didFailNavigation;
    std::function<void()> didFailProvisionalNavigation;
    // A request for a new window (a link with a target, window.open) to the allowed origin; without a
    // handler the view loads it in itself with loadInThisView.
    std::function<void(const std::string& url)> newWindowRequested;
    // Hands a page's address of another origin to the browser; without a handler the desktop's browser.
    std::function<void(const std::string& url)> openInBrowser;
    // Every navigation's address, for the host's log line.
    std::function<void(const std::string& url)> navigationRequested;

    // Messages answered and refused since the view was made (tests).
    int messagesAnswered() const { return answered_; }
    int messagesRefused() const { return refused_; }

private:
    WKJSWebView(WebKitWebView* view, const std::vector<std::string>& scripts, Interfaces interfaces);
    void connectSignals();
    void installScripts();
    void onMessage(const std::string& body);
    void onNewWindow(const std::string& url);
    // A main-frame navigation that the client did not start; true when it was stopped.
    bool stopPageNavigation(const std::string& url);
    void handToBrowser(const std::string& url);
    void onLoadEvent(int event);
    void onLoadFailed();
    void report(ZMLoadTracker::Outcome outcome);

    std::vector<std::string> scripts_;
    std::string interfaceScript_;
    std::string secret_;
    std::string allowedOrigin_;
    WKJSListener listener_;
    ZMLoadTracker tracker_;
    zm::platform::TimerHandle timeout_;
    int answered_ = 0;
    int refused_ = 0;
    // The main frame's current navigation was started by the client (it and its redirects are not judged).
    bool clientLoad_ = false;
    // A page's navigation was stopped; its interrupted load is no failure of the page.
    bool stoppedNavigation_ = false;
};
