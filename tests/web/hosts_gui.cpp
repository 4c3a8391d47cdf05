// The page hosts in real web views against the simulated cloud: the login host's page choice with the
// offline page and its retry, the window shown also when the page never arrives, and the desktop host's
// page with the native-to-page calls.
#include "WebTestSupport.h"

#include "core/ZMFunctionTools.h"
#include "core/device/MVWebSocketManage.h"
#include "core/net/ServiceSettings.h"
#include "core/session/ZMDeviceManager.h"
#include "devicesim/Simulator.h"
#include "platform/NotificationCenter.h"
#include "platform/Xdg.h"
#include "support/Loopback.h"
#include "support/TestSupport.h"
#include "web/commands/ZMWebHooks.h"
#include "web/hosts/ZMMainLoginViewController.h"
#include "web/hosts/ZMWebViewController.h"

#include <gtest/gtest.h>

#include <fstream>

using zm::platform::pumpUntil;
using zm::webtest::evaluate;
using zm::webtest::waitForScript;
namespace fx = zm::sim::fixture;

namespace {
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new zm::webtest::WebViewEnvironment);

class PageHosts : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;
        writeSettings(sim.serviceJson());
        zmResetWebHooks();
    }
    void TearDown() override {
        shown.reset();
        zm::platform::drainMainContext();
    }
    void writeSettings(nlohmann::ordered_json settings) {
        zm::platform::makeDirs(zm::platform::configHome() + "/Morvanti");
        std::ofstream(zm::net::ServiceSettings::filePath()) << settings.dump(2);
        zm::net::ServiceSettings::reload();
    }
    void show(ZMPageHost& host) { shown = std::make_unique<zm::webtest::Shown>(host.webView()->widget()); }
    // A login host in a shown window, asked for its page; `shownCount` counts runs of the window's block.
    std::shared_ptr<ZMMainLoginViewController> startLogin() {
        auto host = std::make_shared<ZMMainLoginViewController>();
        host->setWebLoadFinishedBlock([this] { ++shownCount; });
        show(*host);
        host->requestWebView();
        return host;
    }
    int shownCount = 0;

    zm::test::VirtualClock clock;
    zm::sim::Simulator sim;
    std::unique_ptr<zm::webtest::Shown> shown;
};
}  // namespace

TEST_F(PageHosts, LoginShowsTheOfflinePageWithoutInternetAndItsRetryLoadsTheLoginPage) {
    auto settings = sim.serviceJson();
    settings["probeUrl"] = "http://127.0.0.1:" + std::to_string(zm::test::closedPort()) + "/";
    writeSettings(settings);

    auto host = startLogin();
    ASSERT_TRUE(pumpUntil([&] { return host->loadsEnded() > 0; }, 60));
    EXPECT_FALSE(host->showedCloudPage());
    EXPECT_EQ(host->loadedAddress().rfind("file://", 0), 0u) << host->loadedAddress();
    auto& tools = ZMFunctionTools::shareFunctionTools();
    EXPECT_EQ(evaluate(*host->webView(), "document.getElementById('tip').textContent"), tools.localizedStringFromKeyString("web_none_network_tip"));
    EXPECT_EQ(evaluate(*host->webView(), "document.getElementById('retry').textContent"), tools.localizedStringFromKeyString("btn_retry"));
    EXPECT_EQ(evaluate(*host->webView(), "typeof Native.sendRequest"), "function") << "the offline page gets the bridge";
    clock.advance(0.45);
    EXPECT_EQ(shownCount, 0);
    clock.advance(0.05);
    EXPECT_EQ(shownCount, 1);

    // The internet is back: the retry runs the page choice again.
    writeSettings(sim.serviceJson());
    evaluate(*host->webView(), "document.getElementById('retry').click(); 1");
    ASSERT_TRUE(pumpUntil([&] { return host->loadsEnded() > 1; }, 60));
    EXPECT_TRUE(host->showedCloudPage());
    EXPECT_EQ(host->loadedAddress(), sim.cloudOrigin() + "/mvos?isDeskAppLogin=1");
    EXPECT_EQ(evaluate(*host->webView(), "document.title"), "Zumak sign-in");
    EXPECT_EQ(evaluate(*host->webView(), "typeof Native.sendRequest"), "function");
    clock.advance(1);
    EXPECT_EQ(shownCount, 1) << "reloads after the first run no block";
}

TEST_F(PageHosts, LoginWindowIsShownWhenItsPageNeverArrives) {
    sim.setFault(zm::sim::kCloud, "/mvos", zm::sim::Fault::close());
    auto host = startLogin();
    ASSERT_TRUE(pumpUntil([&] { return host->loadsEnded() > 0; }, 60));
    clock.advance(0.5);
    EXPECT_EQ(shownCount, 1);
}

