#include "shell/app/AppDelegate.h"

#include "core/device/UpperLayers.h"
#include "platform/OpenAddress.h"
#include "shell/app/ZMShellServices.h"
#include "kit/ZMBaseViewController.h"
#include "kit/ZMStatusMenuController.h"

#include <giomm/init.h>
#include <gio/gio.h>
#include <giomm/menuitem.h>

namespace {
AppDelegate* g_shared = nullptr;
constexpr const char* kApplicationMenuId = "Morvanti";
}  // namespace

// The window switch as the device layer reaches it (device change, token renewal).
class ZMAppWindowSwitch : public zm::device::WindowSwitch {
public:
    // The raw pointer is used only after the token test, as the device layer may hold this object
    // longer than the delegate lives.
    ZMAppWindowSwitch(AppDelegate* d, std::weak_ptr<bool> alive) : d_(d), alive_(std::move(alive)) {}
    void showWindowWithType(int type) override {
        if (!alive_.expired() && type >= 0) d_->showWindowWithType(static_cast<std::uint64_t>(type));
    }

private:
    AppDelegate* d_;
    std::weak_ptr<bool> alive_;
};

// What the status-bar menu asks of the application, answered by the delegate while it exists.
class ZMAppStatusMenuHost : public ZMStatusMenuHost {
public:
    explicit ZMAppStatusMenuHost(AppDelegate* d) : d_(d), alive_(d->alive_) {}
    unsigned long currentWindowType() override { return live() ? d_->currentWindowType() : 0; }
    void showWindowWithType(unsigned long type) override {
        if (live()) d_->showWindowWithType(type);
    }
    void bringLoginWindowFront() override {
        if (live()) d_->loginWindowController()->makeKeyAndOrderFront();
    }
    void bringMainWindowFront() override {
        if (live()) d_->mainWindowController()->makeKeyAndOrderFront();
    }
    void activateApplication() override {
        if (live()) d_->activate();
    }
    void mainContentSettingAction() override {
        if (auto page = mainPage()) page->settingAction();
    }
    void mainContentJumpToTransmitPage() override {
        if (auto page = mainPage()) page->jumpToTransmitPage();
    }
    void openURL(const std::string& url) override { zm::platform::openWebAddress(url); }
    void showAboutUsAction() override {
        if (live()) d_->showAboutUsAction();
    }
    void terminate() override {
        if (live() && d_->terminateApplication) d_->terminateApplication();
    }
    void showLoadingOverMainContent(ZMColorOpt maskColor, double size) override {
        // Reads the slot, so that asking for a loading mask does not create a main window.
        if (!live() || !d_->mainWindowController_) return;
        auto content = d_->mainWindowController_->contentViewController();
        if (auto* base = dynamic_cast<ZMBaseViewController*>(content.get()))
            base->showAmazingLoadingWithMaskViewColor(maskColor, size);
    }
    void destoryTransmitModuleWithComplate(std::function<void()> done) override {
        zmShellServices().destroyTransmitModule(std::move(done));
    }

private:
    bool live() const { return !alive_.expired(); }
    std::shared_ptr<ZMMainPageContent> mainPage() {
        // Null stands for three cases that callers treat alike: no delegate, no main window, or a
        // content page of another class.
        if (!live() || !d_->mainWindowController_) return nullptr;
        return std::dynamic_pointer_cast<ZMMainPageContent>(d_->mainWindowController_->contentViewController());
    }
    AppDelegate* d_;
    std::weak_ptr<bool> alive_;
};

AppDelegate* AppDelegate::shared() { return g_shared; }

AppDelegate::AppDelegate(std::shared_ptr<ZMWindowFactory> factory) : factory_(std::move(factory)) {
    // Gio::init registers the wrapper types and has to run before the first Gio::Menu is made.
    Gio::init();
    mainMenu_ = Gio::Menu::create();
    // The submenu starts empty; showDefaultMenu or showSelectedAllMenu puts the entries in.
    auto item = Gio::MenuItem::create(kApplicationMenuId, Gio::Menu::create());
    item->set_attribute_value("id", Glib::Variant<Glib::ustring>::create(kApplicationMenuId));
    mainMenu_->append_item(item);
    statusMenu_ = std::make_shared<ZMStatusMenuController>(std::make_shared<ZMAppStatusMenuHost>(this));
    g_shared = this;
    zm::device::registerWindowSwitch(std::make_shared<ZMAppWindowSwitch>(this, alive_));
}

// alive_ is declared last and so destroyed first: the tokens of the adapters and callbacks have
// expired by the time the window slots are destroyed.
AppDelegate::~AppDelegate() {
    *alive_ = false;
    // A newer delegate may have registered itself; its pointer and window switch must stay.
    if (g_shared == this) {
        g_shared = nullptr;
        zm::device::registerWindowSwitch(nullptr);
    }
}

