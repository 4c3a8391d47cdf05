// A person's session with the whole program against the simulated cloud and device, driven through the
// desktop page as they would click it: sign in, list a device folder, change a setting and read it back
// (after the page is loaded again), save the app's QR code, and log out back to the login window; download a
// file into the download folder and upload one through the program's own file panel, both followed to the
// end in the page's transfer list; delete ticked tasks one after another; drag files onto the window from
// another X client and upload them with the page's button.
#include "desktop_session.h"
#include "support/TestSupport.h"

#include "core/ZMFunctionTools.h"
#include "web/bridge/ZMWebView.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/XDragSource.h"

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
            if (status().rfind("Listed ", 0) == 0) return true;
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

    // Two files in a folder of their own to drag from another X client onto the desktop page, which lists the
    // e2e folder.
    void prepareDrop() {
        const std::string outbox = zm::test::tempRoot() + "/dragged";
        for (const auto& [name, bytes] : files) {
            writeFile(outbox + "/" + name, bytes);
            char* uri = g_filename_to_uri((outbox + "/" + name).c_str(), nullptr, nullptr);
            uris += std::string(uri) + "\r\n";
            g_free(uri);
        }
        writeFile(deviceFolder + "/e2e/already.txt", "here");
        ZMFunctionTools::shareFunctionTools().setDragResourceInfo(nullptr);
        std::string error;
        ASSERT_TRUE(session.launch(cloud, &error)) << error;
        ASSERT_TRUE(session.signIn(fx::kLocalDeviceId, &error)) << error;
        ASSERT_TRUE(openFolder(std::string(fx::kMySpacePath) + "/e2e")) << status();
    }
    // Plays the drag onto the middle of the desktop page; "" when the drop finished.
    std::string dragOntoDesktop(zm::test::XDragSource& source) {
        GtkWidget* view = session.desktop().widget();
        if (!zm::platform::pumpUntil([&] { return gtk_widget_get_mapped(view) && gtk_widget_get_height(view) > 200; }, 30))
            return "the desktop page is not shown";
        if (!source.ok()) return "no X connection for the dragging program";
        const auto at = zm::test::xDropPoint(view, gtk_widget_get_width(view) / 2.0, gtk_widget_get_height(view) / 2.0);
        return source.dragAndDrop(at.window, at.rootX, at.rootY, 30, [&] { clock.advance(0.05); });
    }
    // The page's drop event came: it names no files, this WebKit shows a page no names of files dropped from
    // another program. No turn of the clock while waiting.
    bool pageTookTheDrop() {
        return waitForScript(session.desktop(), "document.getElementById('drop').textContent.indexOf('Dropped') === 0", 30);
    }
    void pressUploadDropped() {
        evaluate(session.desktop(), "document.getElementById('status').textContent = ''; document.getElementById('dropUpload').click(); 1");
    }
    // A page that uploads what is dropped from its own drop event, without a press.
    void uploadOnDrop() {
        evaluate(session.desktop(), "window.uploadedOnDrop = false; document.addEventListener('drop', function () {"
                                    " document.getElementById('status').textContent = '';"
                                    " document.getElementById('dropUpload').click(); window.uploadedOnDrop = true; }); 1");
    }
    // Drops onto such a page from a dragging program that keeps the list back until released; returns once the
    // page asked for the upload and the program asked for the list.
    void dropAndUploadWhileTheListIsHeld(zm::test::XDragSource& source) {
        uploadOnDrop();
        source.holdDataAfterDrop = true;
        ASSERT_EQ(dragOntoDesktop(source), "");
        ASSERT_TRUE(waitForScript(session.desktop(), "window.uploadedOnDrop", 30));
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return source.heldRequests() > 0; }, 30)) << "the program never asked for the list";
    }
    bool answered() { return waitFor("document.getElementById('status').textContent !== ''"); }
    // Both files arrived whole in the listed folder, followed to the end in the transfer list.
    void expectUploaded() {
        ASSERT_TRUE(waitFor("/up first photo\\.jpg100%completed/.test(document.getElementById('tasks').textContent) &&"
                            "/up notes ✓\\.txt100%completed/.test(document.getElementById('tasks').textContent)", 60))
            << tasks();
        for (const auto& [name, bytes] : files) {
            std::ifstream in(deviceFolder + "/e2e/" + name, std::ios::binary);
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), bytes) << name;
        }
    }

    const std::vector<std::pair<std::string, std::string>> files = {{"first photo.jpg", std::string(70000, 'j')},
                                                                    {"notes ✓.txt", "dragged words"}};
    std::string uris;
    const std::string nothingDropped = "71: nothing was dropped: drag files onto the window first";

    std::string tasks() { return evaluate(session.desktop(), "document.getElementById('tasks').textContent"); }
    // Ticks the row of the task named `name` ("down x.txt") in the transfer list.
    void tickTask(const std::string& name) {
        evaluate(session.desktop(), "Array.prototype.filter.call(document.querySelectorAll('#tasks tr'),"
                                    "function (tr) { return tr.children[1] && tr.children[1].textContent === " +
                                        jsText(name) + "; })[0].querySelector('input').click(); 1");
    }
    // Ticks "Always use the download folder", so that downloads go there without a panel.
    void useDownloadFolder() {
        ASSERT_TRUE(waitFor("document.getElementById('setting-use') !== null")) << status();
        if (settingShown("use") != "true") {
            evaluate(session.desktop(), "document.getElementById('setting-use').click(); 1");
            ASSERT_TRUE(waitFor("document.getElementById('status').textContent.indexOf('73:') === 0")) << status();
        }
        ASSERT_TRUE(ZMFunctionTools::useDefaultDownloadPath());
    }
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
    writeFile(deviceFolder + "/e2e/100%41.txt", std::string(5000, 'p'));
    writeFile(deviceFolder + "/e2e/big.bin", std::string(3 << 20, 'b'));
    std::string error;
    ASSERT_TRUE(session.launch(cloud, &error)) << error;
    ASSERT_TRUE(session.signIn(fx::kLocalDeviceId, &error)) << error;

    // The device folder, and one level down by clicking the folder's name. Names are shown as the device
    // has them (a "%41" stays), sizes in units a person reads, a folder without one.
    ASSERT_TRUE(openFolder("/e2e")) << status();
    EXPECT_EQ(status(), "Listed /e2e: 4 entries");
    EXPECT_NE(listing().find("[folder] inner"), std::string::npos) << listing();
    auto row = [&](const std::string& name) {
        return evaluate(session.desktop(), "Array.prototype.filter.call(document.querySelectorAll('#listing tr'),"
                                           "function (tr) { return tr.children[1].textContent === " + jsText(name) +
                                               "; }).map(function (tr) { return tr.children[2].textContent; }).concat(['missing'])[0]");
    };
    EXPECT_EQ(row("notes.txt"), "11 B");
    EXPECT_EQ(row("100%41.txt"), "4.9 KB");
    EXPECT_EQ(row("big.bin"), "3.0 MB");
    EXPECT_EQ(row("[folder] inner"), "");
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
    ASSERT_NO_FATAL_FAILURE(useDownloadFolder());
    const std::string downloads = ZMFunctionTools::downloadPath();

    // In the user's space on the device, where uploads may go.
    const std::string folder = std::string(fx::kMySpacePath) + "/e2e";
    ASSERT_TRUE(openFolder(folder)) << status();
    select("film one.mkv");
    evaluate(session.desktop(), "document.getElementById('download').click(); 1");
    ASSERT_TRUE(waitFor("document.getElementById('status').textContent.indexOf('0:') === 0")) << status();
    ASSERT_TRUE(waitFor("/down film one\\.mkv100%completed/.test(document.getElementById('tasks').textContent)", 60))
        << tasks() << " / " << status();
    // The row's progress is a bar, its sizes in units a person reads.
    EXPECT_EQ(evaluate(session.desktop(), "(function () { var tr = document.querySelector('#tasks tr');"
                                          "var bar = tr.querySelector('progress'); return bar ? bar.value + '/' + bar.max : 'no bar'; })()"),
              "100/100");
    EXPECT_NE(tasks().find("3.0 MB of 3.0 MB"), std::string::npos) << tasks();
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

