#pragma once
// The players' idle listener: turns pointer movement, clicks and keys into the rhythm in which the owner's
// bars show and hide, hides the pointer after a longer idle time, sorts clicks outside the control-bar zone
// into single and double clicks, and hands every key press to the owner first. It knows nothing of bars or
// players: everything it does to them goes through the blocks the owner sets.
//
// RBListenMouseLogic is the whole behaviour without a display (the timer runs on the scheduler, so tests drive
// it on the virtual clock); RBListenMouseView is the transparent widget that feeds it the toolkit's events.
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"

#include <gtkmm/widget.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// Key codes handed to keyDownBlock (the numbering the players' key tables use).
namespace RBKeyCode {
inline constexpr std::int16_t kReturn = 36, kTab = 48, kSpace = 49, kDelete = 51, kEscape = 53;
inline constexpr std::int16_t kLeft = 123, kRight = 124, kDown = 125, kUp = 126;
inline constexpr std::int16_t kUnknown = -1;
}  // namespace RBKeyCode

// What a mouse-down tells the listener: where it landed in the window (origin at the window's lower left) and
// how many clicks it makes; windowWidth is negative without a window.
struct RBMouseDownEvent {
    double windowX = 0, windowY = 0;
    int clickCount = 1;
    double windowWidth = -1;
};

class RBListenMouseLogic {
public:
    // Posted by both players; the listener follows them from any sender.
    static constexpr const char* kBeginNotification = "MediaPlayerBegin";
    static constexpr const char* kEndNotification = "MediaPlayerEnd";

    RBListenMouseLogic();
    ~RBListenMouseLogic();
    RBListenMouseLogic(const RBListenMouseLogic&) = delete;
    RBListenMouseLogic& operator=(const RBListenMouseLogic&) = delete;

    // Idle limits in seconds.
    std::uint64_t hideBarTime = 2;
    std::uint64_t hideCursorTime = 6;
    bool isCursorIn = false;
    bool stopListenBarAction = false;
    bool isEnd = false;

    // Moment of the last input that counts; minus infinity until the first one, so that a listener that
    // begins listening without input hides the bars at its first tick.
    double latestTime() const { return latestTime_; }
    void setLatestTime(double t) { latestTime_ = t; }

    std::function<bool(std::int16_t keyCode)> keyDownBlock;
    std::function<void()> updateVolumeBlock;
    std::function<void(RBListenMouseLogic&)> hideBarBlock;
    std::function<void()> showBarBlock;
    std::function<void(const RBMouseDownEvent&)> oneClicked;
    std::function<void()> doubleClicked;

    // Pointer hiding, done by the widget: hide until the pointer moves, and show again.
    std::function<void()> hideCursorUntilMouseMoves;
    std::function<void()> unhideCursor;
    // Told when removeMonitor runs, so the widget drops its key controllers.
    std::function<void()> onMonitorRemoved;

    void startListenForMusicWindow();
    void resetListen();
    // The input step: shows the pointer and, unless playback has ended, restarts the idle clock and shows
    // the bars.
    void showBarCallback();
    void removeMonitor();
    bool hasMonitor() const { return monitor_; }

    // The idle timer: made (with one immediate tick) on first read while none runs.
    bool timerRunning() const { return timerRunning_; }
    void timer();
    void timerMethed();

    // Pointer events.
    void mouseEntered();
    void mouseExited();
    void mouseMoved();
    // A mouse-down on the listener; answers whether it was taken (false: the controls below get it).
    bool mouseDown(const RBMouseDownEvent& e);
    static bool isInControlBarZone(double windowX, double windowY, double windowWidth);

    // The key monitor: answers whether the key is swallowed.
    bool monitorKeyDown(std::int16_t keyCode);
    // A system-defined event (volume and media keys): answers nothing, the event always continues.
    void monitorSystemDefined();

private:
    double now() const { return zm::platform::scheduler().now(); }
    void mediaBegin();
    void mediaEnd();
    void stopTimer();
    void armTick();
    double latestTime_ = -std::numeric_limits<double>::infinity();
    bool monitor_ = true;
    bool timerRunning_ = false;
    zm::platform::TimerHandle tick_;
    std::vector<zm::platform::NotificationCenter::Token> observers_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class RBListenMouseView : public Gtk::Widget {
public:
    RBListenMouseView();
    ~RBListenMouseView() override;

    RBListenMouseLogic& logic() { return logic_; }
    // A press the listener did not take (in the control-bar zone), at its point in the listener. The toolkit
    // sends a press to the widget that was under the pointer at its last move, so a bar that slid in under a
    // still pointer leaves its button's press here; the owner hands it on.
    std::function<void(double x, double y)> pressNotTaken;

    void startListenForMusicWindow() { logic_.startListenForMusicWindow(); }
    void resetListen() { logic_.resetListen(); }
    void showBarCallback() { logic_.showBarCallback(); }
    void removeMonitor() { logic_.removeMonitor(); }
    void setStopListenBarAction(bool v) { logic_.stopListenBarAction = v; }

    // The key code of a key value (and its hardware code), in the numbering of RBKeyCode.
    static std::int16_t keyCodeFromKeyval(unsigned keyval);
    // Whether a key value is one of the volume or media keys (the system-defined events).
    static bool isSystemDefinedKey(unsigned keyval);

protected:
    void on_realize() override;
    void on_unrealize() override;

private:
    void installPointerTracking();
    void removePointerTracking();
    void installKeyMonitor();
    void uninstallKeyMonitor();
    void watchWindow(GtkWidget* window);
    bool windowIsActive() const;
    void onPressed(int nPress, double x, double y);

    RBListenMouseLogic logic_;
    Glib::RefPtr<Gtk::EventController> motion_;
    Gtk::Widget* trackedParent_ = nullptr;
    std::vector<std::pair<GtkWidget*, GtkEventController*>> keyControllers_;
    GListModel* toplevels_ = nullptr;
    unsigned long toplevelsHandler_ = 0;
    bool cursorHidden_ = false;
};
