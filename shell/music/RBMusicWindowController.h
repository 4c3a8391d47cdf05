#pragma once
// The music window: shows the music controller's content, hands it the list of tracks and the index to start
// with, reuses it for later lists, keeps the title-bar buttons 20 points below the top of the content, and
// passes full-screen changes on. The application delegate's music slot holds the one window.
#include "media/music/ui/RBMusicWindowContent.h"
#include "shell/app/ZMWindowControllers.h"

#include <cstdint>
#include <memory>
#include <vector>

class RBMusicWindowController : public ZMStripWindowController {
public:
    static constexpr double kWindowControlBtnDesTop = 20, kAccessoryHeight = 54;

    RBMusicWindowController(std::unique_ptr<ZMWindowFrame> frame, std::vector<RBFileModelPtr> musics, std::int64_t index);
    ~RBMusicWindowController() override;

    // A new window (a GTK frame unless one is given) for `musics`, starting at `index`.
    static std::shared_ptr<RBMusicWindowController> initWithMusics(std::vector<RBFileModelPtr> musics, std::int64_t index,
                                                                   std::unique_ptr<ZMWindowFrame> frame = nullptr);
    // A new list for the open window: a copy of it, the index, then play.
    void playMusics(const std::vector<RBFileModelPtr>& musics, std::int64_t index);

    const std::shared_ptr<zm::musicui::RBMusicWindowContent>& musicCtr() const { return content_; }
    const std::vector<RBFileModelPtr>& myMusics() const { return myMusics_; }
    std::int64_t playIndex() const { return playIndex_; }

protected:
    void windowDidLoad() override;
    void windowWillClose() override;
    void windowWillEnterFullScreen() override;
    void windowWillExitFullScreen() override;

private:
    std::shared_ptr<zm::musicui::RBMusicWindowContent> content_;
    std::vector<RBFileModelPtr> myMusics_;
    std::int64_t playIndex_ = 0;
};

// Registers the music window with the media services, so that the preview dispatcher opens it.
void zmRegisterMusicWindows();
