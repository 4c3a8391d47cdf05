#pragma once
// The three pop-ups that open above the control bar: five playback speeds, the resolutions the device can
// transcode the movie to, and a vertical volume slider with its percentage. They share one fade and hold no
// playback state: a choice leaves through a block to the owner.
#include "media/movie/ui/RBBarAnimations.h"
#include "kit/ZMKitTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Gtk {
class Widget;
class Label;
}  // namespace Gtk
class RBBarView;
class ZMHoverTitleBtn;
class ZMSlider;

// One text button of a pop-up as it is shown.
struct RBPopupButton {
    std::string title;
    std::int64_t tag = 0;
    bool enabled = true;
    ZMRect frame;  // top-down, in the pop-up
};

// What the three pop-ups share: the fade, the panel and the buttons' look.
class RBMoviePopup {
public:
    virtual ~RBMoviePopup();
    bool isHidden() const { return fader_.isHidden(); }
    bool inAnimation() const { return fader_.inAnimation(); }
    bool viewHidden() const { return fader_.viewHidden(); }
    double alpha() const { return fader_.alpha(); }
    RBPopupFader& fader() { return fader_; }
    ZMSize size() const { return size_; }

    Gtk::Widget& loadView();
    Gtk::Widget* view() const;
    // After a fade step and when the size changes (the owner re-places the pop-up).
    std::function<void()> onLayoutChanged;

protected:
    explicit RBMoviePopup(ZMSize size);
    void showPopup() { fader_.show(); }
    void hidePopup() { fader_.hide(); }
    void setSize(ZMSize size);
    // Builds the controls into the panel; called once by loadView and again when the controls change.
    virtual void buildControls() = 0;
    virtual void refreshControls() = 0;
    void changed();
    // A text button of the pop-ups' look in the panel; `press` runs on its action.
    ZMHoverTitleBtn* addTitleButton(const RBPopupButton& b, std::function<void()> press);
    void clearPanel();
    RBBarView* root_ = nullptr;

private:
    RBPopupFader fader_;
    ZMSize size_;

protected:
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class RBMoviePlaySpeedBar : public RBMoviePopup {
public:
    static constexpr double kWidth = 92, kHeight = 204;
    RBMoviePlaySpeedBar();

    std::function<void(int speedIndex)> speedChangedB;

    void showSpeedBar() { showPopup(); }
    void hiddenSpeedBar() { hidePopup(); }
    // Marks the speed as selected without telling the owner; above 4 nothing stays marked.
    void updatePlaySpeedTitle(int speedIndex);
    // The action of the five buttons, with the pressed button's index (any other counts as index 1).
    void speedAction(int buttonIndex);

    const std::vector<RBPopupButton>& buttons() const { return buttons_; }
    // Index of the selected speed, -1 when none is marked.
    int currentSelected() const { return selected_; }

protected:
    void buildControls() override;
    void refreshControls() override;

private:
    void select(int index);
    std::vector<RBPopupButton> buttons_;
    std::vector<ZMHoverTitleBtn*> widgets_;
    int selected_ = -1;
};

class RBMovieResolutionBar : public RBMoviePopup {
public:
    static constexpr double kWidth = 200, kInitialHeight = 60;
    RBMovieResolutionBar();

    std::function<void(std::int64_t type)> resolutionChangedB;

    void resetSubViewWithSupportResolution(const std::vector<std::int64_t>& types);
    void showResolutionBar() { showPopup(); }
    void hiddenResolutionBar() { hidePopup(); }
    void changeResolutionAction(int buttonIndex);
    static std::string titleFromResolutionType(std::int64_t type);

    const std::vector<RBPopupButton>& buttons() const { return buttons_; }
    int currentSelected() const { return selected_; }
    // The note shown instead of buttons (empty while there are buttons), and its frame.
    const std::string& note() const { return note_; }
    ZMRect noteFrame() const { return noteFrame_; }

protected:
    void buildControls() override;
    void refreshControls() override;

private:
    std::vector<RBPopupButton> buttons_;
    std::vector<ZMHoverTitleBtn*> widgets_;
    int selected_ = -1;
    std::string note_;
    ZMRect noteFrame_;
    Gtk::Label* noteLab_ = nullptr;
};

class RBMovieVolumeBar : public RBMoviePopup {
public:
    static constexpr double kWidth = 68, kHeight = 204;
    RBMovieVolumeBar();

    std::function<void(double value)> volumeProgressChangedBlock;
    std::function<void()> resetOutoHideTimerB;

    void updateVolumeProgress(double fraction);
    void showVolumeBar() { showPopup(); }
    void hiddenVolumeBar() { hidePopup(); }

    // The slider's blocks, with the value 0..100.
    void volumeSliderChanged(float value);
    void volumeSliderDragged(float value);

    float sliderValue() const;
    const std::string& valueText() const { return valueText_; }
    bool sliderIsDragged() const;
    void setSliderDraggedForTest(bool dragged) { draggedForTest_ = dragged; }
    static std::string percentText(double value);

protected:
    void buildControls() override;
    void refreshControls() override;

private:
    float value_ = 0;
    std::string valueText_ = "0%";
    bool draggedForTest_ = false;
    ZMSlider* slider_ = nullptr;
    Gtk::Label* valueLab_ = nullptr;
};
