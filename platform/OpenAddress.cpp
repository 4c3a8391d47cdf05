/*
 * Decides what may go to the desktop's openers, and hands web addresses over. openWebAddress
 * checks the address with isWebAddress, then calls the launcher kept in a mutex-guarded slot, or
 * GIO's default handler when the slot is empty. mayHandFileToDefaultOpener launches nothing; it
 * only answers yes or no, refusing by name ending first, then by mode and first bytes, then by the
 * type guessed from the name.
 */
#include "platform/OpenAddress.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace zm::platform {

namespace {
// Built on first use, so a launcher can be set even while other static objects are still being
// constructed. Hold it around every use of launcherSlot.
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

// Endings of programs, scripts and installers that other systems' openers run.
constexpr const char* kRunnableEndings[] = {".desktop", ".sh",  ".bash", ".py",  ".pyw", ".pl",  ".rb",  ".command",
                                            ".run",     ".appimage", ".jar", ".exe", ".com", ".scr", ".bat", ".cmd",
                                            ".msi",     ".ps1", ".vbs", ".wsf",  ".lnk"};

// Types that GIO does not count as executable but whose openers run them.
constexpr const char* kRunnableTypes[] = {
    "application/x-desktop",      "application/x-shellscript", "application/x-ms-dos-executable",
    "application/x-msdownload",   "application/x-msi",         "application/x-ms-shortcut",
    "application/x-bat",          "application/x-powershell",  "text/x-python",
    "text/x-python3",             "application/x-perl",        "text/x-perl",
    "application/x-ruby",         "application/x-csh",         "text/x-csh",
    "application/javascript",     "text/javascript",           "text/vbscript",
    "application/x-java-archive", "application/vnd.appimage"};

// A type counts through its parents too, since g_content_type_is_a follows the type hierarchy. A
// script type registered as a kind of text/plain slips past the first test and is caught by the
// table.
bool runnableType(const char* type) {
    if (!type) return false;
    // GIO counts every text as a possible script; a text is refused only when its type names a script.
    if (g_content_type_can_be_executable(type) && !g_content_type_is_a(type, "text/plain")) return true;
    for (const char* t : kRunnableTypes)
        if (g_content_type_is_a(type, t)) return true;
    return false;
}

// Callers pass either a name or data, so each guess rests on one kind of evidence. GIO returns a
// newly allocated string, hence the g_free.
bool guessedRunnable(const char* name, const unsigned char* data, gsize size) {
    char* type = g_content_type_guess(name, data, size, nullptr);
    const bool runnable = runnableType(type);
    g_free(type);
    return runnable;
}

}  // namespace

bool mayHandFileToDefaultOpener(const std::string& path) {
    if (path.empty()) return false;
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
    // name.
    std::string name = path.substr(path.find_last_of('/') + 1);
    // Lowered so that "Setup.EXE" matches ".exe"; only ASCII letters change, whatever the locale.
    for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
    for (const std::string ending : kRunnableEndings)
        if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            return false;
    // The file judged is the one that was opened, so it cannot be swapped between the checks.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // O_NONBLOCK lets a FIFO without a writer open at once instead of hanging; S_ISREG then
    // refuses it.
    if (fd < 0) return false;
    struct stat st {};
    unsigned char head[4096];
    // Stays -1 when fstat fails, the file is not regular or any execute bit is set, so these share
    // the refusal of a failed read.
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got < 0) return false;
    if (got >= 2 && head[0] == '#' && head[1] == '!') return false;
    // An empty file has nothing to sniff and is judged by its name alone.
    if (got > 0 && guessedRunnable(nullptr, head, static_cast<gsize>(got))) return false;
    return !guessedRunnable(name.c_str(), nullptr, 0);
}

bool isWebAddress(const std::string& url) {
    // Unsigned, because with a signed char the bytes from 0x80 up would be negative and count as
    // control characters.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return false;
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    // Both strings belong to uri, so the answer must be worked out before the unref.
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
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
    // Copied under the lock but called after its release, so a launcher may itself call
    // setAddressLauncher without deadlock, and a slow one holds up nobody else.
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
