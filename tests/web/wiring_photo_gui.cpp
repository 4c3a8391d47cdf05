// Pictures opened from the desktop page reach the photo-browser window through the shell's registration:
// the application delegate with real GTK windows, the desktop page of the simulated cloud in the main window,
// and the photo-browser page that asks for the list it was given.
#include "WebTestSupport.h"

#include "core/DeviceTestFixture.h"
#include "media/runtime/MediaWindows.h"
#include "shell/app/AppDelegate.h"
#include "shell/app/ZMApplication.h"
#include "shell/app/ZMGtkWindowFactory.h"
#include "shell/app/ZMMediaWiring.h"
#include "shell/app/ZMShellServices.h"
#include "shell/app/ZMWebPageContents.h"
#include "shell/app/ZMWindowControllers.h"
#include "web/commands/ZMMainCommands.h"

#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <fstream>

using namespace zm::test;
using zm::platform::pumpUntil;
using zm::webtest::evaluate;
using zm::webtest::waitForScript;
namespace fs = std::filesystem;

namespace {
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new zm::webtest::WebViewEnvironment);

class PhotoFromDesktop : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Other suites of this program point the settings at simulators of their own.
        sim().writeServiceJson(zm::net::ServiceSettings::filePath());
        zm::net::ServiceSettings::reload();
        Gtk::init_gtkmm_internals();
        device = useDevice(false, true);
        zmResetShellServices();
        zmResetMainCommandServices();
        zmRegisterDefaultWindowContents();
        delegate = std::make_unique<AppDelegate>(std::make_shared<ZMGtkWindowFactory>());
        zmRegisterMediaWindows();
        root = fs::path(::testing::TempDir()) / ("photo-wiring-" + std::to_string(::getpid()));
        fs::create_directories(root);
    }
    void TearDown() override {
        zm::media::registerPhotoBrowserHost(nullptr);
        zm::media::registerMainWindowProvider(nullptr);
        delegate.reset();
        zm::platform::drainMainContext();
        ZMContentRegistry::reset();
        zmResetMainCommandServices();
        fs::remove_all(root);
        DeviceTest::TearDown();
    }

    // The desktop page loaded in the shown main window.
    ZMWebViewController& desktop() {
        auto main = delegate->mainWindowController();
        auto content = std::dynamic_pointer_cast<ZMMainPageHostContent>(main->contentViewController());
        EXPECT_TRUE(content);
        if (content->host()->loadsEnded() == 0) {
            content->requestWebPage();
            main->makeKeyAndOrderFront();
            EXPECT_TRUE(pumpUntil([&] { return content->host()->loadsEnded() > 0; }, 60));
        }
        return *content->host();
    }
    // Command 1 sent by the desktop page's own bridge helper; the reply's "responseInfo" as the page read it.
    json openFromDesktop(const json& fileList) {
        auto& view = *desktop().webView();
        evaluate(view, "window.__opened = undefined; native(1, {file_list: " + fileList.dump() +
                           "}, 1).then(function (r) { window.__opened = JSON.stringify(r.responseInfo); }); 0");
        EXPECT_TRUE(waitForScript(view, "window.__opened !== undefined"));
        return json::parse(evaluate(view, "window.__opened"), nullptr, false);
    }
    MVPhotoBrowserViewController* photoHost() {
        auto photo = delegate->photoWindowControllerSlot();
        auto content = photo ? std::dynamic_pointer_cast<ZMPhotoPageHostContent>(photo->contentViewController()) : nullptr;
        return content ? content->host().get() : nullptr;
    }
    std::string photoPageText() { return evaluate(*photoHost()->webView(), "document.body.textContent"); }

    zm::sim::DeviceEndpoints device;
    std::unique_ptr<AppDelegate> delegate;
    fs::path root;
};

}  // namespace

TEST_F(PhotoFromDesktop, LocalAndDevicePicturesReachThePhotoBrowserPage) {
    const fs::path local = root / "beach.png";
    std::ofstream(local) << "not really a picture";

    // A picture on this computer: the window comes up with the page's list, marked local.
    json r = openFromDesktop(json::array({{{"path", local.string()}, {"name", "beach.png"}, {"is_click", true}}}));
    EXPECT_EQ(r["error_code"], 0) << r.dump();
    auto* host = photoHost();
    ASSERT_NE(host, nullptr) << "the photo-browser window was not made";
    Gtk::Window* window = delegate->photoWindowControllerSlot()->window().gtkWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->get_visible());
    ASSERT_TRUE(host->readFileListBlock());
    json list = host->readFileListBlock()();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["path"], local.string());
    EXPECT_EQ(list[0]["is_local_file"], true);
    ASSERT_TRUE(pumpUntil([&] { return host->webIsReady(); }, 60));
    ASSERT_TRUE(waitForScript(*host->webView(), "document.body.textContent.indexOf('beach.png (on this computer)') >= 0"))
        << photoPageText();

    // Device pictures: the cloud's addresses, the device path kept, and the loaded page fetches the new list.
    r = openFromDesktop(json::array({{{"path", "/mnt/sata1/Photos/a.jpg"}, {"name", "a.jpg"}},
                                     {{"path", "/mnt/sata1/Photos/b.jpg"}, {"name", "b.jpg"}, {"is_click", true}}}));
    EXPECT_EQ(r["error_code"], 0) << r.dump();
    EXPECT_EQ(photoHost(), host) << "the same window and page";
    list = host->readFileListBlock()();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["disk_path"], "/mnt/sata1/Photos/b.jpg");
    EXPECT_EQ(list[1]["is_local_file"], false);
    EXPECT_EQ(list[1]["path"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u) << list.dump();
    ASSERT_TRUE(waitForScript(*host->webView(), "document.getElementById('count').textContent === '2 picture(s)'"))
        << photoPageText();
}

TEST_F(PhotoFromDesktop, TheMainWindowIsThePickersParent) {
    EXPECT_EQ(zm::media::mainWindow(), nullptr) << "no desktop window yet";
    desktop();
    EXPECT_EQ(zm::media::mainWindow(), delegate->mainWindowControllerSlot()->window().gtkWindow());
    delegate.reset();
    EXPECT_EQ(zm::media::mainWindow(), nullptr) << "no delegate: no parent";
}
