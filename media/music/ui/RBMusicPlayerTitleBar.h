#pragma once
// The title strip across the top of the music window: the track's name, moved right to leave room for the
// window buttons except in full screen.
#include "media/music/ui/ZMMusicUIKit.h"

#include <memory>
#include <string>

namespace zm::musicui {

class RBMusicPlayerTitleBar {
public:
    static constexpr double kHeight = 40;
    static constexpr double kLeftWindowed = 83, kLeftFullScreen = 20;

    RBMusicPlayerTitleBar();
    ~RBMusicPlayerTitleBar();

    ZMTextOutlet& titleLab() { return title_; }
    double titleDesLeftConstraint() const { return left_; }
    const ZMLayerStyle& layer() const { return layer_; }

    void updateTitleWithString(const std::string& title);
    void enterFullScreen();
    void existFullScreen();
    void showTitleBar();
    void hiddenTitleBar();
    bool isHidden() const { return hidden_; }

    // The strip, `width` wide (made on first use; nullptr without a display).
    Gtk::Widget* view();
    void setWidth(double width);

private:
    void place();
    ZMLayerStyle layer_;
    double left_ = kLeftWindowed;
    double width_ = 1000;
    bool hidden_ = false;
    std::unique_ptr<Gtk::Fixed> root_;
    std::unique_ptr<ZMKitView> back_;
    ZMTextOutlet title_;
};

}  // namespace zm::musicui
