// Access to user-chosen files and folders kept across launches: a bookmark per path in a store folder
// (named by the MD5 of the path), per-path access counts, and opening access from a path's own bookmark or
// from that of the root-most ancestor that has one. Events go to "DataTransmit.txt".
#include "core/ZMFunctionTools.h"

#include "core/TextFormat.h"
#include "core/ZMSDKTools.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/Bookmark.h"
#include "platform/SafeFileName.h"
#include "platform/Xdg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// Labels for log lines alone, with no part in paths or keys. The first two are used when access is
// opened, the two Tag texts when a bookmark is written.
constexpr const char* kAllUserKind = "用户设置的下载文件夹权限";
constexpr const char* kCommonKind = "普通文件权限";
constexpr const char* kAllUserTagKind = "用户设置的下载文件夹权限标签";
constexpr const char* kCommonTagKind = "普通文件权限标签";

// The mutex and the slot it guards are built on first use, so a provider can be set even while
// other static objects are still being constructed.
std::mutex& providerMutex() {
    static std::mutex m;
    return m;
}
ZMFunctionTools::BookmarkOwnerProvider& providerSlot() {
    static ZMFunctionTools::BookmarkOwnerProvider p;
    return p;
}

void logEvent(const std::string& text) { ZMFunctionTools::writeTransmitFileToDownloadDir(text); }

// stat() follows links, so a link to nothing counts as missing, and so does an item whose parent
// folder can't be searched.
bool pathExists(const std::string& path) {
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The bookmark file's contents; nullopt when there is no such file.
std::optional<std::string> readBookmarkFile(const std::string& file) {
    if (!pathExists(file)) return std::nullopt;
    std::string data;
    // A file that is there but can't be read gives an empty text, not nullopt.
    // accessFileWithFilePaths() then doesn't turn to the ancestors and reports the bookmark as
    // absent.
    if (!zm::platform::readFile(file, data)) return std::string();
    return data;
}

bool storeBookmark(const std::string& file, const std::string& data) {
    ::unlink(file.c_str());
    return zm::platform::writeFileAtomically(file, data, 0600);
}

// A component of the per-account store; outside names are reduced to one safe name.
std::string storeComponent(const std::string& name) { return name.empty() ? name : zm::platform::safeFileName(name); }

}  // namespace

// Setting an empty provider brings back the default, the account and device of the current
// session.
void ZMFunctionTools::setBookmarkOwnerProvider(BookmarkOwnerProvider provider) {
    std::lock_guard<std::mutex> lock(providerMutex());
    providerSlot() = std::move(provider);
}

// Names the store folder without creating it. The per-account path is worked out anew on each
// call, so a bookmark written while one device is connected isn't looked up once another is.
std::string ZMFunctionTools::bookMarkStorePath(bool isForAllUser) {
    std::string base = ourAppDataArea() + "/Morvanti.bookMark";
    if (isForAllUser) return base + "/downloadFolder.bookMark";
    BookmarkOwnerProvider provider;
    {
        // The provider is copied under the lock and called after its release, so one that is slow,
        // or that sets a provider itself, can't block on this mutex.
        std::lock_guard<std::mutex> lock(providerMutex());
        provider = providerSlot();
    }
    std::pair<std::string, std::string> owner;
    if (provider) {
        owner = provider();
    } else {
        auto& session = singleDeviceManager();
        owner = {session.dorerAccountModel().phoneNumber, session.currentConnectDevice().device_id};
    }
    return base + "/" + storeComponent(owner.first) + "/" + storeComponent(owner.second);
}

// ---- counts ----

long ZMFunctionTools::fileAccessCountWithFilePathKey(const std::string& key) const {
    if (key.empty()) return 0;
    std::shared_lock lock(safeStorageQueue_);
    // find() and not operator[], which would insert a missing key while just a shared lock is
    // held.
    auto it = fileAccessFlagsDic_.find(key);
    return it == fileAccessFlagsDic_.end() ? 0 : it->second;
}

void ZMFunctionTools::addFileAccessCountWithPathKey(const std::string& key) {
    if (key.empty()) return;
    std::unique_lock lock(safeStorageQueue_);
    // operator[] starts an unknown key at 0, so the first access gives 1.
    ++fileAccessFlagsDic_[key];
}

