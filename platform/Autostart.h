#pragma once
// Launch at login through an XDG autostart entry in $XDG_CONFIG_HOME/autostart.
#include <string>

namespace zm::platform {

// Path of the entry for the given identifier ("<identifier>.desktop").
std::string autostartEntryPath(const std::string& identifier);
// Writes (enabled) or removes (disabled) the entry that starts `executable`; answers whether that worked.
bool setAutostartEnabled(const std::string& identifier, bool enabled, const std::string& executable,
                         const std::string& displayName);
bool autostartEnabled(const std::string& identifier);

}  // namespace zm::platform
