// Who keeps the computer awake once a movie window goes: the shell's answer for the movie player.
#include "app_fakes.h"

#include "core/ZMFunctionTools.h"
#include "media/movie/RBMoviePlayerController.h"
#include "shell/app/ZMMediaWiring.h"
#include "support/HeldAwake.h"
#include "transfer/ZMNetWorkTransmitManager.h"

#include <gtest/gtest.h>


using namespace zm::test;

// The movie window takes one hold when it loads. Closing it must leave that hold in place if the
// camera window exists or a transfer runs, and give it up otherwise.
TEST(MovieKeepAwake, ClosingTheMovieKeepsTheComputerAwakeWhileTheCameraOrATransferNeedsIt) {
    DelegateFixture fx;
    zmRegisterMediaWindows();
    zm::test::HeldAwake session;
    auto& module = ZMNetWorkTransmitManager::shareNetWorkTransmitManager();
    struct {
        bool camera, transfer;
        std::size_t heldAfterClose;
    } cases[] = {{true, false, 1}, {false, true, 1}, {false, false, 0}};
    for (const auto& c : cases) {
        // Drops the camera of the row before, which would otherwise keep the hold for the wrong
        // reason.
        fx.delegate->setCameraWindowController(nullptr);
        if (c.camera) fx.delegate->cameraWindowController();
        module.setHasRunningUploadDownloadTask(c.transfer);
        auto movie = zm::media::RBMoviePlayerController::create();
        movie->viewDidLoad();
        EXPECT_EQ(session.held.size(), 1u) << "taken when the movie window loads";
        movie.reset();
        EXPECT_EQ(session.held.size(), c.heldAfterClose) << "camera " << c.camera << ", transfer " << c.transfer;
        // The first two rows end with the hold still taken. Releasing it lets the next row count
        // from zero up to one.
        ZMFunctionTools::destoryComputerKeepWakeAssertionID();
    }
    module.setHasRunningUploadDownloadTask(false);
    fx.delegate->setCameraWindowController(nullptr);
}
