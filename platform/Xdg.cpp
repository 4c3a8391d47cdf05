#include "platform/Xdg.h"

#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zm::platform {

namespace {
std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    if (v && *v == '/') return v;  // relative values are invalid by the XDG rules
    return fallback;
}
}  // namespace

std::string homeDir() {
    const char* h = std::getenv("HOME");
    if (h && *h) return h;
    if (auto* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

std::string configHome() { return envOr("XDG_CONFIG_HOME", homeDir() + "/.config"); }
std::string dataHome() { return envOr("XDG_DATA_HOME", homeDir() + "/.local/share"); }
std::string cacheHome() { return envOr("XDG_CACHE_HOME", homeDir() + "/.cache"); }

std::string downloadDir() {
    // An explicit variable wins (tests set it); GLib caches its answer for the process.
    if (const char* v = std::getenv("XDG_DOWNLOAD_DIR"); v && *v == '/') return v;
    const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (d && *d) return d;
    return homeDir() + "/Downloads";
}

std::string executablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    return p.string();
}

std::string executableDir() {
    std::string exe = executablePath();
    if (exe.empty()) return ".";
    return std::filesystem::path(exe).parent_path().string();
}

bool makeDirs(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::path p(path);
    if (std::filesystem::is_directory(p, ec)) return true;  // the common case: nothing to make
    std::filesystem::path cur;
    for (auto& part : p) {
        cur /= part;
        if (cur.empty() || std::filesystem::exists(cur, ec)) continue;
        if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return std::filesystem::is_directory(p, ec);
}

bool writeFileAtomically(const std::string& path, const std::string& content, unsigned mode) {
    std::filesystem::path p(path);
    if (p.has_parent_path() && !makeDirs(p.parent_path().string())) return false;
    std::string tmp = path + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return false;
    ::fchmod(fd, mode);
    if (!writeAll(fd, content.data(), content.size())) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return !in.bad();
}

}  // namespace zm::platform
