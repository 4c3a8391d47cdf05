#pragma once
// The kit's image-only button: one image centred at its natural size, swapped for hover and disabled
// states, an optional faint rounded backdrop under the pointer, and a target-action send 0.1 s after the press.
#include "kit/ZMKitView.h"
#include "kit/ZMTargetAction.h"

// The button's state machine, without a display.
class ZMHoverImgBtnLogic {
public:
    static constexpr double kSendDelay = 0.1;

    ZMImageRef normalImage() const { return normalImage_; }
    ZMImageRef hoverImage() const { return hoverImage_; }
    ZMImageRef disableImage() const { return disableImage_; }
    void setNormalImage(ZMImageRef img);
    void setHoverImage(ZMImageRef img);
    void setDisableImage(ZMImageRef img) { disableImage_ = std::move(img); }
    bool isEnable() const { return isEnable_; }
    void setIsEnable(bool enable);
    bool mouseEnter() const { return mouseEnter_; }
    bool hoverShowBackDesk() const { return hoverShowBackDesk_; }
    void setHoverShowBackDesk(bool show) { hoverShowBackDesk_ = show; }
    ZMImageRef drawImage() const { return drawImage_; }
    ZMTargetAction& targetAction() { return targetAction_; }

    void mouseEntered();
    void mouseMoved();
    void mouseExited();
    void resumeOrignStatus();
    // The delayed send; `sender` is the button handed to the action. Answers whether a send was armed.
    bool mouseDown(void* sender);

    // One draw: picks the image, updates the layer and tells the cursor and where the image goes.
    struct Look {
        ZMImageRef image;
        ZMRect imageRect;
        ZMCursor cursor = ZMCursor::None;
    };
    Look draw(ZMSize bounds);
    const ZMLayerStyle& layer() const { return layer_; }

    // Called whenever the button must be redrawn.
    std::function<void()> onNeedsDisplay;

    static ZMColor backdropColor() { return ZMColor::white(0.1); }

private:
    void needsDisplay() {
        if (onNeedsDisplay) onNeedsDisplay();
    }
    ZMImageRef normalImage_, hoverImage_, disableImage_, drawImage_;
    bool isEnable_ = true;
    bool mouseEnter_ = false;
    bool hoverShowBackDesk_ = false;
    ZMLayerStyle layer_;
    ZMTargetAction targetAction_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class ZMHoverImgBtn : public ZMKitView {
public:
    ZMHoverImgBtn();
    ZMHoverImgBtnLogic& logic() { return logic_; }

    void setNormalImage(ZMImageRef img) { logic_.setNormalImage(std::move(img)); }
    void setHoverImage(ZMImageRef img) { logic_.setHoverImage(std::move(img)); }
    void setDisableImage(ZMImageRef img) { logic_.setDisableImage(std::move(img)); }
    void setIsEnable(bool e) { logic_.setIsEnable(e); }
    bool isEnable() const { return logic_.isEnable(); }
    void setHoverShowBackDesk(bool b) { logic_.setHoverShowBackDesk(b); }
    void setTarget(std::weak_ptr<void> t) { logic_.targetAction().setTarget(std::move(t)); }
    void setAction(ZMAction a) { logic_.targetAction().setAction(std::move(a)); }
    void resumeOrignStatus() { logic_.resumeOrignStatus(); }

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    void drawContent(GtkSnapshot* s, double w, double h) override;
    void pointerEntered(double x, double y) override;
    void pointerMoved(double x, double y) override;
    void pointerExited() override;
    void pressed(int button, int nPress, double x, double y) override;

private:
    ZMHoverImgBtnLogic logic_;
    ZMHoverImgBtnLogic::Look look_;
};