std::vector<std::shared_ptr<ZMWindowController>> AppDelegate::shownWindows() const {
    std::vector<std::shared_ptr<ZMWindowController>> all{
        loginWindowController_,  mainWindowController_,      photoWindowController_,        cameraWindowController_,
        aboutAppWindowController_, updateAppWindowController_, transmitWindowController_, photoBrowserWindowController_,
        musicWindowController_,  movieWindowController_};
    std::vector<std::shared_ptr<ZMWindowController>> shown;
    for (auto& c : all)
        if (c && c->isVisible()) shown.push_back(c);
    return shown;
}

void AppDelegate::activateApplication(const std::string& token) {
    // Types 1 and 3 belong to the login window, 2 and 4 to the main window; for another type only
    // the key window is activated.
    std::shared_ptr<ZMWindowController> current;
    if (currentWindowType_ == ZMWindowTypeLogin || currentWindowType_ == ZMWindowTypeLoginFront)
        current = loginWindowController_;
    else if (currentWindowType_ == ZMWindowTypeMain || currentWindowType_ == ZMWindowTypeMainReload)
        current = mainWindowController_;
    // A window still waiting for its page stays hidden.
    if (current && !current->isVisible()) current = nullptr;
    std::shared_ptr<ZMWindowController> key;
    // The shown window with the highest frontOrder counts as the key window; with orders 3 for
    // main and 7 for music it is music.
    for (auto& c : shownWindows())
        if (!key || c->frontOrder() > key->frontOrder()) key = c;
    if (!key) return;
    // The key window comes last so that it ends up above the current one; in that example main is
    // activated first, then music.
    if (current && current != key) current->activate(token);
    key->activate(token);
}

void AppDelegate::updateStatusMenu(unsigned long type) { statusMenu_->updateSystemStatuBarMenuWithType(type); }

void AppDelegate::showAddTaskSuccessBubbleView() { statusMenu_->showAddTaskSuccessBubbleView(); }

template <class T>
std::shared_ptr<T> AppDelegate::makeController(ZMWindowKind kind) {
    auto c = ZMWindowController::make<T>(factory_->makeFrame(kind));
    c->setContentViewController(ZMContentRegistry::make(kind));
    return c;
}

std::shared_ptr<ZMLoginWindowController> AppDelegate::loginWindowController() {
    // Filled again after cleanOtherWindow has emptied the slot, so a later call can return a
    // different controller.
    if (!loginWindowController_) loginWindowController_ = makeController<ZMLoginWindowController>(ZMWindowKind::Login);
    return loginWindowController_;
}

std::shared_ptr<MVWebWindowController> AppDelegate::mainWindowController() {
    if (!mainWindowController_) mainWindowController_ = makeController<MVWebWindowController>(ZMWindowKind::Main);
    return mainWindowController_;
}

std::shared_ptr<MVPhotoBrowserWindowController> AppDelegate::photoWindowController() {
    if (!photoWindowController_)
        photoWindowController_ = makeController<MVPhotoBrowserWindowController>(ZMWindowKind::PhotoBrowser);
    return photoWindowController_;
}

std::shared_ptr<MVCameraWindowController> AppDelegate::cameraWindowController() {
    if (!cameraWindowController_) cameraWindowController_ = makeController<MVCameraWindowController>(ZMWindowKind::Camera);
    return cameraWindowController_;
}

std::shared_ptr<MVAboutAppWindowController> AppDelegate::aboutAppWindowController() {
    if (!aboutAppWindowController_) {
        aboutAppWindowController_ = ZMWindowController::make<MVAboutAppWindowController>(factory_->makeFrame(ZMWindowKind::About));
        aboutAppWindowController_->setContentViewController(std::make_shared<MVAboutAppViewController>());
    }
    return aboutAppWindowController_;
}

std::shared_ptr<MVUpdateAppWindowController> AppDelegate::updateAppWindowController() {
    if (!updateAppWindowController_)
        updateAppWindowController_ = makeController<MVUpdateAppWindowController>(ZMWindowKind::Update);
    return updateAppWindowController_;
}

std::shared_ptr<ZMWindowController> AppDelegate::transmitWindowController() {
    if (!transmitWindowController_) transmitWindowController_ = makeController<ZMPlainWindowController>(ZMWindowKind::Transmit);
    return transmitWindowController_;
}

// Mind the kinds: this getter uses PhotoViewer, while PhotoBrowser belongs to
// photoWindowController.
std::shared_ptr<ZMWindowController> AppDelegate::photoBrowserWindowController() {
    if (!photoBrowserWindowController_)
        photoBrowserWindowController_ = makeController<ZMPlainWindowController>(ZMWindowKind::PhotoViewer);
    return photoBrowserWindowController_;
}

// Window switch.

