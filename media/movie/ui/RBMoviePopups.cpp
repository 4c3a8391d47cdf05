/*
 * Builds the contents of three pop-ups on a shared base that owns the panel, its fade state and
 * its buttons. Each pop-up keeps its state in plain members (button records, note, value text), so
 * it can be updated before its widgets exist; loadView later builds the widgets from that state. A
 * press on a speed or resolution button moves the selection, refreshes the widgets and reports
 * through a callback, while the update calls coming from outside change the display without that
 * report. The widget pointers are valid for the current panel contents only, so clearing the panel
 * must be followed by buildControls.
 */
#include "media/movie/ui/RBMoviePopups.h"

#include "core/ZMFunctionTools.h"
#include "media/movie/ui/RBMovieWidgets.h"
#include "kit/ZMHoverTitleBtn.h"
#include "kit/ZMSlider.h"

#include <gtkmm/label.h>

#include <cmath>

namespace {
std::string text(const std::string& key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }
constexpr double kCornerRadius = 12, kButtonRadius = 8;
}  // namespace

// ---- shared

RBMoviePopup::RBMoviePopup(ZMSize size) : size_(size) {
    fader_.onChange = [this]() { changed(); };
}

// The fader's callback captures this, so it is unhooked first. Resetting alive_ then expires the
// weak target that addTitleButton gave to the buttons.
RBMoviePopup::~RBMoviePopup() {
    fader_.onChange = nullptr;
    alive_.reset();
}

// Runs on fader changes and after a rebuild. Without a panel it still notifies onLayoutChanged, so
// whoever places the pop-up learns of a new size or visibility.
void RBMoviePopup::changed() {
    if (root_) {
        root_->set_visible(!fader_.viewHidden());
        root_->set_opacity(fader_.alpha());
    }
    if (onLayoutChanged) onLayoutChanged();
}

// Does not announce the new size itself; the caller has to run changed() afterwards, as
// resetSubViewWithSupportResolution does.
void RBMoviePopup::setSize(ZMSize size) {
    size_ = size;
    if (root_) root_->setPanelSize(size.width, size.height);
}

Gtk::Widget* RBMoviePopup::view() const { return root_; }

// Builds once and returns the same panel afterwards. root_ must be set before buildControls, which
// puts its widgets into root_->fixed(), and changed() comes last to apply the fader's present
// state to the new panel.
Gtk::Widget& RBMoviePopup::loadView() {
    if (root_) return *root_;
    root_ = Gtk::make_managed<RBBarView>(size_.width, size_.height, kCornerRadius);
    buildControls();
    refreshControls();
    changed();
    return *root_;
}

// The children are managed widgets, so removing them can destroy them. Pointers held in widgets_
// or noteLab_ must not be used until buildControls has replaced them.
void RBMoviePopup::clearPanel() {
    if (!root_) return;
    auto* fixed = root_->fixed();
    while (auto* child = fixed->get_first_child()) fixed->remove(*child);
}

ZMHoverTitleBtn* RBMoviePopup::addTitleButton(const RBPopupButton& b, std::function<void()> press) {
    auto* btn = Gtk::make_managed<ZMHoverTitleBtn>();
    btn->setFrameSize(b.frame.width, b.frame.height);
    auto& l = btn->logic();
    l.setCornerRadius(kButtonRadius);
    l.setNormalBackColor(ZMBackValue(ZMColor::white(0)));
    l.setDisableBackColor(ZMBackValue(ZMColor::white(0)));
    l.setHoverBackColor(ZMBackValue(rbbar::hoverBack()));
    l.setTitleColor(rbbar::lightGrey());
    l.setHoverTitleColor(rbbar::lightGrey());
    // The selected choice is the disabled button, so the disabled title colour is what marks it.
    l.setDisableTitleColor(rbbar::blue());
    l.setTitleSize(12);
    l.setTextAlignment(2);
    l.setMyTag(static_cast<long>(b.tag));
    btn->setTitle(b.title);
    btn->setIsEnable(b.enabled);
    btn->setTarget(std::weak_ptr<void>(alive_));
    btn->setAction({"action:", [press](const std::shared_ptr<void>&, void*) { press(); }});
    root_->fixed()->put(*btn, b.frame.x, b.frame.y);
    return btn;
}

// ---- speed

RBMoviePlaySpeedBar::RBMoviePlaySpeedBar() : RBMoviePopup({kWidth, kHeight}) {
    const char* titles[] = {"0.75x", "1.0x", "1.25x", "1.5x", "2.0x"};
    // Rows are 40 apart with the fastest on top: index 4 (2.0x) gets y = 4, index 1 (1.0x) gets y
    // = 4 + 40 * 3 = 124 and index 0 gets 164.
    for (int i = 0; i < 5; ++i)
        buttons_.push_back({titles[i], i, true, {4, 4 + 40.0 * (4 - i), kWidth - 8, 36}});
    select(1);
}

