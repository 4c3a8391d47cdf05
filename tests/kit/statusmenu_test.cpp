// Status-bar menu rows, menu building, opening and the "task added" bubble, without a display.
#include "kit/ZMStatusMenuController.h"

#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "platform/Xdg.h"
#include "support/Pictures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace {

// Looks texts up the way the code under test does, so the expectations hold whichever language is
// active.
std::string L(const std::string& key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }

// Records each request as a short string in call order, which lets a test compare the whole
// sequence and notice extra, lost or reordered calls. A test sets windowType to choose which
// window the controller believes is showing.
struct FakeHost : ZMStatusMenuHost {
    unsigned long windowType = 1;
    std::vector<std::string> calls;
    // Holds the completion passed to the destroy call, so a test can look at the state before
    // teardown ends and then finish it by hand.
    std::function<void()> pendingDestroy;
    unsigned long currentWindowType() override { return windowType; }
    void showWindowWithType(unsigned long t) override { calls.push_back("show:" + std::to_string(t)); }
    void bringLoginWindowFront() override { calls.push_back("loginFront"); }
    void bringMainWindowFront() override { calls.push_back("mainFront"); }
    void activateApplication() override { calls.push_back("activate"); }
    void mainContentSettingAction() override { calls.push_back("setting"); }
    void mainContentJumpToTransmitPage() override { calls.push_back("transmit"); }
    void openURL(const std::string& url) override { calls.push_back("open:" + url); }
    void showAboutUsAction() override { calls.push_back("about"); }
    void terminate() override { calls.push_back("terminate"); }
    void showLoadingOverMainContent(ZMColorOpt c, double size) override {
        // The size is cut to a whole number and the suffix is added when the colour equals clear,
        // so a clear overlay of 40 is logged as "overlay:40:clear".
        calls.push_back("overlay:" + std::to_string(int(size)) + (c == ZMColor::clear() ? ":clear" : ""));
    }
    void destoryTransmitModuleWithComplate(std::function<void()> done) override {
        calls.push_back("destroy");
        // Stored and not run: anything the controller does after teardown stays undone until the
        // test calls pendingDestroy.
        pendingDestroy = std::move(done);
    }
};

// A controller wired to the fake host, with its account, device and avatar sources replaced by
// fixed answers, so tests need neither a login nor a network. Tests may swap a source again before
// building a menu.
struct Fixture {
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<ZMStatusMenuController> c = std::make_shared<ZMStatusMenuController>(host);
    std::atomic<int> downloads{0};
    Fixture() {
        c->accountProvider = [] {
            ZMDorerAccountModel a;
            a.nickName = "Mo";
            a.phoneNumber = "13800000000";
            return a;
        };
        // Answers before returning, so the capacity text can be checked right after menuWillOpen
        // without pumping the main loop.
        c->deviceDetailFetcher = [](std::function<void(bool, std::optional<ZMDeviceDetailInfo>)> done) {
            ZMDeviceDetailInfo d;
            // 1099511627776 is 2^40, making the total 3 TiB; the ll suffix keeps the product in 64
            // bits. Used space is total minus available, here 1610612736 = 1.5 * 2^30 bytes.
            d.totalCapacity = 3ll * 1099511627776ll;
            d.availableCapacity = d.totalCapacity - 1610612736ll;  // 1.5 GiB used
            done(true, d);
        };
        c->avatarDownloader = [this](const std::string&) {
            ++downloads;
            // An empty string means that no bytes arrived, for which loadAvatar gives no image at
            // all.
            return std::string();
        };
    }
};

}  // namespace

