#pragma once
// Keeping the session from going idle while the running application asks for it (Gtk::Application::inhibit).
#include <cstdint>
#include <functional>
#include <string>

namespace zm::platform {

// Asks the running application to inhibit idle; answers the cookie, 0 when it failed or when no application
// runs (then it only logs).
std::uint32_t inhibitIdle(const std::string& reason);
// Releases a cookie of inhibitIdle; answers whether it was released.
bool uninhibitIdle(std::uint32_t cookie);

// Tests replace the application by their own pair of functions; empty functions restore it.
void setIdleInhibitBackend(std::function<std::uint32_t(const std::string&)> inhibit,
                           std::function<bool(std::uint32_t)> uninhibit);

}  // namespace zm::platform
