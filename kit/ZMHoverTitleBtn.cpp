#include "kit/ZMHoverTitleBtn.h"

ZMHoverTitleBtnLogic::ZMHoverTitleBtnLogic(ZMSize frame) : frame_(frame) {
    textAlignment_ = 2;
    setIsEnable(true);
    mouseIsIn_ = false;
    underlineWhenHover_ = false;
    drawBackgroundColor();
    drawTitle();
}

void ZMHoverTitleBtnLogic::setFrameSize(ZMSize size) {
    if (size == frame_) return;
    frame_ = size;
    // The label spans the button; lay it out again for the new size.
    drawTitle();
}

void ZMHoverTitleBtnLogic::applyPlaceholder() {
    if (title_.empty()) title_ = kPlaceholder;
}

void ZMHoverTitleBtnLogic::setTitle(const std::string& title) {
    if (title == title_) return;
    title_ = title;
    drawTitle();
    drawBackgroundColor();
}

void ZMHoverTitleBtnLogic::setTitleSize(double size) {
    if (size == titleSize_) return;
    titleSize_ = size;
    drawTitle();
}

void ZMHoverTitleBtnLogic::setTextAlignment(long alignment) {
    if (alignment == textAlignment_) return;
    textAlignment_ = alignment;
    drawTitle();
}

void ZMHoverTitleBtnLogic::setTitleColor(ZMColorOpt c) {
    if (c != titleColor_) titleColor_ = c;
    privateColor_ = titleColor_;
    drawTitle();
}

void ZMHoverTitleBtnLogic::setNormalBackColor(BackValue v) {
    if (v == normalBack_) return;
    normalBack_ = std::move(v);
    drawBackgroundColor();
}

void ZMHoverTitleBtnLogic::setHoverBackColor(BackValue v) {
    if (v == hoverBack_) return;
    hoverBack_ = std::move(v);
    drawBackgroundColor();
}

void ZMHoverTitleBtnLogic::setDisableBackColor(BackValue v) {
    if (v == disableBack_) return;
    disableBack_ = std::move(v);
    drawBackgroundColor();
}

void ZMHoverTitleBtnLogic::setIsEnable(bool enable) {
    isEnable_ = enable;
    drawBackgroundColor();
    if (disableTitleColor_) {
        privateColor_ = enable ? titleColor_ : disableTitleColor_;
        drawTitle();
    }
}

ZMFont ZMHoverTitleBtnLogic::titleFont() const {
    ZMFont f;
    f.size = titleSize_ > 0 ? titleSize_ : 12;
    f.kind = boldTitle_ ? ZMFont::Kind::BoldSystem : menuTitle_ ? ZMFont::Kind::Menu : ZMFont::Kind::System;
    return f;
}

void ZMHoverTitleBtnLogic::drawTitle() {
    applyPlaceholder();
    Label l;
    l.text = title_;
    l.font = titleFont();
    l.alignment = textAlignment_;
    l.color = privateColor_ ? *privateColor_ : ZMColor::white();
    if (underlineWhenHover_ && mouseIsIn_) {
        l.underline = true;
        // Without either colour the underline takes the text's own colour.
        l.underlineColor = hoverTitleColor_ ? *hoverTitleColor_ : titleColor_ ? *titleColor_ : l.color;
    }
    double h = zm_ceilf(zm_measureText(title_, l.font).height);
    l.frame = {0, (frame_.height - h) / 2, frame_.width, h};
    label_ = l;
    ++titleDraws_;
    needsDisplay();
}

void ZMHoverTitleBtnLogic::drawBackgroundColor() {
    const BackValue& value = !isEnable_ ? disableBack_ : mouseIsIn_ ? hoverBack_ : normalBack_;
    ZMLayerStyle fresh;
    fresh.background = value ? *value : ZMBackValue(ZMColor::clear());
    fresh.cornerRadius = cornerRadius_;
    if (isEnable_) {
        if (!mouseIsIn_ && normalBorder_) {
            fresh.borderColor = normalBorder_;
            fresh.borderWidth = 1;
        } else if (mouseIsIn_ && hoverBorder_) {
            fresh.borderColor = hoverBorder_;
            fresh.borderWidth = 1;
        }
    } else {
        ZMColorOpt c = disableBorder_ ? disableBorder_ : normalBorder_;
        if (c) {
            fresh.borderColor = c;
            fresh.borderWidth = 1;
        }
    }
    layer_ = fresh;
    ++backgroundDraws_;
    needsDisplay();
}

