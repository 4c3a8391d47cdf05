/*
 * Builds menu rows from a type number, keeps their text, colours and icons as plain data, and
 * paints them through one widget class. An item owns its row view; the widget shares the item,
 * passes pointer events to the row view and repaints when the view reports a change through
 * onChange. A primary press reaches the row's mouseDown, whose clickActionBlock leads to
 * clickForwarding: the target action is sent first, then the menu closer runs. Hover works in two
 * steps: the pointer event updates text and icon, and drawRect picks the background from the
 * item's highlight at the next draw.
 */
#include "kit/ZMMenuItem.h"

#include "core/ZMFunctionTools.h"

#include <mutex>

namespace {

// Guards g_menuCloser, the single closer that all items share; setting a new one replaces the old.
std::mutex g_closerMutex;
std::function<void()> g_menuCloser;

ZMMenuBox box(const ZMColor& bg, double radius = 0, bool clips = false) {
    ZMMenuBox b;
    b.background = bg;
    b.cornerRadius = radius;
    b.clips = clips;
    return b;
}

}  // namespace

// ---- row views

ZMColor ZMMenuRowView::drawRect(bool) {
    // Paints nothing itself: the colour goes back to drawContent, which fills the row, and stays
    // readable through lastFill. Line rows keep this version, so a separator ignores the
    // highlight.
    fill_ = ZMColor::white();
    return fill_;
}

std::unique_ptr<ZMMenuAccountHeaderView> ZMMenuAccountHeaderView::loadAccountHeaderViewFromNib() {
    auto v = std::make_unique<ZMMenuAccountHeaderView>();
    // 18 is half of the 36-point square that drawContent gives the avatar, which makes the box a
    // circle. Change both together.
    v->headerImgViewBox = box(ZMColor::clear(), 18, true);
    v->backGroudView = box(ZMColor::white());
    return v;
}

ZMColor ZMMenuAccountHeaderView::drawRect(bool highlighted) {
    fill_ = highlighted ? ZMMenuColors::selectedMenuItem() : ZMColor::white();
    return fill_;
}

std::unique_ptr<ZMMenuAccountCapacityView> ZMMenuAccountCapacityView::loadAccountCapacityViewFromNib() {
    auto v = std::make_unique<ZMMenuAccountCapacityView>();
    v->backGroudView = box(ZMColor::white());
    v->capacityDeskView = box(ZMMenuColors::capacityBox(), 4);
    return v;
}

ZMColor ZMMenuAccountCapacityView::drawRect(bool highlighted) {
    fill_ = highlighted ? ZMMenuColors::selectedMenuItem() : ZMColor::white();
    return fill_;
}

std::unique_ptr<ZMMenuTitleView> ZMMenuTitleView::loadTitleViewFromNib() {
    auto v = std::make_unique<ZMMenuTitleView>();
    v->horverBackView = box(ZMColor::white(), 8);
    v->backGroudView = box(ZMColor::white());
    return v;
}

void ZMMenuTitleView::setIsDisable(bool disable) {
    isDisable_ = disable;
    titleLab.color = disable ? ZMMenuColors::disableText() : ZMMenuColors::normalText();
    changed();
}

// Sets the text colour and icon before changed(), so the redraw sees the final state. The returned
// cursor is applied by the row widget. A disabled row keeps its grey text and the arrow.
ZMCursor ZMMenuTitleView::mouseEntered() {
    if (isDisable_) {
        titleLab.color = ZMMenuColors::disableText();
        showStateImage(true);
        changed();
        return ZMCursor::Arrow;
    }
    titleLab.color = ZMMenuColors::hoverText();
    showStateImage(true);
    changed();
    return ZMCursor::PointingHand;
}

ZMCursor ZMMenuTitleView::mouseExited() {
    titleLab.color = isDisable_ ? ZMMenuColors::disableText() : ZMMenuColors::normalText();
    showStateImage(false);
    changed();
    return ZMCursor::Arrow;
}

// A press on a disabled row stops here, so no action is sent and the menu stays open.
void ZMMenuTitleView::mouseDown() {
    if (!isDisable_ && clickActionBlock) clickActionBlock();
}

ZMColor ZMMenuTitleView::drawRect(bool highlighted) {
    // The hover background is chosen again on every draw, so drawRect has to run before the box is
    // painted. Disabled rows stay white under the pointer.
    horverBackView.background = (!isDisable_ && highlighted) ? ZMMenuColors::hoverBack() : ZMColor::white();
    fill_ = ZMColor::white();
    return fill_;
}

