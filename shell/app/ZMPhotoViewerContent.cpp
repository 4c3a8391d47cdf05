// The photo viewer's window content: the viewer controller inside a base view controller, which gives it the
// toast and the loading overlay. Made on first read of the delegate's photo viewer window controller.
#include "photo/RBNewPhotoController.h"
#include "shell/app/ZMWindowContent.h"
#include "shell/app/ZMWindowFactory.h"
#include "shell/kit/ZMBaseViewController.h"

#include <gtk/gtk.h>

namespace {

class ZMPhotoViewerContent : public ZMContentController {
public:
    ZMPhotoViewerContent() : controller_(std::make_shared<RBNewPhotoController>()) {
        controller_->setPhotoVCDelegate(ZMPhotoDataSource::shared());
        controller_->toastBlock = [this](const std::string& m, double offset) {
            if (base_) base_->showToastWithMessage(m, offset);
        };
        controller_->loadingBlock = [this](bool show) {
            if (!base_) return;
            if (show) base_->showAmazingLoadingWithMaskViewColor(ZMColor::grey(0, 0), 50);
            else base_->hiddenAmazingLoading();
        };
    }
    ~ZMPhotoViewerContent() override {
        controller_->toastBlock = nullptr;
        controller_->loadingBlock = nullptr;
    }
    Gtk::Widget* view() override {
        if (!gtk_is_initialized()) return nullptr;
        if (!base_) {
            // Widgets only with a display: the window rules are tested without one.
            base_ = std::make_unique<ZMBaseViewController>();
            base_->setContent(&controller_->view());
        }
        return &base_->view();
    }
    std::shared_ptr<RBNewPhotoController> controller() const { return controller_; }

private:
    std::shared_ptr<RBNewPhotoController> controller_;
    std::unique_ptr<ZMBaseViewController> base_;
};

}  // namespace

void zmRegisterPhotoViewerContent() {
    ZMContentRegistry::setMaker(ZMWindowKind::PhotoViewer, [] { return std::make_shared<ZMPhotoViewerContent>(); });
}
