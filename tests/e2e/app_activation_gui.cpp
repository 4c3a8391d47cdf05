// Activating the running application: the desktop's token reaches the window brought forward, and under X11
// with a window manager a new start raises the login window above another program's window.
#include "app_child.h"
#include "support/ManagedDisplay.h"
#include "support/TestSupport.h"

#include "core/net/ServiceSettings.h"
#include "platform/Xdg.h"
#include "shell/app/AppDelegate.h"
#include "shell/app/ZMApplication.h"
#include "shell/app/ZMGtkWindowFrame.h"
#include "shell/app/ZMShellServices.h"

#include <devicesim/Simulator.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using zm::platform::pumpUntil;

// From GDK's X11 backend; its header's macros clash with the test framework's names.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);
// The value goes into the _TIME part of a startup ID, where a window manager can compare it with
// the latest user activity. It must come from the X server's own clock, because the wall clock
// counts differently.
extern "C" guint32 gdk_x11_get_server_time(GdkSurface* surface);

namespace {

// Everything runs in one process: the test plays the second start by sending the D-Bus message
// itself, and a swapped-in presenter records which window and token come out at the other end.
TEST(ActivationToken, ANewStartHandsTheDesktopTokenToTheWindowBroughtForward) {
    if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
    zm::test::VirtualClock clock;
    zm::sim::Simulator cloud;
    std::string error;
    ASSERT_TRUE(cloud.start(&error)) << error;
    ASSERT_TRUE(cloud.writeServiceJson(zm::platform::configHome() + "/Morvanti/service.json"));
    zm::net::ServiceSettings::reload();
    zmResetShellServices();
    // The launch's cloud calls are held unanswered: a late error-list answer shows the login window again,
    // which would count as a second bringing forward.
    ZMShellServices::Reply errorList, latest;
    zmShellServices().requestErrorCodeList = [&](ZMShellServices::Reply r) { errorList = std::move(r); };
    zmShellServices().requestLatestVersion = [&](const std::string&, ZMShellServices::Reply r) { latest = std::move(r); };
    // The process ID keeps the name unique on the session bus, so registering makes this instance
    // the primary one and not a remote of another run.
    const std::string id = "com.qrtavo.nas.test.activation" + std::to_string(::getpid());
    auto app = std::make_unique<ZMApplication>(id);
    ASSERT_TRUE(app->application()->register_application());
    AppDelegate& d = *app->delegate();
    d.showWindowWithType(ZMWindowTypeLoginFront);
    GtkWindow* login = d.loginWindowControllerSlot()->window().gtkWindow()->gobj();
    // The first showing has to be over before the presenter is replaced, or it could be recorded
    // as well and spoil the count of one.
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(login)); }, 10));

    std::vector<std::pair<GtkWindow*, std::string>> presented;
    auto real = ZMGtkWindowFrame::presenter();
    ZMGtkWindowFrame::presenter() = [&](GtkWindow* w, const std::string& token) { presented.push_back({w, token}); };

    // What a second start of the program sends, with the token the desktop gave it.
    GError* err = nullptr;
    // A private connection makes the sender a separate peer on the bus. The shared session
    // connection would be the one the application itself uses.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    ASSERT_TRUE(address) << (err ? err->message : "");
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(address);
    ASSERT_TRUE(bus) << (err ? err->message : "");
    std::string path = "/" + id;
    // GApplication exports its object at the ID with dots turned into slashes, so "com.qrtavo.nas"
    // gives "/com/qrtavo/nas".
    for (auto& c : path)
        if (c == '.') c = '/';
    GVariantBuilder data;
    g_variant_builder_init(&data, G_VARIANT_TYPE("a{sv}"));
    // Both keys carry the same token, so the result does not depend on which of them is read.
    g_variant_builder_add(&data, "{sv}", "activation-token", g_variant_new_string("zm-token_TIME0"));
    g_variant_builder_add(&data, "{sv}", "desktop-startup-id", g_variant_new_string("zm-token_TIME0"));
    bool replied = false;
    // The call has to be asynchronous: the application answering it runs on this thread's main
    // context, and a blocking call would keep it from replying until the 5000 ms ran out.
    g_dbus_connection_call(bus, id.c_str(), path.c_str(), "org.freedesktop.Application", "Activate",
                           g_variant_new("(a{sv})", &data), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           +[](GObject* source, GAsyncResult* res, gpointer done) {
                               // A failed call also sets the flag, so it only means the call has
                               // ended. The recorded presentation is the real evidence.
                               GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
                               if (reply) g_variant_unref(reply);
                               *static_cast<bool*>(done) = true;
                           },
                           &replied);
    // This expectation does not return on failure, so the real presenter is put back before the
    // captured local vector goes out of scope.
    EXPECT_TRUE(pumpUntil([&] { return replied && !presented.empty(); }, 10));
    ZMGtkWindowFrame::presenter() = real;
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0].first, login);
    EXPECT_EQ(presented[0].second, "zm-token_TIME0");
    g_object_unref(bus);
    app.reset();
    zm::platform::drainMainContext();
    ZMContentRegistry::reset();
}

