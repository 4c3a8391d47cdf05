// The camera and update pages with the whole program, reached as a person reaches them: the camera's live
// view from the desktop page's camera list, the update page when the cloud offers a newer version at start.
#include "desktop_session.h"
#include "support/TestSupport.h"

#include "core/ZMFunctionTools.h"
#include "web/commands/ZMWebHooks.h"

#include <gtest/gtest.h>

namespace fx = zm::sim::fixture;
using zm::e2e::evaluate;
using zm::e2e::waitForScript;
using zm::platform::pumpUntil;

namespace {

// Each test gets its own clock, cloud and session. The cloud starts in SetUp but the program does
// not, so a test can still change what the cloud offers before it calls launch.
class SmallPages : public ::testing::Test {
protected:
    void SetUp() override {
        zm::e2e::DesktopSession::initToolkit();
        std::string error;
        // A fatal failure here makes gtest skip the test body, yet TearDown still runs.
        ASSERT_TRUE(cloud.start(&error)) << error;
    }
    // stop() returns at once when nothing was launched, so this also holds for a test that failed
    // before launch.
    void TearDown() override { session.stop(); }
    // Passed to waitForScript as its per-turn action. Pumping the main loop spends real time but
    // does not move the virtual clock, so without this step the program's timers would stand still
    // during a wait.
    std::function<void()> turn() {
        return [this] { clock.advance(0.2); };
    }

