// A person signs in on the login page of the simulated cloud with the fixture account: the page hands the
// tokens over through the bridge, the desktop window appears with the desktop page greeting the account,
// the keychain holds the token records and no file the client wrote holds a token.
#include "support/TestSupport.h"

#include "core/net/ServiceSettings.h"
#include "platform/SecretStore.h"
#include "platform/Xdg.h"
#include "shell/app/AppDelegate.h"
#include "shell/app/ZMApplication.h"
#include "shell/app/ZMGtkWindowFactory.h"
#include "shell/app/ZMShellServices.h"
#include "shell/app/ZMWebPageContents.h"
#include "web/commands/ZMPageRecords.h"

#include <devicesim/Simulator.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim = zm::sim;
namespace fx = zm::sim::fixture;
using zm::platform::pumpUntil;

namespace {
// The result of a script in a host's page; "" when it failed.
std::string evaluate(WKJSWebView& view, const std::string& script) {
    auto state = std::make_shared<std::pair<bool, std::string>>();
    view.wk_evaluateJavaScript(script, [state](const std::optional<std::string>& r, const std::string&) {
        state->second = r.value_or("");
        state->first = true;
    });
    pumpUntil([&] { return state->first; }, 20);
    return state->second;
}

bool waitForScript(WKJSWebView& view, const std::string& condition, double seconds) {
    return pumpUntil([&] { return evaluate(view, "String(!!(" + condition + "))") == "true"; }, seconds);
}

std::vector<std::string> filesHolding(const std::string& root, const std::vector<std::string>& needles) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec); it != std::filesystem::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec || !it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        for (const auto& n : needles)
            if (text.find(n) != std::string::npos) found.push_back(it->path().string() + " holds " + n);
    }
    return found;
}
}  // namespace

TEST(SignIn, WithTheFixtureAccountTheDesktopWindowGreetsTheAccount) {
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 0);
    gtk_init();
    Gtk::init_gtkmm_internals();
    zm::test::VirtualClock clock;
    sim::Simulator cloud;
    std::string error;
    ASSERT_TRUE(cloud.start(&error)) << error;
    ASSERT_TRUE(cloud.writeServiceJson(zm::platform::configHome() + "/Morvanti/service.json"));
    zm::net::ServiceSettings::reload();
    zmResetShellServices();
    zmRegisterDefaultWindowContents();
    auto delegate = std::make_unique<AppDelegate>(std::make_shared<ZMGtkWindowFactory>());
    delegate->applicationDidFinishLaunching();

    auto loginHost = [&]() -> ZMMainLoginViewController* {
        auto login = delegate->loginWindowControllerSlot();
        auto* content = login ? dynamic_cast<ZMLoginPageHostContent*>(login->contentViewController().get()) : nullptr;
        return content ? content->host().get() : nullptr;
    };
    ASSERT_TRUE(pumpUntil([&] { return loginHost() && loginHost()->loadsEnded() > 0; }, 60));
    clock.advance(0.5);
    ASSERT_TRUE(delegate->loginWindowControllerSlot()->isVisible());
    auto& page = *loginHost()->webView();
    ASSERT_TRUE(waitForScript(page, "document.getElementById('phone') !== null", 20));

    // What a person types and clicks.
    evaluate(page, std::string("document.getElementById('phone').value = '") + fx::kPhone + "';"
                   "document.getElementById('password').value = '" + fx::kPassword + "';"
                   "document.getElementById('signin').click(); 1");
    ASSERT_TRUE(waitForScript(page, "document.querySelectorAll('#devices button.device').length > 0", 30))
        << evaluate(page, "document.getElementById('status').textContent");
    evaluate(page, std::string("Array.prototype.filter.call(document.querySelectorAll('#devices button.device'),"
                               "function (b) { return b.textContent.indexOf('") + fx::kLocalDeviceId + "') >= 0; })[0].click(); 1");

    auto mainHost = [&]() -> ZMWebViewController* {
        auto main = delegate->mainWindowControllerSlot();
        auto* content = main ? dynamic_cast<ZMMainPageHostContent*>(main->contentViewController().get()) : nullptr;
        return content ? content->host().get() : nullptr;
    };
    ASSERT_TRUE(pumpUntil([&] { return mainHost() && mainHost()->loadsEnded() > 0; }, 60));
    clock.advance(1.0);
    ASSERT_TRUE(pumpUntil([&] { return delegate->mainWindowControllerSlot()->isVisible(); }, 10));
    EXPECT_EQ(delegate->currentWindowType(), ZMWindowTypeMain);
    EXPECT_FALSE(delegate->loginWindowControllerSlot()) << "the login window went with the switch";
    auto& desktop = *mainHost()->webView();
    ASSERT_TRUE(waitForScript(desktop, "document.getElementById('greeting') !== null", 20));
    EXPECT_EQ(evaluate(desktop, "document.getElementById('greeting').textContent"), std::string("Welcome, ") + fx::kPhone + "!");

    // The token records are in the keychain, and nothing the client wrote holds a token.
    auto& keychain = zm::platform::SecretStore::shared();
    auto deviceRecord = keychain.password(ZMPageRecords::kKeychainService, ZMPageRecords::kUserDeviceInfo);
    ASSERT_TRUE(deviceRecord);
    EXPECT_NE(deviceRecord->find(fx::kLocalDeviceToken), std::string::npos);
    auto loginRecord = keychain.password(ZMPageRecords::kKeychainService, ZMPageRecords::kLoginParam);
    ASSERT_TRUE(loginRecord);
    EXPECT_NE(loginRecord->find(fx::kAccessToken), std::string::npos);
    auto leaks = filesHolding(zm::test::tempRoot(), {fx::kAccessToken, fx::kLocalDeviceToken});
    EXPECT_TRUE(leaks.empty()) << leaks.front();

    delegate.reset();
    zm::platform::drainMainContext();
    ZMContentRegistry::reset();
}