void ZMFunctionTools::removeFileAccessCountWithPathKey(const std::string& key) {
    if (key.empty()) return;
    std::unique_lock lock(safeStorageQueue_);
    auto it = fileAccessFlagsDic_.find(key);
    if (it == fileAccessFlagsDic_.end()) return;
    // The last access erases the entry, so the map holds positive counts and doesn't grow with
    // paths no longer in use. An unknown key was turned away above, so a count can't go below
    // zero.
    if (it->second <= 1)
        fileAccessFlagsDic_.erase(it);
    else
        --it->second;
}

std::map<std::string, long> ZMFunctionTools::fileAccessFlagsDic() const {
    // The map is copied under the lock, so the caller can walk the result while other threads go
    // on counting.
    std::shared_lock lock(safeStorageQueue_);
    return fileAccessFlagsDic_;
}

// ---- bookmarks ----

bool ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(const std::string& path, bool isForAllUser) {
    if (path.empty()) return false;
    const char* kind = isForAllUser ? kAllUserTagKind : kCommonTagKind;
    if (!pathExists(path)) {
        logEvent(zm::fillFormat("文件权标签保存失败_权限标签对应的文件不存在_%@_文件路径：%@", {kind, path}));
        return false;
    }
    const std::string store = bookMarkStorePath(isForAllUser);
    zm::platform::makeDirs(store);
    // The name comes from the exact text of the path: "/a/b" and "/a/b/" give different files, so
    // a path has to be spelled the same way when it is looked up.
    const std::string file = store + "/" + ZMSDKTools::md5ForString(path);
    // Common exit for folders and files: it logs, gives up access to the path and answers false,
    // so its result can be returned directly.
    auto conversionFailed = [&](const std::string& error) {
        logEvent(zm::fillFormat("文件权标签保存失败_权限标签无法转化为二进制数据_%@_文件路径：%@", {kind, path}) +
                 zm::fillFormat("\n系统错误：%@", {error}));
        zm::platform::stopAccessingSecurityScopedResource(path);
        return false;
    };
    std::string error;
    if (isFolder(path)) {
        // A folder gets one attempt, for reading and writing; the fallback to read-only further
        // down is for files.
        auto data = zm::platform::createBookmarkData(path, zm::platform::BookmarkAccess::ReadWrite, &error);
        if (!data) return conversionFailed(error);
        storeBookmark(file, *data);
        zm::platform::stopAccessingSecurityScopedResource(path);
        logEvent(zm::fillFormat("文件权限写入成功：%@", {path}));
        return true;
    }
    // Opened merely to learn whether the file can be read; the descriptor is closed again before a
    // bookmark is made.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because the calls that follow can overwrite errno.
        const int err = errno;
        zm::platform::stopAccessingSecurityScopedResource(path);
        logEvent(zm::fillFormat("文件权标签保存失败_权限标签无法打开对应文件_%@_文件路径：%@", {kind, path}) +
                 "\n系统错误：" + std::strerror(err) + " fh=" + std::to_string(fd));
        return false;
    }
    ::close(fd);
    // The wider access is tried first and read-only is the fallback. The 1 or 2 in the log text
    // tells which one was stored.
    if (auto data = zm::platform::createBookmarkData(path, zm::platform::BookmarkAccess::ReadWrite, &error)) {
        storeBookmark(file, *data);
        logEvent(zm::fillFormat("文件权限写入成功1：%@", {path}));
        return true;
    }
    if (auto data = zm::platform::createBookmarkData(path, zm::platform::BookmarkAccess::ReadOnly, &error)) {
        storeBookmark(file, *data);
        logEvent(zm::fillFormat("文件权限写入成功2：%@", {path}));
        return true;
    }
    return conversionFailed(error);
}

