/*
 * Shows a page in a WebKit view and lets it call native interfaces while it is on the allowed
 * origin. loadRequest sets that origin and installs the bridge scripts for it; page messages then
 * reach onMessage, which checks secret and origin before the listener makes the call, and the
 * answer goes back as a script. The page's own top-frame navigations are judged against the same
 * origin: they load here, go to the browser or are refused. Load events pass through a tracker,
 * whose outcomes report() turns into host callbacks. Work put off to the main loop holds the view
 * weakly and lapses once it is gone.
 */
#include "web/bridge/WKJSWebView.h"

#include "core/ZMSDKTools.h"
#include "platform/OpenAddress.h"
#include "platform/Xdg.h"

#include <gtk/gtk.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <webkit/webkit.h>

#include <cstdlib>

namespace {
// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again: "%" to "%25" ends after one pass. `from` must not be empty, as an empty one is
// found at every position and the loop would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
    return s;
}

// 24 bytes become 48 hex digits. Hex holds no ":", so onMessage can take the first colon of a
// message as the end of the secret.
std::string newSecret() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        for (auto& b : bytes) b = static_cast<unsigned char>(g_random_int() & 0xFF);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

const std::string& bridgeTemplate() {
    // Read at first use and kept for the life of the process; a script file changed on disk later
    // is not picked up.
    static const std::string text = [] {
        std::string t;
        zm::platform::readFile(zm::platform::resourcePath("scripts/EasyJS.js"), t);
        return t;
    }();
    return text;
}

}  // namespace

std::string WKJSWebView::bridgeScript(const std::string& secret, const std::string& origin) {
    // The placeholder is matched together with its quotes because quotedLiteral brings its own;
    // matching the bare name would leave the value quoted twice.
    std::string s = replaceAll(bridgeTemplate(), "\"__ZM_SECRET__\"", WKJSDataFunction::quotedLiteral(secret));
    return replaceAll(std::move(s), "\"__ZM_ORIGIN__\"", WKJSDataFunction::quotedLiteral(origin));
}

// One call for each interface, such as EasyJS.inject("app", ["send::", "close"]); with the colons
// kept, since they carry the parameter count. Names go in as they are, so they must hold no quote
// or backslash.
std::string WKJSWebView::interfaceScript(const Interfaces& interfaces) {
    std::string out;
    for (const auto& [name, object] : interfaces) {
        if (!object) continue;
        out += "EasyJS.inject(\"" + name + "\", [";
        bool first = true;
        for (const auto& m : object->publishedMethods()) {
            if (!first) out += ", ";
            first = false;
            out += "\"" + m.name + "\"";
        }
        out += "]);";
    }
    return out;
}

// Brings addresses to one form so that origins can be compared as plain strings: scheme and host
// in lower case, path dropped, and the port kept only when it is not the scheme's default. Port
// 443 vanishes under https but stays under http. A file counts with its whole path, so two files
// are two origins. Anything else, including text that does not parse, gives "", which callers
// treat as no origin.
std::string WKJSWebView::originOfURL(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return {};
    std::string out;
    std::string scheme;
    if (const char* sc = g_uri_get_scheme(uri)) {
        char* lower = g_ascii_strdown(sc, -1);
        scheme = lower;
        g_free(lower);
    }
    if (scheme == "http" || scheme == "https") {
        const char* host = g_uri_get_host(uri);
        if (host && *host) {
            char* lower = g_ascii_strdown(host, -1);
            out = scheme + "://" + lower;
            g_free(lower);
            int port = g_uri_get_port(uri);
            // GLib reports -1 when the address names no port, which the test for a positive number
            // leaves out.
            if (port > 0 && !((scheme == "http" && port == 80) || (scheme == "https" && port == 443)))
                out += ":" + std::to_string(port);
        }
    } else if (scheme == "file") {
        out = std::string("file://") + g_uri_get_path(uri);
    }
    g_uri_unref(uri);
    return out;
}

std::string WKJSWebView::invokeJSScript(const std::string& name, const std::optional<nlohmann::ordered_json>& params) {
    std::string text = params ? WKJSDataFunction::parameterText(*params) : std::string();
    std::string escaped;
    escaped.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '"': escaped += "\\\""; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\f': escaped += "\\f"; break;
        default:
            // U+2028 and U+2029 end a line in older script engines though they are not control
            // characters. Each takes three bytes in UTF-8: i += 2 and the loop's own step pass
            // over all of them.
            if (text.compare(i, 3, "\xE2\x80\xA8") == 0) {
                escaped += "\\u2028";
                i += 2;
            } else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) {
                escaped += "\\u2029";
                i += 2;
            } else {
                escaped.push_back(c);
            }
        }
    }
    // Comes after the escaping, which adds no percent sign of its own, so each one in the text is
    // encoded exactly once: "5%" becomes "5%25".
    escaped = replaceAll(escaped, "%", "%25");
    return "window.EasyJS.invokeJS('" + name + "', '" + escaped + "')";
}

