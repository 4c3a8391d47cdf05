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
#include "web/hosts/ZMPageAddresses.h"
#include "web/hosts/ZMSmallPageHosts.h"
#include "web/hosts/ZMWebViewController.h"
#include "web/localweb/ZMLocalWebServer.h"
#include "platform/IdleInhibitor.h"
#include "shell/app/ZMWebPageContents.h"
#include "transfer/ZMNetWorkTransmitManager.h"
#include "support/HeldAwake.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using zm::platform::pumpUntil;
using zm::webtest::evaluate;
using zm::webtest::waitForScript;
namespace fx = zm::sim::fixture;

namespace {
// Registered during static initialisation, so it is in place before the tests run; GoogleTest
// takes ownership of the environment, and the pointer is therefore not deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new zm::webtest::WebViewEnvironment);

// Each test gets its own simulated cloud, virtual clock and window. Local variables of a test
// body, such as its hosts, are gone before TearDown runs, while the fixture's members live on
// until after it.
class PageHosts : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // cloud that did not start. The settings can only be written afterwards, because they are
        // taken from the running simulator.
        ASSERT_TRUE(sim.start(&error)) << error;
        writeSettings(sim.serviceJson());
        zmResetWebHooks();
    }
    // The window goes first and the main context is drained after it, so callbacks still queued
    // run while the simulator and the clock exist.
    void TearDown() override {
        shown.reset();
        zm::platform::drainMainContext();
    }
    void writeSettings(nlohmann::ordered_json settings) {
        zm::platform::makeDirs(zm::platform::configHome() + "/Morvanti");
        // The stream is a temporary that closes at the end of this statement. The file is thus
        // complete on disk before reload() reads it.
        std::ofstream(zm::net::ServiceSettings::filePath()) << settings.dump(2);
        zm::net::ServiceSettings::reload();
    }
    // A second call replaces the window: the new one is built before the assignment destroys the
    // old one.
    void show(ZMPageHost& host) { shown = std::make_unique<zm::webtest::Shown>(host.webView()->widget()); }
    // A login host in a shown window, asked for its page; `shownCount` counts runs of the window's block.
    std::shared_ptr<ZMMainLoginViewController> startLogin() {
        auto host = std::make_shared<ZMMainLoginViewController>();
        // Set before the page is asked for, so the end of even a very quick load finds the counter
        // in place.
        host->setWebLoadFinishedBlock([this] { ++shownCount; });
        show(*host);
        host->requestWebView();
        return host;
    }
    // The session the login page hands over for the fixture account and its local device.
    void signedIn() {
        // The tokens, the device and the account are all set before a desktop host asks for its
        // page; the greeting on that page is later compared with the phone number stored here.
        auto& dm = ZMFunctionTools::singleDeviceManager();
        dm.setAccessToken(fx::kAccessToken);
        dm.setDeviceToken(fx::kLocalDeviceToken);
        // The simulator's JSON goes through text and is parsed again, which yields the
        // ordered_json type and keeps the keys in the order they were written.
        dm.setCurrentConnectDevice(
            ZMDeviceInfo::initWithDorerAreaDeviceInfo(nlohmann::ordered_json::parse(sim.deviceInfoJson(fx::kLocalDeviceId).dump())));
        ZMDorerAccountModel account;
        account.userId = fx::kUserId;
        account.phoneNumber = fx::kPhone;
        dm.setDorerAccountModel(account);
    }
    // The cloud's page at `path` shows `text` and holds a picture that never comes, so its load never ends.
    void pageWithAPartThatNeverComes(const std::string& path, const std::string& text) {
        // The HTML itself arrives in full with status 200. Only the picture hangs, and a
        // document's load event waits for its pictures, so the page is there and readable while
        // its load stays open.
        sim.setFault(zm::sim::kCloud, path,
                     zm::sim::Fault::custom(200, "<html><body>" + text + "<img src='/never.png'></body></html>", "text/html"));
        sim.setFault(zm::sim::kCloud, "/never.png", zm::sim::Fault::hang());
    }
    // The request for the picture proves that the page's HTML has arrived and been parsed. The
    // result is returned for the caller to assert, since ASSERT macros work only in functions
    // returning void.
    bool waitForThePartThatNeverComes() {
        bool asked = sim.waitForRequest([](const zm::sim::LoggedRequest& r) { return r.path == "/never.png"; },
                                        std::chrono::seconds(20))
                         .has_value();
        // The condition is false throughout, so this simply runs the main loop for 0.2 seconds and
        // lets the web view's pending events reach the host before the clock is moved.
        pumpUntil([] { return false; }, 0.2);
        return asked;
    }
    // The path with the trailing slash is the desktop page; the login page is asked for as "/mvos"
    // without it.
    size_t desktopPageLoads() { return sim.requestsTo(zm::sim::kCloud, "/mvos/").size(); }
    int shownCount = 0;

    // Declared before the simulator and the window, so it is built first and destroyed last. The
    // delays and time-outs checked in these tests pass through advance(), which lets them be
    // tested to the hundredth of a second without waiting.
    zm::test::VirtualClock clock;
    zm::sim::Simulator sim;
    std::unique_ptr<zm::webtest::Shown> shown;
};
}  // namespace

