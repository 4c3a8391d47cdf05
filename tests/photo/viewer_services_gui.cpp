// The photo viewer's toast and loading overlay as a person sees them, in both windows that show the viewer
// (its own window and the application delegate's), over the simulated device: the download of the shown
// photo with its overlay and the "saved to" toast, the delete's toast, and the download's failure texts; a download
// pressed while the page still loads its levels, and one that outlives its viewer.
#include "DevicePhotos.h"
#include "core/DeviceTestFixture.h"
#include "photo/RBNewPhotoController.h"
#include "photo/RBPhotoDownloader.h"
#include "photo/RBPhotoFileManager.h"
#include "shell/app/AppDelegate.h"
#include "shell/app/ZMGtkWindowFactory.h"
#include "shell/app/ZMPhotoViewerContent.h"
#include "kit/ZMBaseViewController.h"

#include <gtest/gtest.h>
#include <gtkmm/init.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

// The first mapped widget of type T under `root`.
template <class T>
T* findMapped(Gtk::Widget& root) {
    if (auto* t = dynamic_cast<T*>(&root); t && root.get_mapped()) return t;
    for (Gtk::Widget* c = root.get_first_child(); c; c = c->get_next_sibling())
        if (T* found = findMapped<T>(*c)) return found;
    return nullptr;
}

class ViewerServices : public zm::test::DeviceTest {
protected:
    void SetUp() override {
        if (!gtk_is_initialized()) GTEST_SKIP() << "no display";
        Gtk::init_gtkmm_internals();
        DeviceTest::SetUp();
        device = useDevice(false, true);
        deviceFiles = sim().device(device.deviceId)->filesDir;
    }
    void TearDown() override {
        if (!gtk_is_initialized()) return;
        sim().clearFaults();
        DeviceTest::TearDown();
    }
    // Runs the main loop, with the virtual clock moving on, until `pred` holds.
    bool runUntil(const std::function<bool()>& pred, double realSeconds = 15) {
        return zm::platform::pumpUntil([&] {
            clock.advance(0.05);
            return pred();
        }, realSeconds);
    }
    std::string toastShown(ZMBaseViewController& base) {
        const auto& t = base.model().toastView();
        return t ? t->message : std::string("(no toast)");
    }

    // In a shown window holding the viewer `vc` with its base view controller `base`: the download of the shown
    // photo covers the viewer with the overlay while it runs, then says where the picture was saved; a delete
    // says it succeeded. Both are drawn in the window.
    void expectDownloadAndDeleteShown(Gtk::Window& window, ZMBaseViewController& base, RBNewPhotoController& vc,
                                      DevicePhotos& photos) {
        vc.confirmDeleteBlock = [](std::function<void(bool)> answer) { answer(true); };
        vc.showWithIndex(0, "user");
        // The page has its middle level: the download is pressed on the photo as a person sees it.
        ASSERT_TRUE(runUntil([&] {
            auto& page = vc.currentShowPageVC();
            return page.pageFileModel() && page.pageFileModel()->downloadPhotoType == 1 && page.hasImage() &&
                   page.originImageSize().width > 0 && vc.view().get_width() > 0;
        }));
        const std::string name = photos.names[0];
        ASSERT_FALSE(RBPhotoFileManager::sharePhotoManager().originImgDataIsExistWithFileModel(*vc.currentShowPageVC().pageFileModel()));
        const std::string saved = ZMFunctionTools::downloadPath() + "/" + name;
        fs::remove(saved);

        // The device takes its time over the picture, so the overlay is there to be seen.
        sim().setFault(device.deviceId, "/zirivive" + DevicePhotos::diskPath(name), zm::sim::Fault::delay(1500));
        vc.downloadPhoto();
        EXPECT_TRUE(vc.loadingShown());
        EXPECT_TRUE(base.model().overlayShown());
        EXPECT_TRUE(runUntil([&] { return findMapped<ZMUnableView>(window) && findMapped<KWAmazingLoadingView>(window); }, 5))
            << "no loading overlay drawn in the window";
        ASSERT_TRUE(runUntil([&] { return !vc.loadingShown() && base.model().toastView().has_value(); }, 30));
        EXPECT_FALSE(base.model().overlayShown());
        EXPECT_TRUE(runUntil([&] { return !findMapped<ZMUnableView>(window); }, 5)) << "the overlay stayed";
        EXPECT_EQ(toastShown(base), text("image_save_location") + ZMFunctionTools::downloadPath());
        EXPECT_TRUE(runUntil([&] { return findMapped<ZMToastPanel>(window) != nullptr; }, 5)) << "no toast drawn in the window";
        EXPECT_EQ(zm::test::readFileText(saved), zm::test::readFileText(deviceFiles + "/Photos/" + name));
        sim().clearFaults();

        // The toast goes by itself; the delete's comes in its place.
        clock.advance(ZMBaseViewModel::kToastShowSeconds + ZMBaseViewModel::kToastFadeSeconds + 0.5);
        ASSERT_TRUE(runUntil([&] { return !base.model().toastView(); }, 5));
        vc.deletePhoto();
        EXPECT_EQ(toastShown(base), text("delete_success"));
        EXPECT_TRUE(runUntil([&] { return findMapped<ZMToastPanel>(window) != nullptr; }, 5)) << "no toast drawn in the window";
    }

