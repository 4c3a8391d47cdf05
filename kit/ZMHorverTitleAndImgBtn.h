#pragma once
// The kit's combined button: an image and a title side by side, drawn in one pass in one of two orders
// and three alignments, with per-state images, title colours and backgrounds, a hover block, and a
// target-action send 0.1 s after the release.
#include "kit/ZMKitView.h"
#include "kit/ZMTargetAction.h"

class ZMHorverTitleAndImgBtn;

class ZMHorverTitleAndImgBtnLogic {
public:
    static constexpr double kSendDelay = 0.1;
    static constexpr const char* kPlaceholder = "按钮";

    unsigned long type = 0;
    unsigned long alignment = 0;
    double cornerRadius = 0;
    double destanceOfImgAndTitle = 0;
    double edgeWidth = 0;
    std::string title;
    double titleSize = 0;
    bool boldTitle = false;
    ZMColorOpt titleColor, hoverTitleColor, disableTitleColor;
    ZMImageRef normalImage, horverImage, disableImage;
    ZMColorOpt normalBackColor, hoverBackColor, disableBackColor;
    bool isEnable = true;
    // Told of hover changes: (the button, entered).
    std::function<void(void* button, bool entered)> mouseHorverBlock;

    bool mouseIsIn() const { return mouseIsIn_; }
    ZMTargetAction& targetAction() { return targetAction_; }

    ZMFont titleFont() const;
    ZMColor stateTitleColor() const;
    ZMImageRef stateImage() const;
    ZMColor stateBackColor() const;

    struct Look {
        ZMImageRef image;
        ZMRect imageRect;
        std::string title;
        ZMRect titleRect;
        ZMColor titleColor;
        ZMFont font;
        bool drawsContent = false;
    };
    // One draw: applies the missing defaults, then lays out image and title in a W x H bounds.
    Look draw(ZMSize bounds);
    void drawBackgroundColor();
    // Marks for redrawing and applies the background.
    void enableSettings();
    void resumeOrignStatus();
    double effectiveWidth(double frameHeight) const;

    // Events: answer the cursor to set.
    ZMCursor mouseEntered(void* sender);
    ZMCursor mouseExited(void* sender);
    bool mouseUp(void* sender);

    // The layer background set by the last background draw; none before the first.
    const std::optional<ZMLayerStyle>& layer() const { return layer_; }
    std::function<void()> onNeedsDisplay;

private:
    void needsDisplay() {
        if (onNeedsDisplay) onNeedsDisplay();
    }
    ZMCursor hoverChange(void* sender, bool entered);
    bool mouseIsIn_ = false;
    std::optional<ZMLayerStyle> layer_;
    ZMTargetAction targetAction_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class ZMHorverTitleAndImgBtn : public ZMKitView {
public:
    ZMHorverTitleAndImgBtn();
    ZMHorverTitleAndImgBtnLogic& logic() { return logic_; }
    void setTarget(std::weak_ptr<void> t) { logic_.targetAction().setTarget(std::move(t)); }
    void setAction(ZMAction a) { logic_.targetAction().setAction(std::move(a)); }
    void enableSettings() { logic_.enableSettings(); }
    void resumeOrignStatus() { logic_.resumeOrignStatus(); }
    double effectiveWidth() const { return logic_.effectiveWidth(boundsSize().height); }

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    void drawContent(GtkSnapshot* s, double w, double h) override;
    void pointerEntered(double x, double y) override;
    void pointerExited() override;
    void dragEnded(double x, double y) override;

private:
    ZMHorverTitleAndImgBtnLogic logic_;
    ZMHorverTitleAndImgBtnLogic::Look look_;
};