// Re-enables the old choice before disabling the new one, so at most one button is disabled. An
// index outside 0 to 4 leaves nothing selected.
void RBMoviePlaySpeedBar::select(int index) {
    if (selected_ >= 0) buttons_[static_cast<size_t>(selected_)].enabled = true;
    selected_ = -1;
    if (index >= 0 && index < 5) {
        selected_ = index;
        buttons_[static_cast<size_t>(index)].enabled = false;
    }
    refreshControls();
}

// An unknown index selects no button but is reported as 1, the 1.0x entry: speedAction(7) calls
// select(-1) and then speedChangedB(1). The callback receives an index, not a speed factor.
void RBMoviePlaySpeedBar::speedAction(int buttonIndex) {
    int index = buttonIndex >= 0 && buttonIndex < 5 ? buttonIndex : 1;
    select(buttonIndex >= 0 && buttonIndex < 5 ? buttonIndex : -1);
    hiddenSpeedBar();
    if (speedChangedB) speedChangedB(index);
}

void RBMoviePlaySpeedBar::updatePlaySpeedTitle(int speedIndex) { select(speedIndex >= 0 && speedIndex <= 4 ? speedIndex : -1); }

void RBMoviePlaySpeedBar::buildControls() {
    widgets_.clear();
    for (size_t i = 0; i < buttons_.size(); ++i)
        widgets_.push_back(addTitleButton(buttons_[i], [this, i]() { speedAction(static_cast<int>(i)); }));
}

void RBMoviePlaySpeedBar::refreshControls() {
    for (size_t i = 0; i < widgets_.size() && i < buttons_.size(); ++i) widgets_[i]->setIsEnable(buttons_[i].enabled);
}

// ---- resolution

RBMovieResolutionBar::RBMovieResolutionBar() : RBMoviePopup({kWidth, kInitialHeight}) {}

std::string RBMovieResolutionBar::titleFromResolutionType(std::int64_t type) {
    switch (type) {
    case 0: return text("bitrate_original_full");
    case 1: return text("resolution_full_1");
    case 2: return text("resolution_full_2");
    case 3: return text("resolution_full_3");
    default: return "";
    }
}

// Fewer than two types, including none, leave nothing to choose, so a note replaces the buttons.
void RBMovieResolutionBar::resetSubViewWithSupportResolution(const std::vector<std::int64_t>& types) {
    buttons_.clear();
    selected_ = -1;
    note_.clear();
    noteFrame_ = {};
    const double W = size().width;
    if (types.size() >= 2) {
        const double n = static_cast<double>(types.size());
        // Rows of 36 with gaps of 4 around them: three types give 108 + 16 = 124, with rows at y =
        // 4, 44 and 84.
        const double H = 36 * n + 4 * (n + 1);
        setSize({W, H});
        for (size_t i = 0; i < types.size(); ++i) {
            // The first type at the top: y = 4 + 40 (n - 1 - i) from the bottom.
            RBPopupButton b{titleFromResolutionType(types[i]), types[i], types[i] != 0, {4, 4 + 40.0 * i, 192, 36}};
            // Type 0 starts as the selected, disabled entry; a list without it starts with no
            // selection.
            if (types[i] == 0 && selected_ < 0) selected_ = static_cast<int>(i);
            buttons_.push_back(std::move(b));
        }
    } else {
        note_ = text("bitrate_not_support");
        double textH = zm_measureText(note_, ZMFont{ZMFont::Kind::System, 12}, 192).height;
        const double H = std::max(std::ceil(40 + textH), 57.0);
        setSize({W, H});
        const double labelH = std::max(17.0, std::ceil(textH));
        // Leaves 20 above and below the text: a text height of 34 gives H = 74, labelH = 34 and y
        // = 20, and the minimum of 57 with a 17 high label also gives y = 20.
        noteFrame_ = {4, H - 20 - labelH, 192, labelH};
    }
    // Without a panel the new records simply wait for loadView.
    if (root_) {
        clearPanel();
        buildControls();
        refreshControls();
    }
    changed();
}