    // The viewer in its own window, shown, over the device's photos `names` with the program's download.
    struct OwnWindow {
        std::shared_ptr<DevicePhotos> photos;
        std::shared_ptr<RBPhotoShowWindowController> window;
        std::shared_ptr<RBNewPhotoController> vc;
    };
    OwnWindow openOwnWindow(std::vector<std::string> names) {
        OwnWindow w{std::make_shared<DevicePhotos>(std::move(names), true), RBPhotoShowWindowController::initWithPhotoShowWindow(),
                    std::make_shared<RBNewPhotoController>()};
        w.vc->setPhotoVCDelegate(w.photos);
        w.window->setContentViewController(w.vc);
        w.window->showWindow();
        return w;
    }

    zm::sim::DeviceEndpoints device;
    std::string deviceFiles;
};

}  // namespace

TEST_F(ViewerServices, TheViewersOwnWindowShowsTheDownloadOverlayAndTheToasts) {
    auto [photos, window, vc] = openOwnWindow({"camera_le.jpg", "plain.jpg"});
    ASSERT_TRUE(window->baseViewController());
    expectDownloadAndDeleteShown(*window->window(), *window->baseViewController(), *vc, *photos);
    window->close();
}

TEST_F(ViewerServices, TheDelegatesWindowShowsTheDownloadOverlayAndTheToasts) {
    zmRegisterPhotoViewerContent();
    {
        AppDelegate delegate(std::make_shared<ZMGtkWindowFactory>());
        auto wc = delegate.photoBrowserWindowController();
        auto content = std::dynamic_pointer_cast<ZMPhotoViewerContent>(wc->contentViewController());
        ASSERT_TRUE(content);
        auto photos = std::make_shared<DevicePhotos>(std::vector<std::string>{"camera_be.jpg", "plain.jpg"}, true);
        auto vc = content->controller();
        vc->setPhotoVCDelegate(photos);
        wc->makeKeyAndOrderFront();
        ASSERT_TRUE(runUntil([&] { return wc->isVisible() && content->baseViewController(); }, 5));
        expectDownloadAndDeleteShown(*wc->window().gtkWindow(), *content->baseViewController(), *vc, *photos);
        wc->close();
    }
    zm::platform::pumpUntil([] { return false; }, 0.2);
    gdk_gl_context_clear_current();
    ZMContentRegistry::reset();
}

