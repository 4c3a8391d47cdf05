// A person's session with the whole program against the simulated cloud and device, driven through the
// desktop page as they would click it: sign in, list a device folder, change a setting and read it back
// (after the page is loaded again), save the app's QR code, and log out back to the login window.
#include "desktop_session.h"
#include "support/TestSupport.h"

#include "core/ZMFunctionTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace fx = zm::sim::fixture;
namespace fs = std::filesystem;
using zm::e2e::evaluate;
using zm::e2e::jsText;
using zm::e2e::waitForScript;

namespace {

void writeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class DesktopFlow : public ::testing::Test {
protected:
    void SetUp() override {
        zm::e2e::DesktopSession::initToolkit();
        std::string error;
        ASSERT_TRUE(cloud.start(&error)) << error;
        deviceFolder = cloud.device(fx::kLocalDeviceId)->filesDir;
    }
    void TearDown() override { session.stop(); }

    // One turn of the program's timers while the page is waited for.
    std::function<void()> turn() {
        return [this] { clock.advance(0.2); };
    }
    bool waitFor(const std::string& condition, double seconds = 30) {
        return waitForScript(session.desktop(), condition, seconds, turn());
    }
    std::string status() { return evaluate(session.desktop(), "document.getElementById('status').textContent"); }
    // Opens a device folder with the folder field and "List", as a person types it; while the client is still
    // finding its way to the device the page says so, and the person presses "List" again.
    bool openFolder(const std::string& dir) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            evaluate(session.desktop(), "document.getElementById('status').textContent = '';"
                                        "document.getElementById('dir').value = " + jsText(dir) +
                                            "; document.getElementById('files').click(); 1");
            if (!waitFor("document.getElementById('status').textContent !== ''")) return false;
            if (status().find("file_list") != std::string::npos) return true;
            if (status().find("-30001") == std::string::npos) return false;
            clock.advance(1.0);
        }
        return false;
    }
    std::string listing() { return evaluate(session.desktop(), "document.getElementById('listing').textContent"); }
    std::string settingShown(const std::string& key) {
        return evaluate(session.desktop(), "(function () { var b = document.getElementById('setting-" + key +
                                               "'); return b ? String(b.checked) : 'missing'; })()");
    }

    zm::test::VirtualClock clock;
    zm::sim::Simulator cloud;
    zm::e2e::DesktopSession session{[this](double s) { clock.advance(s); }};
    std::string deviceFolder;
};

TEST_F(DesktopFlow, SignInListAFolderChangeASettingAndLogOut) {
    writeFile(deviceFolder + "/e2e/notes.txt", "a few words");
    writeFile(deviceFolder + "/e2e/inner/deeper.txt", "more");
    std::string error;
    ASSERT_TRUE(session.launch(cloud, &error)) << error;
    ASSERT_TRUE(session.signIn(fx::kLocalDeviceId, &error)) << error;

    // The device folder, and one level down by clicking the folder's name.
    ASSERT_TRUE(openFolder("/e2e")) << status();
    EXPECT_NE(listing().find("notes.txt"), std::string::npos) << listing();
    EXPECT_NE(listing().find("[folder] inner"), std::string::npos) << listing();
    evaluate(session.desktop(), "Array.prototype.filter.call(document.querySelectorAll('#listing td'),"
                                "function (td) { return td.textContent === '[folder] inner'; })[0].click(); 1");
    ASSERT_TRUE(waitFor("document.getElementById('listing').textContent.indexOf('deeper.txt') >= 0")) << listing();
    EXPECT_EQ(listing().find("notes.txt"), std::string::npos);

    // "Closing the window quits": the box is clicked, native code keeps it, and a fresh page reads it back.
    ASSERT_TRUE(waitFor("document.getElementById('setting-quit') !== null")) << status();
    const bool before = settingShown("quit") == "true";
    EXPECT_EQ(ZMFunctionTools::mainWindowCloseQuitApp(), before);
    evaluate(session.desktop(), "document.getElementById('setting-quit').click(); 1");
    ASSERT_TRUE(waitFor("document.getElementById('status').textContent.indexOf('65:') === 0")) << status();
    EXPECT_EQ(ZMFunctionTools::mainWindowCloseQuitApp(), !before);
    const int loads = session.mainHost()->loadsEnded();
    evaluate(session.desktop(), "location.reload(); 1");
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return session.mainHost()->loadsEnded() > loads; }, 30));
    ASSERT_TRUE(waitFor("document.getElementById('setting-quit') !== null")) << status();
    EXPECT_EQ(settingShown("quit"), before ? "false" : "true");

    // The app's QR code picture lands in the user's Downloads folder.
    const std::string downloads = zm::test::tempRoot() + "/Downloads";
    auto pictures = [&] {
        std::vector<fs::path> found;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(downloads, ec))
            if (e.path().extension() == ".jpg") found.push_back(e.path());
        return found;
    };
    const auto before51 = pictures().size();
    evaluate(session.desktop(), "document.getElementById('qrCode').click(); 1");
    ASSERT_TRUE(waitFor("document.getElementById('status').textContent.indexOf('51:') === 0")) << status();
    ASSERT_EQ(pictures().size(), before51 + 1);
    std::ifstream saved(pictures().back(), std::ios::binary);
    std::string head(3, '\0');
    saved.read(head.data(), 3);
    EXPECT_EQ(head, "\xFF\xD8\xFF");

    // Log out: the desktop window goes and the login window comes back with its form.
    evaluate(session.desktop(), "document.getElementById('logout').click(); 1");
    ASSERT_TRUE(zm::platform::pumpUntil(
        [&] {
            clock.advance(0.2);
            auto login = session.delegate().loginWindowControllerSlot();
            return session.delegate().currentWindowType() == ZMWindowTypeLogin && login && login->isVisible();
        },
        30));
    std::string why;
    EXPECT_TRUE(session.waitForLoginPage(&why)) << why;
    EXPECT_FALSE(session.delegate().mainWindowControllerSlot() && session.delegate().mainWindowControllerSlot()->isVisible());
}

}  // namespace