// The views made here share this one session, and with it cookies and cache. Being ephemeral, it
// keeps them in memory and they end with the process.
WebKitNetworkSession* WKJSWebView::networkSession() {
    static WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    return session;
}

std::shared_ptr<WKJSWebView> WKJSWebView::initWithConfiguration(const Settings& settings,
                                                               const std::vector<std::string>& scripts,
                                                               Interfaces interfaces) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    WebKitSettings* ws = webkit_settings_new();
    webkit_settings_set_enable_javascript(ws, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(ws, settings.javascriptCanOpenWindows);
    webkit_settings_set_allow_file_access_from_file_urls(ws, settings.allowFileAccessFromFileURLs);
    // Stays off whatever the settings say; only access from file pages to other files can be
    // switched on by the host.
    webkit_settings_set_allow_universal_access_from_file_urls(ws, FALSE);
    const char* inspector = std::getenv("ZUMAK_WEB_INSPECTOR");
    webkit_settings_set_enable_developer_extras(ws, inspector && std::string(inspector) == "1");
    // The session and the content manager can only be given while the view is being constructed,
    // hence g_object_new with properties. The view takes its own references, so the two local ones
    // are dropped right after.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", networkSession(), "user-content-manager",
                                              ucm, "settings", ws, nullptr));
    g_object_unref(ucm);
    g_object_unref(ws);
    auto self = std::shared_ptr<WKJSWebView>(new WKJSWebView(view, scripts, std::move(interfaces)));
    // Connected only once a shared_ptr owns the object, because the handlers reach code that calls
    // weak_from_this, which yields nothing before that.
    self->connectSignals();
    return self;
}

WKJSWebView::WKJSWebView(WebKitWebView* view, const std::vector<std::string>& scripts, Interfaces interfaces)
    : ZMWebView(view), scripts_(scripts), secret_(newSecret()) {
    // Must come before the move two lines down, which empties `interfaces`. The page's list and
    // the listener's tables come from separate publishedMethods calls, so an interface has to give
    // the same methods each time.
    interfaceScript_ = interfaceScript(interfaces);
    // A page may pass fewer arguments than the method has parameters; the missing ones arrive as
    // empty slots.
    listener_.setJudgeParamaterCount(false);
    listener_.setJavascriptInterfaces(std::move(interfaces));
}

WKJSWebView::~WKJSWebView() {
    // The content manager's handler holds a plain `this`, so it has to be disconnected before the
    // members go.
    timeout_.cancel();
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(webView());
    g_signal_handlers_disconnect_by_data(ucm, this);
    webkit_user_content_manager_unregister_script_message_handler(ucm, "NativeListener", nullptr);
}

