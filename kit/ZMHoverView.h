#pragma once
// An image-and-title tile that lights a rounded backdrop and recolours its title while the pointer is
// over it, and greys out when disabled. It handles no clicks itself.
#include "kit/ZMKitView.h"

class ZMHoverViewLogic {
public:
    static ZMColor hoverBackdropColor() { return ZMColor::rgb255(235, 243, 255); }
    static ZMColor hoverTitleColor() { return ZMColor::rgb255(0, 102, 255); }
    static ZMColor normalTitleColor() { return ZMColor::rgb255(96, 98, 102); }
    static ZMColor disableTitleColor() { return ZMColor::rgb255(144, 147, 153); }

    // Whether the title label and the icon view are there (the tile's layout may leave either out).
    bool hasTitleLab = true;
    bool hasImgView = true;
    std::string defaultImgName, hoverImgName, disableImgName;
    bool isDisable() const { return isDisable_; }
    void setIsDisable(bool disable);

    ZMCursor mouseEntered();
    ZMCursor mouseExited();

    ZMColor backdrop() const { return backdrop_; }
    ZMColorOpt titleColor() const { return titleColor_; }
    // Name of the icon last applied; empty while none was.
    const std::string& iconName() const { return iconName_; }

    std::function<void()> onChange;

private:
    void applyIcon(const std::string& name);
    void changed() {
        if (onChange) onChange();
    }
    bool isDisable_ = false;
    ZMColor backdrop_ = ZMColor::clear();
    ZMColorOpt titleColor_;
    std::string iconName_;
};

class ZMHoverView : public ZMKitView {
public:
    ZMHoverView();
    // A tile over a state machine kept elsewhere (a menu's model), which must outlive the tile.
    explicit ZMHoverView(ZMHoverViewLogic& external);
    ~ZMHoverView() override;
    ZMHoverViewLogic& logic() { return *logicp_; }
    void setTitle(const std::string& title);
    const std::string& title() const { return title_; }
    // Sets the icon shown until a state applies a named one.
    void setIcon(ZMImageRef icon);
    void setIsDisable(bool d) { logicp_->setIsDisable(d); }
    // The backdrop's frame for a tile of the given size: 5 points in from top and bottom, 10 from the sides.
    static ZMRect backdropFrame(ZMSize tile) { return {10, 5, tile.width - 20, tile.height - 10}; }

protected:
    void drawContent(GtkSnapshot* s, double w, double h) override;
    void pointerEntered(double x, double y) override;
    void pointerExited() override;

private:
    ZMHoverViewLogic own_;
    ZMHoverViewLogic* logicp_ = &own_;
    std::string title_;
    ZMImageRef icon_;
};
