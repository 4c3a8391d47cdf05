/*
 * Answers the transfer module's questions about open windows and passes its requests on to the
 * application delegate; with no delegate the questions give false and the requests do nothing.
 */
#include "shell/app/ZMTransferWiring.h"

#include "shell/app/AppDelegate.h"
#include "transfer/ZMNetWorkTransmitManager.h"

#include <memory>

namespace {

class DelegateWindows final : public zm::transfer::AppWindows {
public:
    bool hasMovieWindow() const override {
        auto* d = AppDelegate::shared();
        return d && d->movieWindowController();
    }
    bool hadShowCameraWindow() const override {
        auto* d = AppDelegate::shared();
        return d && d->hadShowCameraWindow();
    }
    void cameraHasDelelted() override {
        if (auto* d = AppDelegate::shared()) d->cameraHasDelelted(nullptr);
    }
    void showAddTaskSuccessBubbleView() override {
        if (auto* d = AppDelegate::shared()) d->showAddTaskSuccessBubbleView();
    }
    void showSelectedAllMenu() override {
        if (auto* d = AppDelegate::shared()) d->showSelectedAllMenu();
    }
    void showDefaultMenu() override {
        if (auto* d = AppDelegate::shared()) d->showDefaultMenu();
    }
};

}  // namespace

void zmRegisterTransferModule() {
    // The returned manager is not used: asking for it is what brings the shared object into being.
    ZMNetWorkTransmitManager::shareNetWorkTransmitManager();
    zm::transfer::registerAppWindows(std::make_shared<DelegateWindows>());
}
