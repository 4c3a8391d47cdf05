// The photo viewer's toast and loading overlay as a person sees them, in both windows that show the viewer
// (its own window and the application delegate's), over the simulated device: the download of the shown
// photo with its overlay and the "saved to" toast, the delete's toast, and the download's failure texts.
#include "DevicePhotos.h"
#include "core/DeviceTestFixture.h"
#include "photo/RBNewPhotoController.h"
#include "photo/RBPhotoFileManager.h"
#include "shell/app/AppDelegate.h"
#include "shell/app/ZMGtkWindowFactory.h"
#include "shell/app/ZMPhotoViewerContent.h"
#include "kit/ZMBaseViewController.h"

#include <gtest/gtest.h>
#include <gtkmm/init.h>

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

    zm::sim::DeviceEndpoints device;
    std::string deviceFiles;
};

}  // namespace

TEST_F(ViewerServices, TheViewersOwnWindowShowsTheDownloadOverlayAndTheToasts) {
    auto photos = std::make_shared<DevicePhotos>(std::vector<std::string>{"camera_le.jpg", "plain.jpg"}, true);
    auto window = RBPhotoShowWindowController::initWithPhotoShowWindow();
    auto vc = std::make_shared<RBNewPhotoController>();
    vc->setPhotoVCDelegate(photos);
    window->setContentViewController(vc);
    window->showWindow();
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
        auto photos = std::make_shared<DevicePhotos>(std::vector<std::string>{c.name}, true);
        auto window = RBPhotoShowWindowController::initWithPhotoShowWindow();
        auto vc = std::make_shared<RBNewPhotoController>();
        vc->setPhotoVCDelegate(photos);
        window->setContentViewController(vc);
        window->showWindow();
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