void AppDelegate::showWindowWithType(std::uint64_t type) {
    // There is no status-bar item whose title could change.
    currentWindowType_ = type;
    // Page callbacks can come after the delegate is gone; they test this token before they touch
    // any member.
    std::weak_ptr<bool> alive = alive_;
    switch (type) {
    case ZMWindowTypeLogin: {
        auto content = std::dynamic_pointer_cast<ZMLoginPageContent>(loginWindowController()->contentViewController());
        // Keeps applicationShouldHandleReopen from showing the window until its page has loaded.
        canReopenLoginWindow_ = false;
        auto shown = [this, alive]() {
            if (alive.expired()) return;
            // The slot, not the getter: a switch made while the page loaded must not bring the window back.
            if (loginWindowController_) loginWindowController_->makeKeyAndOrderFront();
            updateStatusMenu(ZMStatusMenuTypeLoggedOut);
            canReopenLoginWindow_ = true;
        };
        // Installed before the page is requested, so that a load that ends at once still finds it.
        if (content) content->setWebLoadFinishedBlock(shown);
        cleanOtherWindow();
        if (content)
            content->requestWebView();
        else
            shown();  // no page to wait for
        break;
    }
    case ZMWindowTypeMain: {
        auto content = std::dynamic_pointer_cast<ZMMainPageContent>(mainWindowController()->contentViewController());
        auto shown = [this, alive]() {
            if (alive.expired()) return;
            if (mainWindowController_) mainWindowController_->makeKeyAndOrderFront();
            // There is no floating window to bring forward.
            updateStatusMenu(ZMStatusMenuTypeMainPage);
        };
        if (content) content->setWebLoadFinishedBlock(shown);
        cleanOtherWindow();
        if (content)
            content->requestWebPage();
        else
            shown();
        break;
    }
    // Shows the login window at once with whatever page it has; nothing is requested and no
    // callback is set.
    case ZMWindowTypeLoginFront:
        loginWindowController()->makeKeyAndOrderFront();
        updateStatusMenu(ZMStatusMenuTypeDeviceChoice);
        cleanOtherWindow();
        break;
    case ZMWindowTypeMainReload: {
        auto main = mainWindowController();
        // Here the window is shown first and the page reloads inside it, unlike ZMWindowTypeMain,
        // which waits for the load.
        main->makeKeyAndOrderFront();
        if (auto content = std::dynamic_pointer_cast<ZMMainPageContent>(main->contentViewController()))
            content->requestNewWebAndReload();
        updateStatusMenu(ZMStatusMenuTypeMainPage);
        cleanOtherWindow();
        break;
    }
    default:
        break;
    }
    // A login or main window still hidden while it waits for its page is skipped here; its
    // callback shows it later.
    activate();
}

void AppDelegate::cleanOtherWindow() {
    // The slot is emptied before close(), so code that runs during closing finds no controller
    // there, while the local pointer keeps the controller alive until the call returns.
    auto closeAndDrop = [](auto& slot) {
        if (!slot) return;
        auto c = std::move(slot);
        slot = nullptr;
        c->close();
    };
    const auto t = currentWindowType_;
    // Both types of a window keep it: with type 3 the login window stays and the main window goes,
    // with type 4 the reverse.
    if (loginWindowController_ && t != ZMWindowTypeLogin && t != ZMWindowTypeLoginFront) closeAndDrop(loginWindowController_);
    if (mainWindowController_ && t != ZMWindowTypeMain && t != ZMWindowTypeMainReload) {
        mainWindowController_->setCloseByDeveloper(true);
        closeAndDrop(mainWindowController_);
        closeAndDrop(floatingWindowController_);
    }
    // These go on every call, also when main is only reloaded. The photo, about and update windows
    // stay open.
    closeAndDrop(transmitWindowController_);
    closeAndDrop(musicWindowController_);
    closeAndDrop(movieWindowController_);
    closeAndDrop(photoBrowserWindowController_);
    closeAndDrop(cameraWindowController_);
}

void AppDelegate::cameraHasDelelted(const nlohmann::ordered_json* camera) {
    // This copy keeps the controller alive while close() runs and lets the last line compare
    // against the slot.
    auto c = cameraWindowController_;
    if (!c) return;
    // A null camera closes the window whatever it shows. Otherwise the ids have to be equal as
    // JSON values: 7 matches 7, but not the string "7"; a missing id leaves the window open.
    if (camera) {
        auto page = std::dynamic_pointer_cast<ZMCameraPageContent>(c->contentViewController());
        auto shown = page ? page->cameraInfo() : std::nullopt;
        if (!shown || !shown->is_object() || !camera->is_object()) return;
        auto a = shown->find("id");
        auto b = camera->find("id");
        if (a == shown->end() || b == camera->end() || *a != *b) return;
    }
    c->close();
    c->setContentViewController(nullptr);
    // Closing may already have emptied or refilled the slot; a different controller in it must
    // stay.
    if (cameraWindowController_ == c) cameraWindowController_ = nullptr;
}

