// A person's session with the whole program against the simulated cloud and device, driven through the
// desktop page as they would click it: sign in, list a device folder, change a setting and read it back
// (after the page is loaded again), save the app's QR code, and log out back to the login window; download a
// file into the download folder and upload one through the program's own file panel, both followed to the
// end in the page's transfer list.
#include "desktop_session.h"
#include "support/TestSupport.h"

#include "core/ZMFunctionTools.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

    std::string tasks() { return evaluate(session.desktop(), "document.getElementById('tasks').textContent"); }
    // Ticks the row of `name` in the folder listing.
    void select(const std::string& name) {
        evaluate(session.desktop(), "Array.prototype.filter.call(document.querySelectorAll('#listing tr'),"
                                    "function (tr) { return tr.children[1] && tr.children[1].textContent === " +
                                        jsText(name) + "; })[0].querySelector('input').click(); 1");
    }
    // Answers the open panel on screen with `path`, as a person picks the file in it.
    bool choose(const std::string& path) {
        GtkFileChooser* chooser = nullptr;
        GFile* file = g_file_new_for_path(path.c_str());
        bool picked = zm::platform::pumpUntil(
            [&] {
                clock.advance(0.05);
                if (!chooser) {
                    GListModel* windows = gtk_window_get_toplevels();
                    for (guint i = 0; i < g_list_model_get_n_items(windows) && !chooser; ++i) {
                        auto* w = static_cast<GtkWidget*>(g_list_model_get_item(windows, i));
                        if (GTK_IS_FILE_CHOOSER(w) && gtk_widget_get_visible(w)) chooser = GTK_FILE_CHOOSER(w);
                        g_object_unref(w);
                    }
                    if (chooser) gtk_file_chooser_set_file(chooser, file, nullptr);
                    return false;
                }
                GListModel* chosen = gtk_file_chooser_get_files(chooser);
                const bool ready = g_list_model_get_n_items(chosen) == 1;
                g_object_unref(chosen);
                return ready;
            },
            30);
        g_object_unref(file);
        if (picked) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        return picked;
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

TEST_F(DesktopFlow, DownloadAFileToTheDownloadFolderAndUploadOneToTheDeviceThroughTheTransferList) {
    std::string film(3 << 20, '\0');
    for (std::size_t i = 0; i < film.size(); ++i) film[i] = static_cast<char>((i * 131) ^ (i >> 11));
    writeFile(deviceFolder + "/e2e/film one.mkv", film);
    const std::string report = "quarterly figures\n" + std::string(200000, 'r');
    const std::string localReport = zm::test::tempRoot() + "/outbox/report.txt";
    writeFile(localReport, report);
    std::string error;
    ASSERT_TRUE(session.launch(cloud, &error)) << error;
    ASSERT_TRUE(session.signIn(fx::kLocalDeviceId, &error)) << error;

    // Downloads go straight to the download folder once "Always use the download folder" is ticked.
    ASSERT_TRUE(waitFor("document.getElementById('setting-use') !== null")) << status();
    if (settingShown("use") != "true") {
        evaluate(session.desktop(), "document.getElementById('setting-use').click(); 1");
        ASSERT_TRUE(waitFor("document.getElementById('status').textContent.indexOf('73:') === 0")) << status();
    }
    ASSERT_TRUE(ZMFunctionTools::useDefaultDownloadPath());
    const std::string downloads = ZMFunctionTools::downloadPath();

    // In the user's space on the device, where uploads may go.
    const std::string folder = std::string(fx::kMySpacePath) + "/e2e";
    ASSERT_TRUE(openFolder(folder)) << status();
    select("film one.mkv");
    evaluate(session.desktop(), "document.getElementById('download').click(); 1");
    ASSERT_TRUE(waitFor("document.getElementById('status').textContent.indexOf('0:') === 0")) << status();
    ASSERT_TRUE(waitFor("/down film one\\.mkv100%completed/.test(document.getElementById('tasks').textContent)", 60))
        << tasks() << " / " << status();
    std::ifstream got(downloads + "/film one.mkv", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(got)), {});
    EXPECT_EQ(bytes.size(), film.size());
    EXPECT_TRUE(bytes == film);

    // "Upload files here" opens the file panel; the file chosen there ends up in the listed folder.
    evaluate(session.desktop(), "document.getElementById('upload').click(); 1");
    ASSERT_TRUE(choose(localReport));
    ASSERT_TRUE(waitFor("/up report\\.txt100%completed/.test(document.getElementById('tasks').textContent)", 60))
        << tasks() << " / " << status();
    std::ifstream up(deviceFolder + "/e2e/report.txt", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(up)), {}), report);
    ASSERT_TRUE(openFolder(folder)) << status();
    EXPECT_NE(listing().find("report.txt"), std::string::npos) << listing();
}

}  // namespace