TEST_F(DesktopFlow, DeletingTickedTasksOneAfterAnotherRemovesEachAndOnlyIt) {
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) writeFile(deviceFolder + "/e2e/" + name, std::string(4000, name[0]));
    std::string error;
    ASSERT_TRUE(session.launch(cloud, &error)) << error;
    ASSERT_TRUE(session.signIn(fx::kLocalDeviceId, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(useDownloadFolder());
    ASSERT_TRUE(openFolder(std::string(fx::kMySpacePath) + "/e2e")) << status();
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) select(name);
    evaluate(session.desktop(), "document.getElementById('download').click(); 1");
    ASSERT_TRUE(waitFor("['one', 'two', 'three'].every(function (n) {"
                        " return new RegExp('down ' + n + '\\\\.txt100%completed').test(document.getElementById('tasks').textContent); })", 60))
        << tasks();

    // Each delete names only the task ticked then: the one deleted before has left the list and the selection.
    for (const char* name : {"one.txt", "two.txt"}) {
        SCOPED_TRACE(name);
        tickTask(std::string("down ") + name);
        evaluate(session.desktop(), "document.getElementById('status').textContent = ''; document.getElementById('del').click(); 1");
        ASSERT_TRUE(waitFor("document.getElementById('status').textContent !== ''")) << tasks();
        EXPECT_EQ(status(), "28: done");
        ASSERT_TRUE(waitFor("document.getElementById('tasks').textContent.indexOf(" + jsText(std::string("down ") + name) + ") < 0"))
            << tasks();
    }
    EXPECT_NE(tasks().find("down three.txt"), std::string::npos) << tasks();
    // Nothing ticked is said so, and sends nothing.
    evaluate(session.desktop(), "document.getElementById('del').click(); 1");
    EXPECT_EQ(status(), "28: no task ticked");
    EXPECT_NE(tasks().find("down three.txt"), std::string::npos) << tasks();
}

