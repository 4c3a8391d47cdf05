/*
 * Turns a path into a small JSON record and back, and keeps the process-wide set of paths whose
 * access was started. Creating stores the file URI with the device, inode, kind and access mode;
 * resolving decodes them and accepts the path only if stat still finds that device and inode
 * there. The resolved item then goes to the start call, which checks the permissions again before
 * it adds the path. One mutex guards the set; creating and resolving do not touch it.
 */
#include "platform/Bookmark.h"

#include "platform/JsonLimits.h"

#include <glib.h>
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

// A folder also needs the execute permission, without which its entries cannot be reached: a
// read-write folder asks for R_OK, X_OK and W_OK together.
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
    // Paths are bytes: the file address holds any of them, where a JSON text holds only UTF-8.
    gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
    // The URI percent-encodes bytes outside ASCII, so dump() below gets valid UTF-8 whatever the
    // file name holds.
    gchar* uri = g_filename_to_uri(absolute, nullptr, nullptr);
    g_free(absolute);
    if (!uri) {
        setError(error, "the path cannot be recorded");
        return std::nullopt;
    }
    nlohmann::ordered_json b = {{"uri", uri},
                                {"dev", static_cast<unsigned long long>(st.st_dev)},
                                {"ino", static_cast<unsigned long long>(st.st_ino)},
                                {"folder", folder},
                                {"access", access == BookmarkAccess::ReadWrite ? "rw" : "ro"}};
    g_free(uri);
    return b.dump();
}

std::optional<ResolvedBookmark> resolveBookmarkData(const std::string& data, std::string* error) {
    const auto b = parseBoundedJson(data);
    const auto text = [&](const char* key) -> std::optional<std::string> {
        // A discarded parse result is not an object, so bad JSON reads as a missing key and ends
        // in the same error as a missing field.
        if (!b.is_object()) return std::nullopt;
        auto it = b.find(key);
        if (it == b.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto number = [&](const char* key) -> std::optional<unsigned long long> {
        if (!b.is_object()) return std::nullopt;
        auto it = b.find(key);
        if (it == b.end() || !it->is_number_unsigned()) return std::nullopt;
        return it->get<unsigned long long>();
    };
    ResolvedBookmark r;
    if (auto uri = text("uri")) {
        if (gchar* path = g_filename_from_uri(uri->c_str(), nullptr, nullptr)) {
            r.path = path;
            g_free(path);
        }
    } else if (auto path = text("path")) {  // data of earlier versions
        r.path = *path;
    }
    const auto dev = number("dev");
    const auto ino = number("ino");
    if (r.path.empty() || !dev || !ino) {
        setError(error, "the bookmark data cannot be read");
        return std::nullopt;
    }
    // Only "ro" gives read-only; a missing or different value counts as read-write.
    r.access = text("access").value_or("rw") == "ro" ? BookmarkAccess::ReadOnly : BookmarkAccess::ReadWrite;
    struct stat st{};
    if (::stat(r.path.c_str(), &st) != 0) {
        setError(error, std::string("the bookmarked item is gone: ") + std::strerror(errno));
        return std::nullopt;
    }
    // A file that was deleted and created anew under the same path normally has another inode, so
    // it counts as replaced even with equal contents.
    if (st.st_dev != *dev || st.st_ino != *ino) {
        setError(error, "the bookmarked item was replaced by another one");
        return std::nullopt;
    }
    // The kind comes from the disk, not from the stored "folder" value.
    r.isFolder = S_ISDIR(st.st_mode);
    return r;
}

bool startAccessingSecurityScopedResource(const ResolvedBookmark& item, std::string* error) {
    if (::access(item.path.c_str(), accessMode(item.isFolder, item.access)) != 0) {
        setError(error, std::strerror(errno));
        return false;
    }
    std::lock_guard<std::mutex> lock(scopeMutex());
    // A set, not a counter: after two starts of one path, a single stop ends its access.
    scopes().insert(item.path);
    return true;
}

void stopAccessingSecurityScopedResource(const std::string& path) {
    std::lock_guard<std::mutex> lock(scopeMutex());
    // Paths match by exact text, so a caller must pass the path as it was resolved, not another
    // spelling of it.
    scopes().erase(path);
}

bool securityScopedAccessStarted(const std::string& path) {
    std::lock_guard<std::mutex> lock(scopeMutex());
    return scopes().count(path) == 1;
}

}  // namespace zm::platform