// What the download says when it cannot be done: no address for the picture, or the device does not give it.
TEST_F(ViewerServices, AFailedDownloadSaysSoAndSavesNothing) {
    struct Case {
        const char* what;
        std::string name;
        std::function<void()> arrange;
        std::string toast;
    };
    const std::vector<Case> cases = {
        {"the cloud gives no address", "plain.jpg",
         [this] {
             useDevice(true, false);
             sim().setFault(zm::sim::kCloud, "/gateway/api/v1/file/downloadUrls", zm::sim::Fault::http500());
         },
         "\xe4\xb8\x8b\xe8\xbd\xbd\xe5\xa4\xb1\xe8\xb4\xa5"},
        {"the device has no such picture", "gone.jpg", [] {}, text("image_download_error")},
        {"the device fails the picture", "anim.gif",
         [this] { sim().setFault(device.deviceId, "/zirivive" + DevicePhotos::diskPath("anim.gif"), zm::sim::Fault::http500()); },
         text("image_download_error")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        useDevice(false, true);
        sim().clearFaults();
        auto [photos, window, vc] = openOwnWindow({c.name});
        vc->showWithIndex(0, "user");
        ASSERT_TRUE(runUntil([&] { return vc->currentShowPageVC().pageFileModel() && vc->view().get_width() > 0; }));
        ASSERT_FALSE(RBPhotoFileManager::sharePhotoManager().originImgDataIsExistWithFileModel(*vc->currentShowPageVC().pageFileModel()));
        const std::string saved = ZMFunctionTools::downloadPath() + "/" + c.name;
        fs::remove(saved);
        c.arrange();
        vc->downloadPhoto();
        EXPECT_TRUE(vc->loadingShown());
        ASSERT_TRUE(runUntil([&] { return !vc->loadingShown() && window->baseViewController()->model().toastView().has_value(); }, 30));
        EXPECT_EQ(toastShown(*window->baseViewController()), c.toast);
        EXPECT_FALSE(window->baseViewController()->model().overlayShown());
        EXPECT_FALSE(fs::exists(saved));
        window->close();
        window->setContentViewController(nullptr);
    }
}

namespace {
// A copy of one of the device's sample photos under a name of its own, so that no earlier test has its levels
// in the photo cache.
void devicePhotoCopy(const std::string& deviceFiles, const std::string& sample, const std::string& name) {
    fs::copy_file(deviceFiles + "/Photos/" + sample, deviceFiles + "/Photos/" + name, fs::copy_options::overwrite_existing);
}
}  // namespace

// The download pressed before the page has its middle level saves the device's own file (the camera's EXIF
// and all, not a smaller level the page fetches meanwhile), and the page still goes on to its middle level.
TEST_F(ViewerServices, ADownloadPressedBeforeTheMiddleLevelSavesTheDevicesOriginal) {
    struct Case {
        const char* what;
        std::string name;
        bool afterSmallLevel;
    };
    const std::vector<Case> cases = {
        {"pressed while the page asks for its small level's address", "early_press.jpg", false},
        {"pressed while the page downloads its middle level", "middle_press.jpg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim().clearFaults();
        devicePhotoCopy(deviceFiles, "camera_le.jpg", c.name);
        auto [photos, window, vc] = openOwnWindow({c.name});
        const std::string saved = ZMFunctionTools::downloadPath() + "/" + c.name;
        fs::remove(saved);
        // The device's own file comes last, after the levels the page gets from the cloud.
        sim().setFault(device.deviceId, "/zirivive" + DevicePhotos::diskPath(c.name), zm::sim::Fault::delay(2500));
        if (c.afterSmallLevel) sim().setFault(zm::sim::kCloud, "/gateway/file/download", zm::sim::Fault::delay(1000));
        vc->showWithIndex(0, "user");
        auto& page = vc->currentShowPageVC();
        if (c.afterSmallLevel)
            ASSERT_TRUE(runUntil([&] { return page.pageFileModel()->downloadPhotoType == 1 && page.hasImage(); }));
        vc->downloadPhoto();
        ASSERT_TRUE(runUntil([&] { return !vc->loadingShown() && window->baseViewController()->model().toastView(); }, 30));
        EXPECT_EQ(toastShown(*window->baseViewController()), text("image_save_location") + ZMFunctionTools::downloadPath());
        const std::string original = zm::test::readFileText(deviceFiles + "/Photos/" + c.name);
        EXPECT_TRUE(zm::test::readFileText(saved) == original) << "the saved file is not the device's original";
        // The middle level: the picture scaled to 1080 points on its longer side.
        EXPECT_TRUE(runUntil([&] {
            auto size = page.originImageSize();
            return page.pageFileModel()->downloadPhotoType == 1 && std::max(size.width, size.height) == 1080;
        }, 10)) << "the page did not go on to its middle level";
        window->close();
        window->setContentViewController(nullptr);
    }
    sim().clearFaults();
}

// A viewer closed and let go while its download still waits, for the picture or for its address: the
// download ends without reaching it, and leaves no file but the device's own.
TEST_F(ViewerServices, AViewerGoneBeforeItsDownloadEndsIsNotReachedByIt) {
    struct Case {
        const char* what;
        std::string name;
        bool remote;
    };
    const std::vector<Case> cases = {
        {"the device takes its time over the picture", "closed_early.jpg", false},
        {"the cloud takes its time over the address", "closed_asking.jpg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim().clearFaults();
        const auto used = useDevice(c.remote, !c.remote);
        const std::string files = sim().device(used.deviceId)->filesDir;
        devicePhotoCopy(files, "camera_be.jpg", c.name);
        auto [photos, window, vc] = openOwnWindow({c.name});
        vc->showWithIndex(0, "user");
        ASSERT_TRUE(runUntil([&] { return vc->currentShowPageVC().hasImage(); }));
        const std::string saved = ZMFunctionTools::downloadPath() + "/" + c.name;
        fs::remove(saved);
        if (c.remote)
            sim().setFault(zm::sim::kCloud, "/gateway/api/v1/file/downloadUrls", zm::sim::Fault::delay(1500));
        else
            sim().setFault(used.deviceId, "/zirivive" + DevicePhotos::diskPath(c.name), zm::sim::Fault::delay(1500));
        vc->downloadPhoto();
        ASSERT_TRUE(vc->loadingShown());
        // The request is on its way when the window closes and the viewer goes.
        runUntil([] { return false; }, 0.3);
        window->close();
        window.reset();
        {
            // Let go here too, so that the viewer's memory is given back rather than kept by this reference.
            std::weak_ptr<RBNewPhotoController> viewer = vc;
            vc.reset();
            ASSERT_TRUE(viewer.expired());
        }
        // The answer comes after its delay; the download's end finds no viewer.
        runUntil([] { return false; }, 4);
        EXPECT_EQ(RBPhotoDownloader::shareSourceDonwnloader().downLoadCount(), 0u);
        if (fs::exists(saved)) {
            EXPECT_TRUE(zm::test::readFileText(saved) == zm::test::readFileText(files + "/Photos/" + c.name));
        }
    }
    sim().clearFaults();
    useDevice(false, true);
}
