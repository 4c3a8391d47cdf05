#pragma once
// The application delegate: start-up and quit, the window registry with the window switch, the application
// menu and the key monitor. Main thread only.
#include "shell/app/ZMKeyMonitor.h"
#include "shell/app/ZMWindowControllers.h"
#include "shell/app/ZMWindowFactory.h"

#include <giomm/menu.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ZMStatusMenuController;

enum ZMWindowType : std::uint64_t {
    ZMWindowTypeLogin = 1,
    ZMWindowTypeMain = 2,
    ZMWindowTypeLoginFront = 3,
    ZMWindowTypeMainReload = 4,
};

class AppDelegate {
    friend class ZMAppStatusMenuHost;

public:
    // The application's delegate while one exists.
    static AppDelegate* shared();

    explicit AppDelegate(std::shared_ptr<ZMWindowFactory> factory);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Life cycle.
    void applicationDidFinishLaunching();
    void checkAppUpdate();
    void applicationWillTerminate();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    // Reply handling of the two start-up calls (code 0 is success; `data` is the reply's data member).
    void handleErrorCodeListReply(int code, const nlohmann::ordered_json& data);
    void handleUpdateReply(int code, const nlohmann::ordered_json& data);
    bool isTerminating() const { return terminating_; }

    // The window switch.
    void showWindowWithType(std::uint64_t type);
    void cleanOtherWindow();
    std::uint64_t currentWindowType() const { return currentWindowType_; }
    bool canReopenLoginWindow() const { return canReopenLoginWindow_; }
    void setCanReopenLoginWindow(bool v) { canReopenLoginWindow_ = v; }
    void cameraHasDelelted(const nlohmann::ordered_json* camera);
    bool hadShowCameraWindow() const { return static_cast<bool>(cameraWindowController_); }

    // Lazy getters: each makes its controller (and window) when the slot is empty.
    std::shared_ptr<ZMLoginWindowController> loginWindowController();
    std::shared_ptr<MVWebWindowController> mainWindowController();
    std::shared_ptr<MVPhotoBrowserWindowController> photoWindowController();
    std::shared_ptr<MVCameraWindowController> cameraWindowController();
    std::shared_ptr<MVAboutAppWindowController> aboutAppWindowController();
    std::shared_ptr<MVUpdateAppWindowController> updateAppWindowController();
    std::shared_ptr<ZMWindowController> transmitWindowController();
    std::shared_ptr<ZMWindowController> photoBrowserWindowController();
    std::shared_ptr<ZMWindowController> floatingWindowController() const { return nullptr; }

    // The slots as they are, without making anything.
    std::shared_ptr<ZMLoginWindowController> loginWindowControllerSlot() const { return loginWindowController_; }
    std::shared_ptr<MVWebWindowController> mainWindowControllerSlot() const { return mainWindowController_; }
    std::shared_ptr<MVPhotoBrowserWindowController> photoWindowControllerSlot() const { return photoWindowController_; }
    std::shared_ptr<MVCameraWindowController> cameraWindowControllerSlot() const { return cameraWindowController_; }
    std::shared_ptr<MVAboutAppWindowController> aboutAppWindowControllerSlot() const { return aboutAppWindowController_; }
    std::shared_ptr<MVUpdateAppWindowController> updateAppWindowControllerSlot() const { return updateAppWindowController_; }
    std::shared_ptr<ZMWindowController> transmitWindowControllerSlot() const { return transmitWindowController_; }
    std::shared_ptr<ZMWindowController> photoBrowserWindowControllerSlot() const { return photoBrowserWindowController_; }