std::unique_ptr<ZMMenuTitleImgView> ZMMenuTitleImgView::loadTitleImgViewFromNib() {
    auto v = std::make_unique<ZMMenuTitleImgView>();
    v->horverBackView = box(ZMColor::white(), 8);
    v->badgeView = box(ZMMenuColors::badge(), 16 / 2.0);  // half the badge's height
    v->rightTitleLab.color = ZMColor::white();
    v->backGroudView = box(ZMColor::white());
    return v;
}

void ZMMenuTitleImgView::showImageNamed(const std::string& name) {
    // An empty name keeps the current image. A row that has no hover image therefore goes on
    // showing its default one, and a picture given through setImage is not wiped.
    if (name.empty()) return;
    shownImageName_ = name;
    imageView.image = ZMImage::named(name);
}

void ZMMenuTitleImgView::showStateImage(bool hovered) {
    // Disabled wins over hover, so moving the pointer over a disabled row cannot bring back an
    // active icon.
    if (isDisable_) showImageNamed(disableImgName);
    else showImageNamed(hovered ? hoverImgName : defaultImgName);
}

// Replaces the base version without calling it, so it has to set the title colour and report the
// change itself.
void ZMMenuTitleImgView::setIsDisable(bool disable) {
    isDisable_ = disable;
    showImageNamed(disable ? disableImgName : defaultImgName);
    titleLab.color = disable ? ZMMenuColors::disableText() : ZMMenuColors::normalText();
    changed();
}

std::unique_ptr<ZMMenuLineView> ZMMenuLineView::loadLineViewFromNib() {
    auto v = std::make_unique<ZMMenuLineView>();
    v->middleLineView = box(ZMMenuColors::separator());
    v->backGroudView = box(ZMColor::white());
    return v;
}

std::unique_ptr<ZMMenuDeviceListCellView> ZMMenuDeviceListCellView::loadMenuDeviceListCellViewFromNib() {
    auto v = std::make_unique<ZMMenuDeviceListCellView>();
    v->horverBackView = box(ZMColor::white(), 8);
    v->backGroudView = box(ZMColor::white());
    // Called for its colours as well as the flag: without it both labels would start in the
    // default grey of ZMMenuLabel instead of the half-transparent offline text.
    v->setDeviceOnLine(false);
    return v;
}

void ZMMenuDeviceListCellView::setDeviceOnLine(bool online) {
    deviceOnLine_ = online;
    titleLab.color = subTitleLab.color = ZMMenuColors::deviceText(online);
    changed();
}

void ZMMenuDeviceListCellView::mouseDown() {
    // Offline devices cannot be chosen; like a disabled text row, they neither send the action nor
    // close the menu.
    if (clickActionBlock && deviceOnLine_) clickActionBlock();
}

ZMColor ZMMenuDeviceListCellView::drawRect(bool highlighted) {
    horverBackView.background = (highlighted && deviceOnLine_) ? ZMMenuColors::deviceHoverBack() : ZMColor::white();
    fill_ = ZMColor::white();
    return fill_;
}

// ---- the item

void ZMMenuItem::setMenuCloser(std::function<void()> closer) {
    std::lock_guard<std::mutex> lock(g_closerMutex);
    g_menuCloser = std::move(closer);
}

// Creates the item together with the row view that matches its type. The constructor is private,
// so std::make_shared cannot be used and the object is created with new. An unknown type still
// gives an item, but one without a view: its setters only store values and ZMStatusMenuView leaves
// it out.
std::shared_ptr<ZMMenuItem> ZMMenuItem::initWithItemType(long type) {
    std::shared_ptr<ZMMenuItem> item(new ZMMenuItem());
    item->myType_ = type;
    switch (type) {
        case Title: item->view_ = ZMMenuTitleView::loadTitleViewFromNib(); break;
        case TitleImg: item->view_ = ZMMenuTitleImgView::loadTitleImgViewFromNib(); break;
        case AccountHeader: item->view_ = ZMMenuAccountHeaderView::loadAccountHeaderViewFromNib(); break;
        case Capacity: item->view_ = ZMMenuAccountCapacityView::loadAccountCapacityViewFromNib(); break;
        case Line: item->view_ = ZMMenuLineView::loadLineViewFromNib(); break;
        case DeviceCell: item->view_ = ZMMenuDeviceListCellView::loadMenuDeviceListCellViewFromNib(); break;
        default: break;
    }
    // The row view lives inside its item, so the forwarding may point back at the item directly.
    ZMMenuItem* raw = item.get();
    // The pointer is raw because a shared_ptr captured here would let the item keep itself alive
    // through its own view. This cast also matches icon rows, which derive from the text row.
    if (auto* t = item->viewAs<ZMMenuTitleView>()) t->clickActionBlock = [raw] { raw->clickForwarding(); };
    if (auto* d = item->viewAs<ZMMenuDeviceListCellView>()) d->clickActionBlock = [raw] { raw->clickForwarding(); };
    // The badge starts hidden, and setSubTitle only fills in its text; hidenRightTitle(false) is
    // needed before it is drawn.
    if (type == TitleImg) item->hidenRightTitle(true);
    return item;
}

