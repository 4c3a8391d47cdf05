#pragma once
// The whole program in this process against the simulated cloud: launched, signed in on the login page with
// the fixture account as a person does it, and its desktop page there to be driven. Shared by the end-to-end
// tests and the desktop download benchmark; `settle` lets the program's timers run for some seconds (the
// tests move a virtual clock, the benchmark waits in real time).
#include "core/net/ServiceSettings.h"
#include "platform/VirtualScheduler.h"
#include "platform/Xdg.h"
#include "shell/app/AppDelegate.h"
#include "shell/app/ZMApplication.h"
#include "shell/app/ZMGtkWindowFactory.h"
#include "shell/app/ZMShellServices.h"
#include "shell/app/ZMTransferWiring.h"
#include "shell/app/ZMWebPageContents.h"

#include <devicesim/Simulator.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace zm::e2e {

// The result of a script in a page; "" when it failed.
inline std::string evaluate(WKJSWebView& view, const std::string& script) {
    auto state = std::make_shared<std::pair<bool, std::string>>();
    view.wk_evaluateJavaScript(script, [state](const std::optional<std::string>& r, const std::string&) {
        state->second = r.value_or("");
        state->first = true;
    });
    zm::platform::pumpUntil([&] { return state->first; }, 20);
    return state->second;
}

inline bool waitForScript(WKJSWebView& view, const std::string& condition, double seconds,
                          const std::function<void()>& eachTurn = {}) {
    return zm::platform::pumpUntil(
        [&] {
            if (eachTurn) eachTurn();
            return evaluate(view, "String(!!(" + condition + "))") == "true";
        },
        seconds);
}

// A text as a script literal.
inline std::string jsText(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

class DesktopSession {
public:
    explicit DesktopSession(std::function<void(double)> settle) : settle_(std::move(settle)) {}
    ~DesktopSession() { stop(); }

    // GTK and WebKit as the program sets them up under Xvfb.
    static void initToolkit() {
        ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 0);
        gtk_init();
        Gtk::init_gtkmm_internals();
    }

    // Launches the program against `cloud` and waits for the login page; `factory` makes its windows (GTK
    // windows when none is given).
    bool launch(zm::sim::Simulator& cloud, std::string* why, std::shared_ptr<ZMWindowFactory> factory = nullptr) {
        if (!cloud.writeServiceJson(zm::platform::configHome() + "/Morvanti/service.json")) return fail(why, "service settings");
        zm::net::ServiceSettings::reload();
        zmResetShellServices();
        // What the application's start-up does before the launch.
        delegate_ = std::make_unique<AppDelegate>(factory ? std::move(factory) : std::make_shared<ZMGtkWindowFactory>());
        zmRegisterDefaultWindowContents();
        zmRegisterTransferModule();
        delegate_->applicationDidFinishLaunching();
        return waitForLoginPage(why);
    }

    bool waitForLoginPage(std::string* why) {
        if (!zm::platform::pumpUntil([&] { return loginHost() && loginHost()->loadsEnded() > 0; }, 60))
            return fail(why, "no login page");
        settle_(0.5);
        if (!delegate_->loginWindowControllerSlot() || !delegate_->loginWindowControllerSlot()->isVisible())
            return fail(why, "login window not shown");
        if (!waitForScript(*loginHost()->webView(), "document.getElementById('phone') !== null", 20))
            return fail(why, "login form missing");
        return true;
    }

    // Types the fixture account, signs in, picks the device and waits for the desktop page.
    bool signIn(const std::string& deviceId, std::string* why) {
        auto& page = *loginHost()->webView();
        evaluate(page, "document.getElementById('phone').value = " + jsText(zm::sim::fixture::kPhone) + ";" +
                           "document.getElementById('password').value = " + jsText(zm::sim::fixture::kPassword) + ";" +
                           "document.getElementById('signin').click(); 1");
        if (!waitForScript(page, "document.querySelectorAll('#devices button.device').length > 0", 30))
            return fail(why, "no device list: " + evaluate(page, "document.getElementById('status').textContent"));
        evaluate(page, "Array.prototype.filter.call(document.querySelectorAll('#devices button.device'),"
                       "function (b) { return b.textContent.indexOf(" + jsText(deviceId) + ") >= 0; })[0].click(); 1");
        if (!zm::platform::pumpUntil([&] { return mainHost() && mainHost()->loadsEnded() > 0; }, 60))
            return fail(why, "no desktop page");
        settle_(1.0);
        if (!zm::platform::pumpUntil([&] { return delegate_->mainWindowControllerSlot()->isVisible(); }, 10))
            return fail(why, "desktop window not shown");
        if (!waitForScript(desktop(), "document.getElementById('greeting') !== null", 20)) return fail(why, "desktop page empty");
        return true;
    }

    AppDelegate& delegate() { return *delegate_; }
    WKJSWebView& desktop() { return *mainHost()->webView(); }

    ZMMainLoginViewController* loginHost() {
        auto login = delegate_ ? delegate_->loginWindowControllerSlot() : nullptr;
        auto* content = login ? dynamic_cast<ZMLoginPageHostContent*>(login->contentViewController().get()) : nullptr;
        return content ? content->host().get() : nullptr;
    }
    ZMWebViewController* mainHost() {
        auto main = delegate_ ? delegate_->mainWindowControllerSlot() : nullptr;
        auto* content = main ? dynamic_cast<ZMMainPageHostContent*>(main->contentViewController().get()) : nullptr;
        return content ? content->host().get() : nullptr;
    }

    void stop() {
        if (!delegate_) return;
        delegate_.reset();
        zm::platform::drainMainContext();
        ZMContentRegistry::reset();
    }

private:
    static bool fail(std::string* why, const std::string& text) {
        if (why) *why = text;
        return false;
    }

    std::function<void(double)> settle_;
    std::unique_ptr<AppDelegate> delegate_;
};

}  // namespace zm::e2e