    void setLoginWindowController(std::shared_ptr<ZMLoginWindowController> c) { loginWindowController_ = std::move(c); }
    void setMainWindowController(std::shared_ptr<MVWebWindowController> c) { mainWindowController_ = std::move(c); }
    void setPhotoWindowController(std::shared_ptr<MVPhotoBrowserWindowController> c) { photoWindowController_ = std::move(c); }
    void setCameraWindowController(std::shared_ptr<MVCameraWindowController> c) { cameraWindowController_ = std::move(c); }
    void setAboutAppWindowController(std::shared_ptr<MVAboutAppWindowController> c) { aboutAppWindowController_ = std::move(c); }
    void setUpdateAppWindowController(std::shared_ptr<MVUpdateAppWindowController> c) { updateAppWindowController_ = std::move(c); }
    void setTransmitWindowController(std::shared_ptr<ZMWindowController> c) { transmitWindowController_ = std::move(c); }
    void setPhotoBrowserWindowController(std::shared_ptr<ZMWindowController> c) { photoBrowserWindowController_ = std::move(c); }
    // Filled and emptied by the players.
    std::shared_ptr<ZMWindowController> musicWindowController() const { return musicWindowController_; }
    void setMusicWindowController(std::shared_ptr<ZMWindowController> c) { musicWindowController_ = std::move(c); }
    std::shared_ptr<ZMWindowController> movieWindowController() const { return movieWindowController_; }
    void setMovieWindowController(std::shared_ptr<ZMWindowController> c) { movieWindowController_ = std::move(c); }

    // The status-bar menu (built for every state, attached to no status item) and its task-added bubble.
    std::shared_ptr<ZMStatusMenuController> statusMenuController() const { return statusMenu_; }
    void showAddTaskSuccessBubbleView();

    // Application menu and key monitor.
    void showDefaultMenu();
    void showSelectedAllMenu();
    void showAboutUsAction();
    // The main menu model; its item identified "Morvanti" carries the application menu.
    Glib::RefPtr<Gio::Menu> mainMenu() const { return mainMenu_; }
    void setMainMenu(Glib::RefPtr<Gio::Menu> menu) { mainMenu_ = std::move(menu); }
    // Answers true when the event is swallowed.
    bool handleKeyDown(const ZMKeyEvent& event);
    bool keyMonitorInstalled() const { return keyMonitorInstalled_; }

    // Brings the application forward (GTK has no application-wide activation): the window of the current type
    // and, above it, the key window when that is another one; only windows that are shown. `token` is the
    // desktop's activation token when it gave one.
    void activateApplication(const std::string& token = {});

    // Hook to the application object: quit through the application. The application sets it; without one
    // quitting only runs what the delegate itself does.
    std::function<void()> terminateApplication;
    // Called whenever the application menu was replaced.
    std::function<void()> menuChanged;

private:
    template <class T>
    std::shared_ptr<T> makeController(ZMWindowKind kind);
    void activate() { activateApplication(); }
    std::vector<std::shared_ptr<ZMWindowController>> shownWindows() const;
    void updateStatusMenu(unsigned long type);
    Glib::RefPtr<Gio::Menu> buildMenu(bool withSelectAll) const;
    void replaceApplicationMenu(bool withSelectAll);

    std::shared_ptr<ZMWindowFactory> factory_;
    std::uint64_t currentWindowType_ = 0;
    bool canReopenLoginWindow_ = false;
    bool keyMonitorInstalled_ = false;
    bool terminating_ = false;
    std::shared_ptr<MVWebWindowController> mainWindowController_;
    std::shared_ptr<ZMLoginWindowController> loginWindowController_;
    std::shared_ptr<MVPhotoBrowserWindowController> photoWindowController_;
    std::shared_ptr<MVCameraWindowController> cameraWindowController_;
    std::shared_ptr<MVAboutAppWindowController> aboutAppWindowController_;
    std::shared_ptr<MVUpdateAppWindowController> updateAppWindowController_;
    std::shared_ptr<ZMWindowController> transmitWindowController_;
    std::shared_ptr<ZMWindowController> photoBrowserWindowController_;
    std::shared_ptr<ZMWindowController> musicWindowController_;
    std::shared_ptr<ZMWindowController> movieWindowController_;
    std::shared_ptr<ZMWindowController> floatingWindowController_;
    Glib::RefPtr<Gio::Menu> mainMenu_;
    std::shared_ptr<ZMStatusMenuController> statusMenu_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
