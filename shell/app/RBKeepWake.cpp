/*
 * Turns the system bus's sleep signal into calls on one shared object. Construction starts an
 * asynchronous bus lookup, its completion passes the connection to onBus, and onBus subscribes and
 * picks the sleep or wake note by the signal's boolean. The callbacks need a running GLib main
 * loop, so watching starts some time after construction.
 */
#include "shell/app/RBKeepWake.h"

#include "platform/IdleInhibitor.h"

#include <gio/gio.h>

RBKeepWake& RBKeepWake::shareManager() {
    // Both bus callbacks hold this object as a raw pointer, so it must not be freed.
    static RBKeepWake* shared = new RBKeepWake();  // lives until exit
    return *shared;
}

RBKeepWake::RBKeepWake() { addNotifications(); }

void RBKeepWake::addNotifications() {
    g_bus_get(
        G_BUS_TYPE_SYSTEM, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            GDBusConnection* bus = g_bus_get_finish(result, &error);
            if (error) g_error_free(error);  // no system bus: sleep and wake go unwatched
            if (bus) onBus(bus, static_cast<RBKeepWake*>(self));
        },
        this);
}

void RBKeepWake::onBus(GDBusConnection* bus, RBKeepWake* self) {
    self->bus_ = bus;
    self->subscription_ = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* params,
            gpointer data) {
            auto* keep = static_cast<RBKeepWake*>(data);
            gboolean sleeping = FALSE;
            // The type is checked before unpacking; a payload of another shape leaves sleeping
            // FALSE and takes the wake branch.
            if (g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) g_variant_get(params, "(b)", &sleeping);
            if (sleeping)
                keep->receiveSleepNote();
            else
                keep->receiveWakeNote(signal);
        },
        self, nullptr);
}

void RBKeepWake::receiveSleepNote() {
    if (!keepWake_) return;
    std::uint32_t id = zm::platform::inhibitIdle("Describe Activity Type");
    if (id != 0) zm::platform::uninhibitIdle(id);
}

void RBKeepWake::receiveWakeNote(const char* name) { g_message("receiveWakeNote: %s", name ? name : ""); }