bool AppDelegate::applicationShouldHandleReopen(bool /*hasVisibleWindows*/) {
    switch (currentWindowType_) {
    case ZMWindowTypeLogin:
    case ZMWindowTypeLoginFront:
        // Needs the flag and an existing window, whereas the main case below makes the window when
        // it is gone.
        if (canReopenLoginWindow_ && loginWindowController_) loginWindowController_->makeKeyAndOrderFront();
        break;
    case ZMWindowTypeMain:
    case ZMWindowTypeMainReload:
        mainWindowController()->makeKeyAndOrderFront();
        break;
    default:
        break;
    }
    return true;
}

// Application menu.

Glib::RefPtr<Gio::Menu> AppDelegate::buildMenu(bool withSelectAll) const {
    // Makes a new menu with labels looked up on each call: two sections, about and quit, or three
    // with select-all in front.
    auto& services = zmShellServices();
    auto menu = Gio::Menu::create();
    if (withSelectAll) {
        auto section = Gio::Menu::create();
        auto item = Gio::MenuItem::create(services.localized("file_select_all"), "app.select-all");
        item->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create("<Control>a"));
        section->append_item(item);
        menu->append_section(section);
    }
    auto about = Gio::Menu::create();
    about->append(services.localized("about_morvanti"), "app.about");
    menu->append_section(about);
    auto quit = Gio::Menu::create();
    auto item = Gio::MenuItem::create(services.localized("exist_client"), "app.quit");
    item->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create("<Control>q"));
    quit->append_item(item);
    menu->append_section(quit);
    return menu;
}

void AppDelegate::replaceApplicationMenu(bool withSelectAll) {
    if (!mainMenu_) return;
    int found = -1;
    for (int i = 0; i < mainMenu_->get_n_items(); ++i) {
        // Returns null when the attribute is missing or no string, else a reference of our own
        // that has to be released below.
        GVariant* id = g_menu_model_get_item_attribute_value(G_MENU_MODEL(mainMenu_->gobj()), i, "id", G_VARIANT_TYPE_STRING);
        if (!id) continue;
        if (std::string(g_variant_get_string(id, nullptr)) == kApplicationMenuId) found = i;  // the last such item wins
        g_variant_unref(id);
    }
    if (found < 0) return;
    // A GMenu item cannot be changed in place, so a copy gets the new submenu and takes the old
    // position. With the item at index 1 of 3, removal moves index 2 to 1, and inserting at 1
    // restores the order.
    auto item = Glib::wrap(g_menu_item_new_from_model(G_MENU_MODEL(mainMenu_->gobj()), found));
    item->set_submenu(buildMenu(withSelectAll));
    mainMenu_->remove(found);
    mainMenu_->insert_item(found, item);
    if (menuChanged) menuChanged();
}

void AppDelegate::showDefaultMenu() { replaceApplicationMenu(false); }
void AppDelegate::showSelectedAllMenu() { replaceApplicationMenu(true); }

void AppDelegate::showAboutUsAction() {
    aboutAppWindowController()->makeKeyAndOrderFront();
    activate();
}

// Key monitor.

bool AppDelegate::handleKeyDown(const ZMKeyEvent& e) {
    // Without the monitor each key passes through to the window.
    if (!keyMonitorInstalled_) return false;
    switch (ZMKeyMonitor::classify(e)) {
    case ZMKeyAction::Quit:
        if (terminateApplication) terminateApplication();
        return true;
    case ZMKeyAction::ReloadDesktop: {
        // Without a main window the key passes on; with one it is swallowed even if its page is of
        // another class and nothing reloads.
        if (!mainWindowController_) return false;
        if (auto page = std::dynamic_pointer_cast<ZMMainPageContent>(mainWindowController_->contentViewController()))
            page->reloadWebPage();
        return true;
    }
    case ZMKeyAction::Escape: {
        // Reading the getter makes the photo viewer's controller when there is none.
        auto photo = photoBrowserWindowController();
        if (photo->windowHandle() == e.window) {
            if (photo->isVisible()) photo->close();
            return true;
        }
        if (auto music = musicWindowController_; music && music->windowHandle() == e.window) {
            if (music->isVisible()) music->close();
            return true;
        }
        if (auto movie = movieWindowController_; movie && movie->windowHandle() == e.window) {
            // A zoomed or hidden movie window stays as it is and the key is passed on, unlike in
            // the two cases above.
            if (movie->isVisible() && !movie->isZoomed()) {
                movie->close();
                return true;
            }
            return false;
        }
        return false;
    }
    case ZMKeyAction::None:
        break;
    }
    return false;
}
