#pragma once
// Rows of the status-bar menu: a menu item whose type selects one of six row views, the row views with
// their outlets, colours and hover and click behaviour, and the content of the "task added" bubble.
// The row views are plain models; ZMMenuRowWidget draws one of them.
#include "core/Records.h"
#include "kit/ZMKitView.h"
#include "kit/ZMTargetAction.h"

#include <memory>

// Outlets of the row views.
struct ZMMenuLabel {
    std::string text;
    ZMColor color = ZMColor::rgb255(96, 98, 102);
    bool hidden = false;
};
struct ZMMenuImageView {
    ZMImageRef image;
    bool hidden = false;
};
struct ZMMenuBox {
    ZMColor background = ZMColor::clear();
    double cornerRadius = 0;
    bool clips = false;
    bool hidden = false;
};

namespace ZMMenuColors {
inline ZMColor normalText() { return ZMColor::rgb255(96, 98, 102); }
inline ZMColor disableText() { return ZMColor::rgb255(144, 147, 153); }
inline ZMColor hoverText() { return ZMColor::rgb255(0, 102, 255); }
inline ZMColor hoverBack() { return ZMColor::rgb255(235, 243, 255); }
inline ZMColor badge() { return ZMColor::rgb255(245, 108, 108); }
inline ZMColor separator() { return ZMColor::rgb255(242, 246, 252); }
inline ZMColor capacityBox() { return ZMColor::rgb255(244, 244, 244); }
inline ZMColor deviceText(bool online) { return ZMColor::rgb255(48, 49, 51, online ? 1.0 : 0.5); }
inline ZMColor deviceHoverBack() { return ZMColor::rgb255(255, 247, 246); }
// The platform's colour of a highlighted menu row.
inline ZMColor selectedMenuItem() { return ZMColor::rgb255(53, 132, 228); }
}  // namespace ZMMenuColors

class ZMMenuRowView {
public:
    virtual ~ZMMenuRowView() = default;
    ZMMenuBox backGroudView;
    // Fills the row: `highlighted` is the enclosing item's highlight. Answers the fill colour.
    virtual ZMColor drawRect(bool highlighted);
    ZMColor lastFill() const { return fill_; }
    std::function<void()> onChange;

protected:
    void changed() {
        if (onChange) onChange();
    }
    ZMColor fill_ = ZMColor::white();
};

class ZMMenuAccountHeaderView : public ZMMenuRowView {
public:
    static std::unique_ptr<ZMMenuAccountHeaderView> loadAccountHeaderViewFromNib();
    ZMMenuBox headerImgViewBox;
    ZMMenuImageView headerImgView;
    ZMMenuLabel accountNameLab, accountnickNameLab;
    ZMColor drawRect(bool highlighted) override;
};

class ZMMenuAccountCapacityView : public ZMMenuRowView {
public:
    static std::unique_ptr<ZMMenuAccountCapacityView> loadAccountCapacityViewFromNib();
    ZMMenuBox capacityDeskView;
    ZMMenuLabel capacityTitleLab, capacityContentLab;
    ZMColor drawRect(bool highlighted) override;
};

// Text rows and icon rows share their hover, click and disable behaviour.
class ZMMenuTitleView : public ZMMenuRowView {
public:
    static std::unique_ptr<ZMMenuTitleView> loadTitleViewFromNib();
    ZMMenuLabel titleLab;
    ZMMenuBox horverBackView;
    std::function<void()> clickActionBlock;
    bool isDisable() const { return isDisable_; }
    virtual void setIsDisable(bool disable);
    ZMCursor mouseEntered();
    ZMCursor mouseExited();
    void mouseDown();
    ZMColor drawRect(bool highlighted) override;

protected:
    virtual void showStateImage(bool hovered) { (void)hovered; }
    bool isDisable_ = false;
};

class ZMMenuTitleImgView : public ZMMenuTitleView {
public:
    static std::unique_ptr<ZMMenuTitleImgView> loadTitleImgViewFromNib();
    ZMMenuLabel rightTitleLab;
    ZMMenuBox badgeView;  // the superview of rightTitleLab
    ZMMenuImageView imageView;
    std::string defaultImgName, hoverImgName, disableImgName;
    void setIsDisable(bool disable) override;
    // The name of the image last shown from a name; empty while none was.
    const std::string& shownImageName() const { return shownImageName_; }
    void showImageNamed(const std::string& name);

protected:
    void showStateImage(bool hovered) override;

private:
    std::string shownImageName_;
};

class ZMMenuLineView : public ZMMenuRowView {
public:
    static std::unique_ptr<ZMMenuLineView> loadLineViewFromNib();
    ZMMenuBox middleLineView;
};