TEST_F(PageHosts, LoginLoadTimesOutOnTheVirtualClock) {
    sim.setFault(zm::sim::kCloud, "/mvos", zm::sim::Fault::hang());
    auto host = startLogin();
    ASSERT_TRUE(sim.waitForRequest([](const zm::sim::LoggedRequest& r) { return r.path == "/mvos"; }, std::chrono::seconds(20)));
    pumpUntil([] { return false; }, 0.2);
    clock.advance(29);
    EXPECT_EQ(host->loadsEnded(), 0);
    clock.advance(1);
    EXPECT_EQ(host->loadsEnded(), 1);
    clock.advance(0.5);
    EXPECT_EQ(shownCount, 1);
}

TEST_F(PageHosts, DesktopPageGreetsTheAccountAndHearsNativeCalls) {
    auto& dm = ZMFunctionTools::singleDeviceManager();
    dm.setAccessToken(fx::kAccessToken);
    dm.setDeviceToken(fx::kLocalDeviceToken);
    dm.setCurrentConnectDevice(ZMDeviceInfo::initWithDorerAreaDeviceInfo(nlohmann::ordered_json::parse(sim.deviceInfoJson(fx::kLocalDeviceId).dump())));
    ZMDorerAccountModel account;
    account.userId = fx::kUserId;
    account.phoneNumber = fx::kPhone;
    dm.setDorerAccountModel(account);

    auto host = ZMWebViewController::make();
    int shownCount = 0;
    host->setWebLoadFinishedBlock([&] { ++shownCount; });
    show(*host);
    host->requestWebPage();
    ASSERT_TRUE(pumpUntil([&] { return host->loadsEnded() > 0; }, 60));
    clock.advance(1.0);
    EXPECT_EQ(shownCount, 1);
    auto& view = *host->webView();
    EXPECT_EQ(evaluate(view, "document.getElementById('greeting').textContent"), std::string("Welcome, ") + fx::kPhone + "!");
    EXPECT_EQ(host->barHeight(), 36) << "the stored zoom 1.0 was applied";

    host->settingAction();
    host->windowEnterFullScreen();
    host->openDeviceFolderWithPath("/mnt/\"quoted\"\\path\n", "1");
    host->sendRequestToWebWithCmd(4, "it's 100% \"odd\"\n\u2028");
    zm::platform::NotificationCenter::defaultCenter().post(MVReceiveWebsocketMessageNotification,
                                                           std::any(std::string(R"({"event":7,"text":"a'b"})")));
    zm::platform::NotificationCenter::defaultCenter().post(MVReceiveWebsocketMessageNotification, std::any(std::string("not json")));
    ASSERT_TRUE(waitForScript(view, "document.getElementById('log').textContent.indexOf('device:') >= 0"));
    const std::string log = evaluate(view, "document.getElementById('log').textContent");
    EXPECT_NE(log.find("native request 0"), std::string::npos) << log;
    EXPECT_NE(log.find("full screen on"), std::string::npos) << log;
    EXPECT_NE(log.find("open folder /mnt/\"quoted\"\\path\n 1"), std::string::npos) << log;
    EXPECT_NE(log.find("native request 4 it's 100% \"odd\"\n\u2028"), std::string::npos) << log;
    EXPECT_NE(log.find(R"(device: {"event":7,"text":"a'b"})"), std::string::npos) << log;
    EXPECT_EQ(log.find("not json"), std::string::npos);
    EXPECT_TRUE(host->isFullScreen());

    host->changeZoomFactor(1.25);
    EXPECT_EQ(host->barHeight(), 45);
    host->changeZoomFactor(0.75);
    EXPECT_EQ(host->barHeight(), 28);
}

TEST_F(PageHosts, DoubleClickInTheTitleBandZoomsTheWindowAndBack) {
    auto host = ZMWebViewController::make();
    // Not shown: without a window manager a shown window's zoom request is never answered, while an unshown
    // window takes the state at once, which is what is looked at here.
    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), host->webView()->widget());
    auto zoomed = [&] { return gtk_window_is_maximized(GTK_WINDOW(window)) != FALSE; };
    host->changeZoomFactor(1.0);
    ASSERT_EQ(host->barHeight(), 36);

    EXPECT_FALSE(host->titleBandPressed(1, 10)) << "a single click";
    EXPECT_FALSE(host->titleBandPressed(2, 36.5)) << "a double click below the band";
    EXPECT_FALSE(zoomed());
    EXPECT_TRUE(host->titleBandPressed(2, 36));
    EXPECT_TRUE(zoomed());
    EXPECT_FALSE(host->titleBandPressed(3, 5));
    EXPECT_TRUE(zoomed());
    EXPECT_TRUE(host->titleBandPressed(2, 0)) << "the second double click";
    EXPECT_FALSE(zoomed()) << "back to the earlier size";

    gtk_window_set_child(GTK_WINDOW(window), nullptr);
    gtk_window_destroy(GTK_WINDOW(window));
}