void ZMMenuItem::clickForwarding() {
    // An item without both a target and an action sends nothing but still closes the menu.
    if (targetAction_.target() && targetAction_.action()) targetAction_.sendNow(this);
    std::function<void()> closer;
    {
        std::lock_guard<std::mutex> lock(g_closerMutex);
        // The closer is copied under the lock and called after it is released. std::mutex is not
        // recursive, so a closer that calls setMenuCloser would otherwise lock the same mutex
        // twice.
        closer = g_menuCloser;
    }
    if (closer) closer();
}

void ZMMenuItem::setTitle(const std::string& title) {
    title_ = title;
    if (auto* t = viewAs<ZMMenuTitleView>()) t->titleLab.text = title;  // text and icon rows
    else if (auto* h = viewAs<ZMMenuAccountHeaderView>()) h->accountNameLab.text = title;
    else if (auto* c = viewAs<ZMMenuAccountCapacityView>()) c->capacityTitleLab.text = title;
    else if (auto* d = viewAs<ZMMenuDeviceListCellView>()) d->titleLab.text = title;
}

void ZMMenuItem::setSubTitle(const std::string& subTitle) {
    subTitle_ = subTitle;
    // Text and separator rows have no place for a subtitle, so for them it is only kept in
    // subTitle_.
    if (auto* t = viewAs<ZMMenuTitleImgView>()) t->rightTitleLab.text = subTitle;
    else if (auto* h = viewAs<ZMMenuAccountHeaderView>()) h->accountnickNameLab.text = subTitle;
    else if (auto* c = viewAs<ZMMenuAccountCapacityView>()) c->capacityContentLab.text = subTitle;
    else if (auto* d = viewAs<ZMMenuDeviceListCellView>()) d->subTitleLab.text = subTitle;
}

void ZMMenuItem::setImage(ZMImageRef image) {
    // The image is moved in at most one branch, since the first matching view ends the chain.
    if (auto* t = viewAs<ZMMenuTitleImgView>()) t->imageView.image = std::move(image);
    else if (auto* h = viewAs<ZMMenuAccountHeaderView>()) h->headerImgView.image = std::move(image);
    else if (auto* d = viewAs<ZMMenuDeviceListCellView>()) d->deviceImageView.image = std::move(image);
    if (view_ && view_->onChange) view_->onChange();
}

void ZMMenuItem::setDefaultImgName(const std::string& name) {
    // Only the name is recorded here. The picture is loaded when a hover, a change of the disabled
    // state or recoverUIToDefaultState next asks for it.
    defaultImgName_ = name;
    if (auto* t = viewAs<ZMMenuTitleImgView>()) t->defaultImgName = name;
}

void ZMMenuItem::setHoverImgName(const std::string& name) {
    hoverImgName_ = name;
    if (auto* t = viewAs<ZMMenuTitleImgView>()) t->hoverImgName = name;
}

void ZMMenuItem::setDisableImgName(const std::string& name) {
    disableImgName_ = name;
    if (auto* t = viewAs<ZMMenuTitleImgView>()) t->disableImgName = name;
}

void ZMMenuItem::setIsDisable(bool disable) {
    isDisable_ = disable;
    enabled_ = !disable;
    // The cast result is used unchecked because initWithItemType gives these two types a
    // ZMMenuTitleView or a class derived from it. A new type added to this test needs such a view
    // too. Other types only keep the flags.
    if (myType_ == Title || myType_ == TitleImg) viewAs<ZMMenuTitleView>()->setIsDisable(disable);
}

void ZMMenuItem::hidenRightTitle(bool hide) {
    if (auto* t = viewAs<ZMMenuTitleImgView>()) t->badgeView.hidden = hide;
}

void ZMMenuItem::showSelecteFlagImg(bool show) {
    if (auto* d = viewAs<ZMMenuDeviceListCellView>()) d->selectedImageView.hidden = !show;
}

