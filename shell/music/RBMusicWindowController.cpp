/*
 * Opens a music window in two steps: the constructor just stores the list and index, and
 * windowDidLoad creates the content, hands it both, wires its callbacks and shows it. Full-screen
 * changes and closing are passed to the content's music controller, and releaseBlock later posts
 * the task that empties the window and its slot. The registered adapter at the end takes requests
 * from the media services and reuses the controller in the application delegate's slot when there
 * is one.
 */
#include "shell/music/RBMusicWindowController.h"

#include "media/runtime/MediaWindows.h"
#include "platform/Scheduler.h"
#include "shell/app/AppDelegate.h"
#include "shell/app/ZMGtkWindowFrame.h"
#include "kit/ZMWindowLook.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

using zm::musicui::RBMusicWindowContent;

namespace {

// The window's content: the music controller's view, made only with a display.
class RBMusicContentController : public ZMContentController {
public:
    explicit RBMusicContentController(std::shared_ptr<RBMusicWindowContent> content) : content_(std::move(content)) {}
    Gtk::Widget* view() override { return content_->view(); }

private:
    std::shared_ptr<RBMusicWindowContent> content_;
};

}  // namespace

RBMusicWindowController::RBMusicWindowController(std::unique_ptr<ZMWindowFrame> frame, std::vector<RBFileModelPtr> musics,
                                                 std::int64_t index)
    : ZMStripWindowController(std::move(frame)), myMusics_(std::move(musics)), playIndex_(index) {}

RBMusicWindowController::~RBMusicWindowController() {
    // The content is null until windowDidLoad has run, so a window that was never loaded has
    // nothing to clear.
    if (content_) {
        content_->isKeyWindowBlock = nullptr;
        content_->releaseBlock = nullptr;
    }
    g_message("RBMusicWindowController dealoc");
}

std::shared_ptr<RBMusicWindowController> RBMusicWindowController::initWithMusics(std::vector<RBFileModelPtr> musics,
                                                                                 std::int64_t index,
                                                                                 std::unique_ptr<ZMWindowFrame> frame) {
    if (!frame) {
        auto gtk = std::make_unique<ZMGtkWindowFrame>("music");
        // The window list shows the program's name; the window itself does not draw it.
        gtk->setTitleHidden(true);
        gtk->setTitle("Zumak");
        // The strip's height of 54 is added to the content's own height, so the strip does not
        // take its space from the player.
        gtk->setFrame({0, 0, RBMusicWindowContent::kWidth, RBMusicWindowContent::kHeight + kAccessoryHeight});
        frame = std::move(gtk);
    }
    return ZMWindowController::make<RBMusicWindowController>(std::move(frame), std::move(musics), index);
}

void RBMusicWindowController::windowDidLoad() {
    auto& w = window();
    w.setLightAppearance();
    // The title band above the dark player is of the player's colour: one dark surface.
    if (auto* gw = w.gtkWindow()) zmSetOneSurfaceWindowLook(*gw, "zm-player-window", "rgb(29, 29, 31)");
    w.setMinContentSize({RBMusicWindowContent::kWidth, RBMusicWindowContent::kHeight});
    content_ = RBMusicWindowContent::create();
    // The list and index go in before viewDidLoad below, so the content already has its tracks
    // when it loads.
    content_->setMusics(myMusics_, playIndex_);

    // The content is owned by the window, so its blocks hold a weak pointer; a shared one would
    // keep window and content alive in a cycle.
    std::weak_ptr<ZMWindowController> weak = weakSelf();
    auto self = [weak]() { return std::static_pointer_cast<RBMusicWindowController>(weak.lock()); };
    content_->isKeyWindowBlock = [self]() {
        auto s = self();
        auto* gw = s ? s->window().gtkWindow() : nullptr;
        // Without a toolkit window (tests) the window counts as the key window while it is shown.
        return gw ? (gw->is_visible() && gw->is_active()) : (s && s->isVisible());
    };
    content_->releaseBlock = [self]() {
        // Last step of the close: empty the content and the delegate's slot, after the controller's call returned.
        zm::platform::postToMain([s = self()]() {
            if (!s) return;
            s->setContentViewController(nullptr);
            if (auto* d = AppDelegate::shared(); d && d->musicWindowController() == s) d->setMusicWindowController(nullptr);
        });
    };
    setContentViewController(std::make_shared<RBMusicContentController>(content_));
    content_->viewDidLoad();
    loadStrip(kWindowControlBtnDesTop, kAccessoryHeight);
}

void RBMusicWindowController::playMusics(const std::vector<RBFileModelPtr>& musics, std::int64_t index) {
    // Needs the content made in windowDidLoad, so the window must be loaded before this is called.
    content_->playMusics(musics, index);
}

void RBMusicWindowController::windowWillClose() { content_->musicCtr()->windowWillCloseMethed(); }
void RBMusicWindowController::windowWillEnterFullScreen() { content_->musicCtr()->windowEnterFullScreen(); }
void RBMusicWindowController::windowWillExitFullScreen() { content_->musicCtr()->windowExistFullScreen(); }

// ---- registration

namespace {

class DelegateMusicWindows final : public zm::media::MusicWindows {
public:
    bool hasMusicWindow() override {
        auto* d = AppDelegate::shared();
        return d && d->musicWindowController();
    }
    void closeMusicWindow() override {
        // Closing leaves the slot filled for now; the task posted from releaseBlock empties it, so
        // hasMusicWindow can still answer true for a moment.
        if (auto* d = AppDelegate::shared())
            if (auto c = d->musicWindowController()) c->close();
    }
    void showMusics(const std::vector<RBFileModelPtr>& musics, std::size_t index) override {
        auto* d = AppDelegate::shared();
        if (!d) return;
        // An empty slot and a controller of another class both give null here, and the new window
        // is then stored in the slot.
        auto held = std::dynamic_pointer_cast<RBMusicWindowController>(d->musicWindowController());
        if (held) {
            held->playMusics(musics, static_cast<std::int64_t>(index));
        } else {
            held = RBMusicWindowController::initWithMusics(musics, static_cast<std::int64_t>(index));
            d->setMusicWindowController(held);
        }
        held->makeKeyAndOrderFront();
    }
};

}  // namespace

// The registered object has no state of its own: it looks up the application delegate on each
// call, so it can be registered before a window exists.
void zmRegisterMusicWindows() { zm::media::registerMusicWindows(std::make_shared<DelegateMusicWindows>()); }
