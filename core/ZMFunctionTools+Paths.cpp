// Folders, the download folder setting, application and computer identity, and display formatting.
#include "core/ZMFunctionTools.h"

#include "core/ZMSDKTools.h"
#include "platform/DateFormatter.h"
#include "platform/NetInterfaces.h"
#include "platform/SafeFileName.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "platform/Xdg.h"

#include <giomm/menuitem.h>
#include <glib.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>

#ifndef ZM_VERSION
// Used only when the build does not define the version itself; appInfoWithType answers it for
// types 1 and 2.
#define ZM_VERSION "0.1.0"
#endif

namespace {

// These three texts name settings already saved on users' machines: after a change of spelling the
// saved value is no longer found, and the code acts as if it had never been set.
constexpr const char* kDownloadPathKey = "ZMDownloadPathKey";
constexpr const char* kNeedAccessDownloadPathsKey = "NeedAccessDownloadPathsKey";
constexpr const char* kUseDefaultDownloadPathKey = "useDefaultDownloadPathKey";
// Service and account together find the stored computer identity. With either one changed,
// computerInfoWithType(3) finds nothing and makes a new identity.
constexpr const char* kIdentityService = "qrt.Morvanti.login";
constexpr const char* kIdentityAccount = "ComputerUniqueID";

zm::platform::UserDefaults& defaults() { return zm::platform::UserDefaults::standard(); }

std::string madeFolder(std::string path) {
    zm::platform::makeDirs(path);  // failures are ignored; the path is answered all the same
    return path;
}

// Follows symbolic links, so a link whose target is gone counts as absent; a failed check also
// gives false instead of throwing.
bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Whether `path` is `folder` or lies inside it.
bool isInside(const std::string& path, const std::string& folder) {
    // A prefix match alone is not enough: "/home/u/Downloads2" begins with "/home/u/Downloads",
    // but the next character is "2", not "/", so it is outside. The last test covers a folder that
    // itself ends in "/", such as the root. The comparison is of text only; links and ".." are not
    // resolved.
    if (path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || path[folder.size()] == '/' || folder.back() == '/';
}

// Trailing slashes go first, so "/a/b//" gives "/a" and not "/a/b". "/x" and "/" both give "/",
// and a name without a slash gives "".
std::string parentOf(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

// Names the default folder and is also the text that downloadPath looks for in a stored path, so a
// change of this translation affects which stored paths are accepted.
std::string downloadFolderName() {
    return zm::platform::safeFileName(
        ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("come_from_morvanti"), "Morvanti");
}

std::string defaultDownloadFolder() { return zm::platform::downloadDir() + "/" + downloadFolderName(); }

// Paths are bytes, a stored text is UTF-8: a path that is not UTF-8 is stored as its file address.
std::string storedPathText(const std::string& path) {
    // UTF-8 paths are kept as they are. Relative paths are too, because g_filename_to_uri accepts
    // absolute ones only.
    if (g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr) || !g_path_is_absolute(path.c_str()))
        return path;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

// Reverses storedPathText. An address that cannot be decoded gives "", which the download folder
// code treats as nothing stored.
std::string pathFromStoredText(const std::string& text) {
    if (text.rfind("file://", 0) != 0) return text;  // a stored path always begins with "/"
    gchar* path = g_filename_from_uri(text.c_str(), nullptr, nullptr);
    std::string p = path ? path : "";
    g_free(path);
    return p;
}

// Overwrites the stored setting as well as making the folder, so later reads of the setting find
// this path.
std::string storeDefaultDownloadFolder() {
    std::string path = madeFolder(defaultDownloadFolder());
    defaults().setString(kDownloadPathKey, storedPathText(path));
    return path;
}

// The search goes on after the inserted text, which lets `to` contain `from`: doubling a backslash
// ends instead of matching its own output again. `from` must not be empty.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
    return s;
}

// Bookmark file of the GTK file chooser and the file managers (file:// addresses, one a line, an optional label).
std::string favouritesFile() { return zm::platform::configHome() + "/gtk-3.0/bookmarks"; }

// The file's lines; nullopt when it exists but cannot be read, so that it is never written over.
std::optional<std::vector<std::string>> favouriteLines() {
    // A missing file gives an empty list, not nullopt, so the first favourite can still be added.
    std::string content;
    std::vector<std::string> lines;
    switch (zm::platform::readFileStatus(favouritesFile(), content)) {
        case zm::platform::ReadStatus::Missing: return lines;
        case zm::platform::ReadStatus::Unreadable:
            g_message("the file manager bookmarks %s cannot be read; left as they are", favouritesFile().c_str());
            return std::nullopt;
        case zm::platform::ReadStatus::Read: break;
    }
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        // The last line may lack its line end. Empty lines are dropped: "a\n\nb" gives "a" and
        // "b", and a later rewrite does not bring the gap back.
        if (end == std::string::npos) end = content.size();
        if (end > start) lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Local path of a bookmark line; "" for remote addresses and malformed lines.
std::string favouritePath(const std::string& line) {
    std::string uri = line.substr(0, line.find(' '));
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (!path) return "";
    std::string p(path);
    g_free(path);
    return p;
}

// Replaces the whole file, so `lines` must hold everything to be kept, including remote addresses
// and labels as they were read. Each line gets a line end, the last one too.
void writeFavouriteLines(const std::vector<std::string>& lines) {
    std::string content;
    for (const auto& l : lines) content += l + "\n";
    if (!zm::platform::writeFileAtomically(favouritesFile(), content, 0644))
        g_message("could not write the file manager bookmarks %s", favouritesFile().c_str());
}

}  // namespace

// ---- folders ----

std::string ZMFunctionTools::ourAppDataArea() { return madeFolder(zm::platform::dataHome() + "/Morvanti"); }
std::string ZMFunctionTools::ourAppCacheArea() { return madeFolder(zm::platform::cacheHome() + "/zumakDorer.logCache"); }
// The three image folders and the document folder lie inside the cache area, which is made first
// by the nested call. Each call makes its folder again if it was removed meanwhile.
std::string ZMFunctionTools::orignImageCacheFolderPath() { return madeFolder(ourAppCacheArea() + "/zumak.origin.image"); }
std::string ZMFunctionTools::middleImageCacheFolderPath() { return madeFolder(ourAppCacheArea() + "/zumak.middle.image"); }
std::string ZMFunctionTools::smallImageCacheFolderPath() { return madeFolder(ourAppCacheArea() + "/zumak.small.image"); }
std::string ZMFunctionTools::documentFileCacheFolderPath() {
    return madeFolder(ourAppCacheArea() + "/zumak.origin.document");
}

// ---- download folder ----

std::string ZMFunctionTools::downloadPath() {
    const std::string stored = pathFromStoredText(defaults().stringForKey(kDownloadPathKey));
    if (!stored.empty() && stored.find(downloadFolderName()) != std::string::npos) {
        if (exists(stored)) return stored;
        if (isInside(stored, zm::platform::downloadDir())) return madeFolder(stored);
        // Gone from a folder the user picked elsewhere: give up the access to that folder.
        stopFileAccessWithFilePaths({parentOf(stored)}, true);
    }
    return storeDefaultDownloadFolder();
}

// Besides storing and making the folder, this records the parent of a folder outside the system's
// download folder: "/mnt/disk/Movies" adds "/mnt/disk" to the list that historyDownloadPaths
// reads. An empty path changes nothing.
void ZMFunctionTools::setDownloadPath(const std::string& path) {
    if (path.empty()) return;
    defaults().setString(kDownloadPathKey, storedPathText(path));
    madeFolder(path);
    if (isInside(path, zm::platform::downloadDir())) return;
    // The parent is converted to its stored form before the comparison below, because the list
    // holds that form; this keeps each parent in it once.
    const std::string parent = storedPathText(parentOf(path));
    auto list = defaults().objectForKey(kNeedAccessDownloadPathsKey);
    // No list yet, or a value of another kind: start one with this parent alone.
    if (!list.is_array()) {
        defaults().setObject(kNeedAccessDownloadPathsKey, json::array({parent}));
        return;
    }
    for (const auto& p : list)
        if (p.is_string() && p.get<std::string>() == parent) return;
    list.push_back(parent);
    defaults().setObject(kNeedAccessDownloadPathsKey, list);
}

std::vector<std::string> ZMFunctionTools::historyDownloadPaths() {
    std::vector<std::string> out;
    auto list = defaults().objectForKey(kNeedAccessDownloadPathsKey);
    if (!list.is_array()) return out;
    for (const auto& p : list)
        if (p.is_string()) out.push_back(pathFromStoredText(p.get<std::string>()));
    return out;
}

namespace {
// Guards g_taskOutputs, which is kept in memory only and so starts empty at each run.
std::mutex g_outputsMu;
std::set<std::string> g_taskOutputs;
}  // namespace

void ZMFunctionTools::rememberTaskOutputFolder(const std::string& folder) {
    std::error_code ec;
    // Links are resolved and the set then drops repeats of one folder reached by different paths.
    // The weak form also accepts a folder whose last parts do not exist yet. It runs before the
    // lock is taken, so slow disk access does not hold up other callers.
    auto real = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return;
    std::lock_guard lock(g_outputsMu);
    g_taskOutputs.insert(real.string());
}

std::vector<std::string> ZMFunctionTools::taskOutputFolders() {
    std::lock_guard lock(g_outputsMu);
    // A copy made under the lock, so callers can go through it, or move from it, while other
    // threads add folders.
    return {g_taskOutputs.begin(), g_taskOutputs.end()};
}

std::vector<std::string> ZMFunctionTools::receivedFileFolders() {
    // The setting is read as stored: reading the download path would make the folder and store a default.
    std::vector<std::string> out{zm::platform::downloadDir(), defaultDownloadFolder(), ourAppCacheArea()};
    // The stored folder is added without the folder name test of downloadPath, and entries may
    // repeat or lie inside one another.
    if (std::string stored = pathFromStoredText(defaults().stringForKey(kDownloadPathKey)); !stored.empty())
        out.push_back(stored);
    for (auto& f : taskOutputFolders()) out.push_back(std::move(f));
    return out;
}

bool ZMFunctionTools::useDefaultDownloadPath() { return defaults().boolForKey(kUseDefaultDownloadPathKey); }
void ZMFunctionTools::updateUseDefaultDownloadPath(bool value) { defaults().setBool(kUseDefaultDownloadPathKey, value); }

// ---- application and computer ----

std::string ZMFunctionTools::appInfoWithType(unsigned type) {
    switch (type) {
        case 0: return "Zumak";
        case 1: return ZM_VERSION;
        case 2: return ZM_VERSION;
        case 3: return currentLanguage().substr(0, 2);
        default: return "";
    }
}

std::string ZMFunctionTools::computerInfoWithType(unsigned type) {
    switch (type) {
        case 0: return macAddress().value_or("");
        case 1: return uuid();
        case 2: return localIP();
        case 3: {
            auto& store = zm::platform::SecretStore::shared();
            // The identity is made on the first request and then kept. The answer is read back
            // from the store instead of returning the new value directly, so an identity that
            // could not be saved gives "" and not a different one at each call.
            if (!store.password(kIdentityService, kIdentityAccount))
                store.setPassword(kIdentityService, kIdentityAccount, uuid());
            return store.password(kIdentityService, kIdentityAccount).value_or("");
        }
        default: return "";
    }
}

std::optional<std::string> ZMFunctionTools::macAddress() {
    auto iface = zm::platform::primaryInterfaceName();
    if (!iface) return std::nullopt;
    return zm::platform::hardwareAddress(*iface);
}

std::string ZMFunctionTools::uuid() { return ZMSDKTools::uuid(); }

// Falls back to the loopback address both without a primary interface and when that interface has
// no IPv4 address.
std::string ZMFunctionTools::localIP() {
    auto iface = zm::platform::primaryInterfaceName();
    if (!iface) return "127.0.0.1";
    return zm::platform::ipv4Address(*iface).value_or("127.0.0.1");
}

// ---- sizes and formatting ----

std::int64_t ZMFunctionTools::fileSizeAtPath(const std::string& path) {
    // lstat does not follow links: a symbolic link counts with its own small size, not that of its
    // target. Missing files and an empty path give 0, the same as an empty file.
    struct stat st{};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t ZMFunctionTools::folderSizeAtPath(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_directory(path, ec)) return 0;
    std::int64_t total = 0;
    std::filesystem::recursive_directory_iterator it(path, std::filesystem::directory_options::skip_permission_denied,
                                                     ec);
    // Adds the size of every entry, subfolders' own entries included; linked folders are not
    // entered. An error ends the walk, and the total so far is answered.
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        total += fileSizeAtPath(it->path().string());
    return total;
}

std::string ZMFunctionTools::formattedFileSize(std::uint64_t n) {
    if (n == 0) return shareFunctionTools().localizedStringFromKeyString("0 KB");
    char buf[64];
    if (n < 1024) {
        std::snprintf(buf, sizeof buf, "%" PRIu64 "bytes", n);
        return buf;
    }
    // Units are steps of 1024 under the short names. GB is the starting assumption, and the
    // branches replace it for smaller sizes and from 1 TB up.
    const double d = static_cast<double>(n);
    double value = d / 1073741824.0;
    const char* unit = "GB";
    if (n < 1048576ull) {
        value = d / 1024.0;
        unit = "KB";
    } else if (n < 1073741824ull) {
        value = d / 1048576.0;
        unit = "MB";
    } else if (d / 1099511627776.0 >= 1.0) {
        value = d / 1099511627776.0;
        unit = "TB";
    }
    // Always a full stop as decimal mark, whatever the locale.
    std::string text = g_ascii_formatd(buf, sizeof buf, "%.2f", value);
    text += unit;
    auto dot = text.find('.');
    if (dot == std::string::npos) return text;
    const std::string whole = text.substr(0, dot);
    const std::string rest = text.substr(dot + 1);  // two decimals and the unit
    // Keeps about three digits by cutting, not rounding again: 150 MiB goes from "150.00MB" to
    // "150MB", 15 MiB from "15.00MB" to "15.0MB", and 1536 bytes stay "1.50KB". Four digits before
    // the mark, as in "1000.00KB", also stay unchanged.
    if (whole.size() == 3) return whole + rest.substr(2);
    if (whole.size() == 2) return whole + "." + rest.substr(0, 1) + rest.substr(2);
    return text;
}

std::string ZMFunctionTools::formattedMediaTime(std::uint64_t milliseconds) {
    // Part seconds are dropped: 59,999 ms gives "00:59". Hours appear only from 3,600 s: 3,725,000
    // ms gives "01:02:05".
    const std::uint64_t s = milliseconds / 1000;
    char buf[64];
    if (s < 60)
        std::snprintf(buf, sizeof buf, "00:%02" PRIu64, s);
    else if (s < 3600)
        std::snprintf(buf, sizeof buf, "%02" PRIu64 ":%02" PRIu64, s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / 3600, (s % 3600) / 60, s % 60);
    return buf;
}

std::string ZMFunctionTools::timeFromTimestamp(std::uint64_t seconds, const std::string& formatter) {
    // Without the limit, a value above the signed 64-bit maximum would turn negative in the cast
    // and show a date before 1970.
    const auto clamped = std::min<std::uint64_t>(seconds, static_cast<std::uint64_t>(INT64_MAX));
    return zm::platform::DateFormatter(formatter).stringFromDate(static_cast<std::time_t>(clamped));
}

bool ZMFunctionTools::isStream(const std::string& text) {
    for (const char* scheme : {"HTTP://", "http://", "https://", "HTTPS://", "rtmp://", "rtsp://", "mms://"})
        if (text.find(scheme) != std::string::npos) return true;
    return false;
}

std::string ZMFunctionTools::formattedStrToJsBridgeStr(const std::string& text) {
    // Backslashes must come first; later they would double the ones added by the other escapes,
    // turning \" into \\".
    std::string s = replaceAll(text, "\\", "\\\\");
    s = replaceAll(s, "\"", "\\\"");
    s = replaceAll(s, "\n", "\\n");
    s = replaceAll(s, "\r", "\\r");
    s = replaceAll(s, "\f", "\\f");
    s = replaceAll(s, "\xE2\x80\xA8", "\\u2028");
    s = replaceAll(s, "\xE2\x80\xA9", "\\u2029");
    // The percent sign must precede the quote: the other way round, the "%27" made from a quote
    // would become "%2527".
    s = replaceAll(s, "%", "%25");
    s = replaceAll(s, "'", "%27");
    return s;
}

// ---- menu item ----

std::shared_ptr<Gio::MenuItem> ZMFunctionTools::tableItemWithType(unsigned type, const std::string& target,
                                                                  const std::string& action) {
    // The position in this table is the type number, from 0 for "open" to 8 for "detail", so
    // reordering changes the titles callers get. Higher numbers give an empty title.
    static const char* keys[] = {"open", "download", "share", "copy", "move", "move_to_private_space",
                                 "delete", "rename", "detail"};
    std::string title = type < std::size(keys) ? shareFunctionTools().localizedStringFromKeyString(keys[type]) : "";
    std::string detailed = target.empty() ? action : target + "." + action;
    auto item = Gio::MenuItem::create(title, detailed);
    // The type travels with the item as an unsigned 32-bit attribute; a reader must ask for that
    // same variant type.
    item->set_attribute_value("zm-tag", Glib::Variant<guint32>::create(type));
    return item;
}

// ---- file manager favourites ----

std::vector<std::string> ZMFunctionTools::finderFavoritePaths() {
    std::vector<std::string> out;
    // An unreadable file looks like an empty one here, which is enough for listing but not for
    // deciding to write.
    for (const auto& line : favouriteLines().value_or(std::vector<std::string>{})) {
        std::string p = favouritePath(line);
        if (!p.empty()) out.push_back(p);
    }
    return out;
}

void ZMFunctionTools::addFolderToFinderFavorite(const std::string& path) {
    if (path.empty() || !exists(path)) return;
    for (const auto& p : finderFavoritePaths())
        if (p == path) return;
    // Read again because finderFavoritePaths hides a failed read; stopping on nullopt keeps an
    // unreadable bookmark file from being replaced by a single line.
    auto lines = favouriteLines();
    if (!lines) return;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return;
    lines->push_back(uri);
    g_free(uri);
    writeFavouriteLines(*lines);
}

void ZMFunctionTools::deleteFolderFromFinderFavorite(const std::string& path) {
    auto lines = favouriteLines();
    if (!lines) return;
    std::vector<std::string> kept;
    for (const auto& l : *lines)
        if (favouritePath(l) != path) kept.push_back(l);
    // Equal counts mean nothing matched, so the file is neither rewritten nor created. Otherwise
    // all lines for the folder go, whatever their labels.
    if (kept.size() != lines->size()) writeFavouriteLines(kept);
}
