/*
 * Keeps the look of a tile that can be idle, hovered or disabled, and paints it. The logic half
 * turns enter, leave and disable events into a backdrop, a title colour and an icon name, then
 * calls onChange. The widget half points onChange at queue_draw and reads those values back in
 * drawContent, so a state change reaches the screen with the next frame.
 */
#include "kit/ZMHoverView.h"

// An empty name keeps the icon already applied, so a tile with no hover image goes on showing its
// present one.
void ZMHoverViewLogic::applyIcon(const std::string& name) {
    if (hasImgView && !name.empty()) iconName_ = name;
}

// Enabling leaves backdrop_ alone: after a disable it stays clear until the next enter.
void ZMHoverViewLogic::setIsDisable(bool disable) {
    isDisable_ = disable;
    if (disable) {
        backdrop_ = ZMColor::clear();
        applyIcon(disableImgName);
        if (hasTitleLab) titleColor_ = disableTitleColor();
    } else {
        applyIcon(defaultImgName);
        if (hasTitleLab) titleColor_ = normalTitleColor();
    }
    changed();
}

ZMCursor ZMHoverViewLogic::mouseEntered() {
    if (isDisable_) {
        backdrop_ = ZMColor::clear();
        applyIcon(disableImgName);
        if (hasTitleLab) titleColor_ = disableTitleColor();
    } else {
        backdrop_ = hoverBackdropColor();
        if (hasTitleLab) titleColor_ = hoverTitleColor();
        applyIcon(hoverImgName);
    }
    changed();
    return isDisable_ ? ZMCursor::Arrow : ZMCursor::PointingHand;
}

ZMCursor ZMHoverViewLogic::mouseExited() {
    backdrop_ = ZMColor::clear();
    if (isDisable_) {
        applyIcon(disableImgName);
        if (hasTitleLab) titleColor_ = disableTitleColor();
    } else {
        if (hasTitleLab) titleColor_ = normalTitleColor();
        applyIcon(defaultImgName);
    }
    changed();
    return ZMCursor::Arrow;
}

// ---- the widget

ZMHoverView::ZMHoverView() {
    logicp_->onChange = [this] { queue_draw(); };
}

ZMHoverView::ZMHoverView(ZMHoverViewLogic& external) : logicp_(&external) {
    logicp_->onChange = [this] { queue_draw(); };
}

// An external logic outlives the tile, so the callback that captured this has to be dropped here.
ZMHoverView::~ZMHoverView() { logicp_->onChange = nullptr; }

void ZMHoverView::setTitle(const std::string& title) {
    title_ = title;
    queue_draw();
}

void ZMHoverView::setIcon(ZMImageRef icon) {
    icon_ = std::move(icon);
    queue_draw();
}

void ZMHoverView::drawContent(GtkSnapshot* s, double w, double h) {
    ZMRect back = backdropFrame({w, h});
    zmdraw::fillRounded(s, back, 8, logicp_->backdrop());
    ZMImageRef icon = logicp_->iconName().empty() ? icon_ : ZMImage::named(logicp_->iconName());
    if (!icon && logicp_->iconName().empty()) icon = icon_;
    double x = back.x + 10;
    if (logicp_->hasImgView && icon) {
        // Shrinks a tall icon but never enlarges one: in a tile 40 high the backdrop is 30, so a
        // 32 by 32 icon is drawn 26 by 26 at y 7, and the title starts at 20 + 26 + 8 = 54.
        double ih = std::min(icon->height(), std::max(0.0, back.height - 4));
        double iw = icon->height() > 0 ? icon->width() * ih / icon->height() : 0;
        zmdraw::drawImage(s, icon, {x, (h - ih) / 2, iw, ih});
        x += iw + 8;
    }
    if (logicp_->hasTitleLab && !title_.empty()) {
        zmdraw::TextStyle style;
        style.font = {ZMFont::Kind::System, 13};
        style.color = logicp_->titleColor() ? *logicp_->titleColor() : ZMHoverViewLogic::normalTitleColor();
        style.alignment = 0;
        double th = zm_ceilf(zm_measureText(title_, style.font).height);
        zmdraw::drawText(s, title_, style, {x, (h - th) / 2, std::max(0.0, back.maxX() - x), th});
    }
}

void ZMHoverView::pointerEntered(double, double) { applyCursor(logicp_->mouseEntered()); }
void ZMHoverView::pointerExited() { applyCursor(logicp_->mouseExited()); }