// The type number picks the row's view: 0 text, 1 icon, 2 account header, 3 capacity, 4 separator
// line. The item stores its texts itself, whether or not its view has a place to show them.
TEST(KitMenuRows, ItemTypesAndTheirViews) {
    auto title = ZMMenuItem::initWithItemType(0);
    ASSERT_TRUE(title->viewAs<ZMMenuTitleView>());
    title->setTitle("");  // an empty title shows an empty label
    EXPECT_EQ(title->viewAs<ZMMenuTitleView>()->titleLab.text, "");
    title->setSubTitle("kept");
    EXPECT_EQ(title->subTitle(), "kept");

    auto icon = ZMMenuItem::initWithItemType(1);
    auto* iv = icon->viewAs<ZMMenuTitleImgView>();
    ASSERT_TRUE(iv);
    EXPECT_TRUE(iv->badgeView.hidden);
    icon->setSubTitle("3");
    EXPECT_EQ(iv->rightTitleLab.text, "3");
    EXPECT_TRUE(iv->badgeView.hidden);  // filled, not shown
    EXPECT_EQ(iv->badgeView.background, ZMColor::rgb255(245, 108, 108));
    EXPECT_EQ(iv->horverBackView.cornerRadius, 8);

    auto header = ZMMenuItem::initWithItemType(2);
    header->setTitle("Name");
    header->setSubTitle("Phone");
    EXPECT_EQ(header->viewAs<ZMMenuAccountHeaderView>()->accountNameLab.text, "Name");
    EXPECT_EQ(header->viewAs<ZMMenuAccountHeaderView>()->accountnickNameLab.text, "Phone");
    EXPECT_EQ(header->viewAs<ZMMenuAccountHeaderView>()->headerImgViewBox.cornerRadius, 18);

    auto capacity = ZMMenuItem::initWithItemType(3);
    EXPECT_EQ(capacity->viewAs<ZMMenuAccountCapacityView>()->capacityDeskView.background, ZMColor::rgb255(244, 244, 244));
    auto line = ZMMenuItem::initWithItemType(4);
    line->setTitle("only stored");
    EXPECT_EQ(line->title(), "only stored");
    EXPECT_EQ(line->viewAs<ZMMenuLineView>()->middleLineView.background, ZMColor::rgb255(242, 246, 252));
    // No view exists for this number, so each setter and the reset must cope with a null view
    // while the title is still stored.
    auto other = ZMMenuItem::initWithItemType(7);
    EXPECT_EQ(other->view(), nullptr);
    other->setTitle("t");
    other->setSubTitle("s");
    other->setImage(nullptr);
    other->recoverUIToDefaultState();
    EXPECT_EQ(other->title(), "t");
}

// Follows one row through disabled, enabled and reset. The disabled state must hold in four places
// at once: the cursor, the text colour, the background and the click, which is dropped before it
// reaches the action.
TEST(KitMenuRows, DisabledTextRowUnderTheMouse) {
    auto item = ZMMenuItem::initWithItemType(0);
    int clicks = 0;
    auto target = std::make_shared<int>(0);
    item->targetAction().setTarget(target);
    item->targetAction().setAction({"act:", [&](const std::shared_ptr<void>&, void*) { ++clicks; }});
    item->setIsDisable(true);
    EXPECT_FALSE(item->isEnabled());
    auto* v = item->viewAs<ZMMenuTitleView>();
    EXPECT_EQ(v->mouseEntered(), ZMCursor::Arrow);
    EXPECT_EQ(v->titleLab.color, ZMColor::rgb255(144, 147, 153));
    v->mouseDown();
    EXPECT_EQ(clicks, 0);
    // The argument says whether the row is drawn highlighted. A disabled row stays white even
    // then; once enabled, the same call gives the light blue.
    v->drawRect(true);
    EXPECT_EQ(v->horverBackView.background, ZMColor::white());
    item->setIsDisable(false);
    EXPECT_EQ(v->mouseEntered(), ZMCursor::PointingHand);
    EXPECT_EQ(v->titleLab.color, ZMColor::rgb255(0, 102, 255));
    v->drawRect(true);
    EXPECT_EQ(v->horverBackView.background, ZMColor::rgb255(235, 243, 255));
    v->mouseDown();
    EXPECT_EQ(clicks, 1);
    // Resets the text colour although no mouseExited came, as happens when a menu closes under the
    // pointer.
    item->recoverUIToDefaultState();
    EXPECT_EQ(v->titleLab.color, ZMColor::rgb255(96, 98, 102));
}

