/*
 * Wires a slider and six buttons to handlers and lays them out, with two time labels, in one
 * panel. create() does the wiring before any layout exists; view() later builds the panel once and
 * hands out the same one afterwards. The periodic update and the drag handler share the
 * elapsed-time label, so the update stands back while a drag is under way. Action methods change
 * no icon themselves: that waits for the owner to call an update method.
 */
#include "media/music/ui/RBMusicPlayerControlBar.h"

#include "media/music/RBMusicController.h"


namespace zm::musicui {

std::shared_ptr<RBMusicPlayerControlBar> RBMusicPlayerControlBar::create() {
    // Setup runs after construction because viewDidLoad uses weak_from_this and shared_from_this,
    // which need a shared_ptr that already owns the bar; from the constructor, shared_from_this
    // would throw.
    std::shared_ptr<RBMusicPlayerControlBar> bar(new RBMusicPlayerControlBar());
    bar->viewDidLoad();
    return bar;
}

RBMusicPlayerControlBar::~RBMusicPlayerControlBar() = default;

void RBMusicPlayerControlBar::viewDidLoad() {
    backLayer_.background = panelBackColor();
    backLayer_.cornerRadius = 20;

    auto& slider = progress_.logic();
    slider.setSelectColor(blueColor());
    slider.setUnSelectColor(trackColor());
    slider.setValueColor(ZMColor::white());
    slider.updatePadding(43);
    // The bar owns the slider and the slider owns these blocks, so a strong pointer in them would
    // form a ring and the bar would never be freed.
    std::weak_ptr<RBMusicPlayerControlBar> weak = weak_from_this();
    slider.changeValueBlock = [weak](float v) {
        if (auto self = weak.lock()) self->progressChanged(v);
    };
    slider.dragingValueBlock = [weak](float v) {
        if (auto self = weak.lock()) self->progressDragging(v);
    };

    // Gives a button its face and routes its click to a member function. The target is held weakly
    // as a void pointer to this very class, which is why the action may cast it straight back. A
    // null image or tip leaves that part unset: the mode button gets both from updatePlayModel,
    // the play button its tip from updatePlayerState.
    auto bind = [this](ZMImageButtonOutlet& b, const char* image, const char* toolTipKey, const char* name,
                             void (RBMusicPlayerControlBar::*action)()) {
        b.logic().setHoverShowBackDesk(true);
        if (image) b.setImage(image);
        if (toolTipKey) b.setToolTip(localized(toolTipKey));
        b.logic().targetAction().setTarget(std::weak_ptr<void>(std::static_pointer_cast<void>(shared_from_this())));
        b.logic().targetAction().setAction(
            {name, [action](const std::shared_ptr<void>& target, void*) {
                 (static_cast<RBMusicPlayerControlBar*>(target.get())->*action)();
             }});
    };
    bind(controlBtn_, "music_stop", nullptr, "controlPlayAction", &RBMusicPlayerControlBar::controlPlayAction);
    bind(playModeBtn_, nullptr, nullptr, "playModeAction", &RBMusicPlayerControlBar::playModeAction);
    bind(previousBtn_, "music_previous", "previous_track", "previousAction", &RBMusicPlayerControlBar::previousAction);
    bind(nextBtn_, "music_next", "next_track", "nextAction", &RBMusicPlayerControlBar::nextAction);
    bind(volumeBtn_, "music_volume", "volume_control", "volumeAction", &RBMusicPlayerControlBar::volumeAction);
    bind(playListBtn_, "music_play_list", "play_list", "playListAction", &RBMusicPlayerControlBar::playListAction);
}

Gtk::Widget* RBMusicPlayerControlBar::view() {
    if (!hasDisplay() || !progress_.widget()) return nullptr;
    if (root_) return root_.get();
    makePanel(root_, back_, {kWidth, kHeight}, backLayer_);
    // The slider's frame is 92 high and overlaps the button row, which spans 57 to 97, so it goes
    // in before the buttons.
    placeFromTop(*root_, *progress_.widget(), {0, 0, kWidth, kSliderHeight});
    currentTime_.widget()->setStyle(textStyle(11, 0));
    totalTime_.widget()->setStyle(textStyle(11, 1));
    placeFromTop(*root_, *currentTime_.widget(), {20, 16, 80, 16});
    placeFromTop(*root_, *totalTime_.widget(), {kWidth - 20 - 80, 16, 80, 16});
    // The buttons lie over the slider's frame (only its track takes clicks). The volume button sits inside
    // the band under the volume pop-up that a click may hit without closing it (65 to 90 below the top).
    placeFromTop(*root_, *playModeBtn_.widget(), {70, 65, 32, 24});
    // Previous and next are centred 70 points either side of the middle, 281: 281 - 70 - 16 = 195
    // for the left edge of previous, 335 for next. The play button is taller, so it starts at 57
    // to share their centre line: 57 + 20 = 65 + 12 = 77.
    placeFromTop(*root_, *previousBtn_.widget(), {kWidth / 2 - 70 - 16, 65, 32, 24});
    placeFromTop(*root_, *controlBtn_.widget(), {kWidth / 2 - 20, 57, 40, 40});
    placeFromTop(*root_, *nextBtn_.widget(), {kWidth / 2 + 70 - 16, 65, 32, 24});
    placeFromTop(*root_, *volumeBtn_.widget(), {470, 65, 32, 24});
    placeFromTop(*root_, *playListBtn_.widget(), {kWidth - 44, 65, 32, 24});
    // The bar may have been hidden before its view was made, so the remembered state is applied
    // here.
    root_->set_visible(!hidden_);
    return root_.get();
}

// The button shows what a click will do, not the current state: while playing it offers to pause.
void RBMusicPlayerControlBar::updatePlayerState(bool playing) {
    controlBtn_.setImage(playing ? "music_stop" : "music_start");
    controlBtn_.setToolTip(localized(playing ? "pause" : "play"));
}

void RBMusicPlayerControlBar::updatePlayModel(std::int64_t mode) {
    static const char* const kImages[] = {"music_list_mode", "music_single_mode", "music_random_mode"};
    static const char* const kTips[] = {"music_mode_loop", "music_mode_single", "music_mode_random"};
    // The bounds check guards the index into both tables; a new mode needs an entry in each and a
    // higher limit here.
    if (mode < 0 || mode > 2) return;
    playModeBtn_.setImage(kImages[mode]);
    playModeBtn_.setToolTip(localized(kTips[mode]));
}

void RBMusicPlayerControlBar::updateVolumeState(bool audible) {
    volumeBtn_.setImage(audible ? "music_volume" : "music_zero_volume");
}

std::string RBMusicPlayerControlBar::timeStr(double milliseconds) { return media::RBMusicTimeText(milliseconds); }

void RBMusicPlayerControlBar::updateMediaProgressIsEnd(bool ended) {
    if (isDragProgress()) return;
    std::optional<RBMusicMediaInfo> info;
    if (readMediaInfoBlock) info = readMediaInfoBlock();
    // An unset block, an empty answer, no media and an ended track all reset the bar the same way.
    // Otherwise a time of 30000 in a length of 120000 shows as 00:30 and 02:00.
    if (!info || !info->hasMedia || ended) {
        currentTime_.setText("00:00");
        totalTime_.setText("00:00");
        progress_.logic().setValue(0);
        return;
    }
    totalTime_.setText(timeStr(static_cast<double>(info->length)));
    currentTime_.setText(timeStr(static_cast<double>(info->time)));
    // Asked again because the owner's block has run since the first check; a drag under way by now
    // keeps the slider where the user holds it.
    if (isDragProgress()) return;
    progress_.logic().setValue(static_cast<float>(media::RBMusicProgressPercent(info->time, info->length)));
}

// Previews the time at the dragged position without seeking; the player hears nothing until
// progressChanged.
void RBMusicPlayerControlBar::progressDragging(float value) {
    if (!readMediaInfoBlock) return;
    auto info = readMediaInfoBlock();
    if (!info || !info->hasMedia) return;
    currentTime_.setText(media::RBMusicDragTimeText(info->length, value));
}

void RBMusicPlayerControlBar::progressChanged(float value) {
    if (!playProgressChangedBlock) return;
    playProgressChangedBlock(this, media::RBMusicSeekFraction(value));
}

// Works before the view exists too: only the flag changes then, and view() reads it.
void RBMusicPlayerControlBar::showControlBar() {
    if (!hidden_) return;
    hidden_ = false;
    if (root_) root_->set_visible(true);
    controlBtn_.logic().resumeOrignStatus();
}

void RBMusicPlayerControlBar::hiddenControlBar() {
    if (hidden_) return;
    hidden_ = true;
    if (root_) root_->set_visible(false);
    controlBtn_.logic().resumeOrignStatus();
}

// The action methods test their block first, since calling an empty std::function throws.
void RBMusicPlayerControlBar::controlPlayAction() {
    if (playOrPauseBlock) playOrPauseBlock();
}
void RBMusicPlayerControlBar::previousAction() {
    if (proviousMusicBlock) proviousMusicBlock();
}
void RBMusicPlayerControlBar::nextAction() {
    if (nextMusicBlock) nextMusicBlock();
}
void RBMusicPlayerControlBar::playModeAction() {
    if (playModelChangeBlock) playModelChangeBlock(this);
}
void RBMusicPlayerControlBar::volumeAction() {
    if (clickVolumeBlock) clickVolumeBlock();
}
void RBMusicPlayerControlBar::playListAction() {
    if (showMusicListBlock) showMusicListBlock();
}

}  // namespace zm::musicui
