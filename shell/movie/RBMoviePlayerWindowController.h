#pragma once
// The movie window: owns the playback controller and its content, hands them the list of movies and the index
// to start with, reuses them for later lists, keeps the title-bar buttons 20 points below the top, and forwards
// resizing and full-screen changes to the content. The application delegate's movie slot holds the one window.
#include "media/movie/ui/RBMoviePlayerContent.h"
#include "media/runtime/MediaWindows.h"
#include "shell/app/ZMWindowControllers.h"

#include <cstdint>
#include <memory>
#include <vector>

class RBMoviePlayerWindowController : public ZMStripWindowController {
public:
    static constexpr double kWindowControlBtnDesTop = 20, kAccessoryHeight = 54;

    RBMoviePlayerWindowController(std::unique_ptr<ZMWindowFrame> frame, std::vector<RBFileModelPtr> movies,
                                  std::int64_t index);
    ~RBMoviePlayerWindowController() override;

    // A new window (a GTK frame unless one is given) playing `movies` from `index` once it is shown.
    static std::shared_ptr<RBMoviePlayerWindowController> initWithMovies(std::vector<RBFileModelPtr> movies,
                                                                         std::int64_t index,
                                                                         std::unique_ptr<ZMWindowFrame> frame = nullptr);
    // A new list for the open window: the controller and its bars stay as they are.
    void playMovies(std::vector<RBFileModelPtr> movies, std::int64_t index);
    void setPlayerDelegate(const std::shared_ptr<zm::media::RBMoviePlayerDelegate>& delegate);

    std::shared_ptr<zm::media::RBMoviePlayerController> playerVC() const { return playerVC_; }
    RBMoviePlayerContent* content() const { return content_.get(); }
    const std::vector<RBFileModelPtr>& myMovies() const { return myMovies_; }
    std::int64_t playIndex() const { return playIndex_; }
    void toggleFullScreen();

protected:
    void windowDidLoad() override;
    void windowWillClose() override;
    void windowDidResize() override;
    void windowWillEnterFullScreen() override;
    void windowWillExitFullScreen() override;

private:
    void viewDidAppear();
    std::shared_ptr<zm::media::RBMoviePlayerController> playerVC_;
    std::shared_ptr<RBMoviePlayerContent> content_;
    std::vector<RBFileModelPtr> myMovies_;
    std::int64_t playIndex_ = 0;
    bool appeared_ = false;
};

// Registers the movie window with the media services: the preview dispatcher opens it.
void zmRegisterMovieWindows();
