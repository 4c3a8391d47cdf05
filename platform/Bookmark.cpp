#include "platform/Bookmark.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <mutex>

namespace zm::platform {

namespace {
std::mutex& scopeMutex() {
    static std::mutex m;
    return m;
}
std::set<std::string>& scopes() {
    static std::set<std::string> s;
    return s;
}

int accessMode(bool isFolder, BookmarkAccess access) {
    int mode = R_OK;
    if (isFolder) mode |= X_OK;
    if (access == BookmarkAccess::ReadWrite) mode |= W_OK;
    return mode;
}

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}
}  // namespace

std::optional<std::string> createBookmarkData(const std::string& path, BookmarkAccess access, std::string* error) {
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        setError(error, std::strerror(errno));
        return std::nullopt;
    }
    const bool folder = S_ISDIR(st.st_mode);
    if (::access(path.c_str(), accessMode(folder, access)) != 0) {
        setError(error, std::strerror(errno));
        return std::nullopt;
    }
    nlohmann::ordered_json b = {{"path", path},
                                {"dev", static_cast<unsigned long long>(st.st_dev)},
                                {"ino", static_cast<unsigned long long>(st.st_ino)},
                                {"folder", folder},
                                {"access", access == BookmarkAccess::ReadWrite ? "rw" : "ro"}};
    return b.dump();
}

std::optional<ResolvedBookmark> resolveBookmarkData(const std::string& data, std::string* error) {
    auto b = nlohmann::ordered_json::parse(data, nullptr, false);
    if (!b.is_object() || !b["path"].is_string() || !b["dev"].is_number_unsigned() || !b["ino"].is_number_unsigned()) {
        setError(error, "the bookmark data cannot be read");
        return std::nullopt;
    }
    ResolvedBookmark r;
    r.path = b["path"].get<std::string>();
    r.access = b.value("access", std::string("rw")) == "ro" ? BookmarkAccess::ReadOnly : BookmarkAccess::ReadWrite;
    struct stat st{};
    if (::stat(r.path.c_str(), &st) != 0) {
        setError(error, std::string("the bookmarked item is gone: ") + std::strerror(errno));
        return std::nullopt;
    }
    if (st.st_dev != b["dev"].get<unsigned long long>() || st.st_ino != b["ino"].get<unsigned long long>()) {
        setError(error, "the bookmarked item was replaced by another one");
        return std::nullopt;
    }
    r.isFolder = S_ISDIR(st.st_mode);
    return r;
}

bool startAccessingSecurityScopedResource(const ResolvedBookmark& item, std::string* error) {
    if (::access(item.path.c_str(), accessMode(item.isFolder, item.access)) != 0) {
        setError(error, std::strerror(errno));
        return false;
    }
    std::lock_guard<std::mutex> lock(scopeMutex());
    scopes().insert(item.path);
    return true;
}

void stopAccessingSecurityScopedResource(const std::string& path) {
    std::lock_guard<std::mutex> lock(scopeMutex());
    scopes().erase(path);
}

bool securityScopedAccessStarted(const std::string& path) {
    std::lock_guard<std::mutex> lock(scopeMutex());
    return scopes().count(path) == 1;
}

}  // namespace zm::platform
