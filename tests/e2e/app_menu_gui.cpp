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

// The key monitor is a capture-phase key controller on the window.
bool hasKeyMonitor(Gtk::Window& window) {
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(window.gobj()));
    bool found = false;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !found; ++i) {
        auto* c = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
        found = GTK_IS_EVENT_CONTROLLER_KEY(c) && gtk_event_controller_get_propagation_phase(c) == GTK_PHASE_CAPTURE;
        g_object_unref(c);
    }
    g_object_unref(controllers);
    return found;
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

    // About through the menu opens the about window; Quit through the menu quits. The window keeps its key
    // monitor and reaches the application's actions.
    void expectMenuWorks(const std::shared_ptr<ZMWindowController>& c, const char* which) {
        Gtk::Window* w = c->window().gtkWindow();
        EXPECT_NE(w->get_application(), nullptr) << which << ": the window left the application";
        EXPECT_TRUE(hasKeyMonitor(*w)) << which << ": no key monitor";
        EXPECT_NE(g_action_group_get_action_enabled(G_ACTION_GROUP(w->get_application()->gobj()), "about"), FALSE);
        GtkWidget* row = menuRow(*w, about);
        ASSERT_NE(row, nullptr) << which;
        EXPECT_TRUE(gtk_widget_is_sensitive(row)) << which << ": About is greyed out";
        auto shown = app->delegate()->aboutAppWindowControllerSlot();
        if (shown && shown != c) shown->close();
        gtk_widget_activate(row);
        EXPECT_TRUE(pumpUntil([&] {
            auto a = app->delegate()->aboutAppWindowControllerSlot();
            return a && a->isVisible();
        }, 5)) << which << ": About did not open the about window";
        if (app->delegate()->aboutAppWindowControllerSlot() != c) app->delegate()->aboutAppWindowControllerSlot()->close();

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

    // The about window keeps its controller when closed; the menu's About shows the same window again.
    auto aboutWindow = d.aboutAppWindowController();
    closeAndShowAgain(aboutWindow, [&] { d.showAboutUsAction(); });
    expectMenuWorks(aboutWindow, "about window shown again");

    // The photo viewer closed by Escape stays in its slot until a window switch and is shown again from there.
    auto viewer = d.photoBrowserWindowController();
    viewer->makeKeyAndOrderFront();
    Gtk::Window* vw = viewer->window().gtkWindow();
    ASSERT_TRUE(pumpUntil([&] { return vw->get_mapped(); }, 10));
    EXPECT_TRUE(d.handleKeyDown({GDK_KEY_Escape, 9, 0, vw->gobj()}));
    ASSERT_TRUE(pumpUntil([&] { return !vw->get_visible(); }, 5));
    closeAndShowAgain(viewer, [&] { d.photoBrowserWindowController()->makeKeyAndOrderFront(); });
    expectMenuWorks(viewer, "photo viewer shown again");
}