TEST_F(PageHosts, LoginShowsTheOfflinePageWithoutInternetAndItsRetryLoadsTheLoginPage) {
    auto settings = sim.serviceJson();
    // Nothing listens on this port, so the probe's connection fails and the host decides for the
    // offline page. The other settings still point at the working cloud.
    settings["probeUrl"] = "http://127.0.0.1:" + std::to_string(zm::test::closedPort()) + "/";
    writeSettings(settings);

    auto host = startLogin();
    // The offline page is a load like any other and raises the count to 1, which is why the retry
    // below waits for more than 1.
    ASSERT_TRUE(pumpUntil([&] { return host->loadsEnded() > 0; }, 60));
    EXPECT_FALSE(host->showedCloudPage());
    // rfind with start position 0 can match only at the beginning, so a result of 0 means "starts
    // with".
    EXPECT_EQ(host->loadedAddress().rfind("file://", 0), 0u) << host->loadedAddress();
    auto& tools = ZMFunctionTools::shareFunctionTools();
    // Expected texts come from the same localisation lookup as the application's, so the check
    // does not depend on the language in use.
    EXPECT_EQ(evaluate(*host->webView(), "document.getElementById('tip').textContent"), tools.localizedStringFromKeyString("web_none_network_tip"));
    EXPECT_EQ(evaluate(*host->webView(), "document.getElementById('retry').textContent"), tools.localizedStringFromKeyString("btn_retry"));
    EXPECT_EQ(evaluate(*host->webView(), "typeof Native.sendRequest"), "function") << "the offline page gets the bridge";
    // The two steps bracket the delay between the end of the load and the block: nothing at 0.45
    // seconds, one run at 0.45 + 0.05 = 0.5.
    clock.advance(0.45);
    EXPECT_EQ(shownCount, 0);
    clock.advance(0.05);
    EXPECT_EQ(shownCount, 1);

    // The internet is back: the retry runs the page choice again.
    writeSettings(sim.serviceJson());
    // click() yields undefined; the trailing 1 gives the script a plain value as its result.
    evaluate(*host->webView(), "document.getElementById('retry').click(); 1");
    ASSERT_TRUE(pumpUntil([&] { return host->loadsEnded() > 1; }, 60));
    EXPECT_TRUE(host->showedCloudPage());
    EXPECT_EQ(host->loadedAddress(), sim.cloudOrigin() + "/mvos?isDeskAppLogin=1");
    EXPECT_EQ(evaluate(*host->webView(), "document.title"), "Zumak sign-in");
    EXPECT_EQ(evaluate(*host->webView(), "typeof Native.sendRequest"), "function");
    // A full second is twice the 0.5 second delay, so a second run of the block would have shown
    // by now.
    clock.advance(1);
    EXPECT_EQ(shownCount, 1) << "reloads after the first run no block";
}

