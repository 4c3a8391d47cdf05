/*
 * Applies each window's rules to its ZMWindowFrame and decides what closing the window does.
 * ZMWindowController::make connects the frame's events first and then runs windowDidLoad; later
 * events arrive through weak pointers at the virtual handlers. The desktop and strip windows
 * remember their button offset and apply it again after a resize, while ZMTitlebarAccessory tracks
 * whether the extra strip is present. Zoom factor, texts and quitting come from zmShellServices(),
 * and the browser windows empty their AppDelegate slot on closing.
 */
#include "shell/app/ZMWindowControllers.h"

#include "platform/Scheduler.h"
#include "shell/app/AppDelegate.h"
#include "shell/app/ZMShellServices.h"

#include <gdk/gdk.h>
#include <glib.h>
#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>

#include <algorithm>

namespace {
constexpr double kMainAccessoryHeight = 10;
constexpr double kBrowserAccessoryHeight = 54;
constexpr double kBrowserButtonTop = 14;
constexpr double kLoginButtonTop = 16;
constexpr double kDeferredPlacement = 0.1;

// For example, "5-1-2" becomes "5.1.2".
std::string dotted(std::string s) {
    std::replace(s.begin(), s.end(), '-', '.');
    return s;
}
}  // namespace

ZMWindowController::ZMWindowController(std::unique_ptr<ZMWindowFrame> frame) : frame_(std::move(frame)) {}

ZMWindowController::~ZMWindowController() {
    // The frame may be torn down from inside one of its own signal handlers; let that handler return first.
    auto frame = std::shared_ptr<ZMWindowFrame>(std::move(frame_));
    // The frame outlives this destructor, so its handlers are cut off here.
    frame->onWillClose = nullptr;
    frame->onDidResize = nullptr;
    frame->onWillEnterFullScreen = nullptr;
    frame->onWillExitFullScreen = nullptr;
    auto content = std::move(content_);
    // The empty task exists for its captures: they hold the frame and content until the main loop
    // drops it. The frame became a shared pointer above because a unique one cannot be captured by
    // copy.
    zm::platform::postToMain([frame, content]() {});
}

void ZMWindowController::makeKeyAndOrderFront() {
    // One counter serves all controllers. If A is shown, then B, then A again, A ends with 3 and B
    // with 2. A controller never brought forward stays at 0. Hiding does not reset the number, so
    // compare visible windows only.
    static std::uint64_t order = 0;
    frame_->makeKeyAndOrderFront();
    frontOrder_ = ++order;
}

void ZMWindowController::connectFrame() {
    // weak_from_this is empty until a shared pointer owns the object, so this cannot run from the
    // constructor. The member pointers below still dispatch virtually and reach the subclass's
    // handlers.
    auto weak = weak_from_this();
    auto call = [weak](void (ZMWindowController::*fn)()) {
        return [weak, fn]() {
            // Keep the controller alive through its handler, which may empty the slot that owns it.
            if (auto self = weak.lock()) ((*self).*fn)();
        };
    };
    frame_->onWillClose = call(&ZMWindowController::windowWillClose);
    frame_->onDidResize = call(&ZMWindowController::windowDidResize);
    frame_->onWillEnterFullScreen = call(&ZMWindowController::windowWillEnterFullScreen);
    frame_->onWillExitFullScreen = call(&ZMWindowController::windowWillExitFullScreen);
}

void ZMWindowController::setContentViewController(std::shared_ptr<ZMContentController> content) {
    content_ = std::move(content);
    // Null content, or content without a widget, clears what the frame shows.
    frame_->setContent(content_ ? content_->view() : nullptr);
}

void ZMWindowController::changeBtnFrame(double desTop, bool replaceHorizontally) {
    // Starts from the buttons' present frames, which is how their x positions survive when
    // replaceHorizontally is false.
    frame_->applyButtonLayout(ZMWindowGeometry::layoutButtons(frame_->buttonFrames(), desTop, replaceHorizontally));
}

void ZMTitlebarAccessory::insert() {
    // Callers insert and remove without asking for the state first, so a repeated call must leave
    // the frame alone.
    if (inserted_) return;
    inserted_ = true;
    frame_.setAccessoryHeight(height_);
}

