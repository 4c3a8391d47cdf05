#include "shell/app/ZMMediaWiring.h"

#include "media/movie/RBMoviePlayerController.h"
#include "media/runtime/MediaWindows.h"
#include "shell/app/RBKeepWake.h"
#include "transfer/ZMNetWorkTransmitManager.h"
#include "shell/app/AppDelegate.h"
#include "shell/app/ZMWebPageContents.h"
#include "shell/app/ZMWindowControllers.h"
#include "shell/movie/RBMoviePlayerWindowController.h"
#include "shell/music/RBMusicWindowController.h"
#include "web/hosts/ZMSmallPageHosts.h"

#include <memory>

namespace {

// The photo-browser page of the delegate's photo-browser window, made on first use. The window is read
// through AppDelegate::shared() at each call, so a delegate that goes away counts as no host.
class DelegatePhotoBrowserHost final : public zm::media::PhotoBrowserHost {
public:
    void setReadFileListBlock(std::function<zm::media::json()> block) override {
        if (auto h = host()) h->setReadFileListBlock(std::move(block));
    }
    bool webIsReady() override {
        auto h = host();
        return h && h->webIsReady();
    }
    void reloadData() override {
        if (auto h = host()) h->reloadData();
    }
    void makeKeyAndOrderFront() override {
        if (auto* d = AppDelegate::shared()) d->photoWindowController()->makeKeyAndOrderFront();
    }

private:
    static std::shared_ptr<MVPhotoBrowserViewController> host() {
        auto* d = AppDelegate::shared();
        if (!d) return nullptr;
        auto content = std::dynamic_pointer_cast<ZMPhotoPageHostContent>(d->photoWindowController()->contentViewController());
        return content ? content->host() : nullptr;
    }
};

}  // namespace

void zmRegisterMediaWindows() {
    // The movie core's keep-awake: the sleep observer's flag, and who else still needs the assertion.
    zm::media::RBMoviePlayerController::keepWakeFlag() = [](bool on) { RBKeepWake::shareManager().setKeepWake(on); };
    zm::media::RBMoviePlayerController::keepAwakeStillNeeded() = [] {
        auto* d = AppDelegate::shared();
        return ZMNetWorkTransmitManager::shareNetWorkTransmitManager().hasRunningUploadDownloadTask() ||
               (d && d->hadShowCameraWindow());
    };
    zm::media::registerPhotoBrowserHost(std::make_shared<DelegatePhotoBrowserHost>());
    zm::media::registerMainWindowProvider([]() -> Gtk::Window* {
        auto* d = AppDelegate::shared();
        auto main = d ? d->mainWindowControllerSlot() : nullptr;
        return main ? main->window().gtkWindow() : nullptr;
    });
    // Documents open with the media layer's default opener (the desktop's default application).
    // The movie and music players register their windows here, one line each:
    zmRegisterMovieWindows();
    zmRegisterMusicWindows();
}