TEST_F(DesktopFlow, FilesDraggedOntoTheDesktopWindowUploadToTheListedFolder) {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "the drag is played over X";
    ASSERT_NO_FATAL_FAILURE(prepareDrop());
    // Before anything was dropped the page says so, not the client's bare code.
    pressUploadDropped();
    ASSERT_TRUE(answered());
    EXPECT_EQ(status(), nothingDropped);

    // A file manager drags the two files onto the desktop page; the page takes them and names them.
    zm::test::XDragSource source(uris);
    ASSERT_EQ(dragOntoDesktop(source), "");
    ASSERT_TRUE(pageTookTheDrop()) << evaluate(session.desktop(), "document.getElementById('drop').textContent");
    EXPECT_EQ(evaluate(session.desktop(), "document.getElementById('drop').textContent"),
              "Dropped files. Press \"Upload dropped files\" to upload them here.");

    // The program reads the dropped list from the dragging program after the page's drop event; a person's
    // press comes later than that read.
    ASSERT_TRUE(zm::platform::pumpUntil([] { return !ZMFunctionTools::shareFunctionTools().dragResourceInfo().is_null(); }, 30))
        << "no drop recorded";
    // "Upload dropped files" sends them into the listed folder, followed to the end in the transfer list.
    pressUploadDropped();
    ASSERT_TRUE(answered());
    EXPECT_EQ(status(), "71: done");
    ASSERT_NO_FATAL_FAILURE(expectUploaded());
    // The drop was used up: pressing again says nothing was dropped.
    pressUploadDropped();
    ASSERT_TRUE(answered());
    EXPECT_EQ(status(), nothingDropped);
}

// The page hears of the drop before the program has the list from the dragging program: an upload asked for
// in that time waits for the list instead of finding nothing dropped.
TEST_F(DesktopFlow, AnUploadAskedForBeforeTheDraggingProgramHandsOverItsListWaitsForIt) {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "the drag is played over X";
    ASSERT_NO_FATAL_FAILURE(prepareDrop());
    zm::test::XDragSource source(uris);
    ASSERT_NO_FATAL_FAILURE(dropAndUploadWhileTheListIsHeld(source));
    zm::platform::pumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(status(), "") << "answered before the dropped list arrived";

    source.releaseHeldData();
    ASSERT_TRUE(answered());
    EXPECT_EQ(status(), "71: done");
    ASSERT_NO_FATAL_FAILURE(expectUploaded());
}

// A dragging program that never hands over its list counts as one that dropped no files, after a while; its
// list coming later still is not taken for a drop.
TEST_F(DesktopFlow, ADraggingProgramThatNeverHandsOverItsListCountsAsADropOfNoFiles) {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "the drag is played over X";
    ASSERT_NO_FATAL_FAILURE(prepareDrop());
    zm::test::XDragSource source(uris);
    ASSERT_NO_FATAL_FAILURE(dropAndUploadWhileTheListIsHeld(source));
    clock.advance(ZMWebView::kDropReadLimit - 1);
    zm::platform::pumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(status(), "") << "given up on the dragging program too early";

    clock.advance(1);
    ASSERT_TRUE(answered());
    EXPECT_EQ(status(), "71: failed (-20006): " +
                            ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("file_selected_cannot_empty"));
    source.releaseHeldData();
    zm::platform::pumpUntil([] { return false; }, 0.5);
    EXPECT_TRUE(ZMFunctionTools::shareFunctionTools().dragResourceInfo().is_null());
    pressUploadDropped();
    ASSERT_TRUE(answered());
    EXPECT_EQ(status(), nothingDropped);
}

}  // namespace
