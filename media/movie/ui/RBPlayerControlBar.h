#pragma once
// The movie window's transport bar: play or pause, previous and next, the progress slider between the elapsed
// and total times, and the full-screen, volume, speed and resolution buttons. It holds no playback state: it
// shows what the owner tells it, reads time and length through readMediaInfoBlock, and hands every user action
// to one of the owner's blocks. It slides out below the bottom edge when the bars hide.
//
// The state of every control is kept here (tests read it without a display); loadView() makes the widgets,
// which then follow the state.
#include "media/movie/ui/RBBarAnimations.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Gtk {
class Widget;
class Label;
class Fixed;
}  // namespace Gtk
class ZMHoverImgBtn;
class ZMHoverTitleBtn;
class ZMSlider;

// What the bar reads of the owner's media player.
struct RBMediaInfo {
    bool hasMedia = false;
    std::int64_t time = 0;    // ms
    std::int64_t length = 0;  // ms
};

// One image button as the bar shows it.
struct RBImageButtonLook {
    std::string image;
    std::string toolTip;
    bool enabled = true;
};

class RBPlayerControlBar {
public:
    static constexpr double kWidth = 462, kHeight = 89;
    // The bar's placed bottom edge above the player view's bottom, and the one fully below it.
    static constexpr double kShownY = 20, kHiddenY = -89;

    RBPlayerControlBar();
    ~RBPlayerControlBar();
    RBPlayerControlBar(const RBPlayerControlBar&) = delete;
    RBPlayerControlBar& operator=(const RBPlayerControlBar&) = delete;

    // ---- owner's blocks (each optional)
    std::function<void()> playOrPauseBlock, proviousMovieBlock, nextMovieBlock, fullscreenBlock;
    std::function<void()> clickVolumeBlock, clickSpeedBlock, clickResolutionBlock;
    std::function<void(double fraction)> progressChangedBlock;
    std::function<void()> resetOutoHideTimerB;
    // Nothing when the owner has no player.
    std::function<std::optional<RBMediaInfo>()> readMediaInfoBlock;

    // ---- what the owner tells it
    void changePlayOrPauseImage(bool playing);
    void setMediaProgressIsEnd(bool ended);
    void playEnd(bool ended);
    void enterFullScreen();
    void existFullScreen();
    void updateVolumeState(bool audible);
    void updateResolutionWithTitle(const std::string& title);
    void showWithAnimation();
    void hiddenWithAnimation();
    // Whether the device offers transcoding; without it the resolution button is hidden (set at load).
    void setSupportsTranscoding(bool supports);

    // ---- button actions (the buttons send them; tests call them)
    void playOrPauseAction();
    void proviousAction();
    void nextAction();
    void fullScreenAction();
    void changeVolumeAction();
    void speedAction();
    void resolutionAction();
    // The slider's blocks: a completed change (release or track click) and each drag step, with the value 0..100.
    void progressSliderChanged(float value);
    void progressSliderDragged(float value);
    void playProgressChanged();

    // ---- state
    bool isHidden() const { return slide_.isHidden(); }
    bool isAnimation() const { return slide_.isAnimation(); }
    bool viewHidden() const { return slide_.viewHidden(); }
    // The bar's bottom edge above the view's bottom as drawn now (kShownY when no slide is presented).
    double presentedY() const;
    RBSlideAnimator& slide() { return slide_; }

    const RBImageButtonLook& playOrPauseBtn() const { return playOrPause_; }
    const RBImageButtonLook& backBtn() const { return back_; }
    const RBImageButtonLook& forwordBtn() const { return forword_; }
    const RBImageButtonLook& fullScreenBtn() const { return fullScreen_; }
    const RBImageButtonLook& volumeBtn() const { return volume_; }
    const std::string& leftTime() const { return leftTime_; }
    const std::string& rightTime() const { return rightTime_; }
    float progressValue() const;
    bool progressEnabled() const { return progressEnabled_; }
    const std::string& resolutionTitle() const { return resolutionTitle_; }
    bool resolutionHidden() const { return resolutionHidden_; }
    bool resolutionEnabled() const { return resolutionEnabled_; }
    bool speedEnabled() const { return speedEnabled_; }
    const std::string& speedTitle() const { return speedTitle_; }
    double resolutionDesConstraint() const { return resolutionDesConstraint_; }
    // The slider is being dragged (from a press on the knob to the end of the drag).
    bool progressIsDragged() const;
    // Tests without a display stand in for the slider's drag state.
    void setProgressDraggedForTest(bool dragged) { draggedForTest_ = dragged; }

    // ---- the widgets (need a display)
    Gtk::Widget& loadView();
    Gtk::Widget* view() const;
    // After every change of the slide (the owner re-places the bar).
    std::function<void()> onLayoutChanged;

private:
    void setProgressValue(float value);
    void refreshWidgets();
    struct Widgets;
    std::unique_ptr<Widgets> w_;
    RBSlideAnimator slide_;
    RBImageButtonLook playOrPause_, back_, forword_, fullScreen_, volume_;
    std::string leftTime_ = "00:00", rightTime_ = "00:00";
    float progress_ = 0;
    bool progressEnabled_ = true;
    std::string resolutionTitle_, speedTitle_;
    bool resolutionHidden_ = false, resolutionEnabled_ = true, speedEnabled_ = true;
    double resolutionDesConstraint_ = 0;
    bool draggedForTest_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