TEST(KitMenuRows, IconRowImagesFollowTheState) {
    auto item = ZMMenuItem::initWithItemType(1);
    item->setDefaultImgName("set_set");
    item->setHoverImgName("set_set_hover");
    item->setDisableImgName("set_set_disable");
    auto* v = item->viewAs<ZMMenuTitleImgView>();
    v->mouseEntered();
    EXPECT_EQ(v->shownImageName(), "set_set_hover");
    EXPECT_TRUE(v->imageView.image);
    v->mouseExited();
    EXPECT_EQ(v->shownImageName(), "set_set");
    // The image changes at once, without a pointer event in between.
    item->setIsDisable(true);
    EXPECT_EQ(v->shownImageName(), "set_set_disable");
    item->setIsDisable(false);
    v->mouseEntered();
    // The pointer is still inside the row, so the reset alone has to bring back the default image
    // and text colour.
    item->recoverUIToDefaultState();
    EXPECT_EQ(v->shownImageName(), "set_set");
    EXPECT_EQ(v->titleLab.color, ZMColor::rgb255(96, 98, 102));
}

// A device row starts offline: its title is at half opacity, and neither a click nor a highlight
// has an effect. Going online turns on the full colour, the highlight and the click block, which
// this row uses instead of a target and action.
TEST(KitMenuRows, OfflineDeviceRow) {
    auto item = ZMMenuItem::initWithItemType(5);
    auto* v = item->viewAs<ZMMenuDeviceListCellView>();
    int clicks = 0;
    v->clickActionBlock = [&] { ++clicks; };
    EXPECT_EQ(v->titleLab.color, ZMColor::rgb255(48, 49, 51, 0.5));
    v->mouseDown();
    v->drawRect(true);
    EXPECT_EQ(v->horverBackView.background, ZMColor::white());
    EXPECT_EQ(clicks, 0);
    item->showDeviceOnLine(true);
    EXPECT_EQ(v->subTitleLab.color, ZMColor::rgb255(48, 49, 51, 1.0));
    v->drawRect(true);
    EXPECT_EQ(v->horverBackView.background, ZMColor::rgb255(255, 247, 246));
    v->mouseDown();
    EXPECT_EQ(clicks, 1);
    item->showSelecteFlagImg(true);
    EXPECT_FALSE(v->selectedImageView.hidden);
}

// The status item has to be set before the menu is built, because the controller puts the menu on
// that item. The tracking flag is raised by hand to imitate an open menu.
TEST(KitMenuRows, ClickForwardingSendsAndClosesTheMenuEvenWithoutATarget) {
    Fixture f;
    auto item = std::make_shared<ZMStatusItem>();
    f.c->setStatusItem(item);
    f.c->updateSystemStatuBarMenuWithType(0);
    item->menu->tracking = true;
    auto orphan = ZMMenuItem::initWithItemType(0);
    // This row has no target and belongs to no menu, yet pressing it must still end tracking on
    // the status item's menu.
    orphan->viewAs<ZMMenuTitleView>()->mouseDown();
    EXPECT_FALSE(item->menu->tracking);
    // The help row of the logged-out menu opens the web site through the controller.
    item->menu->items[1]->viewAs<ZMMenuTitleView>()->mouseDown();
    ASSERT_FALSE(f.host->calls.empty());
    EXPECT_EQ(f.host->calls.back(), "open:" + ZMStatusMenuController::helpSiteAddress());
}

