/*
 * Opens a movie window around a player created in the constructor, which gets the list and index
 * before its content is built. windowDidLoad wires the content's callbacks to the window, and the
 * first mapping of the GTK window starts the content. Requests from the media services come
 * through the registered adapter, which reuses the controller in the application delegate's slot
 * or fills it. Closing takes two stages: windowWillClose tells the player, and didCloseBlock later
 * empties window and slot.
 */
#include "shell/movie/RBMoviePlayerWindowController.h"

#include "media/player/MVVideoPaintable.h"

#include "platform/Scheduler.h"
#include "shell/app/AppDelegate.h"
#include "shell/app/ZMGtkWindowFrame.h"
#include "kit/ZMWindowLook.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

using zm::media::RBMoviePlayerController;

namespace {

constexpr int kWidth = 960, kHeight = 600;
constexpr const char* kProgramName = "Zumak";

// The window's content: the player's view, made only with a display.
class RBMovieContentController : public ZMContentController {
public:
    explicit RBMovieContentController(std::shared_ptr<RBMoviePlayerContent> content) : content_(std::move(content)) {}
    Gtk::Widget* view() override {
        // Without an initialised toolkit the content is not asked for its view, and the caller
        // gets null.
        if (!gtk_is_initialized()) return nullptr;
        return &content_->view();
    }

private:
    std::shared_ptr<RBMoviePlayerContent> content_;
};

}  // namespace

RBMoviePlayerWindowController::RBMoviePlayerWindowController(std::unique_ptr<ZMWindowFrame> frame,
                                                             std::vector<RBFileModelPtr> movies, std::int64_t index)
    : ZMStripWindowController(std::move(frame)), myMovies_(std::move(movies)), playIndex_(index) {
    playerVC_ = RBMoviePlayerController::create();
    // The list goes in before the index that counts into it. Both come from the members, since the
    // movies parameter was already moved from above.
    playerVC_->setPlayMoives(myMovies_);
    playerVC_->setMovieIndex(playIndex_);
    content_ = std::make_shared<RBMoviePlayerContent>(playerVC_);
}

RBMoviePlayerWindowController::~RBMoviePlayerWindowController() {
    // The content controller shares the content, which can therefore outlive this window; clearing
    // the blocks ends its calls back to here.
    if (content_) {
        content_->toggleFullScreenBlock = nullptr;
        content_->isKeyWindowBlock = nullptr;
        content_->didCloseBlock = nullptr;
        content_->titleChangedBlock = nullptr;
    }
    g_message("RBMoviePlayerWindowController dealloc");
}

std::shared_ptr<RBMoviePlayerWindowController> RBMoviePlayerWindowController::initWithMovies(
    std::vector<RBFileModelPtr> movies, std::int64_t index, std::unique_ptr<ZMWindowFrame> frame) {
    if (!frame) {
        auto gtk = std::make_unique<ZMGtkWindowFrame>("movie");
        gtk->setTitleHidden(true);
        gtk->setTitle(kProgramName);
        gtk->setFrame({0, 0, kWidth, kHeight});
        frame = std::move(gtk);
    }
    return ZMWindowController::make<RBMoviePlayerWindowController>(std::move(frame), std::move(movies), index);
}

