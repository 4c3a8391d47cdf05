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
    // Loads an address the page asked for (a new-window request) in this view; the allowed origin stays
    // the host's, so a page of another origin opened this way gets no bridge.
    void loadInThisView(const std::string& url);
    void reload();

    void wk_evaluateJavaScript(const std::string& script, EvaluationCompletion completion = nullptr);
    void invokeJSFunction(const std::string& name, const std::optional<nlohmann::ordered_json>& params,
                          EvaluationCompletion completion = nullptr);
    void evaluateCallbackScript(const std::string& script, Completion completion) override;

    // What the host hears of loads and navigations.
    std::function<void()> didFinishNavigation;
    std::function<void()> didFailNavigation;
    std::function<void()> didFailProvisionalNavigation;
    // A request for a new window (a link with a target, window.open); without a handler the view loads it
    // in itself with loadInThisView.
    std::function<void(const std::string& url)> newWindowRequested;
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
};
