/*
 * Keeps the look of each control in plain fields and copies them to the widgets in refreshWidgets,
 * which does nothing until loadView has built them. The owner can therefore set state before a
 * view exists, and loadView picks it up at its end. The slider is the exception: once built, it is
 * the source of the progress value and the drag state, and the fields serve only without it. User
 * actions leave through optional blocks, and each step reported by the slide refreshes the widgets
 * before the owner is told to place the bar again.
 */
#include "media/movie/ui/RBPlayerControlBar.h"

#include "core/ZMFunctionTools.h"
#include "core/session/ZMDeviceManager.h"
#include "media/movie/ui/RBMovieWidgets.h"
#include "kit/ZMHoverImgBtn.h"
#include "kit/ZMHoverTitleBtn.h"
#include "kit/ZMSlider.h"

#include <gtkmm/fixed.h>
#include <gtkmm/label.h>

#include <cmath>

namespace {
std::string text(const std::string& key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }
// Negative times become 0 first, because the cast to unsigned would turn -1 into an enormous time.
std::string mediaTime(std::int64_t ms) { return ZMFunctionTools::formattedMediaTime(static_cast<std::uint64_t>(std::max<std::int64_t>(0, ms))); }

// Places inside the 462 x 89 bar (top-down): the times and the slider above, the buttons below.
constexpr double kRowTop = 12, kButtonsTop = 44, kImageBtn = 36, kTitleBtnW = 56, kTitleBtnH = 28;
constexpr double kBackX = 16, kPlayX = 60, kNextX = 104;
constexpr double kResolutionX = 226, kSpeedX = 284, kVolumeX = 376, kFullScreenX = 416;
}  // namespace

// These pointers own nothing: the widgets are GTK-managed and belong to their parents, so the root
// belongs to the container the owner puts it in.
struct RBPlayerControlBar::Widgets {
    RBBarView* root = nullptr;
    Gtk::Fixed* fixed = nullptr;
    ZMHoverImgBtn* playOrPauseBtn = nullptr;
    ZMHoverImgBtn* backBtn = nullptr;
    ZMHoverImgBtn* forwordBtn = nullptr;
    ZMHoverImgBtn* fullScreenBtn = nullptr;
    ZMHoverImgBtn* volumeBtn = nullptr;
    ZMSlider* playerProgressView = nullptr;
    Gtk::Label* leftTimeLab = nullptr;
    Gtk::Label* rightTimeLab = nullptr;
    ZMHoverTitleBtn* resolutionBtn = nullptr;
    ZMHoverTitleBtn* speedBtn = nullptr;
};

RBPlayerControlBar::RBPlayerControlBar() {
    playOrPause_ = {"movie_stop", "", true};
    back_ = {"movie_previous", text("previous_movie"), true};
    forword_ = {"movie_next", text("next_movie"), true};
    fullScreen_ = {"movie_enter_fullscreen", text("enter_full_screen"), true};
    volume_ = {"movie_volume", text("volume_control"), true};
    resolutionTitle_ = text("bitrate_original");
    speedTitle_ = text("play_speed");
    // Runs before any widget exists, so it only records the state that loadView applies later.
    setSupportsTranscoding(ZMDeviceManager::shareDeviceManager().supportTranscoder());
    slide_.onChange = [this]() {
        refreshWidgets();
        if (onLayoutChanged) onLayoutChanged();
    };
}

// Detaches the slide's callback, which captures this, and drops the token the buttons hold weakly
// as their target, so that target expires with the bar.
RBPlayerControlBar::~RBPlayerControlBar() {
    slide_.onChange = nullptr;
    alive_.reset();
}

void RBPlayerControlBar::setSupportsTranscoding(bool supports) {
    resolutionHidden_ = !supports;
    resolutionDesConstraint_ = supports ? 0 : -40;
    refreshWidgets();
}

void RBPlayerControlBar::changePlayOrPauseImage(bool playing) {
    playOrPause_.image = playing ? "movie_stop" : "movie_start";
    playOrPause_.toolTip = text(playing ? "pause" : "play");
    refreshWidgets();
}

float RBPlayerControlBar::progressValue() const {
    if (w_ && w_->playerProgressView) return w_->playerProgressView->value();
    return progress_;
}

