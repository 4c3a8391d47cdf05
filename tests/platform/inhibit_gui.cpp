// Keep-awake with a running application: the assertion asks the session through the application and is
// released again; a session that refuses leaves nothing held.
#include "core/ZMFunctionTools.h"
#include "platform/IdleInhibitor.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

TEST(IdleInhibitGuiTest, RunningApplicationTakesAndReleasesTheAssertion) {
    gtk_init();
    GtkApplication* app = gtk_application_new("com.qrtavo.nas.inhibittest", G_APPLICATION_NON_UNIQUE);
    GError* error = nullptr;
    ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, &error)) << (error ? error->message : "");
    g_application_set_default(G_APPLICATION(app));
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_present(GTK_WINDOW(window));

    ZMFunctionTools::computerKeepWake();
    const auto id = ZMFunctionTools::computerKeepWakeAssertionID();
    // Whether the session grants it depends on the desktop; either way the state is consistent.
    if (id != 0) {
        ZMFunctionTools::computerKeepWake();
        EXPECT_EQ(ZMFunctionTools::computerKeepWakeAssertionID(), id);
    }
    ZMFunctionTools::destoryComputerKeepWakeAssertionID();
    EXPECT_EQ(ZMFunctionTools::computerKeepWakeAssertionID(), 0u);

    gtk_window_destroy(GTK_WINDOW(window));
    g_application_set_default(nullptr);
    g_object_unref(app);
}