void WKJSWebView::connectSignals() {
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(webView());
    webkit_user_content_manager_register_script_message_handler(ucm, "NativeListener", nullptr);
    g_signal_connect(ucm, "script-message-received::NativeListener",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
                         auto* self = static_cast<WKJSWebView*>(data);
                         // Only a text is a message; nothing else is turned into one.
                         if (!jsc_value_is_string(value)) {
                             ++self->refused_;
                             return;
                         }
                         gchar* text = jsc_value_to_string(value);
                         std::string body = text ? text : "";
                         g_free(text);
                         self->onMessage(body);
                     }),
                     this);
    g_signal_connect(webView(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         static_cast<WKJSWebView*>(self)->onLoadEvent(static_cast<int>(event));
                     }),
                     this);
    g_signal_connect(webView(), "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) -> gboolean {
                         auto* self = static_cast<WKJSWebView*>(data);
                         // A page's navigation that was stopped leaves the page as it was.
                         if (self->stoppedNavigation_ &&
                             g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
                             // WebKit reports the navigation ignored in decide-policy as a failed
                             // load. The flag is used up here, and the tracker's outcome is
                             // dropped so the host hears of no failure. Returning TRUE keeps
                             // WebKit from putting its error page over the current one.
                             self->stoppedNavigation_ = false;
                             self->tracker_.failed();
                             return TRUE;
                         }
                         g_log("zumak", G_LOG_LEVEL_INFO, "page load failed: %s", error ? error->message : "");
                         self->onLoadFailed();
                         return FALSE;
                     }),
                     this);
    g_signal_connect(webView(), "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) -> gboolean {
                         auto* self = static_cast<WKJSWebView*>(data);
                         if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                             // Only here does the view say which frame a navigation is for: a frame's own
                             // navigations are the page's business, the top frame's are judged.
                             auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                             // FALSE leaves the decision to WebKit's default handling.
                             if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
                             WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
                             const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
                             if (!self->stopPageNavigation(uri ? uri : "")) return FALSE;
                             webkit_policy_decision_ignore(decision);
                             return TRUE;
                         }
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                             type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                             return FALSE;
                         WebKitNavigationAction* action =
                             webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                         std::string url = request ? webkit_uri_request_get_uri(request) : "";
                         // The host is told of each navigation action and new window, whatever
                         // becomes of it, frames inside the page included.
                         if (self->navigationRequested) self->navigationRequested(url);
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                             // A new window is refused as such, and its address is then handled
                             // apart by onNewWindow.
                             webkit_policy_decision_ignore(decision);
                             self->onNewWindow(url);
                             return TRUE;
                         }
                         // Let through at this stage even when it leads elsewhere: the top frame
                         // is judged when its response arrives. A link to another site passes
                         // here, is ignored at the response and then goes to the browser, while
                         // the old page stays.
                         webkit_policy_decision_use(decision);
                         return TRUE;
                     }),
                     this);
    // window.open asks for a new view without a policy decision first.
    g_signal_connect(webView(), "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
                         auto* self = static_cast<WKJSWebView*>(data);
                         WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                         const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
                         std::string url = uri ? uri : "";
                         if (self->navigationRequested) self->navigationRequested(url);
                         self->onNewWindow(url);
                         // Null tells WebKit that no view was made, so window.open gets no window.
                         return nullptr;
                     }),
                     this);
}

// Without an allowed origin no address can be judged Load, so every web address goes to the
// browser.
WKJSWebView::PageNavigation WKJSWebView::judgePageNavigation(const std::string& url) const {
    if (!zm::platform::isWebAddress(url)) return PageNavigation::Refuse;
    return !allowedOrigin_.empty() && originOfURL(url) == allowedOrigin_ ? PageNavigation::Load : PageNavigation::Browser;
}

void WKJSWebView::onNewWindow(const std::string& url) {
    // No second window: the host decides where the address goes, once this signal has returned.
    if (url.empty() || url == "about:blank") return;
    const PageNavigation verdict = judgePageNavigation(url);
    if (verdict == PageNavigation::Refuse) {
        g_log("zumak", G_LOG_LEVEL_INFO, "a page's new window of another scheme was refused");
        return;
    }
    // Held weakly because the view may be destroyed between this signal and the posted call.
    std::weak_ptr<WKJSWebView> weak = weak_from_this();
    zm::platform::postToMain([weak, url, verdict]() {
        auto view = weak.lock();
        if (!view) return;
        if (verdict == PageNavigation::Browser)
            view->handToBrowser(url);
        else if (view->newWindowRequested)
            view->newWindowRequested(url);
        else
            view->loadInThisView(url);
    });
}

// Returns true when the caller must ignore the navigation. Loads begun by loadRequest,
// loadInThisView or reload are not judged, redirects included, until the page commits and clears
// clientLoad_.
bool WKJSWebView::stopPageNavigation(const std::string& url) {
    if (clientLoad_) return false;
    const PageNavigation verdict = judgePageNavigation(url);
    if (verdict == PageNavigation::Load) return false;
    // Marks the failure that WebKit will report for this navigation, so the load-failed handler
    // does not take it for a broken page.
    stoppedNavigation_ = true;
    if (verdict == PageNavigation::Browser) {
        std::weak_ptr<WKJSWebView> weak = weak_from_this();
        zm::platform::postToMain([weak, url]() {
            if (auto view = weak.lock()) view->handToBrowser(url);
        });
    } else {
        g_log("zumak", G_LOG_LEVEL_INFO, "a page's navigation to another scheme was refused");
    }
    return true;
}

void WKJSWebView::handToBrowser(const std::string& url) {
    if (openInBrowser)
        openInBrowser(url);
    else
        zm::platform::openWebAddress(url);
}