TEST_F(PageHosts, TheProbeCountsAnyAnswerAndGivesUpAfterThreeSeconds) {
    struct Case {
        const char* what;
        zm::sim::Fault fault;
        bool reachable;
    };
    // What counts is whether an HTTP response comes back at all: 404 and 500 both prove that the
    // network carried an answer, while a closed connection brings none.
    const std::vector<Case> cases = {{"404 with an empty body", zm::sim::Fault::custom(404, "", "text/html"), true},
                                     {"server error", zm::sim::Fault::http500(), true},
                                     {"connection closed", zm::sim::Fault::close(), false}};
    for (const auto& c : cases) {
        sim.clearFaults();
        sim.setFault(zm::sim::kCloud, "/probe", c.fault);
        // An optional keeps "no answer yet" apart from the answer "not reachable".
        std::optional<bool> reachable;
        ZMMainLoginViewController::networkCanUse([&](bool r) { reachable = r; });
        ASSERT_TRUE(pumpUntil([&] { return reachable.has_value(); }, 10)) << c.what;
        EXPECT_EQ(*reachable, c.reachable) << c.what;
    }
    sim.clearFaults();
    // The rounds above have left "/probe" requests in the log. Without clearing them the wait
    // below would be met by an old one, and the clock would move before the new probe was under
    // way.
    sim.clearRequests();
    sim.setFault(zm::sim::kCloud, "/probe", zm::sim::Fault::hang());
    std::optional<bool> reachable;
    ZMMainLoginViewController::networkCanUse([&](bool r) { reachable = r; });
    ASSERT_TRUE(sim.waitForRequest([](const zm::sim::LoggedRequest& r) { return r.path == "/probe"; }, std::chrono::seconds(20)));
    // At 2.9 seconds the probe must still be open, and the short pump gives an early answer the
    // chance to show itself. The next 0.1 brings the total to the limit of 3.
    clock.advance(2.9);
    pumpUntil([] { return false; }, 0.2);
    EXPECT_FALSE(reachable.has_value());
    clock.advance(0.1);
    ASSERT_TRUE(pumpUntil([&] { return reachable.has_value(); }, 10));
    EXPECT_FALSE(*reachable) << "a probe without an answer is no internet";
    sim.clearFaults();
}

TEST_F(PageHosts, LoginWindowIsShownWhenItsPageNeverArrives) {
    // The connection closes without a response, so the load fails. A failed load counts as ended
    // too and starts the same half-second delay before the block.
    sim.setFault(zm::sim::kCloud, "/mvos", zm::sim::Fault::close());
    auto host = startLogin();
    ASSERT_TRUE(pumpUntil([&] { return host->loadsEnded() > 0; }, 60));
    clock.advance(0.5);
    EXPECT_EQ(shownCount, 1);
}

TEST_F(PageHosts, LoginLoadTimesOutOnTheVirtualClock) {
    sim.setFault(zm::sim::kCloud, "/mvos", zm::sim::Fault::hang());
    auto host = startLogin();
    // The clock may move only once the request has reached the cloud; otherwise the time could
    // pass before the load is really waiting.
    ASSERT_TRUE(sim.waitForRequest([](const zm::sim::LoggedRequest& r) { return r.path == "/mvos"; }, std::chrono::seconds(20)));
    pumpUntil([] { return false; }, 0.2);
    // 29 seconds leave the load open and one more ends it, so the limit is 30. The count is read
    // straight after advance(), with no pumping, because the time-out fires inside that call.
    clock.advance(29);
    EXPECT_EQ(host->loadsEnded(), 0);
    clock.advance(1);
    EXPECT_EQ(host->loadsEnded(), 1);
    clock.advance(0.5);
    EXPECT_EQ(shownCount, 1);
}