// Builds each menu and fixes its row order. Other tests address rows by index, so inserting or
// moving a row means updating them too.
TEST(KitStatusMenu, MenusByType) {
    Fixture f;
    auto m2 = f.c->buildMenuWithType(2);
    ASSERT_TRUE(m2);
    EXPECT_EQ(m2->title, L("main_page"));
    std::vector<long> types;
    for (auto& i : m2->items) types.push_back(i->myType());
    // Desktop menu: account header, capacity, line, the row that opens the main window (3), line,
    // settings (5), help (6), about (7), line, logout (9).
    EXPECT_EQ(types, (std::vector<long>{2, 3, 4, 0, 4, 1, 1, 1, 4, 1}));
    EXPECT_EQ(m2->items[1]->title(), L("home_myspace"));
    // A single space holds the place until opening the menu brings in the capacity.
    EXPECT_EQ(m2->items[1]->subTitle(), " ");
    EXPECT_EQ(m2->items[5]->defaultImgName(), "set_set");
    EXPECT_EQ(m2->items[5]->disableImgName(), "set_set_disable");
    EXPECT_EQ(m2->items[9]->title(), L("logout"));
    EXPECT_EQ(m2->items[9]->disableImgName(), "");

    auto m1 = f.c->buildMenuWithType(1);
    EXPECT_EQ(m1->title, L("device"));
    EXPECT_EQ(m1->items.size(), 7u);
    EXPECT_EQ(m1->items[1]->title(), L("selete_device"));
    auto m0 = f.c->buildMenuWithType(0);
    EXPECT_EQ(m0->title, "none");
    EXPECT_EQ(m0->items.size(), 4u);
    // Types 0, 1 and 2 have menus; for 3 the result is null, so callers must check it.
    EXPECT_FALSE(f.c->buildMenuWithType(3));

    // Without a status item the build leaves nothing behind and the bubble returns at once.
    f.c->updateSystemStatuBarMenuWithType(2);
    EXPECT_FALSE(f.c->statusItem());
    f.c->showAddTaskSuccessBubbleView();
    EXPECT_FALSE(f.c->addTaskSuccessPopover());
}

// Presses rows and calls actions under different window types, comparing the host's full call list
// each time. The list is cleared between steps so that each comparison covers one action.
TEST(KitStatusMenu, RowActions) {
    Fixture f;
    auto m = f.c->buildMenuWithType(2);
    // Works for the text row 3 as well as the icon rows 5 and 9, since both kinds answer to this
    // view type. Header, capacity and line rows are not pressed this way.
    auto press = [&](size_t row) { m->items[row]->viewAs<ZMMenuTitleView>()->mouseDown(); };
    f.host->windowType = 1;
    press(3);  // open main window while the login window shows: nothing
    EXPECT_TRUE(f.host->calls.empty());
    for (unsigned long shown : {2ul, 4ul}) {  // the desktop, in its window or switching
        f.host->windowType = shown;
        press(3);
        EXPECT_EQ(f.host->calls, (std::vector<std::string>{"mainFront", "activate"})) << shown;
        f.host->calls.clear();
    }
    press(5);
    // Order matters: the main window comes forward, then the settings action runs, then the
    // application is activated.
    EXPECT_EQ(f.host->calls, (std::vector<std::string>{"mainFront", "setting", "activate"}));
    f.host->calls.clear();
    press(9);
    // The row titled logout ends the application. Signing out with a return to the login window is
    // a separate action, loginOutAccount, checked below.
    EXPECT_EQ(f.host->calls, (std::vector<std::string>{"terminate"}));

    f.host->calls.clear();
    f.c->showLoginWindowAction(nullptr);  // desktop shown: switch to the login window
    EXPECT_EQ(f.host->calls, (std::vector<std::string>{"show:1"}));
    f.host->calls.clear();
    // With this window type the login window is brought forward and the application activated,
    // instead of a window switch being requested.
    f.host->windowType = 3;
    f.c->showLoginWindowAction(nullptr);
    EXPECT_EQ(f.host->calls, (std::vector<std::string>{"loginFront", "activate"}));

    f.host->calls.clear();
    auto sender = ZMMenuItem::initWithItemType(0);
    sender->viewAs<ZMMenuTitleView>()->mouseEntered();
    // Signing out has two stages. The overlay goes up before teardown starts, and the login window
    // is requested from the completion, so "show:1" must not appear yet. The sender also loses its
    // hover colour at once.
    f.c->loginOutAccount(sender.get());
    EXPECT_EQ(f.host->calls, (std::vector<std::string>{"overlay:40:clear", "destroy"}));
    EXPECT_EQ(sender->viewAs<ZMMenuTitleView>()->titleLab.color, ZMColor::rgb255(96, 98, 102));
    f.host->pendingDestroy();
    EXPECT_EQ(f.host->calls.back(), "show:1");
}

