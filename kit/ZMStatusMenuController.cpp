/*
 * Builds a menu for each of three application states and turns clicks on its rows into calls on
 * the host. When a menu opens, the account text is filled in at once, while the avatar follows
 * from a worker thread and the capacity from a reply callback. Later updates find rows by position
 * and localized title, so they depend on how buildMenuWithType arranged them. The controller has
 * to be owned by a shared_ptr, as rows take a weak pointer to it; longer-lived callbacks that use
 * `this` check alive_ first.
 */
#include "kit/ZMStatusMenuController.h"

#include "core/ZMFunctionTools.h"
#include "core/net/ServiceSettings.h"
#include "core/ZMSDKTools.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/Queues.h"
#include "platform/Xdg.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <filesystem>

namespace {

// A bounded plain GET for the avatar, on the calling worker thread with its own session.
std::string fetchOverHttp(const std::string& url) {
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return {};
    // Made, used and released within this call, so no libsoup session is shared between worker
    // threads.
    SoupSession* session = soup_session_new_with_options("timeout", 15, "idle-timeout", 15, nullptr);
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    std::string out;
    if (msg) {
        GError* err = nullptr;
        GBytes* body = soup_session_send_and_read(session, msg, nullptr, &err);
        // A reply such as 404 can carry a body too; without the status check its error page would
        // be cached as the avatar.
        if (body && soup_message_get_status(msg) == SOUP_STATUS_OK) {
            gsize n = 0;
            const char* data = static_cast<const char*>(g_bytes_get_data(body, &n));
            out.assign(data, n);
        }
        if (body) g_bytes_unref(body);
        if (err) g_error_free(err);
        g_object_unref(msg);
    }
    g_object_unref(session);
    return out;
}

}  // namespace

std::string ZMStatusMenuController::helpSiteAddress() { return zm::net::ServiceSettings::current()->brandHost; }

// Installs default sources that a caller may replace afterwards. The closer is guarded by alive_
// because weak_from_this() is still empty here: no shared_ptr owns the object during construction.
ZMStatusMenuController::ZMStatusMenuController(std::shared_ptr<ZMStatusMenuHost> host) : host_(std::move(host)) {
    avatarDownloader = fetchOverHttp;
    accountProvider = [] { return ZMFunctionTools::singleDeviceManager().dorerAccountModel(); };
    deviceDetailFetcher = [](std::function<void(bool, std::optional<ZMDeviceDetailInfo>)> done) {
        auto& manager = ZMFunctionTools::singleDeviceManager();
        manager.adminGetDeviceDetailInfoWithDeviceId(manager.currentConnectDevice().device_id, [done](const ZMResponseInfoPtr& info) {
            if (!info || info->responseCode() != 0) return done(false, std::nullopt);
            const auto* detail = info->responseRecord<ZMDeviceDetailInfo>();
            done(detail != nullptr, detail ? std::optional<ZMDeviceDetailInfo>(*detail) : std::nullopt);
        });
    };
    std::weak_ptr<int> alive = alive_;
    ZMMenuItem::setMenuCloser([this, alive] {
        if (!alive.expired() && statusItem_ && statusItem_->menu) statusItem_->menu->cancelTracking();
    });
}

ZMStatusMenuController::~ZMStatusMenuController() {
    bubbleTimer_.cancel();
    ZMMenuItem::setMenuCloser(nullptr);
}

