/*
 * Gives page hosts a web view made on first use, a one-time block after a load ends, and a path
 * for device messages into the page. Derived hosts supply makeWebView and call the other helpers
 * from their navigation callbacks.
 */
#include "web/hosts/ZMPageHost.h"

#include "core/ZMFunctionTools.h"

// A delayed block sees the token expire once the host is gone; a holder that still shares the
// token reads false.
ZMPageHost::~ZMPageHost() { *alive_ = false; }

std::shared_ptr<WKJSWebView> ZMPageHost::webView() {
    // The member is set only after makeWebView returns, so makeWebView must not call webView() or
    // load(), which would recurse.
    if (!webView_) webView_ = makeWebView();
    return webView_;
}

void ZMPageHost::runLoadFinishedBlockAfter(double delay) {
    ++loadsEnded_;
    if (!webLoadFinishedBlock_) return;
    std::weak_ptr<bool> alive = alive_;
    zm::platform::postDelayed(delay, [this, alive]() {
        if (alive.expired() || !webLoadFinishedBlock_) return;
        // Taken out and cleared before it runs. If two loads end within the delay, the second
        // timer finds nothing, and the block may set a new one.
        auto block = std::move(webLoadFinishedBlock_);
        webLoadFinishedBlock_ = nullptr;
        block();
    });
}

void ZMPageHost::load(const std::string& address, double timeout) {
    loadedAddress_ = address;
    webView()->loadRequest(address, timeout);
}

void ZMPageHost::toast(const std::string& key) {
    if (showToast) showToast(ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key), 120);
}

WKJSWebView::Settings zmPageViewSettings() {
    WKJSWebView::Settings s;
    s.allowFileAccessFromFileURLs = true;
    s.javascriptCanOpenWindows = true;
    return s;
}

void ZMPageHost::forwardWebsocketMessage(const std::any& object, const std::string& prefix) {
    if (!object.has_value()) return;
    const std::string* text = std::any_cast<std::string>(&object);
    if (!text) {
        ZMFunctionTools::writeTransmitFileToDownloadDir(prefix + "websocket----:<binary message>");
        return;
    }
    // Parsing without exceptions; bad text yields a discarded value.
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (value.is_discarded()) {
        ZMFunctionTools::writeTransmitFileToDownloadDir(prefix + "websocket----:" + *text);
        return;
    }
    std::string line = prefix + "websocket----:" + *text;
    // The prefix "-1-" with {"a":1} gives -1-receiveWebsocketMsg({"a":1}), a valid expression that
    // still calls the function. The parsed value is written out again, so only well-formed JSON
    // enters the script.
    webView()->wk_evaluateJavaScript(
        prefix + "receiveWebsocketMsg(" + value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + ")",
        [line](const std::optional<std::string>&, const std::string& error) {
            if (!error.empty()) ZMFunctionTools::writeTransmitFileToDownloadDir(line);
        });
}