void ZMMenuItem::showDeviceOnLine(bool online) {
    if (auto* d = viewAs<ZMMenuDeviceListCellView>()) d->setDeviceOnLine(online);
}

void ZMMenuItem::recoverUIToDefaultState() {
    if (myType_ != Title && myType_ != TitleImg) return;
    auto* t = viewAs<ZMMenuTitleView>();
    t->titleLab.color = ZMMenuColors::normalText();
    if (auto* i = viewAs<ZMMenuTitleImgView>()) i->showImageNamed(i->defaultImgName);
    if (t->onChange) t->onChange();
}

void ZMMenuItem::setHighlighted(bool h) {
    // The flag lives in the item, and drawContent hands it to drawRect, so a redraw is enough to
    // show it.
    highlighted_ = h;
    if (view_ && view_->onChange) view_->onChange();
}

// ---- bubble

void ZMBubbleViewController::viewDidLoad() {
    viewBackground = ZMColor::clear();
    // The text is looked up once, so contentLab stays empty until viewDidLoad has run.
    contentLab = ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("add_tast_success");
}

// ---- row widget

double ZMMenuRowWidget::rowHeight(long type) {
    switch (type) {
        case ZMMenuItem::AccountHeader: return 60;
        case ZMMenuItem::Capacity: return 56;
        case ZMMenuItem::Line: return 9;
        case ZMMenuItem::DeviceCell: return 48;
        // Covers text rows, icon rows and unknown types.
        default: return 36;
    }
}

ZMMenuRowWidget::ZMMenuRowWidget(std::shared_ptr<ZMMenuItem> item) : item_(std::move(item)) {
    // The item must not be null, as it is read at once for its type.
    setFrameSize(kRowWidth, rowHeight(item_->myType()));
    // A row view has one onChange slot, so if two widgets show the same item, the one built last
    // gets the redraws.
    if (auto* v = item_->view()) v->onChange = [this] { queue_draw(); };
}

namespace {

void drawBox(GtkSnapshot* s, const ZMMenuBox& b, const ZMRect& r) {
    if (!b.hidden) zmdraw::fillRounded(s, r, b.cornerRadius, b.background);
}

void drawLabel(GtkSnapshot* s, const ZMMenuLabel& l, const ZMRect& r, double size, int alignment = 0, bool bold = false) {
    // Empty text is skipped before it is measured. Otherwise the text is centred vertically in r:
    // a text 17 high in a box 22 high starts 2.5 below the top.
    if (l.hidden || l.text.empty()) return;
    zmdraw::TextStyle style;
    style.font = {bold ? ZMFont::Kind::BoldSystem : ZMFont::Kind::Menu, size};
    style.color = l.color;
    style.alignment = alignment;
    double h = zm_ceilf(zm_measureText(l.text, style.font).height);
    zmdraw::drawText(s, l.text, style, {r.x, r.y + (r.height - h) / 2, r.width, h});
}

void drawImageView(GtkSnapshot* s, const ZMMenuImageView& v, const ZMRect& r) {
    if (!v.hidden) zmdraw::drawImage(s, v.image, r);
}

}  // namespace