// The field takes the snapped value and the slider the raw one, so progressValue follows the same
// rule with or without a view.
void RBPlayerControlBar::setProgressValue(float value) {
    // The slider's own rule: near either end snaps to that end.
    ZMSliderLogic model;
    model.setValue(value);
    progress_ = model.value();
    if (w_ && w_->playerProgressView) w_->playerProgressView->setValue(value);
}

bool RBPlayerControlBar::progressIsDragged() const {
    if (w_ && w_->playerProgressView) return w_->playerProgressView->isDragged();
    return draggedForTest_;
}

// Refreshes both times and the slider from the owner's player. During a drag it does nothing, so
// playback updates cannot pull the knob away from the user. With no reader block, no media, an
// ended movie or a time past the length, everything goes back to zero.
void RBPlayerControlBar::setMediaProgressIsEnd(bool ended) {
    if (progressIsDragged()) return;
    std::optional<RBMediaInfo> info;
    if (readMediaInfoBlock) info = readMediaInfoBlock();
    auto zero = [this]() {
        leftTime_ = rightTime_ = "00:00";
        setProgressValue(0);
        refreshWidgets();
    };
    if (!info || !info->hasMedia || ended) return zero();
    std::int64_t time = info->time, length = info->length;
    if (time > length) return zero();
    rightTime_ = mediaTime(length);
    leftTime_ = mediaTime(time);
    // Integer division drops to a whole percent: 59999 of 200000 ms gives 29. The length test
    // avoids dividing by zero.
    setProgressValue(length > 0 ? static_cast<float>(time * 100 / length) : 0.0f);
    refreshWidgets();
}

// Locks or unlocks the slider, volume, speed and resolution; previous, play and next keep their
// state. Both values of the flag leave the button showing play, so a movie that is starting needs
// changePlayOrPauseImage(true) afterwards. That last call also refreshes the widgets when a drag
// made the progress update return early.
void RBPlayerControlBar::playEnd(bool ended) {
    progressEnabled_ = !ended;
    volume_.enabled = !ended;
    speedEnabled_ = !ended;
    resolutionEnabled_ = !ended;
    setMediaProgressIsEnd(ended);
    changePlayOrPauseImage(false);
}

void RBPlayerControlBar::enterFullScreen() {
    fullScreen_.image = "movie_exist_fullscreen";
    fullScreen_.toolTip = text("exist_full_screen");
    refreshWidgets();
}

void RBPlayerControlBar::existFullScreen() {
    fullScreen_.image = "movie_enter_fullscreen";
    fullScreen_.toolTip = text("enter_full_screen");
    refreshWidgets();
}

void RBPlayerControlBar::updateVolumeState(bool audible) {
    volume_.image = audible ? "movie_volume" : "movie_zero_volume";
    refreshWidgets();
}

void RBPlayerControlBar::updateResolutionWithTitle(const std::string& title) {
    resolutionTitle_ = title;
    refreshWidgets();
}

double RBPlayerControlBar::presentedY() const {
    // The cast is needed because presentedPosition is not const; element 1 of its result is y.
    auto p = const_cast<RBSlideAnimator&>(slide_).presentedPosition();
    return p ? (*p)[1] : kShownY;
}

void RBPlayerControlBar::hiddenWithAnimation() {
    // x is the frame's origin: the slide moves only vertically.
    slide_.hide({0, kShownY}, {0, kHiddenY});
}

void RBPlayerControlBar::showWithAnimation() { slide_.show({0, kHiddenY}, {0, kShownY}); }

// ---- actions

void RBPlayerControlBar::playOrPauseAction() {
    // The block is tested because calling an empty std::function throws.
    if (playOrPause_.enabled && playOrPauseBlock) playOrPauseBlock();
}
void RBPlayerControlBar::proviousAction() {
    if (back_.enabled && proviousMovieBlock) proviousMovieBlock();
}
void RBPlayerControlBar::nextAction() {
    if (forword_.enabled && nextMovieBlock) nextMovieBlock();
}
void RBPlayerControlBar::fullScreenAction() {
    if (fullscreenBlock) fullscreenBlock();
}
void RBPlayerControlBar::changeVolumeAction() {
    if (clickVolumeBlock) clickVolumeBlock();
}
void RBPlayerControlBar::speedAction() {
    if (clickSpeedBlock) clickSpeedBlock();
}
void RBPlayerControlBar::resolutionAction() {
    if (clickResolutionBlock) clickResolutionBlock();
}