TEST_F(PageHosts, LoginWindowIsShownWhenItsPageArrivesButAPartOfItNeverDoes) {
    pageWithAPartThatNeverComes("/mvos", "sign in");
    auto host = startLogin();
    ASSERT_TRUE(waitForThePartThatNeverComes());
    clock.advance(29);
    pumpUntil([] { return false; }, 0.1);
    EXPECT_EQ(host->loadsEnded(), 0);
    clock.advance(1);
    EXPECT_EQ(host->loadsEnded(), 1) << "the page is there: its load counts as finished at the time-out";
    clock.advance(0.5);
    EXPECT_EQ(shownCount, 1);
    // The picture adds no text, so the body's text is exactly what the cloud sent. Reading it
    // after the time-out shows that the document was left in place.
    EXPECT_EQ(evaluate(*host->webView(), "document.body.textContent"), "sign in") << "the page was not stopped";
}

TEST_F(PageHosts, DesktopWindowIsShownWhenItsPageArrivesButAPartOfItNeverDoes) {
    signedIn();
    pageWithAPartThatNeverComes("/mvos/", "desktop");
    auto host = ZMWebViewController::make();
    host->setWebLoadFinishedBlock([this] { ++shownCount; });
    show(*host);
    host->requestWebPage();
    ASSERT_TRUE(waitForThePartThatNeverComes());
    // The limits come from the host's own constants, so this test follows a change of their
    // values. One second before the time-out the load must still be open.
    clock.advance(ZMWebViewController::kLoadTimeout - 1);
    pumpUntil([] { return false; }, 0.1);
    EXPECT_EQ(host->loadsEnded(), 0);
    clock.advance(1);
    EXPECT_EQ(host->loadsEnded(), 1) << "the page is there: its load counts as finished at the time-out";
    // The delay is counted from the time-out that ended the load, not from the arrival of the
    // page: 0.01 seconds short of it the block has not run.
    clock.advance(ZMWebViewController::kShownDelay - 0.01);
    EXPECT_EQ(shownCount, 0);
    clock.advance(0.01);
    EXPECT_EQ(shownCount, 1);
    EXPECT_EQ(evaluate(*host->webView(), "document.body.textContent"), "desktop") << "the page was not stopped";
}

