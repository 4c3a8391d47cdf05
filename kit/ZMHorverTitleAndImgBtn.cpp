#include "kit/ZMHorverTitleAndImgBtn.h"

#include <algorithm>

ZMFont ZMHorverTitleAndImgBtnLogic::titleFont() const {
    ZMFont f;
    f.size = titleSize > 0 ? titleSize : 12;
    f.kind = boldTitle ? ZMFont::Kind::BoldSystem : ZMFont::Kind::Label;
    return f;
}

ZMColor ZMHorverTitleAndImgBtnLogic::stateTitleColor() const {
    ZMColor base = titleColor ? *titleColor : ZMColor::black();
    if (!isEnable) return disableTitleColor ? *disableTitleColor : base;
    if (mouseIsIn_) return hoverTitleColor ? *hoverTitleColor : base;
    return base;
}

ZMImageRef ZMHorverTitleAndImgBtnLogic::stateImage() const {
    if (!isEnable) return disableImage ? disableImage : normalImage;
    if (mouseIsIn_) return horverImage ? horverImage : normalImage;
    return normalImage;
}

ZMColor ZMHorverTitleAndImgBtnLogic::stateBackColor() const {
    const ZMColorOpt& c = !isEnable ? disableBackColor : mouseIsIn_ ? hoverBackColor : normalBackColor;
    return c ? *c : ZMColor::clear();
}

ZMHorverTitleAndImgBtnLogic::Look ZMHorverTitleAndImgBtnLogic::draw(ZMSize bounds) {
    if (title.empty()) title = kPlaceholder;
    if (!normalImage) normalImage = zm_imageWithColor(ZMColor::rgb255(255, 0, 0), {40, 40});
    if (!titleColor) titleColor = ZMColor::black();

    Look look;
    look.font = titleFont();
    look.titleColor = stateTitleColor();
    look.title = title;
    double W = bounds.width, H = bounds.height;
    if (W <= 0 || H <= 0) return look;
    ZMSize ts = zm_measureText(title, look.font, W);
    double tw = ts.width, th = ts.height;
    ZMImageRef img = stateImage();
    double ih = 0, iw = 0;
    if (img && img->height() > 0) {
        ih = std::min(H, img->height());
        iw = img->width() * ih / img->height();
    }
    double d = destanceOfImgAndTitle, e = edgeWidth;
    double twp = std::max(0.0, std::min(tw, W - d - iw));
    double G = iw + d + twp;
    double ix, tx;
    if (type == 0) {
        if (alignment == 0) {
            ix = e;
            tx = e + iw + d;
        } else if (alignment == 1) {
            ix = W - e - twp - d - iw;
            tx = W - e - twp;
        } else {
            ix = (W - G) / 2;
            tx = ix + iw + d;
        }
    } else if (type == 1) {
        if (alignment == 0) {
            ix = e + twp + d;
            tx = e;
        } else if (alignment == 1) {
            ix = W - e - iw;
            tx = W - e - iw - d - twp;
        } else {
            ix = (W - G) / 2 + twp + d;
            tx = (W - G) / 2;
        }
    } else {
        return look;
    }
    look.drawsContent = true;
    look.image = img;
    look.imageRect = {ix, (H - ih) / 2, iw, ih};
    look.titleRect = {tx, (H - th) / 2, twp, th};
    return look;
}

void ZMHorverTitleAndImgBtnLogic::drawBackgroundColor() {
    ZMLayerStyle style;
    style.background = stateBackColor();
    style.cornerRadius = cornerRadius;
    layer_ = style;
    needsDisplay();
}

void ZMHorverTitleAndImgBtnLogic::enableSettings() {
    needsDisplay();
    drawBackgroundColor();
}

void ZMHorverTitleAndImgBtnLogic::resumeOrignStatus() {
    mouseIsIn_ = false;
    needsDisplay();
}

double ZMHorverTitleAndImgBtnLogic::effectiveWidth(double frameHeight) const {
    double w = 0;
    if (!title.empty()) w = zm_measureText(title, titleFont(), 2000).width;
    if (normalImage && normalImage->height() > 0) {
        double ih = std::min(frameHeight, normalImage->height());
        w += destanceOfImgAndTitle + normalImage->width() * ih / normalImage->height();
    }
    return w + 2;
}

ZMCursor ZMHorverTitleAndImgBtnLogic::hoverChange(void* sender, bool entered) {
    mouseIsIn_ = entered;
    if (!isEnable) return ZMCursor::None;
    if (hoverTitleColor || horverImage) needsDisplay();
    if (hoverBackColor) drawBackgroundColor();
    if (mouseHorverBlock) mouseHorverBlock(sender, entered);
    return entered ? ZMCursor::PointingHand : ZMCursor::Arrow;
}

ZMCursor ZMHorverTitleAndImgBtnLogic::mouseEntered(void* sender) { return hoverChange(sender, true); }
ZMCursor ZMHorverTitleAndImgBtnLogic::mouseExited(void* sender) { return hoverChange(sender, false); }

bool ZMHorverTitleAndImgBtnLogic::mouseUp(void* sender) {
    if (!isEnable || !targetAction_.canSend()) return false;
    return targetAction_.sendAfterDelay(sender, alive_, kSendDelay);
}

// ---- the widget

ZMHorverTitleAndImgBtn::ZMHorverTitleAndImgBtn() {
    logic_.onNeedsDisplay = [this] { queue_draw(); };
}

void ZMHorverTitleAndImgBtn::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    look_ = logic_.draw(boundsSize());
    setLayerStyle(logic_.layer() ? *logic_.layer() : ZMLayerStyle{}, false);
    ZMKitView::snapshot_vfunc(snapshot);
}

void ZMHorverTitleAndImgBtn::drawContent(GtkSnapshot* s, double, double) {
    if (!look_.drawsContent) return;
    zmdraw::drawImage(s, look_.image, look_.imageRect);
    zmdraw::TextStyle style;
    style.font = look_.font;
    style.color = look_.titleColor;
    style.alignment = 2;
    style.wrap = true;
    zmdraw::drawText(s, look_.title, style, look_.titleRect);
}

void ZMHorverTitleAndImgBtn::pointerEntered(double, double) { applyCursor(logic_.mouseEntered(this)); }
void ZMHorverTitleAndImgBtn::pointerExited() { applyCursor(logic_.mouseExited(this)); }

// The release sends wherever it happens, also outside the button.
void ZMHorverTitleAndImgBtn::dragEnded(double, double) { logic_.mouseUp(this); }