// Rebuilds the whole set, as the bridge script and the address pattern both depend on the origin.
// The order matters: the host's scripts first, then the bridge that defines EasyJS, then the
// interfaces injected into it. With no allowed origin the view is left without scripts.
void WKJSWebView::installScripts() {
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(webView());
    webkit_user_content_manager_remove_all_scripts(ucm);
    if (allowedOrigin_.empty()) return;
    std::string pattern;
    if (allowedOrigin_.rfind("file://", 0) == 0) {
        pattern = allowedOrigin_ + "*";
    } else {
        // Patterns match the host whatever the port; the script itself checks the port.
        std::string rest = allowedOrigin_.substr(allowedOrigin_.find("://") + 3);
        if (auto colon = rest.rfind(':'); colon != std::string::npos && rest.find(']') == std::string::npos)
            rest.resize(colon);
        pattern = allowedOrigin_.substr(0, allowedOrigin_.find("://") + 3) + rest + "/*";
    }
    const char* allow[] = {pattern.c_str(), nullptr};
    auto add = [&](const std::string& source) {
        // Scripts go into the top frame only and run before the page's own, so a page can use the
        // bridge from its first line. A document already loaded does not get them; they apply from
        // the next load.
        WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(ucm, s);
        webkit_user_script_unref(s);
    };
    for (const auto& s : scripts_) add(s);
    add(bridgeScript(secret_, allowedOrigin_));
    // The guard covers pages that match the pattern but where the bridge did not set itself up,
    // for instance on another port.
    if (!interfaceScript_.empty()) add("if (window.EasyJS) {" + interfaceScript_ + "}");
}

void WKJSWebView::setAllowedOrigin(const std::string& origin) {
    if (origin == allowedOrigin_) return;
    allowedOrigin_ = origin;
    installScripts();
}

// Judges the address the view has now rather than the one last asked for; a view without an
// address never matches.
bool WKJSWebView::showsAllowedOrigin() const {
    const char* uri = webkit_web_view_get_uri(webView());
    return !allowedOrigin_.empty() && uri && originOfURL(uri) == allowedOrigin_;
}

void WKJSWebView::onMessage(const std::string& body) {
    auto colon = body.find(':');
    // A message reads secret, ":", object, ":", method and so on. Testing the colon's position
    // first also ensures that the body is long enough for the comparison: with 48 digits the colon
    // must be at index 48. CRYPTO_memcmp takes the same time wherever the first difference lies.
    bool secretOk = colon == secret_.size() && CRYPTO_memcmp(body.data(), secret_.data(), secret_.size()) == 0;
    if (!secretOk || !showsAllowedOrigin()) {
        ++refused_;
        return;
    }
    std::weak_ptr<WKJSWebView> weak = weak_from_this();
    // The listener gets only what follows the secret's colon, so the secret does not reach the
    // interfaces.
    auto outcome = listener_.didReceiveScriptMessage(std::string_view(body).substr(colon + 1),
                                                     [weak](const std::string& funcID) -> std::shared_ptr<WKJSDataFunction> {
                                                         auto view = weak.lock();
                                                         if (!view) return nullptr;
                                                         // The callback owns a share of the view, so an
                                                         // interface that stores it keeps the view alive
                                                         // until it lets go.
                                                         auto f = WKJSDataFunction::initWithWebView(view);
                                                         f->setFuncID(funcID);
                                                         return f;
                                                     });
    if (!outcome.called) {
        ++refused_;
        return;
    }
    ++answered_;
    // A method that returned nothing has an empty script, so EasyJS.retValue keeps its former
    // value.
    if (!outcome.returnScript.empty()) wk_evaluateJavaScript(outcome.returnScript);
}

void WKJSWebView::loadRequest(const std::string& url, double timeoutSeconds) {
    // The origin has to be set before the load starts, because the scripts are injected at
    // document start and would miss this page otherwise.
    setAllowedOrigin(originOfURL(url));
    // The timer of an earlier load must not strike the new one.
    timeout_.cancel();
    clientLoad_ = true;
    webkit_web_view_load_uri(webView(), url.c_str());
    // Zero or less means no time limit.
    if (timeoutSeconds > 0) {
        std::weak_ptr<WKJSWebView> weak = weak_from_this();
        timeout_ = zm::platform::postDelayed(timeoutSeconds, [weak]() {
            auto view = weak.lock();
            if (!view) return;
            auto outcome = view->tracker_.timedOut();
            if (outcome == ZMLoadTracker::Outcome::None) return;
            // Only a load that the tracker reports as failed while provisional is stopped. After
            // any other outcome it may go on, and the host is merely told.
            if (outcome == ZMLoadTracker::Outcome::ProvisionalFailed) webkit_web_view_stop_loading(view->webView());
            view->report(outcome);
        });
    }
}

