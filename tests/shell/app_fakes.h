/*
 * Stands in for windows, page contents and the application's surroundings, so that the delegate
 * can be driven without a display. The factory hands out frames that record what is asked of them,
 * and the frames write their activations to one log shared with the factory, which keeps the order
 * across windows. Pages count their load requests and report completion when a test calls
 * finishLoad(). The fixture resets the global services and content makers, registers the fake
 * pages, and then builds the delegate on a virtual clock.
 */
#pragma once
// Windows and page contents without a display, for the delegate's and the controllers' rules.
#include "shell/app/AppDelegate.h"
#include "shell/app/ZMShellServices.h"
#include "support/TestSupport.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zm::test {

class FakeFrame : public ZMWindowFrame {
public:
    explicit FakeFrame(ZMWindowKind kind) : kind(kind) {}
    // The object's own address identifies the window, so a test can pass a frame's address where a
    // key event needs a window handle.
    const void* handle() const override { return this; }
    void setTitle(const std::string&) override {}
    // Fronting also reopens a closed frame, so a later close() counts again and runs onWillClose
    // once more.
    void makeKeyAndOrderFront() override {
        closed = false;
        visible = true;
        ++fronted;
    }
    void activate(const std::string& token) override {
        activations.push_back(token);
        // A frame built directly in a test, not by the factory, has no shared log and records only
        // its own tokens.
        if (activationLog) activationLog->push_back({kind, token});
    }
    void close() override {
        // Closing twice counts once. The flags change before the callback runs, so a close() from
        // within onWillClose returns here and does not recurse.
        if (closed) return;
        closed = true;
        ++closes;
        visible = false;
        if (onWillClose) onWillClose();
    }
    bool isVisible() const override { return visible; }
    bool isZoomed() const override { return zoomed; }
    bool isClosed() const override { return closed; }
    void setLightAppearance() override { light = true; }
    ZMSize mainScreenSize() const override { return screen; }
    void setFrame(const ZMRect& f) override { frame = f; }
    void setMinContentSize(ZMSize s) override { minSize = s; }
    void setMaxContentSize(ZMSize s) override { maxSize = s; }
    void setResizable(bool r) override { resizable = r; }
    void setFloating(bool f) override { floating = f; }
    void setButtonHidden(ZMTitleButton b, bool h) override { hidden[static_cast<int>(b)] = h; }
    std::array<ZMRect, 3> buttonFrames() const override { return buttons; }
    void applyButtonLayout(const ZMWindowGeometry::ButtonLayout& l) override {
        buttons = l.buttons;
        stripWidth = l.stripWidth;
        ++placements;
    }
    void setAccessoryHeight(double h) override {
        accessory = h;
        ++accessoryChanges;
    }
    void setContent(Gtk::Widget*) override {}

    ZMWindowKind kind;
    // A frame starts closed, so close() on a window that was never fronted leaves closes at 0.
    bool closed = true, visible = false, zoomed = false, light = false, resizable = true, floating = false;
    int fronted = 0, closes = 0, placements = 0, accessoryChanges = 0;
    ZMSize screen{1920, 1080}, minSize, maxSize;
    ZMRect frame;
    std::array<bool, 3> hidden{false, false, false};
    std::array<ZMRect, 3> buttons{ZMRect{7, 6, 14, 14}, ZMRect{27, 6, 14, 14}, ZMRect{47, 6, 14, 14}};
    double stripWidth = 0, accessory = 0;
    // Tokens of the activations of this window, and of all windows of the factory in order.
    std::vector<std::string> activations;
    std::shared_ptr<std::vector<std::pair<ZMWindowKind, std::string>>> activationLog;
};

class FakeFactory : public ZMWindowFactory {
public:
    std::unique_ptr<ZMWindowFrame> makeFrame(ZMWindowKind kind) override {
        auto f = std::make_unique<FakeFrame>(kind);
        // The size is copied when the frame is made; changing the factory's screen later does not
        // reach existing frames.
        f->screen = screen;
        f->activationLog = activations;
        made.push_back(kind);
        return f;
    }
    ZMSize screen{1920, 1080};
    std::vector<ZMWindowKind> made;
    std::shared_ptr<std::vector<std::pair<ZMWindowKind, std::string>>> activations =
        std::make_shared<std::vector<std::pair<ZMWindowKind, std::string>>>();
};

// A page that loads when told and reports "loaded" when the test says so.
class FakePage : public ZMLoginPageContent, public ZMMainPageContent, public ZMCameraPageContent {
public:
    void setWebLoadFinishedBlock(std::function<void()> b) override { block = std::move(b); }
    void requestWebView() override { ++loads; }
    void requestWebPage() override { ++loads; }
    void requestNewWebAndReload() override { ++rebuilds; }
    void reloadWebPage() override { ++reloads; }
    void windowEnterFullScreen() override { ++enteredFullScreen; }
    void windowExistFullScreen() override { ++leftFullScreen; }
    std::optional<nlohmann::ordered_json> cameraInfo() override { return camera; }
    // The page finished loading: the host runs its block once.
    void finishLoad() {
        if (!block) return;
        // The block is moved out and the member emptied before the call, so the block may set a
        // new one and a second finishLoad() does not run the old one again.
        auto b = std::move(block);
        block = nullptr;
        b();
    }
    std::function<void()> block;
    int loads = 0, rebuilds = 0, reloads = 0, enteredFullScreen = 0, leftFullScreen = 0;
    std::optional<nlohmann::ordered_json> camera;
};

// The cast is unchecked: the controller's window has to be a FakeFrame, as those from FakeFactory
// are.
inline FakeFrame& frameOf(const std::shared_ptr<ZMWindowController>& c) { return static_cast<FakeFrame&>(c->window()); }
template <class T>
FakeFrame& frameOf(const std::shared_ptr<T>& c) { return static_cast<FakeFrame&>(c->window()); }
// Gives null when the window's content is not a FakePage.
template <class T>
std::shared_ptr<FakePage> pageOf(const std::shared_ptr<T>& c) { return std::dynamic_pointer_cast<FakePage>(c->contentViewController()); }

// A delegate with display-less windows, fake pages in every window and the virtual clock.
struct DelegateFixture {
    DelegateFixture() {
        // Earlier tests may have changed these process-wide tables, so both are reset before the
        // makers are set and the delegate is built.
        zmResetShellServices();
        ZMContentRegistry::reset();
        for (auto k : {ZMWindowKind::Login, ZMWindowKind::Main, ZMWindowKind::Camera, ZMWindowKind::PhotoBrowser,
                       ZMWindowKind::Update})
            ZMContentRegistry::setMaker(k, [] { return std::make_shared<FakePage>(); });
        factory = std::make_shared<FakeFactory>();
        delegate = std::make_unique<AppDelegate>(factory);
        delegate->terminateApplication = [this] { ++terminations; };
    }
    ~DelegateFixture() {
        // The delegate goes first, then callbacks still queued on the main context run while the
        // fake makers are in place; only then are the global tables reset.
        delegate.reset();
        zm::platform::drainMainContext();
        ZMContentRegistry::reset();
        zmResetShellServices();
    }
    // Declared first, so the clock exists before the delegate is made and is destroyed after it.
    VirtualClock clock;
    std::shared_ptr<FakeFactory> factory;
    std::unique_ptr<AppDelegate> delegate;
    int terminations = 0;
};

}  // namespace zm::test