// Reports the button's tag, which is the resolution type, not its position in the list. An index
// outside the present list is ignored.
void RBMovieResolutionBar::changeResolutionAction(int buttonIndex) {
    if (buttonIndex < 0 || buttonIndex >= static_cast<int>(buttons_.size())) return;
    if (selected_ >= 0) buttons_[static_cast<size_t>(selected_)].enabled = true;
    selected_ = buttonIndex;
    buttons_[static_cast<size_t>(buttonIndex)].enabled = false;
    refreshControls();
    if (resolutionChangedB) resolutionChangedB(buttons_[static_cast<size_t>(buttonIndex)].tag);
    hiddenResolutionBar();
}

void RBMovieResolutionBar::buildControls() {
    widgets_.clear();
    noteLab_ = nullptr;
    for (size_t i = 0; i < buttons_.size(); ++i)
        widgets_.push_back(addTitleButton(buttons_[i], [this, i]() { changeResolutionAction(static_cast<int>(i)); }));
    if (!note_.empty()) {
        noteLab_ = Gtk::make_managed<Gtk::Label>(note_);
        noteLab_->set_wrap(true);
        noteLab_->set_justify(Gtk::Justification::CENTER);
        // Keeps the label's natural width small, so the size request sets the width and the text
        // wraps within it.
        noteLab_->set_max_width_chars(1);
        noteLab_->set_size_request(static_cast<int>(noteFrame_.width), static_cast<int>(noteFrame_.height));
        rbwidgets::styleLabel(*noteLab_, rbbar::lightGrey(), 12, false);
        root_->fixed()->put(*noteLab_, noteFrame_.x, noteFrame_.y);
    }
}

void RBMovieResolutionBar::refreshControls() {
    for (size_t i = 0; i < widgets_.size() && i < buttons_.size(); ++i) widgets_[i]->setIsEnable(buttons_[i].enabled);
}

// ---- volume

RBMovieVolumeBar::RBMovieVolumeBar() : RBMoviePopup({kWidth, kHeight}) {}

// Drops the fraction rather than rounding: 99.9 becomes "99%".
std::string RBMovieVolumeBar::percentText(double value) {
    return std::to_string(static_cast<long long>(std::trunc(value))) + "%";
}

float RBMovieVolumeBar::sliderValue() const { return slider_ ? slider_->value() : value_; }

bool RBMovieVolumeBar::sliderIsDragged() const { return slider_ ? slider_->isDragged() : draggedForTest_; }

void RBMovieVolumeBar::volumeSliderChanged(float value) {
    value_ = value;
    draggedForTest_ = false;
    if (volumeProgressChangedBlock) volumeProgressChangedBlock(value);
    valueText_ = percentText(value);
    refreshControls();
}

// During a drag only the text follows and the auto-hide timer callback runs;
// volumeProgressChangedBlock is left to volumeSliderChanged.
void RBMovieVolumeBar::volumeSliderDragged(float value) {
    value_ = value;
    valueText_ = percentText(value);
    refreshControls();
    if (resetOutoHideTimerB) resetOutoHideTimerB();
}

// Ignored during a drag, so an update from outside cannot pull the knob away from the user.
void RBMovieVolumeBar::updateVolumeProgress(double fraction) {
    if (sliderIsDragged()) return;
    // A temporary slider model takes the value first, so value_ holds what the slider logic makes
    // of it even when no slider widget exists yet.
    ZMSliderLogic model;
    model.setValue(static_cast<float>(fraction * 100));
    value_ = model.value();
    if (slider_) slider_->setValue(static_cast<float>(fraction * 100));
    valueText_ = percentText(fraction * 100);
    refreshControls();
}

void RBMovieVolumeBar::buildControls() {
    valueLab_ = Gtk::make_managed<Gtk::Label>(valueText_);
    valueLab_->set_size_request(static_cast<int>(kWidth), 20);
    rbwidgets::styleLabel(*valueLab_, rbbar::lightGrey(), 12, false);
    root_->fixed()->put(*valueLab_, 0, 10);
    slider_ = Gtk::make_managed<ZMSlider>();
    // As wide as the pop-up: the track lies between the insets of 32 from either side.
    slider_->setFrameSize(kWidth, kHeight - 36);
    auto& l = slider_->logic();
    l.isVertical = true;
    l.setSelectColor(rbbar::blue());
    l.setUnSelectColor(rbbar::lightGrey(0.5));
    l.setValueColor(ZMColor::white());
    l.updatePadding(32);
    l.updateDotSizeWithDefaultH(8, 8, 12);
    l.changeValueBlock = [this](float v) { volumeSliderChanged(v); };
    l.dragingValueBlock = [this](float v) { volumeSliderDragged(v); };
    // Brings in the value stored before the slider was made.
    slider_->setValue(value_);
    root_->fixed()->put(*slider_, 0, 32);
}

void RBMovieVolumeBar::refreshControls() {
    if (valueLab_) valueLab_->set_text(valueText_);
}
