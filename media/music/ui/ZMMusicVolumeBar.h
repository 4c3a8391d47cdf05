#pragma once
// The vertical volume pop-up above the control bar's volume button: a slider from 0 to 100, the percentage,
// and a short fade in and out.
#include "media/music/ui/ZMMusicUIKit.h"
#include "media/ui/RBPopupFader.h"

#include <functional>
#include <memory>

namespace zm::musicui {

class ZMMusicVolumeBar : public std::enable_shared_from_this<ZMMusicVolumeBar> {
public:
    static constexpr double kWidth = 68;
    static constexpr double kHeight = 204;

    static std::shared_ptr<ZMMusicVolumeBar> create();
    ~ZMMusicVolumeBar();
    ZMMusicVolumeBar(const ZMMusicVolumeBar&) = delete;
    ZMMusicVolumeBar& operator=(const ZMMusicVolumeBar&) = delete;

    ZMSliderLogic& volumeProgressView() { return slider_.logic(); }
    ZMSlider* volumeProgressWidget() const { return slider_.widget(); }
    ZMTextOutlet& volumeValueLab() { return label_; }
    const ZMLayerStyle& layer() const { return layer_; }

    // The user set a volume (0 to 100).
    std::function<void(double)> volumeProgressChangedBlock;

    // Fraction 0 to 1; ignored while the slider is dragged.
    void updateVolumeProgress(double fraction);
    void showVolumeBar();
    void hiddenVolumeBar();

    bool isHidden() const { return fader_.isHidden(); }
    bool inAnimation() const { return fader_.inAnimation(); }
    // The view's own visibility and the alpha it shows now.
    bool viewHidden() const { return fader_.viewHidden(); }
    double alpha() const { return fader_.alpha(); }

    Gtk::Widget* view();

private:
    ZMMusicVolumeBar() = default;
    void viewDidLoad();
    void showPercent(double value);

    ZMLayerStyle layer_;
    RBPopupFader fader_;
    std::unique_ptr<Gtk::Fixed> root_;
    std::unique_ptr<ZMKitView> back_;
    ZMSliderOutlet slider_;
    ZMTextOutlet label_;
};

}  // namespace zm::musicui
