// The running application makes the transfer module and tells it about the delegate's player and camera windows.
#include "app_fakes.h"

#include "core/device/UpperLayers.h"
#include "shell/app/ZMTransferWiring.h"
#include "transfer/ZMNetWorkTransmitManager.h"

#include <gtest/gtest.h>

using namespace zm::test;

// Checks that the view of the windows given to the transfer module reads the delegate's state on
// each call, and that it stays usable after the delegate is gone.
TEST(TransferWiring, ModuleIsRegisteredAndWindowsFollowTheDelegate) {
    DelegateFixture fx;
    auto& d = *fx.delegate;
    zmRegisterTransferModule();

    auto module = zm::device::transmitModule();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module.get(), &ZMNetWorkTransmitManager::shareNetWorkTransmitManager());
    EXPECT_FALSE(ZMNetWorkTransmitManager::shareNetWorkTransmitManager().transmitModuleIsStart())
        << "made, not started: the desktop page starts it";

    auto windows = zm::transfer::appWindows();
    ASSERT_NE(windows, nullptr);
    EXPECT_FALSE(windows->hasMovieWindow());
    EXPECT_FALSE(windows->hadShowCameraWindow());

    // Any controller will do here: hasMovieWindow() follows whether the movie slot is filled, not
    // what kind of window is in it.
    d.setMovieWindowController(d.transmitWindowController());
    EXPECT_TRUE(windows->hasMovieWindow());
    d.setMovieWindowController(nullptr);
    EXPECT_FALSE(windows->hasMovieWindow());

    auto camera = d.cameraWindowController();
    camera->makeKeyAndOrderFront();
    EXPECT_TRUE(windows->hadShowCameraWindow());
    // Takes no camera description, so it closes whichever camera window is open.
    windows->cameraHasDelelted();
    EXPECT_FALSE(windows->hadShowCameraWindow());
    EXPECT_TRUE(frameOf(camera).closed);

    fx.delegate.reset();
    EXPECT_FALSE(windows->hasMovieWindow()) << "no delegate: no window open";
    EXPECT_FALSE(windows->hadShowCameraWindow());
    // With the delegate gone this call must simply do nothing.
    windows->cameraHasDelelted();
    // The registration is global, so it is cleared to keep it from reaching later tests.
    zm::transfer::registerAppWindows(nullptr);
}
