#include "kit/ZMHoverImgBtn.h"

void ZMHoverImgBtnLogic::setNormalImage(ZMImageRef img) {
    if (img == normalImage_) return;
    normalImage_ = std::move(img);
    needsDisplay();
}

void ZMHoverImgBtnLogic::setHoverImage(ZMImageRef img) {
    if (img == hoverImage_) return;
    hoverImage_ = std::move(img);
    needsDisplay();
}

void ZMHoverImgBtnLogic::setIsEnable(bool enable) {
    if (enable == isEnable_) return;
    isEnable_ = enable;
    needsDisplay();
}

void ZMHoverImgBtnLogic::mouseEntered() {
    mouseEnter_ = true;
    needsDisplay();
}

void ZMHoverImgBtnLogic::mouseMoved() { mouseEntered(); }

void ZMHoverImgBtnLogic::mouseExited() {
    mouseEnter_ = false;
    needsDisplay();
}

void ZMHoverImgBtnLogic::resumeOrignStatus() { mouseExited(); }

bool ZMHoverImgBtnLogic::mouseDown(void* sender) {
    if (!isEnable_ || !targetAction_.canSend()) return false;
    return targetAction_.sendAfterDelay(sender, alive_, kSendDelay);
}

ZMHoverImgBtnLogic::Look ZMHoverImgBtnLogic::draw(ZMSize bounds) {
    Look look;
    if (isEnable_ && mouseEnter_) {
        look.cursor = ZMCursor::PointingHand;
        drawImage_ = hoverImage_;
        if (hoverShowBackDesk_) {
            layer_.cornerRadius = 6;
            layer_.background = backdropColor();
        }
    } else if (isEnable_) {
        look.cursor = ZMCursor::Arrow;
        drawImage_ = normalImage_;
        layer_.cornerRadius = 6;
        layer_.background = ZMColor::white(0);
    } else {
        drawImage_ = disableImage_ ? disableImage_ : normalImage_;
        if (hoverShowBackDesk_) {
            layer_.cornerRadius = 6;
            layer_.background = ZMColor::white(0);
        }
    }
    look.image = drawImage_;
    if (drawImage_) {
        double w = drawImage_->width(), h = drawImage_->height();
        look.imageRect = {(bounds.width - w) / 2, (bounds.height - h) / 2, w, h};
    }
    return look;
}

ZMHoverImgBtn::ZMHoverImgBtn() {
    logic_.onNeedsDisplay = [this] { queue_draw(); };
    setClipsToBounds(true);
}

void ZMHoverImgBtn::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    ZMSize size = boundsSize();
    look_ = logic_.draw(size);
    applyCursor(look_.cursor);
    setLayerStyle(logic_.layer(), false);
    ZMKitView::snapshot_vfunc(snapshot);
}

void ZMHoverImgBtn::drawContent(GtkSnapshot* s, double, double) {
    // The image keeps its own size, with no rounding; a larger one is clipped by the button.
    zmdraw::drawImage(s, look_.image, look_.imageRect);
}

void ZMHoverImgBtn::pointerEntered(double, double) { logic_.mouseEntered(); }
void ZMHoverImgBtn::pointerMoved(double, double) { logic_.mouseMoved(); }
void ZMHoverImgBtn::pointerExited() { logic_.mouseExited(); }

void ZMHoverImgBtn::pressed(int button, int, double, double) {
    if (button == GDK_BUTTON_PRIMARY) logic_.mouseDown(this);
}