TEST(KitStatusMenu, HelpAndAboutRows) {
    // The device-choice menu's about row opens the about window; every other help or about row the web site.
    const std::string site = "open:" + ZMStatusMenuController::helpSiteAddress();
    // Each entry gives the menu type, the row index, the key of the expected title and the host
    // call expected from a press.
    struct {
        unsigned long type;
        size_t row;
        std::string key, call;
    } rows[] = {
        {1, 3, "help", site}, {1, 4, "about", "about"}, {2, 6, "help", site}, {2, 7, "about", site}, {0, 1, "help", site},
    };
    for (const auto& r : rows) {
        // A fresh fixture for each entry keeps the call list down to that one press.
        Fixture f;
        auto m = f.c->buildMenuWithType(r.type);
        // Stops before the index is used, so a shortened menu fails the test instead of reading
        // past the end.
        ASSERT_GT(m->items.size(), r.row);
        EXPECT_EQ(m->items[r.row]->title(), L(r.key)) << r.type << "/" << r.row;
        m->items[r.row]->viewAs<ZMMenuTitleView>()->mouseDown();
        EXPECT_EQ(f.host->calls, std::vector<std::string>{r.call}) << "menu " << r.type << ", " << r.key;
    }
}

// Enabling goes through the status item's menu, so the item must be set and the menu built first.
// Settings, help and about follow the switch, while logout stays usable.
TEST(KitStatusMenu, EnablingRowsOfTheDesktopMenu) {
    Fixture f;
    f.c->setStatusItem(std::make_shared<ZMStatusItem>());
    f.c->updateSystemStatuBarMenuWithType(2);
    f.c->updateMenuItemWithEnable(false);
    auto& items = f.c->statusItem()->menu->items;
    EXPECT_TRUE(items[5]->isDisable());
    EXPECT_TRUE(items[6]->isDisable());
    EXPECT_TRUE(items[7]->isDisable());
    EXPECT_FALSE(items[9]->isDisable());
    f.c->updateMenuItemWithEnable(true);
    EXPECT_FALSE(items[6]->isDisable());
}

// Account and capacity are filled in by menuWillOpen, not while building. Capacity reads
// used/total, each in its own unit: 1.5 * 2^30 bytes gives 1.50GB and 3 * 2^40 gives 3.00TB.
TEST(KitStatusMenu, OpeningFillsAccountAndCapacity) {
    Fixture f;
    auto m = f.c->buildMenuWithType(2);
    m->menuWillOpen(*m);
    EXPECT_EQ(m->items[0]->title(), "Mo");
    EXPECT_EQ(m->items[0]->subTitle(), "13800000000");
    EXPECT_EQ(m->items[1]->subTitle(), "1.50GB/3.00TB");
    // Without a nick name the phone number is the title; a failed detail call leaves the capacity alone.
    f.c->accountProvider = [] {
        ZMDorerAccountModel a;
        a.phoneNumber = "139";
        return a;
    };
    f.c->deviceDetailFetcher = [](std::function<void(bool, std::optional<ZMDeviceDetailInfo>)> done) { done(false, std::nullopt); };
    // A newly built menu starts again from the blank capacity, so the text of the first menu
    // cannot hide an unwanted update.
    auto m1 = f.c->buildMenuWithType(2);
    m1->menuWillOpen(*m1);
    EXPECT_EQ(m1->items[0]->title(), "139");
    EXPECT_EQ(m1->items[1]->subTitle(), " ");
    // No avatar address: the default image arrives on the main queue.
    auto* header = m1->items[0]->viewAs<ZMMenuAccountHeaderView>();
    // Opening the menu returns before the image is set, so the loop must be pumped; the result is
    // false if the image does not come in time.
    EXPECT_TRUE(zm::platform::pumpUntil([&] { return header->headerImgView.image != nullptr; }, 5));
    EXPECT_EQ(header->headerImgView.image, ZMImage::named("user_header"));
}

