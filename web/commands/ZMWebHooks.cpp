/*
 * Keeps one process-wide table of replaceable functions through which page commands reach the
 * window switch, the browser and process exit, and writes log text with tokens removed. The table
 * starts with defaults, several of which do nothing, and callers change it in place through the
 * reference.
 */
#include "web/commands/ZMWebHooks.h"

#include "core/device/UpperLayers.h"
#include "platform/OpenAddress.h"

#include <gio/gio.h>

#include <cstdio>
#include <unistd.h>

namespace {
ZMWebHooks makeDefaults() {
    ZMWebHooks h;
    h.showWindowWithType = [](int type) {
        // Looked up at each call, so a switch installed later is still found; without one the
        // request is ignored.
        if (auto s = zm::device::windowSwitch()) s->showWindowWithType(type);
    };
    h.updateStatusMenu = [](unsigned long) {};
    h.openURL = [](const std::string& url) { zm::platform::openWebAddress(url); };
    h.exitProcess = [](int status) {
        // _exit skips the normal exit handlers and stdio flushing, so buffered output would be
        // lost without this.
        std::fflush(nullptr);
        ::_exit(status);
    };
    h.openDeviceFolder = [](const std::string&, const std::string&) {};
    h.closeUpdateWindow = []() {};
    return h;
}

// Works in place and at every depth: {"a":[{"ak":"x","n":1}]} becomes {"a":[{"n":1}]}. Members are
// erased before the loop, so it never walks a changing object.
void redact(nlohmann::ordered_json& v, bool dropValue) {
    if (v.is_object()) {
        for (const char* k : {"userToken", "kid", "accessToken", "ak"}) v.erase(k);
        if (dropValue) v.erase("value");
        for (auto& [k, child] : v.items()) redact(child, dropValue);
    } else if (v.is_array()) {
        for (auto& child : v) redact(child, dropValue);
    }
}
}  // namespace

ZMWebHooks& zmWebHooks() {
    static ZMWebHooks hooks = makeDefaults();
    return hooks;
}

// Assigns into the same object, so references handed out earlier stay valid.
void zmResetWebHooks() { zmWebHooks() = makeDefaults(); }

std::string zmRedactedForLog(const nlohmann::ordered_json& value, bool dropValue) {
    // The caller's value is often still to be sent, so only a copy loses its tokens.
    nlohmann::ordered_json copy = value;
    redact(copy, dropValue);
    // Invalid UTF-8 is replaced instead of making dump throw.
    return copy.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void zmWebLog(const std::string& line) { g_log("zumak", G_LOG_LEVEL_INFO, "%s", line.c_str()); }