bool ZMFunctionTools::accessFileWithFilePaths(const std::vector<std::string>& paths, bool isForAllUser) {
    if (paths.empty()) return false;
    const char* kind = isForAllUser ? kAllUserKind : kCommonKind;
    const std::string store = bookMarkStorePath(isForAllUser);
    auto& tools = shareFunctionTools();
    bool result = true;
    for (const auto& p : paths) {
        if (!pathExists(p)) {
            logEvent(zm::fillFormat("文件权限获取失败_文件不存在_%@_文件路径：%@", {kind, p}));
            continue;
        }
        // Probe: an item that opens is reachable already. A folder asked for read and write never opens.
        const bool folder = isFolder(p);
        // open() refuses a folder with O_RDWR, so folders of the shared store go on to their
        // bookmark. O_NONBLOCK keeps a FIFO without a writer from holding up the call.
        int fd = ::open(p.c_str(), ((folder && isForAllUser) ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            // No bookmark was needed, but the access is counted so that the decrement in
            // stopFileAccessWithFilePaths() has its counterpart.
            tools.addFileAccessCountWithPathKey(ZMSDKTools::md5ForString(p));
            continue;
        }
        std::string key = ZMSDKTools::md5ForString(p);
        auto data = readBookmarkFile(store + "/" + key);
        if (!data) {
            std::vector<std::string> ancestors;
            std::string a = p;
            // Collects the parents from the nearest upwards: "/home/u/docs/a.txt" gives
            // "/home/u/docs", "/home/u" and "/home". Trailing slashes go first, so that "/x/y/"
            // yields "/x" and not itself. The root is left out, and a path without a slash ends
            // the loop at once.
            for (;;) {
                while (a.size() > 1 && a.back() == '/') a.pop_back();
                auto slash = a.rfind('/');
                if (slash == std::string::npos) break;
                a = slash == 0 ? "/" : a.substr(0, slash);
                if (a.size() < 2) break;
                ancestors.push_back(a);
            }
            // Walked backwards, as the list begins with the nearest parent and the root-most
            // bookmark is to win.
            for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
                std::string k = ZMSDKTools::md5ForString(*it);
                if (auto d = readBookmarkFile(store + "/" + k)) {
                    data = d;
                    // The count belongs to the ancestor, whose bookmark is the one being opened.
                    key = k;
                    logEvent(zm::fillFormat("找到父文件夹权限标签_文件路径：%@", {p}));
                    break;
                }
            }
        }
        // Covers both a bookmark found nowhere and one that couldn't be read. The loop goes on, so
        // one failing path doesn't keep the others from being opened.
        if (!data || data->empty()) {
            logEvent(zm::fillFormat("文件权限获取失败_文件权限标签不存在_%@_文件路径：%@", {kind, p}));
            result = false;
            continue;
        }
        std::string error;
        auto resolved = zm::platform::resolveBookmarkData(*data, &error);
        if (!resolved) {
            logEvent(zm::fillFormat("文件权限获取失败_文件权限标签转化失败_%@_文件路径：%@", {kind, p}));
            result = false;
            continue;
        }
        // The count rises after access has begun, so a failed start leaves none behind.
        if (zm::platform::startAccessingSecurityScopedResource(*resolved, &error)) {
            result = true;
            tools.addFileAccessCountWithPathKey(key);
        } else {
            result = false;
            logEvent(zm::fillFormat("文件权限获取失败_文件权限开启失败_%@_文件路径：%@", {kind, p}) +
                     zm::fillFormat("\n系统错误：%@", {error}));
        }
    }
    return result;
}

void ZMFunctionTools::stopFileAccessWithFilePaths(const std::vector<std::string>& paths, bool isForAllUser) {
    if (paths.empty()) return;
    const std::string store = bookMarkStorePath(isForAllUser);
    auto& tools = shareFunctionTools();
    for (const auto& p : paths) {
        const std::string key = ZMSDKTools::md5ForString(p);
        // Decrement first, then look: after two openings the first stop leaves 1 and skips the
        // rest, and the second reaches 0 and ends the access.
        tools.removeFileAccessCountWithPathKey(key);
        if (tools.fileAccessCountWithFilePathKey(key) >= 1) continue;
        // Looks at the path's own bookmark and doesn't search the ancestors. A path without one is
        // finished once its count is lowered.
        auto data = readBookmarkFile(store + "/" + key);
        if (!data || data->empty()) continue;
        std::string error;
        // Uses the path the bookmark resolves to, since access was started on the resolved
        // bookmark and not on the text passed in.
        if (auto resolved = zm::platform::resolveBookmarkData(*data, &error))
            zm::platform::stopAccessingSecurityScopedResource(resolved->path);
    }
}

// Deletes the stored files and nothing else: counts and access already opened stay as they are. A
// path without a bookmark is passed over, as unlink() then simply fails.
void ZMFunctionTools::removeBookmarkDataWithPaths(const std::vector<std::string>& paths, bool isForAllUser) {
    if (paths.empty()) return;
    const std::string store = bookMarkStorePath(isForAllUser);
    for (const auto& p : paths) ::unlink((store + "/" + ZMSDKTools::md5ForString(p)).c_str());
}