    // The order of these members matters: they are destroyed in reverse, so the session goes
    // before the cloud it talks to and the clock its settle function moves.
    zm::test::VirtualClock clock;
    zm::sim::Simulator cloud;
    zm::e2e::DesktopSession session{[this](double s) { clock.advance(s); }};
};

// Null while the window slot is empty or holds other contents, so it can be polled. The pointer is
// borrowed from the page's host; do not use it after the window has closed.
WKJSWebView* cameraPage(AppDelegate& d) {
    auto w = d.cameraWindowControllerSlot();
    auto content = w ? std::dynamic_pointer_cast<ZMCameraPageHostContent>(w->contentViewController()) : nullptr;
    return content ? content->host()->webView().get() : nullptr;
}

TEST_F(SmallPages, TheLiveViewOpensFromTheCameraListTurnsTheCameraAndClosesWhenTheCameraIsRemoved) {
    std::string error;
    ASSERT_TRUE(session.launch(cloud, &error)) << error;
    ASSERT_TRUE(session.signIn(fx::kLocalDeviceId, &error)) << error;
    auto& desktop = session.desktop();
    evaluate(desktop, "document.getElementById('cameras').click(); 1");
    // The list arrives after the click returns, hence the wait. On a failure the page's own status
    // text is printed.
    ASSERT_TRUE(waitForScript(desktop, "document.getElementById('cameraList').textContent.indexOf('Front door (cam-1)') >= 0",
                              30, turn()))
        << evaluate(desktop, "document.getElementById('status').textContent");
    evaluate(desktop, "document.querySelector('#cameraList button').click(); 1");

    // The camera window shows the device's live view with the camera the desktop sent.
    ASSERT_TRUE(pumpUntil([&] {
        clock.advance(0.2);
        auto w = session.delegate().cameraWindowControllerSlot();
        // Visibility alone is not enough, because the page pointer is dereferenced right after
        // this wait.
        return w && w->isVisible() && cameraPage(session.delegate());
    }, 30));
    auto& live = *cameraPage(session.delegate());
    ASSERT_TRUE(waitForScript(live, "document.getElementById('title').textContent === 'Live view: Front door'", 30, turn()))
        << evaluate(live, "document.body ? document.body.textContent : ''");
    // The page may describe its session, but the device's token must not appear in that text.
    EXPECT_EQ(evaluate(live, "document.getElementById('session').textContent").find(fx::kLocalDeviceToken), std::string::npos);

    // Turning goes out on the device's WebSocket, and the device's answer comes back to the page.
    evaluate(live, "document.getElementById('left').click(); 1");
    ASSERT_TRUE(waitForScript(live, "document.getElementById('log').textContent.indexOf('\"direction\":\"left\"') >= 0", 30,
                              turn()))
        << evaluate(live, "document.getElementById('out').textContent");
    // The log above is the page's side; this looks at what the simulated device received. One
    // matching message among all of them is enough.
    bool sent = false;
    for (const auto& m : cloud.webSocketMessages(fx::kLocalDeviceId)) sent |= m.find("camera_ptz") != std::string::npos;
    EXPECT_TRUE(sent);
    evaluate(live, "document.getElementById('cameraStatus').click(); 1");
    // Both queries write to the same element, so the wait is for the number at its very start:
    // text left from "52: " cannot pass for the "53: " answer.
    ASSERT_TRUE(waitForScript(live, "document.getElementById('out').textContent.indexOf('52: ') === 0", 30, turn()));
    EXPECT_NE(evaluate(live, "document.getElementById('out').textContent").find("Garden"), std::string::npos);
    evaluate(live, "document.getElementById('address').click(); 1");
    ASSERT_TRUE(waitForScript(live, "document.getElementById('out').textContent.indexOf('53: ') === 0", 30, turn()));
    EXPECT_NE(evaluate(live, "document.getElementById('out').textContent").find("\"error_code\":0"), std::string::npos);

    // Removing the camera on the desktop closes its live view.
    evaluate(desktop, "Array.prototype.filter.call(document.querySelectorAll('#cameraList button'),"
                      "function (b) { return b.textContent === 'remove'; })[0].click(); 1");
    EXPECT_TRUE(pumpUntil([&] {
        clock.advance(0.2);
        auto w = session.delegate().cameraWindowControllerSlot();
        // An emptied slot and a hidden window both count as closed. From here on `live` may refer
        // to a page that is gone.
        return !w || !w->isVisible();
    }, 30));
    EXPECT_TRUE(waitForScript(desktop, "document.getElementById('cameraList').textContent.indexOf('cam-1') < 0", 30, turn()));
}

TEST_F(SmallPages, TheUpdatePageComesUpAtStartShowsBothVersionsAndSendsThePersonToTheDownload) {
    // Must come before launch, since the offer is looked for at start.
    cloud.setLatestAppVersion("99.0.0");
    std::string error;
    ASSERT_TRUE(session.launch(cloud, &error)) << error;
    // Looks the window up afresh on every call and gives null until it is visible, so the same
    // lambda serves the wait and the access after it.
    auto updatePage = [&]() -> WKJSWebView* {
        auto w = session.delegate().updateAppWindowControllerSlot();
        auto content = w ? std::dynamic_pointer_cast<ZMUpdatePageHostContent>(w->contentViewController()) : nullptr;
        return content && w->isVisible() ? content->host()->webView().get() : nullptr;
    };
    ASSERT_TRUE(pumpUntil([&] {
        clock.advance(0.2);
        return updatePage() != nullptr;
    }, 30));
    auto& page = *updatePage();
    ASSERT_TRUE(waitForScript(page, "document.getElementById('versions') && "
                                    "document.getElementById('versions').textContent.indexOf('Newest: 99.0.0.') >= 0",
                              30, turn()));
    // The expected version is asked of the program itself, so the check survives a version change.
    EXPECT_NE(evaluate(page, "document.getElementById('versions').textContent").find("Installed: " + ZMFunctionTools::appInfoWithType(1)),
              std::string::npos);

    std::vector<std::string> opened;
    // A recorder replaces the hook before the click, so the address is kept for the check below.
    zmWebHooks().openURL = [&](const std::string& url) { opened.push_back(url); };
    evaluate(page, "document.getElementById('download').click(); 1");
    ASSERT_TRUE(pumpUntil([&] {
        clock.advance(0.2);
        // Both effects are required: the address was opened and the update window was let go.
        return !opened.empty() && !session.delegate().updateAppWindowControllerSlot();
    }, 30));
    EXPECT_EQ(opened.front(), cloud.cloudOrigin() + "/download/zumak-99.0.0");
}

}  // namespace