void ZMTitlebarAccessory::remove() {
    if (!inserted_) return;
    inserted_ = false;
    frame_.setAccessoryHeight(0);
}

// Desktop window.

MVWebWindowController::~MVWebWindowController() { g_message("MVWebWindowController dealloc"); }

void MVWebWindowController::windowDidLoad() {
    window().setLightAppearance();
    // Must exist before desTopFromFactor runs, which uses it unchecked. It refers to the frame
    // owned by the base class and, as a subclass member, is destroyed before that frame.
    accessory_ = std::make_unique<ZMTitlebarAccessory>(window(), kMainAccessoryHeight);
    auto weak = weakSelf();
    // The weak pointer lets the window go away within the 0.1 s; the task then does nothing.
    zm::platform::postDelayed(kDeferredPlacement, [weak]() {
        auto self = std::static_pointer_cast<MVWebWindowController>(weak.lock());
        if (!self) return;
        self->windowControlBtnDesTop_ = self->desTopFromFactor(zmShellServices().mainWindowZoomFactor());
        self->changeBtnFrame();
    });
    ZMRect frame = ZMWindowGeometry::mainWindowFrame(window().mainScreenSize());
    // The opening size is also the minimum, so the window can grow but not shrink below it.
    window().setMinContentSize({frame.width, frame.height});
    window().setFrame(frame);
}

double MVWebWindowController::desTopFromFactor(double factor) {
    // A factor of 1 removes the strip and 1.25 inserts it. The offset is only returned: the caller
    // has to store it and call changeBtnFrame to move the buttons.
    if (ZMWindowGeometry::mainAccessoryWanted(factor))
        accessory_->insert();
    else
        accessory_->remove();
    return ZMWindowGeometry::desTopFromFactor(factor);
}

void MVWebWindowController::changeZoomFactor(double factor) {
    windowControlBtnDesTop_ = desTopFromFactor(factor);
    changeBtnFrame();
}

void MVWebWindowController::windowWillClose() {
    if (closeByDeveloper_) {
        // The flag covers a single close; the next one follows the quit rule below again.
        closeByDeveloper_ = false;
        return;
    }
    auto& services = zmShellServices();
    if (!services.mainWindowCloseQuitApp()) return;
    // Quitting by closing the desktop window skips the application's own quit steps.
    services.destroyTransmitModule([]() {
        // The exit sits inside the callback, so the process ends only when destroyTransmitModule
        // runs it. stopTransfers may be unset, whereas exitProcess is called unchecked and must be
        // set.
        auto& s = zmShellServices();
        if (s.stopTransfers) s.stopTransfers();
        s.exitProcess(0);
    });
}

void MVWebWindowController::windowWillEnterFullScreen() {
    // Missing content or content of another kind makes the cast null; the strip is still removed.
    if (auto page = std::dynamic_pointer_cast<ZMMainPageContent>(contentViewController())) page->windowEnterFullScreen();
    accessory_->remove();
}

void MVWebWindowController::windowWillExitFullScreen() {
    if (auto page = std::dynamic_pointer_cast<ZMMainPageContent>(contentViewController())) page->windowExistFullScreen();
    // The zoom factor is read afresh instead of restoring the strip's earlier state.
    if (ZMWindowGeometry::mainAccessoryWanted(zmShellServices().mainWindowZoomFactor()))
        accessory_->insert();
    else
        accessory_->remove();
}

// Photo-browser and camera windows.

void ZMStripWindowController::loadStrip(double buttonTop, double stripHeight) {
    // Stored at once, so a resize before the delayed placement already uses the right offset.
    windowControlBtnDesTop_ = buttonTop;
    accessory_ = std::make_unique<ZMTitlebarAccessory>(window(), stripHeight);
    accessory_->insert();
    auto weak = weakSelf();
    zm::platform::postDelayed(kDeferredPlacement, [weak]() {
        if (auto self = std::static_pointer_cast<ZMStripWindowController>(weak.lock())) self->changeBtnFrame();
    });
}

void ZMBrowserWindowControllerBase::windowDidLoad() {
    window().setLightAppearance();
    loadStrip(kBrowserButtonTop, kBrowserAccessoryHeight);
}

