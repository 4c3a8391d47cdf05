// Activating the application: which windows come forward, in which order, and where the desktop's token goes.
#include "app_fakes.h"

#include "kit/ZMStatusMenuController.h"

#include <gtest/gtest.h>

using namespace zm::test;
using Activations = std::vector<std::pair<ZMWindowKind, std::string>>;

// Each row runs on its own fixture and compares the factory's record of activations whole, so a
// missing, extra or reordered entry fails it. A pair holds the window kind and the token handed
// over, and the window brought forward last, the one on top, comes last in the list. An empty list
// means that nothing came forward.
TEST(Activation, BringsTheShownWindowOfTheCurrentTypeAndTheKeyWindowAboveIt) {
    using K = ZMWindowKind;
    struct {
        const char* name;
        std::function<void(DelegateFixture&)> before;  // activations here are not looked at
        std::function<void(DelegateFixture&)> act;
        Activations expected;
    } rows[] = {
        {"login brought forward", nullptr, [](auto& f) { f.delegate->showWindowWithType(ZMWindowTypeLoginFront); },
         {{K::Login, ""}}},
        {"desktop rebuilt", nullptr, [](auto& f) { f.delegate->showWindowWithType(ZMWindowTypeMainReload); },
         {{K::Main, ""}}},
        {"login page still loading", nullptr, [](auto& f) { f.delegate->showWindowWithType(ZMWindowTypeLogin); }, {}},
        {"desktop page still loading", nullptr, [](auto& f) { f.delegate->showWindowWithType(ZMWindowTypeMain); }, {}},
        {"about over the login window", [](auto& f) { f.delegate->showWindowWithType(ZMWindowTypeLoginFront); },
         [](auto& f) { f.delegate->showAboutUsAction(); }, {{K::Login, ""}, {K::About, ""}}},
        {"update over the desktop", [](auto& f) { f.delegate->showWindowWithType(ZMWindowTypeMainReload); },
         [](auto& f) { f.delegate->handleUpdateReply(0, {{"status", 1}}); }, {{K::Main, ""}, {K::Update, ""}}},
        {"a new start with the desktop's token", [](auto& f) { f.delegate->showWindowWithType(ZMWindowTypeMainReload); },
         [](auto& f) { f.delegate->activateApplication("token-1"); }, {{K::Main, "token-1"}}},
        {"the token goes to the key window on top",
         [](auto& f) {
             f.delegate->showWindowWithType(ZMWindowTypeLoginFront);
             // About opens after login and so ends above it. The expected order is therefore
             // login, then about, and both entries carry token-2.
             f.delegate->showAboutUsAction();
         },
         [](auto& f) { f.delegate->activateApplication("token-2"); }, {{K::Login, "token-2"}, {K::About, "token-2"}}},
        {"the key window was closed",
         [](auto& f) {
             f.delegate->showWindowWithType(ZMWindowTypeLoginFront);
             f.delegate->showAboutUsAction();
             // With about closed, the login window alone is left to take the token, so one entry
             // is expected instead of two.
             f.delegate->aboutAppWindowControllerSlot()->close();
         },
         [](auto& f) { f.delegate->activateApplication("token-3"); }, {{K::Login, "token-3"}}},
        {"every window closed",
         [](auto& f) {
             f.delegate->showWindowWithType(ZMWindowTypeMainReload);
             // The desktop stays the last type shown, but its window is closed. Activation must
             // not bring it back, hence the empty list.
             f.delegate->mainWindowControllerSlot()->close();
         },
         [](auto& f) { f.delegate->activateApplication("token-4"); }, {}},
        {"before the first switch", nullptr, [](auto& f) { f.delegate->activateApplication("token-5"); }, {}},
        {"a type outside 1 to 4 keeps what is shown", [](auto& f) { f.delegate->showWindowWithType(ZMWindowTypeMainReload); },
         [](auto& f) { f.delegate->showWindowWithType(9); }, {{K::Main, ""}}},
        {"a status-menu row", [](auto& f) { f.delegate->showWindowWithType(ZMWindowTypeMainReload); },
         [](auto& f) { f.delegate->statusMenuController()->openMainWidowAction(nullptr); }, {{K::Main, ""}}},
    };
    for (const auto& r : rows) {
        DelegateFixture fx;
        if (r.before) r.before(fx);
        // Drops what the preparation recorded. In the row with about over login, the login entry
        // that is checked comes from showing about, not from opening the login window before it.
        fx.factory->activations->clear();
        r.act(fx);
        EXPECT_EQ(*fx.factory->activations, r.expected) << r.name;
    }
}

TEST(Activation, TheDeviceChoiceMenuAboutRowShowsTheAboutWindow) {
    DelegateFixture fx;
    // Showing the login window records an activation of its own. Nothing clears it here, so the
    // check at the end looks at the last entry alone.
    fx.delegate->showWindowWithType(ZMWindowTypeLoginFront);
    fx.delegate->statusMenuController()->showAboutUsAction(nullptr);
    auto about = fx.delegate->aboutAppWindowControllerSlot();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(fx.factory->activations->back().first, ZMWindowKind::About);
}
