#include "media/music/ui/ZMMusicVolumeBar.h"

#include <gtk/gtk.h>

#include <cmath>

namespace zm::musicui {

namespace anim = platform::animation;

namespace {
constexpr const char* kOpacity = "opacity";
constexpr const char* kFade = "fade";
}  // namespace

std::shared_ptr<ZMMusicVolumeBar> ZMMusicVolumeBar::create() {
    std::shared_ptr<ZMMusicVolumeBar> bar(new ZMMusicVolumeBar());
    bar->viewDidLoad();
    return bar;
}

ZMMusicVolumeBar::~ZMMusicVolumeBar() {
    fader_.setOnChange(nullptr);
    fader_.setHost(nullptr);
}

void ZMMusicVolumeBar::viewDidLoad() {
    inAnimation_ = false;
    isHidden_ = true;
    viewHidden_ = true;
    layer_.background = panelBackColor();
    layer_.cornerRadius = 12;
    fader_.setValue(kOpacity, {1.0});

    auto& s = slider_.logic();
    s.isVertical = true;
    s.setSelectColor(blueColor());
    s.setUnSelectColor(trackColor());
    s.setValueColor(ZMColor::white());
    s.updatePadding(32);
    s.updateDotSizeWithDefaultH(8, 8, 12);
    std::weak_ptr<ZMMusicVolumeBar> weak = weak_from_this();
    s.changeValueBlock = [weak](float v) {
        auto self = weak.lock();
        if (!self) return;
        if (self->volumeProgressChangedBlock) self->volumeProgressChangedBlock(v);
        self->showPercent(v);
    };
    s.dragingValueBlock = [weak](float v) {
        if (auto self = weak.lock()) self->showPercent(v);
    };
}

void ZMMusicVolumeBar::showPercent(double value) {
    // A hair of tolerance, so that a volume of 29 handed over as 0.29 does not read 28 %.
    long whole = static_cast<long>(std::trunc(value + 1e-9));
    label_.setText(std::to_string(whole) + "%");
}

void ZMMusicVolumeBar::updateVolumeProgress(double fraction) {
    if (slider_.logic().isDragged) return;
    slider_.logic().setValue(static_cast<float>(fraction * 100));
    showPercent(fraction * 100);
}

double ZMMusicVolumeBar::alpha() const {
    auto v = fader_.presentationValue(kOpacity);
    return v.empty() ? 1.0 : v[0];
}

void ZMMusicVolumeBar::setViewHidden(bool hidden) {
    viewHidden_ = hidden;
    if (root_) root_->set_visible(!hidden);
}

void ZMMusicVolumeBar::fade(double to, double duration) {
    double from = alpha();
    fader_.setValue(kOpacity, {to});
    auto a = anim::BasicAnimation::make(kOpacity, {from}, {to}, duration);
    std::weak_ptr<ZMMusicVolumeBar> weak = weak_from_this();
    a->onStop = [weak](const std::shared_ptr<anim::Animation>&, bool) {
        auto self = weak.lock();
        if (!self) return;
        self->inAnimation_ = false;
        if (self->isHiddenAfterFade_) self->setViewHidden(true);
    };
    fader_.addAnimation(a, kFade);
}

void ZMMusicVolumeBar::showVolumeBar() {
    isHidden_ = false;
    if (inAnimation_) return;
    inAnimation_ = true;
    isHiddenAfterFade_ = false;
    fader_.setValue(kOpacity, {0.0});
    setViewHidden(false);
    fade(1.0, 0.25);
}

void ZMMusicVolumeBar::hiddenVolumeBar() {
    if (inAnimation_) return;
    isHidden_ = true;
    inAnimation_ = true;
    isHiddenAfterFade_ = true;
    fade(0.2, 0.15);
}

Gtk::Widget* ZMMusicVolumeBar::view() {
    if (!hasDisplay() || !slider_.widget()) return nullptr;
    if (root_) return root_.get();
    root_ = std::make_unique<Gtk::Fixed>();
    root_->set_size_request(static_cast<int>(kWidth), static_cast<int>(kHeight));
    back_ = std::make_unique<ZMKitView>();
    back_->setLayerStyle(layer_);
    placeFromTop(*root_, *back_, {0, 0, kWidth, kHeight});
    zmdraw::TextStyle style;
    style.color = textColor();
    style.font.size = 11;
    style.alignment = 2;
    label_.widget()->setStyle(style);
    placeFromTop(*root_, *label_.widget(), {0, 8, kWidth, 18});
    // The slider's track runs 32 points in from its left edge.
    placeFromTop(*root_, *slider_.widget(), {0, 28, kWidth, kHeight - 36});
    fader_.setHost(GTK_WIDGET(root_->gobj()));
    fader_.setOnChange([this] {
        if (root_) root_->set_opacity(alpha());
    });
    root_->set_opacity(alpha());
    root_->set_visible(!viewHidden_);
    return root_.get();
}

}  // namespace zm::musicui