void ZMMenuRowWidget::drawContent(GtkSnapshot* s, double W, double H) {
    ZMMenuRowView* v = item_->view();
    if (!v) return;
    // drawRect must come first, because it also updates the hover box colours that the branches
    // below paint.
    zmdraw::fillRect(s, {0, 0, W, H}, v->drawRect(item_->isHighlighted()));
    drawBox(s, v->backGroudView, {0, 0, W, H});
    if (auto* h = dynamic_cast<ZMMenuAccountHeaderView*>(v)) {
        v->drawRect(item_->isHighlighted());
        ZMRect avatar{14, (H - 36) / 2, 36, 36};
        drawBox(s, h->headerImgViewBox, avatar);
        GskRoundedRect rr;
        graphene_rect_t g = zmdraw::rect(avatar);
        gsk_rounded_rect_init_from_rect(&rr, &g, 18);
        // Clips the picture to the avatar's circle. Each push needs its matching pop, or the clip
        // would also apply to the labels that follow.
        gtk_snapshot_push_rounded_clip(s, &rr);
        drawImageView(s, h->headerImgView, avatar);
        gtk_snapshot_pop(s);
        drawLabel(s, h->accountNameLab, {60, 10, W - 70, 22}, 14, 0, true);
        drawLabel(s, h->accountnickNameLab, {60, 32, W - 70, 18}, 12);
    } else if (auto* c = dynamic_cast<ZMMenuAccountCapacityView*>(v)) {
        drawBox(s, c->capacityDeskView, {10, 4, W - 20, H - 8});
        drawLabel(s, c->capacityTitleLab, {20, 8, W - 40, 20}, 12);
        drawLabel(s, c->capacityContentLab, {20, 28, W - 40, 20}, 12);
    } else if (auto* i = dynamic_cast<ZMMenuTitleImgView*>(v)) {
        // Icon rows are tested before text rows because they derive from them; in the other order
        // they would be drawn without icon and badge.
        drawBox(s, i->horverBackView, {6, 2, W - 12, H - 4});
        drawImageView(s, i->imageView, {16, (H - 20) / 2, 20, 20});
        drawLabel(s, i->titleLab, {44, 0, W - 100, H}, 13);
        if (!i->badgeView.hidden && !i->rightTitleLab.text.empty()) {
            // The badge is at least as wide as it is high, so a short text gives a circle. A text
            // 4 wide gives 14, raised to 16; one 20 wide gives 30, and in a row 220 wide the badge
            // starts at 220 - 16 - 30 = 174.
            double bw = std::max(16.0, zm_measureText(i->rightTitleLab.text, {ZMFont::Kind::Menu, 10}).width + 10);
            ZMRect badge{W - 16 - bw, (H - 16) / 2, bw, 16};
            drawBox(s, i->badgeView, badge);
            drawLabel(s, i->rightTitleLab, badge, 10, 2);
        }
    } else if (auto* t = dynamic_cast<ZMMenuTitleView*>(v)) {
        drawBox(s, t->horverBackView, {6, 2, W - 12, H - 4});
        drawLabel(s, t->titleLab, {16, 0, W - 32, H}, 13);
    } else if (auto* l = dynamic_cast<ZMMenuLineView*>(v)) {
        // floor keeps the one-point line on a whole coordinate: a row 9 high puts it at 4, not
        // 4.5, where it would blur over two pixel rows.
        drawBox(s, l->middleLineView, {10, std::floor(H / 2), W - 20, 1});
    } else if (auto* d = dynamic_cast<ZMMenuDeviceListCellView*>(v)) {
        drawBox(s, d->horverBackView, {6, 2, W - 12, H - 4});
        drawImageView(s, d->deviceImageView, {16, (H - 28) / 2, 28, 28});
        // In a row 220 wide the labels end at 182, clear of the selection mark that starts at 188.
        drawLabel(s, d->titleLab, {52, 6, W - 90, 18}, 13);
        drawLabel(s, d->subTitleLab, {52, 24, W - 90, 18}, 11);
        drawImageView(s, d->selectedImageView, {W - 32, (H - 16) / 2, 16, 16});
    }
}

void ZMMenuRowWidget::pointerEntered(double, double) {
    // The highlight is set for every row type, while only text and icon rows change the cursor.
    item_->setHighlighted(true);
    if (auto* t = item_->viewAs<ZMMenuTitleView>()) applyCursor(t->mouseEntered());
}

void ZMMenuRowWidget::pointerExited() {
    item_->setHighlighted(false);
    if (auto* t = item_->viewAs<ZMMenuTitleView>()) applyCursor(t->mouseExited());
}

void ZMMenuRowWidget::pressed(int button, int, double, double) {
    // Rows act on the press, not on the release. Whether the row may be clicked is decided in its
    // mouseDown.
    if (button != GDK_BUTTON_PRIMARY) return;
    if (auto* t = item_->viewAs<ZMMenuTitleView>()) t->mouseDown();
    else if (auto* d = item_->viewAs<ZMMenuDeviceListCellView>()) d->mouseDown();
}

ZMStatusMenuView::ZMStatusMenuView(std::shared_ptr<ZMStatusMenu> menu) : Gtk::Box(Gtk::Orientation::VERTICAL), menu_(std::move(menu)) {
    if (!menu_) return;
    // Rows are created only here, so items added to the menu later do not appear in this view.
    for (auto& item : menu_->items) {
        if (!item->view()) continue;  // an item without a row view has nothing to draw
        auto row = std::make_unique<ZMMenuRowWidget>(item);
        append(*row);
        rows_.push_back(std::move(row));
    }
}

ZMStatusMenuView::~ZMStatusMenuView() {
    // rows_ owns the widgets, not the box, so they are detached before the vector deletes them.
    for (auto& r : rows_) remove(*r);
}