std::string ZMStatusMenuController::localized(const std::string& key) const {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

// Images count by position: normal, hover, disabled. A shorter list leaves the rest unset; an
// empty title key leaves out title and target.
std::shared_ptr<ZMMenuItem> ZMStatusMenuController::row(long type, const std::string& titleKey, const std::vector<std::string>& images,
                                                        void (ZMStatusMenuController::*action)(ZMMenuItem*)) {
    auto item = ZMMenuItem::initWithItemType(type);
    if (!titleKey.empty()) {
        item->setTitle(localized(titleKey));
        // Held weakly because the controller owns the status item, which owns the menu and its
        // rows; a strong target would close that circle.
        item->targetAction().setTarget(weak_from_this());
    }
    if (!images.empty()) {
        item->setImage(ZMImage::named(images[0]));
        item->setDefaultImgName(images[0]);
    }
    if (images.size() > 1) item->setHoverImgName(images[1]);
    if (images.size() > 2) item->setDisableImgName(images[2]);
    // The title key "set" gives the action name "set:", by which delayed sends are told apart,
    // together with target and sender.
    if (action) item->targetAction().setAction(ZMAction::make(titleKey + ":", action));
    return item;
}

// Order matters: menuWillOpen takes the first item as the account header and, on the main page,
// the second as the capacity row, so new rows belong below these. The menu's title is also the
// mark by which later calls recognise it.
std::shared_ptr<ZMStatusMenu> ZMStatusMenuController::buildMenuWithType(unsigned long type) {
    using C = ZMStatusMenuController;
    auto menu = std::make_shared<ZMStatusMenu>();
    auto line = [&] { menu->addItem(ZMMenuItem::initWithItemType(ZMMenuItem::Line)); };
    switch (type) {
        case ZMStatusMenuTypeMainPage: {
            menu->addItem(ZMMenuItem::initWithItemType(ZMMenuItem::AccountHeader));
            auto capacity = ZMMenuItem::initWithItemType(ZMMenuItem::Capacity);
            capacity->setTitle(localized("home_myspace"));
            capacity->setSubTitle(" ");
            capacity->targetAction().setTarget(weak_from_this());
            menu->addItem(capacity);
            line();
            menu->addItem(row(ZMMenuItem::Title, "open_main_window", {}, &C::openMainWidowAction));
            line();
            menu->addItem(row(ZMMenuItem::TitleImg, "set", {"set_set", "set_set_hover", "set_set_disable"}, &C::showMainWindowSetAction));
            menu->addItem(row(ZMMenuItem::TitleImg, "help", {"set_help", "set_help_hover", "set_help_disable"}, &C::showMainWindowHelpAction));
            menu->addItem(
                row(ZMMenuItem::TitleImg, "about", {"set_about", "set_about_hover", "set_about_disable"}, &C::showMainWindowAboutUsAction));
            line();
            menu->addItem(row(ZMMenuItem::TitleImg, "logout", {"set_logout", "set_logout_hover"}, &C::terminateAction));
            menu->title = localized("main_page");
            break;
        }
        case ZMStatusMenuTypeDeviceChoice:
            menu->addItem(ZMMenuItem::initWithItemType(ZMMenuItem::AccountHeader));
            menu->addItem(row(ZMMenuItem::TitleImg, "selete_device", {"set_device_icon", "set_device_icon_hover"}, &C::showDorerDeviceWindowAction));
            line();
            menu->addItem(row(ZMMenuItem::TitleImg, "help", {"set_help", "set_help_hover"}, &C::showHelpAction));
            menu->addItem(row(ZMMenuItem::TitleImg, "about", {"set_about", "set_about_hover"}, &C::showAboutUsAction));
            line();
            menu->addItem(row(ZMMenuItem::TitleImg, "logout", {"set_logout", "set_logout_hover"}, &C::terminateAction));
            menu->title = localized("device");
            break;
        case ZMStatusMenuTypeLoggedOut:
            menu->addItem(row(ZMMenuItem::TitleImg, "login", {"set_login", "set_login_hover"}, &C::showLoginWindowAction));
            menu->addItem(row(ZMMenuItem::TitleImg, "help", {"set_help", "set_help_hover"}, &C::showHelpAction));
            line();
            menu->addItem(row(ZMMenuItem::TitleImg, "logout", {"set_logout", "set_logout_hover"}, &C::terminateAction));
            menu->title = "none";
            break;
        default: return nullptr;
    }
    std::weak_ptr<int> alive = alive_;
    menu->menuWillOpen = [this, alive](ZMStatusMenu& m) {
        if (!alive.expired()) menuWillOpen(m);
    };
    return menu;
}

void ZMStatusMenuController::updateSystemStatuBarMenuWithType(unsigned long type) {
    auto menu = buildMenuWithType(type);
    if (!menu) return;
    // Without a status item the menu is dropped here.
    if (statusItem_) statusItem_->menu = menu;
}

// The two halves are independent: the floating window is shown or closed even when no status item
// or main page menu is there to update.
void ZMStatusMenuController::updateMenuItemWithEnable(bool enable) {
    if (statusItem_ && statusItem_->menu && statusItem_->menu->title == localized("main_page")) {
        // Rows are matched by their localized text, which works as long as the strings are the
        // same as when the menu was built.
        std::string set = localized("set"), help = localized("help"), about = localized("about");
        for (auto& item : statusItem_->menu->items)
            if (item->title() == set || item->title() == help || item->title() == about) item->setIsDisable(!enable);
    }
    if (!host_) return;
    if (enable) {
        if (host_->hasFloatingWindow()) host_->showFloatingWindowWithMenuEnabled(enable);
    } else if (host_->hasFloatingWindow()) {
        host_->closeFloatingWindow();
    }
}

std::optional<ZMImageRef> ZMStatusMenuController::loadAvatar(const std::string& url,
                                                            const std::function<std::string(const std::string&)>& download) {
    if (url.empty()) return ZMImage::named("user_header");
    std::string folder = ZMFunctionTools::orignImageCacheFolderPath();
    // The hash makes a flat file name of an address with slashes. A cached file is used without
    // asking the server, so a new picture needs a new address.
    std::string cacheFile = folder + "/" + ZMSDKTools::md5ForString(url);
    std::string data;
    std::error_code ec;
    if (std::filesystem::is_regular_file(cacheFile, ec)) {
        zm::platform::readFile(cacheFile, data);
    } else {
        data = download ? download(url) : std::string();
        // An empty result is not stored, so a failed download is tried again at the next opening.
        if (!data.empty()) {
            zm::platform::makeDirs(folder);
            zm::platform::writeFileAtomically(cacheFile, data);
        }
    }
    if (data.empty()) return std::nullopt;
    auto image = ZMImage::fromData(data);
    if (!image) return ZMImage::named("user_header");
    return imageFromCGImageRef(image);
}

ZMImageRef ZMStatusMenuController::imageFromCGImageRef(const ZMImageRef& bitmap) {
    if (!bitmap || !bitmap->pixbuf()) return nullptr;
    GdkPixbuf* src = bitmap->pixbuf();
    int w = gdk_pixbuf_get_width(src), h = gdk_pixbuf_get_height(src);
    // A thumbnail of at most 48 pixels on its longer side; smaller images keep their size.
    int longer = std::max(w, h);
    // Multiplying before dividing matters, as 48 / 200 is 0 in integers: 200 by 100 becomes 48 by
    // 24. For 1000 by 10 the height comes to 480 / 1000 = 0, which max raises to 1, since a pixbuf
    // needs a positive size.
    GdkPixbuf* out = longer > 48 ? gdk_pixbuf_scale_simple(src, std::max(1, w * 48 / longer), std::max(1, h * 48 / longer), GDK_INTERP_BILINEAR)
                                 : gdk_pixbuf_copy(src);
    return ZMImage::adopt(out);
}

void ZMStatusMenuController::menuWillOpen(ZMStatusMenu& menu) {
    for (auto& item : menu.items) item->recoverUIToDefaultState();
    bool deviceMenu = menu.title == localized("device"), mainMenu = menu.title == localized("main_page");
    if ((deviceMenu || mainMenu) && !menu.items.empty()) {
        auto header = menu.items[0];
        ZMDorerAccountModel account = accountProvider ? accountProvider() : ZMDorerAccountModel{};
        header->setTitle(!account.nickName.empty() ? account.nickName : account.phoneNumber);
        header->setSubTitle(account.phoneNumber);
        // Cleared first so that an earlier account's picture does not stand beside the new name
        // while loading, or when no image arrives.
        header->setImage(nullptr);
        std::string url = account.userHeaderPath;
        auto download = avatarDownloader;
        // Captures the row and copies, not `this`, so the work can finish after the controller or
        // the menu has gone.
        zm::platform::dispatchGlobal([header, url, download] {
            auto image = loadAvatar(url, download);
            if (!image) return;
            zm::platform::postToMain([header, image] { header->setImage(*image); });
        });
    }
    if (mainMenu && menu.items.size() > 1 && deviceDetailFetcher) {
        auto capacity = menu.items[1];
        deviceDetailFetcher([capacity](bool ok, std::optional<ZMDeviceDetailInfo> detail) {
            if (!ok || !detail) return;
            std::int64_t total = std::max<std::int64_t>(0, detail->totalCapacity);
            // A total of 100 with 30 available gives 70 used; 120 available gives -20, which is
            // raised to 0. Without the lower bound the unsigned cast below would turn a negative
            // size into a huge one. A negative total was already raised to 0, which keeps the
            // clamp's bounds in order.
            std::int64_t used = std::clamp<std::int64_t>(detail->totalCapacity - detail->availableCapacity, 0, std::max<std::int64_t>(total, 0));
            capacity->setSubTitle(ZMFunctionTools::formattedFileSize(static_cast<std::uint64_t>(used)) + "/" +
                                  ZMFunctionTools::formattedFileSize(static_cast<std::uint64_t>(total)));
        });
    }
}

// ---- row actions

void ZMStatusMenuController::openMainWidowAction(ZMMenuItem*) {
    if (!host_) return;
    unsigned long t = host_->currentWindowType();
    // For other window types the click has no effect. The sender must stay unread, since
    // openMainWidow() passes nullptr.
    if (t != 2 && t != 4) return;
    host_->bringMainWindowFront();
    host_->activateApplication();
}

void ZMStatusMenuController::showLoginWindowAction(ZMMenuItem*) {
    if (!host_) return;
    unsigned long t = host_->currentWindowType();
    // For types 1 and 3 the window is only raised; otherwise the host is asked for type 1, as at
    // the end of loginOutAccount.
    if (t == 1 || t == 3) {
        host_->bringLoginWindowFront();
        host_->activateApplication();
    } else {
        host_->showWindowWithType(1);
    }
}

void ZMStatusMenuController::showDorerDeviceWindowAction(ZMMenuItem*) {
    if (!host_) return;
    host_->bringLoginWindowFront();
    host_->activateApplication();
}

void ZMStatusMenuController::showHelpAction(ZMMenuItem*) {
    if (host_) host_->openURL(helpSiteAddress());
}
void ZMStatusMenuController::showMainWindowHelpAction(ZMMenuItem* s) { showHelpAction(s); }
void ZMStatusMenuController::showMainWindowAboutUsAction(ZMMenuItem* s) { showHelpAction(s); }
void ZMStatusMenuController::showAboutUsAction(ZMMenuItem*) {
    if (host_) host_->showAboutUsAction();
}

void ZMStatusMenuController::showMainWindowSetAction(ZMMenuItem*) {
    if (!host_) return;
    host_->bringMainWindowFront();
    host_->mainContentSettingAction();
    host_->activateApplication();
}

void ZMStatusMenuController::showTransmitAction() {
    if (!host_) return;
    host_->bringMainWindowFront();
    host_->mainContentJumpToTransmitPage();
    host_->activateApplication();
}

void ZMStatusMenuController::terminateAction(ZMMenuItem*) {
    if (host_) host_->terminate();
}

// Window type 1 is shown only once the transfer module reports its teardown complete, with the
// overlay up meanwhile. The row is reset without waiting for that.
void ZMStatusMenuController::loginOutAccount(ZMMenuItem* sender) {
    if (host_) {
        host_->showLoadingOverMainContent(ZMColor::clear(), 40.0);
        // The completion holds the host, not `this`, so the window still changes if the controller
        // has gone by then.
        auto host = host_;
        host_->destoryTransmitModuleWithComplate([host] { host->showWindowWithType(1); });
    }
    if (sender) sender->recoverUIToDefaultState();
}

// ---- bubble

void ZMStatusMenuController::showAddTaskSuccessBubbleView() {
    // While a bubble is up, another call returns without restarting the timer: calls at 0 and 1.5
    // seconds give one bubble, which closes at 2.0.
    if (!statusItem_ || bubble_) return;
    bubble_ = std::make_shared<ZMBubblePopover>();
    bubble_->content = std::make_shared<ZMBubbleViewController>();
    bubble_->content->viewDidLoad();
    bubble_->transient = true;
    bubble_->relativeTo = statusItem_->buttonBounds;
    bubble_->preferredEdge = 3;
    bubble_->shown = true;
    bubble_->content->viewDidAppear();
    // popoverDidClose leaves the timer running. If a bubble closed at 1.0 second and the next came
    // at 1.5, the old timer would take that one down at 2.0, after half a second.
    bubbleTimer_.cancel();
    std::weak_ptr<int> alive = alive_;
    bubbleTimer_ = zm::platform::postDelayed(kBubbleSeconds, [this, alive] {
        if (!alive.expired()) hiddenBubbleView();
    });
}

// Does nothing without a bubble, so a timer falling due after popoverDidClose has no effect.
void ZMStatusMenuController::hiddenBubbleView() {
    if (!bubble_) return;
    bubble_->shown = false;
    bubble_->content.reset();
    bubble_.reset();
}

void ZMStatusMenuController::popoverDidClose() {
    if (!bubble_) return;
    bubble_->content.reset();
    bubble_.reset();
}