// The managed windows of a display from bottom to top, so that raising can be seen in the stacking order.
std::vector<unsigned long> stacking(const zm::test::ManagedDisplay& x) {
    std::vector<unsigned long> ids;
    std::string s = x.xprop("-root _NET_CLIENT_LIST_STACKING");
    // The conversion stops at the comma after each ID, and the search resumes past the "0x" just
    // found. A list of "0x1e, 0x2f" gives 30 and 47; output without IDs gives an empty vector.
    for (size_t at = s.find("0x"); at != std::string::npos; at = s.find("0x", at + 2))
        ids.push_back(std::stoul(s.substr(at), nullptr, 16));
    return ids;
}

std::string titleOf(const zm::test::ManagedDisplay& x, unsigned long id) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", id);
    std::string s = x.xprop(std::string("-id ") + hex + " _NET_WM_NAME");
    auto q = s.find('"');
    // Takes the text between the first and last quote: in `x = "Zumak"` they are at 4 and 10, so 5
    // characters are kept. A window without a title gives an empty string.
    return q == std::string::npos ? std::string() : s.substr(q + 1, s.rfind('"') - q - 1);
}

bool have(const char* program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

TEST(ActivationUnderAWindowManager, ANewStartRaisesTheWindowOfTheCurrentTypeAboveAnotherProgram) {
    if (!have("Xvfb") || !have("openbox") || !have("xprop")) GTEST_SKIP() << "needs Xvfb, openbox and xprop";
    // The client runs as a child process there; this process keeps its own default display.
    zm::test::ManagedDisplay x;
    ASSERT_TRUE(x.start(false)) << "no window manager came up";
    zm::sim::Simulator cloud;
    std::string error;
    ASSERT_TRUE(cloud.start(&error)) << error;
    std::string root = zm::test::tempRoot() + "/raise";
    std::filesystem::create_directories(root);
    // Declared after the display and the simulator, so it is destroyed first: an early return
    // kills the child while both still exist.
    zm::e2e::ClientProcess client(root);
    ASSERT_TRUE(cloud.writeServiceJson(client.serviceJsonPath()));
    const std::string ownDisplay = ::getenv("DISPLAY") ? ::getenv("DISPLAY") : "";
    ::setenv("DISPLAY", x.name().c_str(), 1);
    // The child inherits DISPLAY at the fork, so the variable must already name the managed
    // display here.
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(client.waitForLog("window shown: login", 60)) << client.log();

    // Another program's window on top.
    GdkDisplay* other = gdk_display_open(x.name().c_str());
    ASSERT_NE(other, nullptr);
    GtkWidget* blocker = gtk_window_new();
    gtk_window_set_display(GTK_WINDOW(blocker), other);
    gtk_window_set_title(GTK_WINDOW(blocker), "blocker");
    gtk_window_set_default_size(GTK_WINDOW(blocker), 1200, 760);
    gtk_window_present(GTK_WINDOW(blocker));
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(blocker); }, 10));
    unsigned long blockerId = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(blocker)));
    // Being mapped is not enough, as the window manager updates the stacking list in its own time.
    // Without this starting order, the final check could pass with nothing having been raised.
    ASSERT_TRUE(pumpUntil([&] {
        auto s = stacking(x);
        return !s.empty() && s.back() == blockerId;
    }, 10)) << "the other window is not on top";

    // A new start hands over to the running one, with a token as a launcher gives.
    guint32 now = gdk_x11_get_server_time(gtk_native_get_surface(GTK_NATIVE(blocker)));
    ::setenv("DESKTOP_STARTUP_ID", ("zm-launch_TIME" + std::to_string(now)).c_str(), 1);
    // The fork copies DISPLAY and the startup ID, so both are set before it and can be put back
    // straight afterwards.
    pid_t second = client.startSecondInstance();
    ::unsetenv("DESKTOP_STARTUP_ID");
    ::setenv("DISPLAY", ownDisplay.c_str(), 1);
    int st = 0;
    ASSERT_EQ(::waitpid(second, &st, 0), second);

    auto titles = [&] {
        std::vector<std::string> t;
        for (auto id : stacking(x)) t.push_back(id == blockerId ? "blocker" : titleOf(x, id));
        return t;
    };
    // The whole list is compared, so an extra window fails the test just as a wrong order does.
    bool raised = pumpUntil([&] {
        auto t = titles();
        return t == std::vector<std::string>{"blocker", "Zumak"};
    }, 10);
    EXPECT_TRUE(raised) << "bottom to top: " << testing::PrintToString(titles());
    gtk_window_destroy(GTK_WINDOW(blocker));
    gdk_display_close(other);
    // The action travels over the child's own bus. An exit status of 0 then proves a normal end,
    // since a signal or a timeout gives -1.
    ASSERT_TRUE(client.activateAction("quit"));
    EXPECT_EQ(client.waitExit(30), 0) << client.log();
}
