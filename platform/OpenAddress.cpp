/*
 * Checks that an address is a web address and passes it to the installed launcher or, when that
 * slot is empty, to the desktop's default handler.
 */
#include "platform/OpenAddress.h"

#include <gio/gio.h>

#include <mutex>

namespace zm::platform {

namespace {
std::mutex& launcherMutex() {
    static std::mutex m;
    return m;
}
AddressLauncher& launcherSlot() {
    static AddressLauncher l;
    return l;
}
bool launchDefault(const std::string& url) {
    GError* error = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    if (error) {
        g_message("could not open %s: %s", url.c_str(), error->message);
        g_error_free(error);
    }
    return ok;
}
}  // namespace

bool isWebAddress(const std::string& url) {
    // Rejects the space, control characters and DEL before parsing; bytes from 0x80 up are left to
    // g_uri_parse.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return false;
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    // scheme and host point into uri, so the verdict must be worked out before the unref.
    const bool ok = (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) && host &&
                    *host;
    g_uri_unref(uri);
    return ok;
}

bool openWebAddress(const std::string& url) {
    if (!isWebAddress(url)) {
        g_message("not a web address; not opened");
        return false;
    }
    // The launcher is copied out and called without the lock, so it may call setAddressLauncher
    // itself without deadlock.
    AddressLauncher launcher;
    {
        std::lock_guard<std::mutex> lock(launcherMutex());
        launcher = launcherSlot();
    }
    return launcher ? launcher(url) : launchDefault(url);
}

void setAddressLauncher(AddressLauncher launcher) {
    std::lock_guard<std::mutex> lock(launcherMutex());
    launcherSlot() = std::move(launcher);
}

}  // namespace zm::platform
