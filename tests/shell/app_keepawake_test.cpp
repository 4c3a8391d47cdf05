// Who keeps the computer awake once a movie window goes: the shell's answer for the movie player.
#include "app_fakes.h"

#include "core/ZMFunctionTools.h"
#include "media/movie/RBMoviePlayerController.h"
#include "platform/IdleInhibitor.h"
#include "shell/app/ZMMediaWiring.h"
#include "transfer/ZMNetWorkTransmitManager.h"

#include <gtest/gtest.h>

#include <set>

using namespace zm::test;

namespace {
struct HeldAwake {
    std::set<std::uint32_t> held;
    std::uint32_t next = 1;
    HeldAwake() {
        zm::platform::setIdleInhibitBackend([this](const std::string&) { held.insert(next); return next++; },
                                            [this](std::uint32_t c) { return held.erase(c) == 1; });
    }
    ~HeldAwake() {
        ZMFunctionTools::destoryComputerKeepWakeAssertionID();
        zm::platform::setIdleInhibitBackend(nullptr, nullptr);
    }
};
}  // namespace

TEST(MovieKeepAwake, ClosingTheMovieKeepsTheComputerAwakeWhileTheCameraOrATransferNeedsIt) {
    DelegateFixture fx;
    zmRegisterMediaWindows();
    HeldAwake session;
    auto& module = ZMNetWorkTransmitManager::shareNetWorkTransmitManager();
    struct {
        bool camera, transfer;
        std::size_t heldAfterClose;
    } cases[] = {{true, false, 1}, {false, true, 1}, {false, false, 0}};
    for (const auto& c : cases) {
        fx.delegate->setCameraWindowController(nullptr);
        if (c.camera) fx.delegate->cameraWindowController();
        module.setHasRunningUploadDownloadTask(c.transfer);
        auto movie = zm::media::RBMoviePlayerController::create();
        movie->viewDidLoad();
        EXPECT_EQ(session.held.size(), 1u) << "taken when the movie window loads";
        movie.reset();
        EXPECT_EQ(session.held.size(), c.heldAfterClose) << "camera " << c.camera << ", transfer " << c.transfer;
        ZMFunctionTools::destoryComputerKeepWakeAssertionID();
    }
    module.setHasRunningUploadDownloadTask(false);
    fx.delegate->setCameraWindowController(nullptr);
}
