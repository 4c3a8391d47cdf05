#include "platform/Autostart.h"

#include "platform/Xdg.h"

#include <cerrno>
#include <unistd.h>

namespace zm::platform {

namespace {
// Quotes an Exec argument by the desktop entry rules: inside double quotes, ", `, $ and \ are escaped,
// and every backslash is doubled once more by the string escaping of the key's value.
std::string quoteExecArgument(const std::string& arg) {
    std::string q = "\"";
    for (char c : arg) {
        if (c == '\\') {
            q += "\\\\\\\\";
            continue;
        }
        if (c == '"' || c == '`' || c == '$') q += "\\\\";
        if (c == '%') {
            q += "%%";
            continue;
        }
        if (c == '\n' || c == '\r') continue;
        q.push_back(c);
    }
    q += "\"";
    return q;
}
}  // namespace

std::string autostartEntryPath(const std::string& identifier) {
    return configHome() + "/autostart/" + identifier + ".desktop";
}

bool setAutostartEnabled(const std::string& identifier, bool enabled, const std::string& executable,
                         const std::string& displayName) {
    const std::string path = autostartEntryPath(identifier);
    if (!enabled) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    std::string name;
    for (char c : displayName)
        if (c != '\n' && c != '\r') name.push_back(c);
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=" + name + "\n"
                        "Exec=" + quoteExecArgument(executable) + "\n"
                        "Terminal=false\n"
                        "X-GNOME-Autostart-enabled=true\n";
    return writeFileAtomically(path, entry, 0644);
}

bool autostartEnabled(const std::string& identifier) { return ::access(autostartEntryPath(identifier).c_str(), F_OK) == 0; }

}  // namespace zm::platform
