// The photo viewer's window content. Made on first read of the delegate's photo viewer window controller.
#include "shell/app/ZMPhotoViewerContent.h"

#include "shell/app/ZMWindowFactory.h"
#include "kit/ZMBaseViewController.h"

#include <gtk/gtk.h>
#include <gtkmm/window.h>

ZMPhotoViewerContent::ZMPhotoViewerContent() : controller_(std::make_shared<RBNewPhotoController>()) {
    controller_->setPhotoVCDelegate(ZMPhotoDataSource::shared());
    // The window services reach the window that holds the view when they are used.
    controller_->closeWindowBlock = [this] {
        if (auto* w = window()) w->close();
    };
    controller_->isKeyWindowBlock = [this] {
        auto* w = window();
        return w && w->is_active();
    };
    controller_->toggleFullScreenBlock = [this] {
        auto* w = window();
        if (!w) return;
        if (w->is_fullscreen()) w->unfullscreen();
        else w->fullscreen();
    };
}

ZMPhotoViewerContent::~ZMPhotoViewerContent() {
    fullScreenConnection_.disconnect();
    controller_->useBaseViewController(nullptr);
    controller_->closeWindowBlock = nullptr;
    controller_->isKeyWindowBlock = nullptr;
    controller_->toggleFullScreenBlock = nullptr;
}

Gtk::Widget* ZMPhotoViewerContent::view() {
    if (!gtk_is_initialized()) return nullptr;
    if (!base_) {
        // Widgets only with a display: the window rules are tested without one.
        base_ = std::make_unique<ZMBaseViewController>();
        base_->setContent(&controller_->view());
        controller_->useBaseViewController(base_.get());
        base_->view().signal_realize().connect([this] { attachToWindow(); });
    }
    return &base_->view();
}

Gtk::Window* ZMPhotoViewerContent::window() {
    if (!base_) return nullptr;
    return dynamic_cast<Gtk::Window*>(base_->view().get_root());
}

void ZMPhotoViewerContent::attachToWindow() {
    auto* w = window();
    if (!w || w == attached_) return;
    fullScreenConnection_.disconnect();
    attached_ = w;
    // Whichever window shows the viewer gets the viewer window's look.
    RBPhotoShowWindowController::settingWindow(*w);
    fullScreen_ = w->is_fullscreen();
    // The window's full-screen changes become the viewer's will and did notifications.
    fullScreenConnection_ = w->property_fullscreened().signal_changed().connect([this] {
        auto* win = window();
        if (!win || win->is_fullscreen() == fullScreen_) return;
        fullScreen_ = win->is_fullscreen();
        controller_->windowFullScreenChanged(fullScreen_);
    });
}

void zmRegisterPhotoViewerContent() {
    ZMContentRegistry::setMaker(ZMWindowKind::PhotoViewer, [] { return std::make_shared<ZMPhotoViewerContent>(); });
}
