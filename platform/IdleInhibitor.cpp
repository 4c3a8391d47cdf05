/*
 * Takes and releases idle inhibition through an injected pair of functions if set, otherwise
 * through the default GtkApplication. The cookie from the first call must be handed back to the
 * second, and 0 stands for no inhibition. Each call looks up the backend anew, so it should not be
 * exchanged while a cookie is held.
 */
#include "platform/IdleInhibitor.h"

#include <gtk/gtk.h>

#include <mutex>

namespace zm::platform {

namespace {
struct Backend {
    std::function<std::uint32_t(const std::string&)> inhibit;
    std::function<bool(std::uint32_t)> uninhibit;
};
std::mutex& backendMutex() {
    static std::mutex m;
    return m;
}
Backend& backend() {
    static Backend b;
    return b;
}

GtkApplication* runningApplication() {
    GApplication* app = g_application_get_default();
    if (!app || !GTK_IS_APPLICATION(app)) return nullptr;
    return GTK_APPLICATION(app);
}
}  // namespace

void setIdleInhibitBackend(std::function<std::uint32_t(const std::string&)> inhibit,
                           std::function<bool(std::uint32_t)> uninhibit) {
    std::lock_guard<std::mutex> lock(backendMutex());
    backend() = {std::move(inhibit), std::move(uninhibit)};
}

std::uint32_t inhibitIdle(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(backendMutex());
        // Runs under the mutex, so an injected function must not call this file's public
        // functions, or it would deadlock.
        if (backend().inhibit) return backend().inhibit(reason);
    }
    GtkApplication* app = runningApplication();
    if (!app) {
        g_message("keep-awake: no application runs; idle is not inhibited");
        return 0;
    }
    // May be null when no window is active; GTK accepts that.
    GtkWindow* window = gtk_application_get_active_window(app);
    guint cookie = gtk_application_inhibit(app, window, GTK_APPLICATION_INHIBIT_IDLE, reason.c_str());
    if (cookie == 0) g_message("keep-awake: the session refused to inhibit idle");
    return cookie;
}

bool uninhibitIdle(std::uint32_t cookie) {
    if (cookie == 0) return false;
    {
        std::lock_guard<std::mutex> lock(backendMutex());
        if (backend().uninhibit) return backend().uninhibit(cookie);
    }
    GtkApplication* app = runningApplication();
    if (!app) {
        g_message("keep-awake: no application runs; nothing to release");
        // Without an application there is no inhibition left to end, so this counts as released.
        return true;
    }
    gtk_application_uninhibit(app, cookie);
    return true;
}

}  // namespace zm::platform
