#pragma once
// The kit's text button: a title over a per-state background (colour or two-point gradient), an optional
// 1-point border per state, an optional underline while hovered, a free tag, and a target-action send
// 0.1 s after the press (or at once on Return when asked).
#include "kit/ZMKitView.h"
#include "kit/ZMTargetAction.h"

#include <any>

class ZMHoverTitleBtnLogic {
public:
    static constexpr double kSendDelay = 0.1;
    static constexpr const char* kPlaceholder = "按钮";

    // Does the set-up of a new button for a frame of the given size.
    explicit ZMHoverTitleBtnLogic(ZMSize frame = {});

    void setFrameSize(ZMSize size);
    ZMSize frameSize() const { return frame_; }

    const std::string& title() const { return title_; }
    void setTitle(const std::string& title);
    double titleSize() const { return titleSize_; }
    void setTitleSize(double size);
    bool boldTitle() const { return boldTitle_; }
    void setBoldTitle(bool b) { boldTitle_ = b; }
    bool menuTitle() const { return menuTitle_; }
    void setMenuTitle(bool b) { menuTitle_ = b; }
    long textAlignment() const { return textAlignment_; }
    void setTextAlignment(long alignment);

    ZMColorOpt titleColor() const { return titleColor_; }
    void setTitleColor(ZMColorOpt c);
    ZMColorOpt hoverTitleColor() const { return hoverTitleColor_; }
    void setHoverTitleColor(ZMColorOpt c) { hoverTitleColor_ = c; }
    ZMColorOpt disableTitleColor() const { return disableTitleColor_; }
    void setDisableTitleColor(ZMColorOpt c) { disableTitleColor_ = c; }

    using BackValue = std::optional<ZMBackValue>;
    BackValue normalBackColor() const { return normalBack_; }
    void setNormalBackColor(BackValue v);
    BackValue hoverBackColor() const { return hoverBack_; }
    void setHoverBackColor(BackValue v);
    BackValue disableBackColor() const { return disableBack_; }
    void setDisableBackColor(BackValue v);

    ZMColorOpt normalBorderColor() const { return normalBorder_; }
    void setNormalBorderColor(ZMColorOpt c) { normalBorder_ = c; }
    ZMColorOpt horverBorderColor() const { return hoverBorder_; }
    void setHorverBorderColor(ZMColorOpt c) { hoverBorder_ = c; }
    ZMColorOpt disableBorderColor() const { return disableBorder_; }
    void setDisableBorderColor(ZMColorOpt c) { disableBorder_ = c; }

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r) { cornerRadius_ = r; }
    bool drawUnderlineWhenHover() const { return underlineWhenHover_; }
    void setDrawUnderlineWhenHover(bool b) { underlineWhenHover_ = b; }
    bool isEnable() const { return isEnable_; }
    void setIsEnable(bool enable);
    long myTag() const { return myTag_; }
    void setMyTag(long tag) { myTag_ = tag; }
    bool accessEnterKeyDown() const { return accessEnterKeyDown_; }
    void setAccessEnterKeyDown(bool b) { accessEnterKeyDown_ = b; }
    bool mouseIsIn() const { return mouseIsIn_; }
    // The current text colour; nil draws white.
    ZMColorOpt privateColor() const { return privateColor_; }
    ZMTargetAction& targetAction() { return targetAction_; }

    ZMFont titleFont() const;
    void drawTitle();
    void drawBackgroundColor();
    double effectiveWidth();

    // Events. mouseEntered / mouseExited answer the cursor to set.
    ZMCursor mouseEntered();
    ZMCursor mouseExited();
    bool mouseDown(void* sender);
    // Answers whether the key was handled.
    bool performKeyEquivalent(const std::string& characters, void* sender);
    void resumeOrignStatus();

    // What the last title draw produced.
    struct Label {
        std::string text;
        ZMFont font;
        long alignment = 2;
        bool underline = false;
        ZMColor underlineColor;
        ZMColor color = ZMColor::white();
        ZMRect frame;
    };
    const Label& label() const { return label_; }
    // The layer installed by the last background draw.
    const ZMLayerStyle& layer() const { return layer_; }
    int titleDrawCount() const { return titleDraws_; }
    // A slot for the owner; the button never fills or reads it.
    std::any eventMonitor;
    int backgroundDrawCount() const { return backgroundDraws_; }

    std::function<void()> onNeedsDisplay;

private:
    void applyPlaceholder();
    void needsDisplay() {
        if (onNeedsDisplay) onNeedsDisplay();
    }
    ZMSize frame_;
    std::string title_;
    double titleSize_ = 0;
    bool boldTitle_ = false, menuTitle_ = false;
    long textAlignment_ = 2;
    ZMColorOpt titleColor_, hoverTitleColor_, disableTitleColor_;
    BackValue normalBack_, hoverBack_, disableBack_;
    ZMColorOpt normalBorder_, hoverBorder_, disableBorder_;
    double cornerRadius_ = 0;
    bool underlineWhenHover_ = false;
    bool isEnable_ = true;
    long myTag_ = 0;
    bool accessEnterKeyDown_ = false;
    bool mouseIsIn_ = false;
    ZMColorOpt privateColor_;
    ZMTargetAction targetAction_;
    Label label_;
    ZMLayerStyle layer_;
    int titleDraws_ = 0, backgroundDraws_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class ZMHoverTitleBtn : public ZMKitView {
public:
    ZMHoverTitleBtn();
    ZMHoverTitleBtnLogic& logic() { return logic_; }

    void setTitle(const std::string& t) { logic_.setTitle(t); }
    const std::string& title() const { return logic_.title(); }
    void setTarget(std::weak_ptr<void> t) { logic_.targetAction().setTarget(std::move(t)); }
    void setAction(ZMAction a) { logic_.targetAction().setAction(std::move(a)); }
    void setIsEnable(bool e) { logic_.setIsEnable(e); }
    void resumeOrignStatus() { logic_.resumeOrignStatus(); }
    long myTag() const { return logic_.myTag(); }

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    void drawContent(GtkSnapshot* s, double w, double h) override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void pointerEntered(double x, double y) override;
    void pointerExited() override;
    void pressed(int button, int nPress, double x, double y) override;

private:
    ZMHoverTitleBtnLogic logic_;
    Glib::RefPtr<Gtk::ShortcutController> keys_;
};
