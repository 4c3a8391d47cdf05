#pragma once
// What the page commands need of the layers above (the application delegate's window switch and status
// menu) and of the desktop environment. The running program fills them at start-up; tests replace them.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

struct ZMWebHooks {
    // The window switch: 1 login, 2 desktop, 3 login in front, 4 desktop reloaded.
    std::function<void(int type)> showWindowWithType;
    // Rebuilds the status-bar menu (login command 1): 1 signed in, 0 not.
    std::function<void(unsigned long type)> updateStatusMenu;
    // Opens an http or https address in the default browser; anything else is refused.
    std::function<void(const std::string& url)> openURL;
    std::function<void(int status)> exitProcess;
    // The desktop host's folder jump, for the photo page.
    std::function<void(const std::string& path, const std::string& isSecret)> openDeviceFolder;
    // Closes the update window and empties its slot.
    std::function<void()> closeUpdateWindow;
};

ZMWebHooks& zmWebHooks();
void zmResetWebHooks();

// The system log line of a page request or reply, with token values left out.
std::string zmRedactedForLog(const nlohmann::ordered_json& value, bool dropValue = false);
void zmWebLog(const std::string& line);
