#pragma once
// The floating window: a small transparent window above the others with a round ball that shows the
// transfer speed (alternating upload and download) or the logo and a drop hint, accepts dropped files
// for upload to the user's space, and opens a popover menu of seven entries. The application never
// makes it; it is built and reachable all the same.
#include "kit/ZMHoverView.h"
#include "kit/ZMKitView.h"

#include "platform/NotificationCenter.h"

#include <atomic>
#include <memory>

inline constexpr const char* ZMUploadDownloadTaskSpeedChangedNotification = "ZMUploadDownloadTaskSpeedChangedNotification";

// The two fields of a transfer task record that the ball reads. The transfer module's full task record
// lives with that module; it posts either this object or the same dictionary as JSON
// ({"hasRunningTask", "tasks", "runningTasks": [{"taskType", "speed"}, ...]}).
struct ZMFloatingSpeedTask {
    long taskType = 0;  // 0 download, 1 upload, others (copy, move, ...) are not summed
    std::uint32_t speed = 0;
};
struct ZMTaskSpeedChange {
    bool hasRunningTask = false;
    std::vector<ZMFloatingSpeedTask> tasks;
    std::vector<ZMFloatingSpeedTask> runningTasks;
    // Reads the notification's object in either form; anything else counts as no running task.
    static ZMTaskSpeedChange fromObject(const std::any& object);
};

// What the floating window needs of the application and the transfer module.
class ZMFloatingWindowHost {
public:
    virtual ~ZMFloatingWindowHost() = default;
    virtual bool mainWindowVisible() = 0;
    virtual void miniaturizeMainWindow() = 0;
    virtual void bringMainWindowFront() = 0;
    virtual void activateIgnoringOtherApps() = 0;
    virtual void openURL(const std::string& url) = 0;
    virtual void startAllTasks() = 0;
    virtual void stopAllTasks() = 0;
    virtual void showTransmitAction() = 0;
    virtual void mainContentSettingAction() = 0;
    virtual void terminate() = 0;
    virtual std::string mySpacePath() = 0;
    virtual void dragUploadFiles(const std::vector<std::string>& paths, const std::string& desPath) = 0;
};

class ZMFloatingWindowMenuViewController {
public:
    static std::string webSiteAddress();
    explicit ZMFloatingWindowMenuViewController(std::shared_ptr<ZMFloatingWindowHost> host);

    struct Tile {
        std::string titleKey;
        std::string title;
        ZMHoverViewLogic hover;
        ZMColor background = ZMColor::clear();
    };
    // deskView1 ... deskView8 (there is no tile 6).
    Tile deskView1, deskView2, deskView3, deskView4, deskView5, deskView7, deskView8;
    ZMColor line2, line5;
    ZMColor viewBackground;
    std::optional<ZMColor> superviewBackground;
    // Closes the popover that shows the menu.
    std::function<void()> closePopover;
    bool windowCanBecomeKey = true;
    bool windowIsKey = false;

    void viewDidLoad();
    void viewDidAppear();
    void openMainPanel();
    void zumakWdb();
    void startAllTasks();
    void stopAllTasks();
    void lookTaskManage();
    void set();
    void exitZumak();
    void updateMenuItemWithEnable(bool enable);
    std::vector<Tile*> tiles();

private:
    std::shared_ptr<ZMFloatingWindowHost> host_;
};

class ZMFloatingWindowViewController {
public:
    explicit ZMFloatingWindowViewController(std::shared_ptr<ZMFloatingWindowHost> host);
    ~ZMFloatingWindowViewController();

    void viewDidLoad();
    void showMenuAction();
    // The notification's handler; runs on the poster's thread.
    void showSpeedAction(const zm::platform::Notification& note);

    long showSpeedTimes() const { return showSpeedTimes_->load(); }
    bool windowDidMove = false;
    // The outlets' contents (set on the main thread).
    std::string floatingLabel;
    ZMColor floatingLabelColor = ZMColor::black();
    std::string taskFlagImgV;
    bool popoverShown() const { return popoverShown_; }
    ZMFloatingWindowMenuViewController& popover();
    std::function<void()> onChange;

private:
    // The counter lives apart from the controller, so that a notification still being delivered on another
    // thread while the controller goes away touches nothing freed.
    static void handleSpeed(const std::shared_ptr<std::atomic<long>>& times, std::weak_ptr<int> alive,
                            ZMFloatingWindowViewController* self, const zm::platform::Notification& note);
    std::shared_ptr<ZMFloatingWindowHost> host_;
    std::shared_ptr<std::atomic<long>> showSpeedTimes_ = std::make_shared<std::atomic<long>>(0);
    std::unique_ptr<ZMFloatingWindowMenuViewController> menu_;
    bool popoverShown_ = false;
    zm::platform::NotificationCenter::Token observer_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The drop target: keeps the dropped paths that exist and uploads them to the root of the user's space.
class ZMAcceptDragView : public Gtk::Box {
public:
    explicit ZMAcceptDragView(std::shared_ptr<ZMFloatingWindowHost> host);
    ~ZMAcceptDragView() override;
    // Answers whether the drop is accepted.
    static bool performDragOperation(const std::vector<std::string>& paths, ZMFloatingWindowHost& host);

private:
    std::shared_ptr<ZMFloatingWindowHost> host_;
    Glib::RefPtr<Gtk::DropTarget> drop_;
};

// The ball: a control whose drag moves the window; a right press performs its action at once.
class ZMFloatingWindowButton : public ZMKitView {
public:
    explicit ZMFloatingWindowButton(ZMFloatingWindowViewController& controller);
    bool mouseDownCanMoveWindow() const { return true; }
    void rightMouseDown();

    // Told when a drag of the ball starts moving the window.
    std::function<void()> onWindowMoveStarted;

protected:
    void drawContent(GtkSnapshot* s, double w, double h) override;
    void pressed(int button, int nPress, double x, double y) override;
    void released(int button, int nPress, double x, double y) override;
    void dragMoved(double x, double y) override;

private:
    ZMFloatingWindowViewController& controller_;
    ZMPoint pressAt_;
    bool moving_ = false;
    bool awaitingRelease_ = false;
};

// The menu's content: the seven tiles with their actions and the two separators.
class ZMFloatingMenuView : public Gtk::Box {
public:
    explicit ZMFloatingMenuView(ZMFloatingWindowMenuViewController& menu);
    ~ZMFloatingMenuView() override;
    ZMHoverView* tileFor(const ZMFloatingWindowMenuViewController::Tile& tile);

private:
    std::vector<std::unique_ptr<Gtk::Widget>> children_;
    std::vector<std::pair<const ZMFloatingWindowMenuViewController::Tile*, ZMHoverView*>> tiles_;
};

// The window itself: transparent, floating, movable by its background.
class ZMFloatingWindowController {
public:
    explicit ZMFloatingWindowController(std::shared_ptr<ZMFloatingWindowHost> host);
    ~ZMFloatingWindowController();
    void windowDidLoad();
    void windowWillMove();
    Gtk::Window& window() { return *window_; }
    ZMFloatingWindowViewController& contentViewController() { return content_; }
    int windowLevel() const { return 3; }

private:
    ZMFloatingWindowViewController content_;
    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<ZMAcceptDragView> dropView_;
    std::unique_ptr<ZMFloatingWindowButton> ball_;
    std::unique_ptr<Gtk::Popover> popover_;
    std::unique_ptr<ZMFloatingMenuView> menuView_;
    void syncPopover();

public:
    Gtk::Popover* menuPopover() { return popover_.get(); }
};