// Ends a seek. Without a slider the value has to be stored here, since playProgressChanged reads
// it back through progressValue instead of taking a parameter.
void RBPlayerControlBar::progressSliderChanged(float value) {
    if (!w_ || !w_->playerProgressView) setProgressValue(value);
    draggedForTest_ = false;
    playProgressChanged();
}

// A drag step only previews the elapsed time; progressChangedBlock is not called until the change
// completes in progressSliderChanged.
void RBPlayerControlBar::progressSliderDragged(float value) {
    if (!w_ || !w_->playerProgressView) setProgressValue(value);
    std::optional<RBMediaInfo> info;
    if (readMediaInfoBlock) info = readMediaInfoBlock();
    if (info && info->hasMedia) {
        // The value is a percentage: 25 of a 200000 ms movie previews 50000 ms.
        double ms = static_cast<double>(static_cast<float>(info->length) * value) / 100.0;
        leftTime_ = mediaTime(static_cast<std::int64_t>(ms));
        refreshWidgets();
    }
    // Runs on each drag step, with or without media.
    if (resetOutoHideTimerB) resetOutoHideTimerB();
}

// Turns the 0..100 value into the owner's fraction: 50 gives 0.5, and a negative value gives 0.
void RBPlayerControlBar::playProgressChanged() {
    if (!progressChangedBlock) return;
    double v = progressValue();
    double fraction = v < 0 ? 0 : v / 100.0;
    // From 99 up the fraction is fixed at 0.999, so a seek to the far right stays just short of
    // the end.
    if (v >= 99) fraction = 0.999;
    progressChangedBlock(fraction);
}

// ---- widgets

Gtk::Widget* RBPlayerControlBar::view() const { return w_ ? w_->root : nullptr; }

