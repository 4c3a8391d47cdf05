#pragma once
// The status-bar menu that follows the application's state (logged out, choosing a device, desktop
// shown), fills its account and capacity rows when it opens, and the "task added" bubble under the
// status-bar button. No status-bar item is created by the application, so the menus built here are
// attached to nothing; attached to a status item they work as described.
#include "kit/ZMMenuItem.h"

#include "platform/Scheduler.h"

#include <memory>

enum ZMStatusMenuType : unsigned long {
    ZMStatusMenuTypeLoggedOut = 0,
    ZMStatusMenuTypeDeviceChoice = 1,
    ZMStatusMenuTypeMainPage = 2,
};

// What the menu needs of the application: its windows, the transfer module and the desktop page.
class ZMStatusMenuHost {
public:
    virtual ~ZMStatusMenuHost() = default;
    virtual unsigned long currentWindowType() = 0;
    virtual void showWindowWithType(unsigned long type) = 0;
    virtual void bringLoginWindowFront() = 0;
    virtual void bringMainWindowFront() = 0;
    virtual void activateApplication() = 0;
    virtual void mainContentSettingAction() = 0;
    virtual void mainContentJumpToTransmitPage() = 0;
    virtual void openURL(const std::string& url) = 0;
    // The application menu's About: the about window in front.
    virtual void showAboutUsAction() = 0;
    virtual void terminate() = 0;
    // The loading overlay over the desktop window's content.
    virtual void showLoadingOverMainContent(ZMColorOpt maskColor, double size) = 0;
    virtual void destoryTransmitModuleWithComplate(std::function<void()> done) = 0;
    // The floating window (never made: the default answers that there is none).
    virtual bool hasFloatingWindow() { return false; }
    virtual void showFloatingWindowWithMenuEnabled(bool) {}
    virtual void closeFloatingWindow() {}
};

// A status-bar item: the menu it shows and its button's bounds.
struct ZMStatusItem {
    std::shared_ptr<ZMStatusMenu> menu;
    ZMRect buttonBounds{0, 0, 22, 22};
};

// The bubble under the status item's button.
struct ZMBubblePopover {
    std::shared_ptr<ZMBubbleViewController> content;
    bool shown = false;
    ZMRect relativeTo;
    int preferredEdge = 3;
    bool transient = true;
};

class ZMStatusMenuController : public std::enable_shared_from_this<ZMStatusMenuController> {
public:
    static constexpr double kBubbleSeconds = 2.0;
    // The maker's web site opened by the help actions (a setting of ours).
    static std::string helpSiteAddress();

    explicit ZMStatusMenuController(std::shared_ptr<ZMStatusMenuHost> host);
    ~ZMStatusMenuController();

    // Empty: the application never creates one. Tests may attach one.
    const std::shared_ptr<ZMStatusItem>& statusItem() const { return statusItem_; }
    void setStatusItem(std::shared_ptr<ZMStatusItem> item) { statusItem_ = std::move(item); }

    // Builds the menu of that type and assigns it to the status item; other types do nothing.
    void updateSystemStatuBarMenuWithType(unsigned long type);
    // The menu of a type, as updateSystemStatuBarMenuWithType builds it; nullptr for other types.
    std::shared_ptr<ZMStatusMenu> buildMenuWithType(unsigned long type);
    void updateMenuItemWithEnable(bool enable);
    void menuWillOpen(ZMStatusMenu& menu);

    // Row actions.
    void openMainWidowAction(ZMMenuItem* sender);
    void openMainWidow() { openMainWidowAction(nullptr); }
    void showLoginWindowAction(ZMMenuItem* sender);
    void showDorerDeviceWindowAction(ZMMenuItem* sender);
    void showHelpAction(ZMMenuItem* sender);
    void showMainWindowHelpAction(ZMMenuItem* sender);
    void showMainWindowAboutUsAction(ZMMenuItem* sender);
    void showAboutUsAction(ZMMenuItem* sender);
    void showMainWindowSetAction(ZMMenuItem* sender);
    void showTransmitAction();
    void terminateAction(ZMMenuItem* sender);
    void loginOutAccount(ZMMenuItem* sender);

    void showAddTaskSuccessBubbleView();
    void hiddenBubbleView();
    void popoverDidClose();
    const std::shared_ptr<ZMBubblePopover>& addTaskSuccessPopover() const { return bubble_; }

    // A new image of the bitmap's pixel size with the bitmap drawn at the origin.
    static ZMImageRef imageFromCGImageRef(const ZMImageRef& bitmap);
    // Avatar bytes for an address (run on a worker thread); replaceable for tests.
    std::function<std::string(const std::string& url)> avatarDownloader;
    // The account and the device detail call (the session's own by default).
    std::function<ZMDorerAccountModel()> accountProvider;
    std::function<void(std::function<void(bool ok, std::optional<ZMDeviceDetailInfo>)>)> deviceDetailFetcher;

    // Loads the avatar of an address as the account header's image would get it: nullopt when nothing came
    // back (the row keeps no image), else the image (the default one when the bytes do not decode).
    static std::optional<ZMImageRef> loadAvatar(const std::string& url, const std::function<std::string(const std::string&)>& download);

private:
    std::shared_ptr<ZMMenuItem> row(long type, const std::string& titleKey, const std::vector<std::string>& images,
                                    void (ZMStatusMenuController::*action)(ZMMenuItem*));
    std::string localized(const std::string& key) const;

    std::shared_ptr<ZMStatusMenuHost> host_;
    std::shared_ptr<ZMStatusItem> statusItem_;
    std::shared_ptr<ZMBubblePopover> bubble_;
    zm::platform::TimerHandle bubbleTimer_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