double ZMHoverTitleBtnLogic::effectiveWidth() {
    applyPlaceholder();
    return zm_ceilf(zm_measureText(title_, titleFont()).width + 10);
}

ZMCursor ZMHoverTitleBtnLogic::mouseEntered() {
    mouseIsIn_ = true;
    ZMCursor cursor = ZMCursor::None;
    if (isEnable_) {
        cursor = ZMCursor::PointingHand;
        privateColor_ = hoverTitleColor_ ? hoverTitleColor_ : titleColor_;
    } else if (disableTitleColor_) {
        privateColor_ = disableTitleColor_;
    }
    if (hoverTitleColor_ || underlineWhenHover_) drawTitle();
    drawBackgroundColor();
    return cursor;
}

ZMCursor ZMHoverTitleBtnLogic::mouseExited() {
    mouseIsIn_ = false;
    ZMCursor cursor = ZMCursor::None;
    if (isEnable_) {
        cursor = ZMCursor::Arrow;
        privateColor_ = titleColor_;
    } else if (disableTitleColor_) {
        privateColor_ = disableTitleColor_;
    }
    if (hoverTitleColor_ || underlineWhenHover_) drawTitle();
    drawBackgroundColor();
    return cursor;
}

bool ZMHoverTitleBtnLogic::mouseDown(void* sender) {
    if (!isEnable_ || !targetAction_.canSend()) return false;
    return targetAction_.sendAfterDelay(sender, alive_, kSendDelay);
}

bool ZMHoverTitleBtnLogic::performKeyEquivalent(const std::string& characters, void* sender) {
    if (characters != "\r" || !accessEnterKeyDown_) return false;
    if (!targetAction_.target() || !targetAction_.action()) return false;
    // Sent through the action dispatch: a target that does not respond simply gets nothing.
    targetAction_.sendNow(sender);
    return true;
}

void ZMHoverTitleBtnLogic::resumeOrignStatus() {
    mouseIsIn_ = false;
    drawTitle();
    drawBackgroundColor();
}

// ---- the widget

ZMHoverTitleBtn::ZMHoverTitleBtn() {
    logic_.onNeedsDisplay = [this] { queue_draw(); };
    setClipsToBounds(true);
    keys_ = Gtk::ShortcutController::create();
    keys_->set_scope(Gtk::ShortcutScope::GLOBAL);
    auto onReturn = Gtk::CallbackAction::create(
        [this](Gtk::Widget&, const Glib::VariantBase&) { return logic_.performKeyEquivalent("\r", this); });
    keys_->add_shortcut(Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_Return), onReturn));
    add_controller(keys_);
}

void ZMHoverTitleBtn::size_allocate_vfunc(int width, int height, int baseline) {
    ZMKitView::size_allocate_vfunc(width, height, baseline);
    logic_.setFrameSize({double(width), double(height)});
}

void ZMHoverTitleBtn::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    logic_.onNeedsDisplay = nullptr;
    logic_.setFrameSize(boundsSize());
    logic_.onNeedsDisplay = [this] { queue_draw(); };
    setLayerStyle(logic_.layer(), false);
    ZMKitView::snapshot_vfunc(snapshot);
}

void ZMHoverTitleBtn::drawContent(GtkSnapshot* s, double, double) {
    const auto& l = logic_.label();
    zmdraw::TextStyle style;
    style.font = l.font;
    style.color = l.color;
    style.alignment = static_cast<int>(l.alignment);
    style.underline = l.underline;
    style.underlineColor = l.underlineColor;
    zmdraw::drawText(s, l.text, style, l.frame);
}

void ZMHoverTitleBtn::pointerEntered(double, double) { applyCursor(logic_.mouseEntered()); }
void ZMHoverTitleBtn::pointerExited() { applyCursor(logic_.mouseExited()); }

void ZMHoverTitleBtn::pressed(int button, int, double, double) {
    if (button == GDK_BUTTON_PRIMARY) logic_.mouseDown(this);
}