TEST_F(PageHosts, DesktopPageGreetsTheAccountAndHearsNativeCalls) {
    signedIn();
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
    // The path holds a quote, a backslash and a newline, each of which would break or alter a
    // JavaScript string literal if it were put in unescaped. The log must show them unchanged.
    host->openDeviceFolderWithPath("/mnt/\"quoted\"\\path\n", "1");
    // The percent sign would show a text wrongly used as a format string, and U+2028 counted as a
    // line end inside JavaScript string literals before ES2019.
    host->sendRequestToWebWithCmd(4, "it's 100% \"odd\"\n\u2028");
    zm::platform::NotificationCenter::defaultCenter().post(MVReceiveWebsocketMessageNotification,
                                                           std::any(std::string(R"({"event":7,"text":"a'b"})")));
    // Text that does not parse as JSON must be dropped on the native side; the log is checked for
    // its absence below.
    zm::platform::NotificationCenter::defaultCenter().post(MVReceiveWebsocketMessageNotification, std::any(std::string("not json")));
    // The calls reach the page asynchronously. The device line belongs to the last message
    // expected to arrive, so the log is read only after it has appeared.
    ASSERT_TRUE(waitForScript(view, "document.getElementById('log').textContent.indexOf('device:') >= 0"));
    const std::string log = evaluate(view, "document.getElementById('log').textContent");
    EXPECT_NE(log.find("native request 0"), std::string::npos) << log;
    EXPECT_NE(log.find("full screen on"), std::string::npos) << log;
    EXPECT_NE(log.find("open folder /mnt/\"quoted\"\\path\n 1"), std::string::npos) << log;
    EXPECT_NE(log.find("native request 4 it's 100% \"odd\"\n\u2028"), std::string::npos) << log;
    EXPECT_NE(log.find(R"(device: {"event":7,"text":"a'b"})"), std::string::npos) << log;
    EXPECT_EQ(log.find("not json"), std::string::npos);
    EXPECT_TRUE(host->isFullScreen());

    // The bar is 36 high at zoom 1.0, and 36 × 1.25 = 45. At 0.75 the product would be 27 but 28
    // is expected, so the height is not a plain multiple of the zoom.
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
    // Fixes the band at 36, the edge against which the presses below are measured.
    host->changeZoomFactor(1.0);
    ASSERT_EQ(host->barHeight(), 36);

    EXPECT_FALSE(host->titleBandPressed(1, 10)) << "a single click";
    // The lower edge belongs to the band: 36 counts as inside, 36.5 does not. A press that is not
    // handled returns false and leaves the window's state alone.
    EXPECT_FALSE(host->titleBandPressed(2, 36.5)) << "a double click below the band";
    EXPECT_FALSE(zoomed());
    EXPECT_TRUE(host->titleBandPressed(2, 36));
    EXPECT_TRUE(zoomed());
    // Only a press count of exactly 2 zooms. The third press of a quick triple click is ignored,
    // so it does not undo what the second one did.
    EXPECT_FALSE(host->titleBandPressed(3, 5));
    EXPECT_TRUE(zoomed());
    EXPECT_TRUE(host->titleBandPressed(2, 0)) << "the second double click";
    EXPECT_FALSE(zoomed()) << "back to the earlier size";

    // The host's widget is taken out first, so destroying the window does not tear it down while
    // the host still uses it.
    gtk_window_set_child(GTK_WINDOW(window), nullptr);
    gtk_window_destroy(GTK_WINDOW(window));
}

TEST_F(PageHosts, DesktopLoadsTargetLessLinksInItsViewAndTheSignInSiteInTheBrowser) {
    auto settings = sim.serviceJson();
    settings["signInSitePrefix"] = "https://signin.example/";
    writeSettings(settings);
    signedIn();
    std::vector<std::string> opened;
    // Records the address instead of starting a browser. SetUp resets the hooks, so the
    // replacement does not reach the next test of this fixture, and the list is declared before
    // the host so that it outlives it.
    zmWebHooks().openURL = [&](const std::string& url) { opened.push_back(url); };
    auto host = ZMWebViewController::make();
    show(*host);
    host->requestWebPage();
    ASSERT_TRUE(pumpUntil([&] { return host->loadsEnded() > 0; }, 60));
    auto& view = *host->webView();
    const std::string desktop = webkit_web_view_get_uri(view.webView());

    // window.open returns a window object or null; the trailing 1 keeps that out of the script's
    // result.
    evaluate(view, "window.open('https://signin.example/oauth?state=1'); 1");
    ASSERT_TRUE(pumpUntil([&] { return !opened.empty(); }, 30));
    EXPECT_EQ(opened, std::vector<std::string>{"https://signin.example/oauth?state=1"});
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view.webView())), desktop) << "the desktop stays";

    // Any other site loads inside the desktop window.
    const std::string other = sim.cloudOrigin() + "/mvos?isDeskAppLogin=1";
    // The login address serves as the other site because it differs from the desktop's, so the
    // change of the view's address can be seen.
    evaluate(view, "window.open('" + other + "'); 1");
    ASSERT_TRUE(pumpUntil([&] { return host->loadsEnded() > 1; }, 60));
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view.webView())), other);
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(PageHosts, ANewDesktopPageIsLoadedAndReloadedHalfASecondLater) {
    signedIn();
    auto host = ZMWebViewController::make();
    show(*host);
    // Empties the request log, so the page loads counted below belong to this call alone.
    sim.clearRequests();
    host->requestNewWebAndReload();
    ASSERT_TRUE(pumpUntil([&] { return host->loadsEnded() > 0; }, 60));
    EXPECT_EQ(desktopPageLoads(), 1u);
    clock.advance(0.49);
    // Gives a reload that started too early the time to reach the cloud, where it would raise the
    // count to 2 before the half second is over.
    pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(desktopPageLoads(), 1u);
    clock.advance(0.01);
    ASSERT_TRUE(pumpUntil([&] { return host->loadsEnded() > 1; }, 60));
    EXPECT_EQ(desktopPageLoads(), 2u) << "reloaded once";
}