// Leaves the allowed origin and the installed scripts as they are; onNewWindow comes here only
// with an address already judged to be of that origin. The old timer is cancelled and no new one
// set.
void WKJSWebView::loadInThisView(const std::string& url) {
    timeout_.cancel();
    clientLoad_ = true;
    webkit_web_view_load_uri(webView(), url.c_str());
}

void WKJSWebView::reload() {
    // Without this the reloaded page would be judged as a navigation of the page's own.
    clientLoad_ = true;
    webkit_web_view_reload_bypass_cache(webView());
}

void WKJSWebView::onLoadEvent(int event) {
    switch (static_cast<WebKitLoadEvent>(event)) {
    case WEBKIT_LOAD_STARTED:
        report(tracker_.started());
        break;
    case WEBKIT_LOAD_REDIRECTED:
        report(tracker_.redirected());
        break;
    case WEBKIT_LOAD_COMMITTED:
        // From the commit on, the new page is in charge, so what it starts next is judged again.
        clientLoad_ = false;
        report(tracker_.committed());
        break;
    case WEBKIT_LOAD_FINISHED:
        // WebKit sends this event after a failed load as well; what the host then hears is up to
        // the tracker.
        timeout_.cancel();
        clientLoad_ = false;
        report(tracker_.finished());
        break;
    }
}

void WKJSWebView::onLoadFailed() {
    timeout_.cancel();
    // A load that fails before its commit would otherwise leave the flag set, and the page's next
    // navigation would go unjudged.
    clientLoad_ = false;
    report(tracker_.failed());
}

// Every callback is optional, and an outcome of None tells the host nothing.
void WKJSWebView::report(ZMLoadTracker::Outcome outcome) {
    switch (outcome) {
    case ZMLoadTracker::Outcome::Finished:
        if (didFinishNavigation) didFinishNavigation();
        break;
    case ZMLoadTracker::Outcome::Failed:
        if (didFailNavigation) didFailNavigation();
        break;
    case ZMLoadTracker::Outcome::ProvisionalFailed:
        if (didFailProvisionalNavigation) didFailProvisionalNavigation();
        break;
    case ZMLoadTracker::Outcome::None:
        break;
    }
}

namespace {
// Carries the completion through WebKit's C callback as a plain pointer. It is made with new only
// when there is a completion, and the callback's unique_ptr frees it.
struct Pending {
    WKJSWebView::EvaluationCompletion completion;
};
}  // namespace

void WKJSWebView::wk_evaluateJavaScript(const std::string& script, EvaluationCompletion completion) {
    // WebKit views may be used on the main thread only, so a call from another thread posts itself
    // there. If the view is gone by then, neither the script nor the completion runs.
    if (!zm::platform::isMainThread()) {
        std::weak_ptr<WKJSWebView> weak = weak_from_this();
        zm::platform::postToMain([weak, script, completion]() {
            if (auto view = weak.lock()) view->wk_evaluateJavaScript(script, completion);
        });
        return;
    }
    auto* pending = completion ? new Pending{std::move(completion)} : nullptr;
    webkit_web_view_evaluate_javascript(
        webView(), script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        pending ? +[](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            GError* error = nullptr;
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
            std::optional<std::string> result;
            std::string message;
            if (v) {
                // An undefined result is passed on as no value, whereas a script's null arrives as
                // the text "null".
                if (!jsc_value_is_undefined(v)) {
                    gchar* s = jsc_value_to_string(v);
                    if (s) result = s;
                    g_free(s);
                }
                g_object_unref(v);
            }
            if (error) {
                message = error->message ? error->message : "script error";
                g_error_free(error);
            }
            // Called on success and failure alike; an empty message means the script ran.
            p->completion(result, message);
        } : nullptr,
        pending);
}

void WKJSWebView::invokeJSFunction(const std::string& name, const std::optional<nlohmann::ordered_json>& params,
                                   EvaluationCompletion completion) {
    wk_evaluateJavaScript(invokeJSScript(name, params), std::move(completion));
}

void WKJSWebView::evaluateCallbackScript(const std::string& script, Completion completion) {
    // A reply goes only to a page of the origin that asked.
    if (!showsAllowedOrigin()) {
        // Called at once, before this method returns, unlike the completion of a script that is
        // really run.
        if (completion) completion("the page has left its origin");
        return;
    }
    if (!completion) {
        wk_evaluateJavaScript(script);
        return;
    }
    // The script's value is dropped, as a callback's sender needs only the error text, empty on
    // success.
    wk_evaluateJavaScript(script, [completion](const std::optional<std::string>&, const std::string& error) { completion(error); });
}
