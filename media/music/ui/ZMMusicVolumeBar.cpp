/*
 * Joins a slider, a percentage label and a fader into one pop-up that works on values alone until
 * its widget is asked for. A change made on the slider goes to the owner's block and then to the
 * label; a volume from outside goes to the slider and the label. The widget tree is built once, on
 * the first request with a display, and then follows the fader.
 */
#include "media/music/ui/ZMMusicVolumeBar.h"

#include <gtk/gtk.h>

#include <cmath>

namespace zm::musicui {

std::shared_ptr<ZMMusicVolumeBar> ZMMusicVolumeBar::create() {
    std::shared_ptr<ZMMusicVolumeBar> bar(new ZMMusicVolumeBar());
    // viewDidLoad needs weak_from_this, which is still empty inside the constructor, so it runs
    // once the shared_ptr exists.
    bar->viewDidLoad();
    return bar;
}

ZMMusicVolumeBar::~ZMMusicVolumeBar() {
    // The callback captures a bare this and touches root_, so it is cut before the members go.
    fader_.onChange = nullptr;
    fader_.layer().setHost(nullptr);
}

void ZMMusicVolumeBar::viewDidLoad() {
    layer_.background = panelBackColor();
    layer_.cornerRadius = 12;

    auto& s = slider_.logic();
    s.isVertical = true;
    s.setSelectColor(blueColor());
    s.setUnSelectColor(trackColor());
    s.setValueColor(ZMColor::white());
    s.updatePadding(32);
    s.updateDotSizeWithDefaultH(8, 8, 12);
    std::weak_ptr<ZMMusicVolumeBar> weak = weak_from_this();
    s.changeValueBlock = [weak](float v) {
        // Holding self keeps the bar alive even if the owner's block drops the last other
        // reference.
        auto self = weak.lock();
        if (!self) return;
        if (self->volumeProgressChangedBlock) self->volumeProgressChangedBlock(v);
        self->showPercent(v);
    };
    s.dragingValueBlock = [weak](float v) {
        // During a drag only the label follows; the owner's block is not called here.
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

void ZMMusicVolumeBar::showVolumeBar() { fader_.show(); }

void ZMMusicVolumeBar::hiddenVolumeBar() { fader_.hide(); }

Gtk::Widget* ZMMusicVolumeBar::view() {
    if (!hasDisplay() || !slider_.widget()) return nullptr;
    if (root_) return root_.get();
    makePanel(root_, back_, {kWidth, kHeight}, layer_);
    label_.widget()->setStyle(textStyle(11, 2));
    placeFromTop(*root_, *label_.widget(), {0, 8, kWidth, 18});
    // The slider's track runs 32 points in from its left edge.
    placeFromTop(*root_, *slider_.widget(), {0, 28, kWidth, kHeight - 36});
    fader_.layer().setHost(GTK_WIDGET(root_->gobj()));
    fader_.onChange = [this] {
        root_->set_opacity(fader_.alpha());
        root_->set_visible(!fader_.viewHidden());
    };
    // Run once by hand, so a view built after a show or hide starts in the fader's present state.
    fader_.onChange();
    return root_.get();
}

}  // namespace zm::musicui