TEST_F(PageHosts, LocalServerPagesComeFromTheLocalServerAndANewDesktopOneReloadsHalfASecondLater) {
    signedIn();
    const std::string root = zm::platform::cacheHome() + "/webProduct";
    zm::platform::makeDirs(root);
    std::ofstream(root + "/index.html") << "<!doctype html><html><body>local page</body></html>";
    ZMLocalWebServer server(root, [this] { return sim.cloudOrigin(); });
    // Port 0 lets the system choose a free port, and server.port() then tells which one. The host
    // is not handed the port here, yet its address must carry it.
    ASSERT_TRUE(server.start(0));
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

    auto host = ZMWebViewController::make();
    show(*host);
    host->loadNewWebFromLocalServer();
    ASSERT_TRUE(pumpUntil([&] { return host->loadsEnded() > 0; }, 60));
    // The session query comes after the "#/desktop" fragment, so it is part of the fragment and is
    // not sent to the server.
    EXPECT_EQ(host->loadedAddress(), base + "/mvos/#/desktop" + ZMPageAddresses::sessionQuery());
    EXPECT_EQ(evaluate(*host->webView(), "document.body.textContent"), "local page");
    clock.advance(0.49);
    pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(host->loadsEnded(), 1);
    clock.advance(0.01);
    ASSERT_TRUE(pumpUntil([&] { return host->loadsEnded() > 1; }, 60)) << "reloaded once";
    // Waits a little longer after the second load, so a third one would be noticed.
    pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(host->loadsEnded(), 2);

    host->loadWebFromLocalServer();
    ASSERT_TRUE(pumpUntil([&] { return host->loadsEnded() > 2; }, 60));
    EXPECT_EQ(host->loadedAddress(), base + ZMPageAddresses::sessionQuery());

    auto login = std::make_shared<ZMMainLoginViewController>();
    show(*login);
    login->loadWebFromLocalServer();
    ASSERT_TRUE(pumpUntil([&] { return login->loadsEnded() > 0; }, 60));
    EXPECT_EQ(login->loadedAddress(), base + "/mvos/index.html?isDeskAppLogin=1");
    EXPECT_EQ(evaluate(*login->webView(), "document.body.textContent"), "local page");
}

TEST_F(PageHosts, TheCameraPageKeepsTheComputerAwakeUntilItGoesUnlessATransferRuns) {
    zmRegisterPageHosts();  // the shell's rule for who else needs the computer awake
    zm::test::HeldAwake session;
    auto& module = ZMNetWorkTransmitManager::shareNetWorkTransmitManager();
    // The order of the rounds matters. With a transfer running, the hold outlives the page and is
    // still there when the second round starts; the new page must leave the count at 1 instead of
    // adding another. With no transfer, its end then brings the count to 0.
    for (bool transferRuns : {true, false}) {
        module.setHasRunningUploadDownloadTask(transferRuns);
        auto camera = MVCameraWiewController::make();
        EXPECT_EQ(session.held.size(), 1u) << "taken when the page comes";
        camera.reset();
        EXPECT_EQ(session.held.size(), transferRuns ? 1u : 0u) << transferRuns;
    }
    module.setHasRunningUploadDownloadTask(false);
}
