/*
 * Locates the base folders and the program's resources, and reads, replaces and sets aside files.
 * Folder lookups try the environment first and fall back to fixed places, mostly under homeDir.
 * writeFileAtomically joins several helpers: it follows links to the real file, makes the parent
 * folder, fills a temporary file through writeAll and renames it into place. Failures show only in
 * the return value (false, an empty string or a ReadStatus), so callers have to look at it.
 */
#include "platform/Xdg.h"

#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zm::platform {

namespace {
// An unset, empty or relative variable gives the fallback: XDG_CONFIG_HOME=conf still leads to
// ~/.config.
std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    if (v && *v == '/') return v;  // relative values are invalid by the XDG rules
    return fallback;
}
}  // namespace

// HOME wins over the password database, so changing it redirects every folder that falls back to
// the home folder.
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
    // GLib owns this string, so it is not freed; it is null when no download folder is known.
    const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (d && *d) return d;
    return homeDir() + "/Downloads";
}

std::vector<std::string> dataDirs() {
    std::vector<std::string> out;
    if (const char* v = std::getenv("XDG_DATA_DIRS"); v && *v) {
        std::string all = v;
        size_t start = 0;
        // The last entry ends at all.size(), which puts start one past it and ends the loop.
        // "/a::b:/c" gives "/a" and "/c": the empty entry fails end > start, and "b" is relative.
        while (start <= all.size()) {
            size_t end = all.find(':', start);
            if (end == std::string::npos) end = all.size();
            if (end > start && all[start] == '/') out.push_back(all.substr(start, end - start));
            start = end + 1;
        }
    }
    // Also reached when the variable is set but holds no absolute entry.
    if (out.empty()) out = {"/usr/local/share", "/usr/share"};
    return out;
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

std::string resourcePath(const std::string& relative) {
    std::string beside = executableDir() + "/resources/" + relative;
    struct stat st {};
    // Any existing entry will do, file or folder. The source tree path below is returned without a
    // check that it exists.
    if (::stat(beside.c_str(), &st) == 0) return beside;
    return std::string(ZM_SOURCE_DIR) + "/resources/" + relative;
}

bool makeDirs(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::path p(path);
    if (std::filesystem::is_directory(p, ec)) return true;  // the common case: nothing to make
    std::filesystem::path cur;
    // For "/a/b" cur grows through "/", "/a" and "/a/b", so each parent exists before its child is
    // made.
    for (auto& part : p) {
        cur /= part;
        if (cur.empty() || std::filesystem::exists(cur, ec)) continue;
        // EEXIST means that someone else made the entry after the check above; if it is not a
        // folder, a later step fails.
        if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return std::filesystem::is_directory(p, ec);
}

namespace {
// The file that `path` finally names, following symbolic links (also one that leads to no file yet).
std::string finalTarget(const std::string& path) {
    std::string cur = path;
    // The bound ends the walk when links form a cycle.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        // A path with nothing there ends the walk too, so a dangling link yields the name of the
        // file to be created.
        if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
        std::error_code ec;
        auto target = std::filesystem::read_symlink(cur, ec);
        if (ec) return cur;
        // A relative target counts from the link's own folder: /a/link pointing to ../b/f becomes
        // /b/f.
        cur = target.is_absolute() ? target.string()
                                   : (std::filesystem::path(cur).parent_path() / target).lexically_normal().string();
    }
    return cur;
}
}  // namespace

bool writeFileAtomically(const std::string& linkOrPath, const std::string& content, unsigned mode) {
    const std::string path = finalTarget(linkOrPath);
    std::filesystem::path p(path);
    if (p.has_parent_path() && !makeDirs(p.parent_path().string())) return false;
    // Placed beside the target because rename works only within one file system. mkstemp fills in
    // the X's in place, so tmp then holds the real name.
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
    // Replaces the target in one step, so a reader finds either the old content or the new. The
    // mode and the synced content are already in place by now.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// write may take fewer bytes than asked: if 4 of 10 are taken, data moves on by 4 and 6 remain. A
// size of 0 succeeds without writing.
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

ReadStatus readFileStatus(const std::string& path, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // ENOTDIR, where a parent in the path is a plain file, also means that the file is not there.
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadStatus::Missing : ReadStatus::Unreadable;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // A folder opens for reading but fails here, which makes it Unreadable. Whatever was read
        // before an error is dropped.
        if (n < 0) {
            ::close(fd);
            out.clear();
            return ReadStatus::Unreadable;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ReadStatus::Read;
}

// Tries path + suffix, then "-1" up to "-999". Only a name already taken leads to the next try;
// other errors give up.
std::string moveAside(const std::string& path, const std::string& suffix) {
    for (int i = 0; i < 1000; ++i) {
        std::string aside = path + suffix + (i == 0 ? "" : "-" + std::to_string(i));
        // Never over an earlier copy.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        if (errno == EINVAL) {  // a file system without the flag: look first, then rename
            struct stat st{};
            // lstat, so that a dangling link also counts as a taken name.
            if (::lstat(aside.c_str(), &st) == 0) continue;
            return ::rename(path.c_str(), aside.c_str()) == 0 ? aside : "";
        }
        if (errno != EEXIST) return "";
    }
    return "";
}

// Leaves `out` untouched when the file cannot be opened, whereas readFileStatus clears it first.
// An empty file answers true with an empty text.
bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return !in.bad();
}

}  // namespace zm::platform