// accessory() dereferences the strip that loadStrip creates, so a subclass with its own
// windowDidLoad must still call loadStrip.
void ZMBrowserWindowControllerBase::windowWillEnterFullScreen() { accessory().remove(); }
void ZMBrowserWindowControllerBase::windowWillExitFullScreen() { accessory().insert(); }

namespace {
// Empties the delegate's slot when it still holds this controller, so the next use makes a fresh window and page.
template <class T>
void dropFromSlot(T* self, std::shared_ptr<T> (AppDelegate::*slot)() const,
                  void (AppDelegate::*set)(std::shared_ptr<T>)) {
    auto* app = AppDelegate::shared();
    if (!app) return;
    // This copy keeps the controller alive until the function returns, even after the slot is
    // emptied.
    auto held = (app->*slot)();
    // The slot may already hold a newer window, which must not be dropped when an older one
    // closes.
    if (held.get() != self) return;
    // Detaching the content releases the page reference even if something else still holds the
    // controller.
    held->setContentViewController(nullptr);
    (app->*set)(nullptr);
}
}  // namespace

void MVPhotoBrowserWindowController::windowWillClose() {
    dropFromSlot(this, &AppDelegate::photoWindowControllerSlot, &AppDelegate::setPhotoWindowController);
}

void MVCameraWindowController::windowWillClose() {
    dropFromSlot(this, &AppDelegate::cameraWindowControllerSlot, &AppDelegate::setCameraWindowController);
}

// Login, update and about windows.

ZMLoginWindowController::~ZMLoginWindowController() { g_message("ZMLoginWindowController dealloc"); }

void ZMLoginWindowController::windowDidLoad() {
    window().setLightAppearance();
    window().setButtonHidden(ZMTitleButton::Zoom, true);
    // Placed once here; this class does not handle resizes.
    ZMWindowController::changeBtnFrame(kLoginButtonTop, true);
}

void MVUpdateAppWindowController::windowDidLoad() {
    window().setLightAppearance();
    window().setFloating(true);
    window().setButtonHidden(ZMTitleButton::Zoom, true);
    window().setButtonHidden(ZMTitleButton::Miniaturize, true);
    window().setButtonHidden(ZMTitleButton::Close, true);
    const ZMSize size{360, 320};
    // Equal minimum and maximum fix the content at 360 by 320.
    window().setMinContentSize(size);
    window().setMaxContentSize(size);
    window().setResizable(false);
    window().setFrame(ZMWindowGeometry::centredFrame(window().mainScreenSize(), size));
}

void MVAboutAppWindowController::windowDidLoad() {
    window().setLightAppearance();
    window().setButtonHidden(ZMTitleButton::Zoom, true);
    window().setButtonHidden(ZMTitleButton::Miniaturize, true);
}

// About content.

MVAboutAppViewController::Texts MVAboutAppViewController::texts() {
    auto& s = zmShellServices();
    // No separator is added after the localized "version" text, so any space has to be part of
    // that text.
    return {s.localized("version") + dotted(s.shortVersion()), s.localized("app_name"), s.localized("copyright")};
}

// The box comes from plain new, not make_managed, so this class must free it. If view() never
// built one, the pointer is null and delete does nothing.
MVAboutAppViewController::~MVAboutAppViewController() { delete view_; }

Gtk::Widget* MVAboutAppViewController::view() {
    // Builds the box once and returns the same one afterwards. Without a display it returns
    // nullptr and a later call tries again.
    if (view_ || !gdk_display_get_default()) return view_;
    Texts t = texts();
    auto* box = new Gtk::Box(Gtk::Orientation::VERTICAL, 12);
    // Must match the #zm-about selector in the style below, or the colour and padding are lost.
    box->set_name("zm-about");
    // The colour fills the whole view: the space around the texts is padding inside it, not a margin.
    box->set_hexpand(true);
    box->set_vexpand(true);
    box->set_valign(Gtk::Align::FILL);
    auto css = Gtk::CssProvider::create();
    css->load_from_data("#zm-about { background-color: rgb(247, 247, 249); padding: 32px; }");
    box->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    for (const auto& text : {t.appName, t.version, t.copyright}) {
        // Managed labels belong to the box once appended and go with it.
        auto* label = Gtk::make_managed<Gtk::Label>(text);
        label->set_wrap(true);
        box->append(*label);
    }
    view_ = box;
    return view_;
}