class ZMMenuDeviceListCellView : public ZMMenuRowView {
public:
    static std::unique_ptr<ZMMenuDeviceListCellView> loadMenuDeviceListCellViewFromNib();
    ZMMenuLabel titleLab, subTitleLab;
    ZMMenuImageView deviceImageView, selectedImageView;
    ZMMenuBox horverBackView;
    std::function<void()> clickActionBlock;
    bool deviceOnLine() const { return deviceOnLine_; }
    void setDeviceOnLine(bool online);
    void mouseDown();
    ZMColor drawRect(bool highlighted) override;

private:
    bool deviceOnLine_ = false;
};

class ZMMenuItem : public std::enable_shared_from_this<ZMMenuItem> {
public:
    enum Type : long { Title = 0, TitleImg = 1, AccountHeader = 2, Capacity = 3, Line = 4, DeviceCell = 5 };

    static std::shared_ptr<ZMMenuItem> initWithItemType(long type);

    long myType() const { return myType_; }
    const std::string& title() const { return title_; }
    void setTitle(const std::string& title);
    const std::string& subTitle() const { return subTitle_; }
    void setSubTitle(const std::string& subTitle);
    void setImage(ZMImageRef image);
    const std::string& defaultImgName() const { return defaultImgName_; }
    void setDefaultImgName(const std::string& name);
    const std::string& hoverImgName() const { return hoverImgName_; }
    void setHoverImgName(const std::string& name);
    const std::string& disableImgName() const { return disableImgName_; }
    void setDisableImgName(const std::string& name);
    bool isDisable() const { return isDisable_; }
    void setIsDisable(bool disable);
    void hidenRightTitle(bool hide);
    void showSelecteFlagImg(bool show);
    void showDeviceOnLine(bool online);
    void recoverUIToDefaultState();
    const std::optional<ZMDeviceInfo>& deviceInfo() const { return deviceInfo_; }
    void setDeviceInfo(const ZMDeviceInfo& info) { deviceInfo_ = info; }

    // The platform item's own state.
    bool isEnabled() const { return enabled_; }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h);
    ZMTargetAction& targetAction() { return targetAction_; }

    ZMMenuRowView* view() const { return view_.get(); }
    template <class V>
    V* viewAs() const {
        return dynamic_cast<V*>(view_.get());
    }

    // Closes the menu that is tracking (the status item's); set by the menu's owner.
    static void setMenuCloser(std::function<void()> closer);

private:
    ZMMenuItem() = default;
    void clickForwarding();

    long myType_ = -1;
    std::string title_, subTitle_;
    std::string defaultImgName_, hoverImgName_, disableImgName_;
    bool isDisable_ = false;
    bool enabled_ = true;
    bool highlighted_ = false;
    std::optional<ZMDeviceInfo> deviceInfo_;
    ZMTargetAction targetAction_;
    std::unique_ptr<ZMMenuRowView> view_;
};

// A menu: its title (which tells its type), its rows and its delegate's open callback.
class ZMStatusMenu {
public:
    std::string title;
    std::vector<std::shared_ptr<ZMMenuItem>> items;
    void addItem(std::shared_ptr<ZMMenuItem> item) { items.push_back(std::move(item)); }
    std::function<void(ZMStatusMenu&)> menuWillOpen;
    bool tracking = false;
    void cancelTracking() { tracking = false; }
};

// Content of the "task added" bubble.
class ZMBubbleViewController {
public:
    void viewDidLoad();
    void viewDidAppear() { superviewBackground = ZMColor::white(); }
    std::string contentLab;
    ZMColor viewBackground = ZMColor::clear();
    std::optional<ZMColor> superviewBackground;
};

// Draws one row view and forwards the pointer to it.
class ZMMenuRowWidget : public ZMKitView {
public:
    explicit ZMMenuRowWidget(std::shared_ptr<ZMMenuItem> item);
    // Height of a row of that type.
    static double rowHeight(long type);
    static constexpr double kRowWidth = 220;

protected:
    void drawContent(GtkSnapshot* s, double w, double h) override;
    void pointerEntered(double x, double y) override;
    void pointerExited() override;
    void pressed(int button, int nPress, double x, double y) override;

private:
    std::shared_ptr<ZMMenuItem> item_;
};

// A menu drawn as a column of its rows (for a status item's popover, or for checks).
class ZMStatusMenuView : public Gtk::Box {
public:
    explicit ZMStatusMenuView(std::shared_ptr<ZMStatusMenu> menu);
    ~ZMStatusMenuView() override;
    const std::vector<std::unique_ptr<ZMMenuRowWidget>>& rows() const { return rows_; }

private:
    std::shared_ptr<ZMStatusMenu> menu_;
    std::vector<std::unique_ptr<ZMMenuRowWidget>> rows_;
};