void RBMoviePlayerWindowController::windowDidLoad() {
    auto& w = window();
    w.setLightAppearance();
    w.setMinContentSize({480, 320});
    loadStrip(kWindowControlBtnDesTop, kAccessoryHeight);

    // The window owns the content and the content holds the blocks, so a captured shared pointer
    // would form a cycle that keeps both alive. Blocks lock the weak pointer when they run and
    // check for null.
    std::weak_ptr<ZMWindowController> weak = weakSelf();
    auto self = [weak]() { return std::static_pointer_cast<RBMoviePlayerWindowController>(weak.lock()); };
    content_->toggleFullScreenBlock = [self]() {
        if (auto s = self()) s->toggleFullScreen();
    };
    content_->isKeyWindowBlock = [self]() {
        auto s = self();
        auto* gw = s ? s->window().gtkWindow() : nullptr;
        return gw && gw->is_visible() && gw->is_active();
    };
    // The window list names the window after the movie shown (the window itself does not draw its title).
    content_->titleChangedBlock = [self](const std::string& title) {
        if (auto s = self()) s->window().setTitle(title.empty() ? kProgramName : title);
    };
    content_->didCloseBlock = [self]() {
        // Last step of the close: empty the content and the delegate's slot, after the core's call returned.
        zm::platform::postToMain([s = self()]() {
            if (!s) return;
            s->setContentViewController(nullptr);
            if (auto* d = AppDelegate::shared(); d && d->movieWindowController() == s) d->setMovieWindowController(nullptr);
        });
    };
    setContentViewController(std::make_shared<RBMovieContentController>(content_));
    if (auto* gw = w.gtkWindow()) {
        // The title band above the dark player is of the player's colour: one dark surface.
        zmSetOneSurfaceWindowLook(*gw, "zm-player-window", "rgb(29, 29, 31)");
        zm_video_window_prefer_cairo(gw->gobj());
        // Playback starts when the view appears.
        gw->signal_map().connect([self]() {
            if (auto s = self()) s->viewDidAppear();
        });
    }
}

void RBMoviePlayerWindowController::viewDidAppear() {
    // GTK maps a window again when it is shown after being hidden; the flag keeps that from
    // starting the content a second time.
    if (appeared_) return;
    appeared_ = true;
    content_->viewDidAppear();
}

void RBMoviePlayerWindowController::playMovies(std::vector<RBFileModelPtr> movies, std::int64_t index) {
    // Copied first, because the parameter is moved from two lines below and may be empty after
    // that.
    myMovies_ = movies;
    playIndex_ = index;
    playerVC_->setPlayMoives(std::move(movies));
    playerVC_->setMovieIndex(index);
    playerVC_->play();
}

void RBMoviePlayerWindowController::setPlayerDelegate(const std::shared_ptr<zm::media::RBMoviePlayerDelegate>& d) {
    playerVC_->setMyDelegate(d);
}

void RBMoviePlayerWindowController::toggleFullScreen() {
    auto* gw = window().gtkWindow();
    if (!gw) return;
    if (gw->is_fullscreen()) gw->unfullscreen();
    else gw->fullscreen();
}

void RBMoviePlayerWindowController::windowWillClose() { playerVC_->windowWillCloseMethed(); }

void RBMoviePlayerWindowController::windowDidResize() {
    ZMStripWindowController::windowDidResize();
    content_->windowSizeChanged();
}

void RBMoviePlayerWindowController::windowWillEnterFullScreen() { content_->windowEnterFullScreen(); }
void RBMoviePlayerWindowController::windowWillExitFullScreen() { content_->windowExistFullScreen(); }

// ---- registration

namespace {

class DelegateMovieWindows final : public zm::media::MovieWindows {
public:
    bool hasMovieWindow() override {
        auto* d = AppDelegate::shared();
        return d && d->movieWindowController();
    }
    void closeMovieWindow() override {
        if (auto* d = AppDelegate::shared())
            if (auto c = d->movieWindowController()) c->close();
    }
    void showMovies(const std::vector<RBFileModelPtr>& movies, std::size_t index,
                    std::shared_ptr<zm::media::RBMoviePlayerDelegate> delegate) override {
        auto* d = AppDelegate::shared();
        if (!d) return;
        // The cast gives null for an empty slot and also for a controller of another class; either
        // way a new window takes the slot.
        auto held = std::dynamic_pointer_cast<RBMoviePlayerWindowController>(d->movieWindowController());
        if (held) {
            held->playMovies(movies, static_cast<std::int64_t>(index));
        } else {
            held = RBMoviePlayerWindowController::initWithMovies(movies, static_cast<std::int64_t>(index));
            d->setMovieWindowController(held);
        }
        // Set on both paths, so a reused window also gets the delegate of the latest request; a
        // new one has it before coming to the front.
        held->setPlayerDelegate(delegate);
        held->makeKeyAndOrderFront();
    }
};

}  // namespace

void zmRegisterMovieWindows() {
    zm::media::registerMovieWindows(std::make_shared<DelegateMovieWindows>());
}
