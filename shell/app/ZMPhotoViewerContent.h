#pragma once
// The photo viewer's window content: the viewer controller inside a base view controller (toast, loading
// overlay), given the window services of whichever window shows it: close, key window, full screen and the
// full-screen notifications.
#include "photo/RBNewPhotoController.h"
#include "shell/app/ZMWindowContent.h"

#include <memory>

class ZMBaseViewController;

class ZMPhotoViewerContent : public ZMContentController {
public:
    ZMPhotoViewerContent();
    ~ZMPhotoViewerContent() override;
    Gtk::Widget* view() override;
    std::shared_ptr<RBNewPhotoController> controller() const { return controller_; }
    // Holds the viewer's view with its toast and loading overlay; made with the view.
    ZMBaseViewController* baseViewController() const { return base_.get(); }

private:
    Gtk::Window* window();
    void attachToWindow();

    std::shared_ptr<RBNewPhotoController> controller_;
    std::unique_ptr<ZMBaseViewController> base_;
    Gtk::Window* attached_ = nullptr;
    sigc::connection fullScreenConnection_;
    bool fullScreen_ = false;
};

// Registers the content above as the maker for the delegate's photo viewer window.
void zmRegisterPhotoViewerContent();