Gtk::Widget& RBPlayerControlBar::loadView() {
    // Later calls return the same root; the controls are built once.
    if (w_) return *w_->root;
    w_ = std::make_unique<Widgets>();
    auto* root = Gtk::make_managed<RBBarView>(kWidth, kHeight, 20);
    w_->root = root;
    w_->fixed = root->fixed();
    std::weak_ptr<void> target = alive_;
    // The builder captures locals by reference because it runs only inside loadView; the stored
    // action outlives that, so it copies this and the member pointer.
    auto imageBtn = [&](void (RBPlayerControlBar::*action)(), const char* name, double x) {
        auto* b = Gtk::make_managed<ZMHoverImgBtn>();
        b->setFrameSize(kImageBtn, kImageBtn);
        b->setHoverShowBackDesk(true);
        b->setTarget(target);
        b->setAction({name, [this, action](const std::shared_ptr<void>&, void*) { (this->*action)(); }});
        w_->fixed->put(*b, x, kButtonsTop);
        return b;
    };
    w_->backBtn = imageBtn(&RBPlayerControlBar::proviousAction, "proviousAction:", kBackX);
    w_->playOrPauseBtn = imageBtn(&RBPlayerControlBar::playOrPauseAction, "playOrPauseAction:", kPlayX);
    w_->forwordBtn = imageBtn(&RBPlayerControlBar::nextAction, "nextAction:", kNextX);
    w_->volumeBtn = imageBtn(&RBPlayerControlBar::changeVolumeAction, "changeVolumeAction:", kVolumeX);
    w_->fullScreenBtn = imageBtn(&RBPlayerControlBar::fullScreenAction, "fullScreenAction:", kFullScreenX);

    auto titleBtn = [&](void (RBPlayerControlBar::*action)(), const char* name, double x) {
        auto* b = Gtk::make_managed<ZMHoverTitleBtn>();
        b->setFrameSize(kTitleBtnW, kTitleBtnH);
        auto& l = b->logic();
        l.setCornerRadius(6);
        l.setNormalBackColor(ZMBackValue(ZMColor::white(0)));
        l.setHoverBackColor(ZMBackValue(rbbar::hoverBack()));
        l.setTitleColor(rbbar::lightGrey());
        l.setHoverTitleColor(rbbar::lightGrey());
        l.setTitleSize(12);
        l.setBoldTitle(true);
        l.setTextAlignment(2);
        b->setTarget(target);
        b->setAction({name, [this, action](const std::shared_ptr<void>&, void*) { (this->*action)(); }});
        // Centres the 28-high title buttons on the 36-high image buttons: 44 + (36 - 28) / 2 = 48.
        w_->fixed->put(*b, x, kButtonsTop + (kImageBtn - kTitleBtnH) / 2);
        return b;
    };
    w_->resolutionBtn = titleBtn(&RBPlayerControlBar::resolutionAction, "resolutionAction:", kResolutionX);
    w_->speedBtn = titleBtn(&RBPlayerControlBar::speedAction, "speedAction:", kSpeedX);

    auto timeLabel = [&](double x, float xalign) {
        auto* l = Gtk::make_managed<Gtk::Label>("00:00");
        l->set_size_request(56, 20);
        l->set_xalign(xalign);
        rbwidgets::styleLabel(*l, rbbar::lightGrey(), 12, false);
        w_->fixed->put(*l, x, kRowTop);
        return l;
    };
    // The times are aligned towards the slider. The row runs label 10 to 66, slider 76 to 386,
    // label 396 to 452, which leaves gaps of 10 and a margin of 10 at both sides.
    w_->leftTimeLab = timeLabel(10, 1.0f);
    w_->rightTimeLab = timeLabel(kWidth - 10 - 56, 0.0f);

    auto* s = Gtk::make_managed<ZMSlider>();
    s->setFrameSize(kWidth - 2 * 76, 20);
    s->logic().setSelectColor(rbbar::blue());
    s->logic().setUnSelectColor(rbbar::lightGrey(0.5));
    s->logic().setValueColor(ZMColor::white());
    // The track is drawn 12 high in the 20-high slider: a press anywhere on it seeks.
    s->logic().clicksOnDrawnTrack = true;
    s->logic().changeValueBlock = [this](float v) { progressSliderChanged(v); };
    s->logic().dragingValueBlock = [this](float v) { progressSliderDragged(v); };
    // Carries over progress set before the view existed; from the pointer assignment below on,
    // progressValue reads the slider.
    s->setValue(progress_);
    w_->fixed->put(*s, 76, kRowTop);
    w_->playerProgressView = s;
    // Must come after all the pointers are filled, because refreshWidgets tests only w_ and then
    // uses each of them.
    refreshWidgets();
    return *root;
}

// The single path from fields to widgets, so a setter that changes a field has to call it for the
// change to show. The slider's value is not copied here; setProgressValue hands it over directly.
void RBPlayerControlBar::refreshWidgets() {
    if (!w_) return;
    auto apply = [](ZMHoverImgBtn* b, const RBImageButtonLook& look) {
        rbwidgets::setButtonImage(*b, look.image);
        b->setIsEnable(look.enabled);
        b->set_tooltip_text(look.toolTip);
    };
    apply(w_->playOrPauseBtn, playOrPause_);
    apply(w_->backBtn, back_);
    apply(w_->forwordBtn, forword_);
    apply(w_->fullScreenBtn, fullScreen_);
    apply(w_->volumeBtn, volume_);
    w_->leftTimeLab->set_text(leftTime_);
    w_->rightTimeLab->set_text(rightTime_);
    w_->playerProgressView->logic().enable = progressEnabled_;
    // Titles are set only when they differ, as this runs on every slide step and progress update.
    if (w_->resolutionBtn->title() != resolutionTitle_) w_->resolutionBtn->setTitle(resolutionTitle_);
    if (w_->speedBtn->title() != speedTitle_) w_->speedBtn->setTitle(speedTitle_);
    w_->resolutionBtn->setIsEnable(resolutionEnabled_);
    w_->speedBtn->setIsEnable(speedEnabled_);
    w_->resolutionBtn->set_visible(!resolutionHidden_);
    // Visibility follows the slide's own flag, so the root disappears when the slide reports the
    // view hidden.
    w_->root->set_visible(!slide_.viewHidden());
}
