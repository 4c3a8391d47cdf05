#pragma once
// The music window's transport bar: the progress slider between the elapsed and total times, play/pause,
// previous, next, the play-mode, volume and play-list buttons. It keeps no playback state: the owner tells it
// what to show, it reads time and length through readMediaInfoBlock, and every user action becomes one of
// the owner's blocks. It stays visible while the window is open.
#include "media/music/ui/ZMMusicUIKit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zm::musicui {

// What the bar reads of the owner's media player.
struct RBMusicMediaInfo {
    bool hasMedia = false;
    std::int64_t length = 0;  // ms
    std::int64_t time = 0;    // ms
};

class RBMusicPlayerControlBar : public std::enable_shared_from_this<RBMusicPlayerControlBar> {
public:
    static constexpr double kWidth = 562;
    static constexpr double kHeight = 100;
    // The slider spans the bar; its track runs 43 points below its top edge.
    static constexpr double kSliderHeight = 92;
    // Where the owner places the bar (origin at the bottom left of its view).
    static constexpr double kOriginX = 219;
    static constexpr double kOriginY = 20;

    // Made and set up (viewDidLoad) at once.
    static std::shared_ptr<RBMusicPlayerControlBar> create();
    ~RBMusicPlayerControlBar();
    RBMusicPlayerControlBar(const RBMusicPlayerControlBar&) = delete;
    RBMusicPlayerControlBar& operator=(const RBMusicPlayerControlBar&) = delete;

    // Outlets.
    const ZMLayerStyle& backgroudView() const { return backLayer_; }
    ZMSliderLogic& playerProgressView() { return progress_.logic(); }
    ZMSlider* playerProgressWidget() const { return progress_.widget(); }
    ZMTextOutlet& currentTimeLab() { return currentTime_; }
    ZMTextOutlet& totalTimeLab() { return totalTime_; }
    ZMImageButtonOutlet& controlBtn() { return controlBtn_; }
    ZMImageButtonOutlet& previousBtn() { return previousBtn_; }
    ZMImageButtonOutlet& nextBtn() { return nextBtn_; }
    ZMImageButtonOutlet& playModeBtn() { return playModeBtn_; }
    ZMImageButtonOutlet& volumeBtn() { return volumeBtn_; }
    ZMImageButtonOutlet& playListBtn() { return playListBtn_; }

    // Blocks of the owner; an unset block is not called.
    std::function<void()> playOrPauseBlock;
    std::function<void()> proviousMusicBlock;
    std::function<void()> nextMusicBlock;
    std::function<void(RBMusicPlayerControlBar*)> playModelChangeBlock;
    std::function<void()> clickVolumeBlock;
    std::function<void()> showMusicListBlock;
    std::function<void(RBMusicPlayerControlBar*, double fraction)> playProgressChangedBlock;
    std::function<std::optional<RBMusicMediaInfo>()> readMediaInfoBlock;

    void updatePlayerState(bool playing);
    // 0 loop, 1 single, 2 random; any other value changes nothing.
    void updatePlayModel(std::int64_t mode);
    void updateVolumeState(bool audible);
    void updateMediaProgressIsEnd(bool ended);
    // Whole seconds rounded to the nearest: "00:ss", "mm:ss" or "hh:mm:ss".
    static std::string timeStr(double milliseconds);

    void showControlBar();
    void hiddenControlBar();
    bool isHidden() const { return hidden_; }
    bool isDragProgress() const { return progress_.logic().isDragged; }

    void controlPlayAction();
    void previousAction();
    void nextAction();
    void playModeAction();
    void volumeAction();
    void playListAction();

    // The bar's view (made on first use; nullptr without a display).
    Gtk::Widget* view();

private:
    RBMusicPlayerControlBar() = default;
    void viewDidLoad();
    void progressChanged(float value);
    void progressDragging(float value);

    ZMLayerStyle backLayer_;
    bool hidden_ = false;
    std::unique_ptr<Gtk::Fixed> root_;
    std::unique_ptr<ZMKitView> back_;
    ZMSliderOutlet progress_;
    ZMTextOutlet currentTime_, totalTime_;
    ZMImageButtonOutlet controlBtn_, previousBtn_, nextBtn_, playModeBtn_, volumeBtn_, playListBtn_;
};

}  // namespace zm::musicui
