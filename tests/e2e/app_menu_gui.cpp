// The application object in this process with real windows: a window that was closed and is shown again is
// still a member of the application, so its menu's About and Quit work.
#include "support/TestSupport.h"

#include "core/net/ServiceSettings.h"
#include "platform/Xdg.h"
#include "shell/app/AppDelegate.h"
#include "shell/app/ZMApplication.h"
#include "shell/app/ZMShellServices.h"

#include <devicesim/Simulator.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>

using zm::platform::pumpUntil;

namespace {

GtkWidget* findWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
    if (match(root)) return root;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = findWidget(c, match)) return found;
    return nullptr;
}

// The row of the title bar's application menu that shows `label`, with the menu open.
GtkWidget* menuRow(Gtk::Window& window, const std::string& label) {
    GtkWidget* button = findWidget(GTK_WIDGET(window.gobj()), [](GtkWidget* w) { return GTK_IS_MENU_BUTTON(w); });
    if (!button) return nullptr;
    gtk_menu_button_popup(GTK_MENU_BUTTON(button));
    pumpUntil([] { return false; }, 0.1);
    GtkPopover* popover = gtk_menu_button_get_popover(GTK_MENU_BUTTON(button));
    if (!popover) return nullptr;
    return findWidget(GTK_WIDGET(popover), [&](GtkWidget* w) {
        if (std::string(G_OBJECT_TYPE_NAME(w)) != "GtkModelButton") return false;
        gchar* text = nullptr;
        g_object_get(w, "text", &text, nullptr);
        bool same = text && label == text;
        g_free(text);
        return same;
    });
}

class ApplicationMenu : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
        std::string error;
        ASSERT_TRUE(cloud.start(&error)) << error;
        ASSERT_TRUE(cloud.writeServiceJson(zm::platform::configHome() + "/Morvanti/service.json"));
        zm::net::ServiceSettings::reload();
        zmResetShellServices();
        app = std::make_unique<ZMApplication>("com.qrtavo.nas.test.menu" + std::to_string(::getpid()));
        // Registering runs the application's start-up: actions, menu, the delegate's launch.
        ASSERT_TRUE(app->application()->register_application());
        ASSERT_NE(app->delegate(), nullptr);
        about = zmShellServices().localized("about_morvanti");
        quit = zmShellServices().localized("exist_client");
    }
    void TearDown() override {
        app.reset();
        zm::platform::drainMainContext();
        ZMContentRegistry::reset();
    }

    // Closes the window as the window manager does, then shows it again with `show`.
    void closeAndShowAgain(const std::shared_ptr<ZMWindowController>& c, const std::function<void()>& show) {
        Gtk::Window* w = c->window().gtkWindow();
        gtk_window_close(w->gobj());
        ASSERT_TRUE(pumpUntil([&] { return !w->get_visible(); }, 5));
        show();
        ASSERT_TRUE(pumpUntil([&] { return w->get_mapped(); }, 10));
    }

    // About through the menu opens the about window; Quit through the menu quits.
    void expectMenuWorks(const std::shared_ptr<ZMWindowController>& c, const char* which) {
        Gtk::Window* w = c->window().gtkWindow();
        EXPECT_NE(w->get_application(), nullptr) << which << ": the window left the application";
        GtkWidget* row = menuRow(*w, about);
        ASSERT_NE(row, nullptr) << which;
        EXPECT_TRUE(gtk_widget_is_sensitive(row)) << which << ": About is greyed out";
        if (auto shown = app->delegate()->aboutAppWindowControllerSlot()) shown->close();
        gtk_widget_activate(row);
        EXPECT_TRUE(pumpUntil([&] {
            auto a = app->delegate()->aboutAppWindowControllerSlot();
            return a && a->isVisible();
        }, 5)) << which << ": About did not open the about window";
        app->delegate()->aboutAppWindowControllerSlot()->close();

        row = menuRow(*w, quit);
        ASSERT_NE(row, nullptr) << which;
        EXPECT_TRUE(gtk_widget_is_sensitive(row)) << which << ": Quit is greyed out";
        // Quitting is recorded, not carried out, so the test can go on.
        int quits = 0;
        auto terminate = app->delegate()->terminateApplication;
        app->delegate()->terminateApplication = [&] { ++quits; };
        gtk_widget_activate(row);
        pumpUntil([&] { return quits > 0; }, 2);
        EXPECT_EQ(quits, 1) << which << ": Quit did nothing";
        app->delegate()->terminateApplication = terminate;
    }

    zm::test::VirtualClock clock;
    zm::sim::Simulator cloud;
    std::unique_ptr<ZMApplication> app;
    std::string about, quit;
};

}  // namespace

TEST_F(ApplicationMenu, AWindowClosedAndShownAgainKeepsItsMenuActions) {
    AppDelegate& d = *app->delegate();
    // The login window brought forward; closed by the user and brought back.
    d.showWindowWithType(ZMWindowTypeLoginFront);
    auto login = d.loginWindowControllerSlot();
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return login->window().gtkWindow()->get_mapped(); }, 10));
    expectMenuWorks(login, "login window");
    closeAndShowAgain(login, [&] { d.showWindowWithType(ZMWindowTypeLoginFront); });
    expectMenuWorks(login, "login window shown again");

    // The same for the desktop window, brought back by a new start of the program.
    d.showWindowWithType(ZMWindowTypeMainReload);
    auto main = d.mainWindowControllerSlot();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return main->window().gtkWindow()->get_mapped(); }, 10));
    closeAndShowAgain(main, [&] { d.applicationShouldHandleReopen(false); });
    expectMenuWorks(main, "desktop window shown again");
    EXPECT_TRUE(main->window().gtkWindow()->get_visible());
}