// loadAvatar looks in the cache folder, under the MD5 of the address, before it calls the
// downloader. Its result has two levels: whether there is an answer at all, and the image inside
// it.
TEST(KitStatusMenu, AvatarFromTheCacheIsNotDownloadedAgain) {
    std::string url = "http://127.0.0.1:9/avatar.png";
    std::string folder = ZMFunctionTools::orignImageCacheFolderPath();
    // The folder may not exist yet, and the file can be written only once it does.
    zm::platform::makeDirs(folder);
    // A 60 x 30 PNG in the cache under the MD5 of the address.
    const std::string png = zm::test::solidPng(60, 30, 0x00C800FF);
    ASSERT_FALSE(png.empty());
    zm::platform::writeFileAtomically(folder + "/" + ZMSDKTools::md5ForString(url), png);
    int downloads = 0;
    auto img = ZMStatusMenuController::loadAvatar(url, [&](const std::string&) {
        ++downloads;
        return std::string();
    });
    EXPECT_EQ(downloads, 0);
    ASSERT_TRUE(img && *img);
    EXPECT_EQ((*img)->width(), 48);  // at most 48 pixels on the longer side
    // Both sides shrink by 48 / 60 = 0.8, so the 30 pixel side becomes 24 and the proportions are
    // kept.
    EXPECT_EQ((*img)->height(), 24);

    // Downloaded bytes that do not decode give the default image and are cached; nothing gives nothing.
    std::string other = "http://127.0.0.1:9/garbage";
    // Bytes that are no picture still count as an answer, so the caller gets the default image; an
    // empty download, as in the last check, gives no answer.
    auto g = ZMStatusMenuController::loadAvatar(other, [](const std::string&) { return std::string("garbage"); });
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, ZMImage::named("user_header"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + ZMSDKTools::md5ForString(other)));
    EXPECT_FALSE(ZMStatusMenuController::loadAvatar("http://127.0.0.1:9/none", [](const std::string&) { return std::string(); }));
}

// Time is virtual, so the two seconds pass without waiting: after 1.9 the bubble is still there,
// and 0.2 more, 2.1 in all, takes it past its end.
TEST(KitStatusMenu, BubbleShowsForTwoSecondsOnceAtATime) {
    zm::test::VirtualClock clock;
    Fixture f;
    f.c->setStatusItem(std::make_shared<ZMStatusItem>());
    f.c->showAddTaskSuccessBubbleView();
    auto bubble = f.c->addTaskSuccessPopover();
    ASSERT_TRUE(bubble);
    EXPECT_EQ(bubble->content->contentLab, L("add_tast_success"));
    EXPECT_EQ(bubble->preferredEdge, 3);
    f.c->showAddTaskSuccessBubbleView();
    // The same object is returned, so asking again while a bubble is up does not stack a second
    // one.
    EXPECT_EQ(f.c->addTaskSuccessPopover(), bubble);
    clock.advance(1.9);
    EXPECT_TRUE(f.c->addTaskSuccessPopover());
    clock.advance(0.2);
    EXPECT_FALSE(f.c->addTaskSuccessPopover());
    f.c->showAddTaskSuccessBubbleView();
    // Closing clears the bubble at once but leaves its timed hide queued, and that hide must cope
    // with there being no bubble.
    f.c->popoverDidClose();
    EXPECT_FALSE(f.c->addTaskSuccessPopover());
    clock.advance(3);  // the pending hide finds nothing to do
}

TEST(KitStatusMenu, ABubbleShownAgainGetsItsOwnTwoSeconds) {
    // The hide of a bubble closed early must not cut short the next one.
    zm::test::VirtualClock clock;
    Fixture f;
    f.c->setStatusItem(std::make_shared<ZMStatusItem>());
    f.c->showAddTaskSuccessBubbleView();
    f.c->popoverDidClose();
    clock.advance(1.5);
    f.c->showAddTaskSuccessBubbleView();
    // The first bubble was shown at 0 and the second at 1.5, so the clock now reads 2.1: past the
    // first hide at 2.0, but before the second at 3.5.
    clock.advance(0.6);  // the first bubble's hide was due now
    EXPECT_TRUE(f.c->addTaskSuccessPopover());
    // Brings the clock to 3.6, just past the second bubble's own end.
    clock.advance(1.5);
    EXPECT_FALSE(f.c->addTaskSuccessPopover());
}
