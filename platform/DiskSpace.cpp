/*
 * Answers the free space either from an injected function or from statvfs on the nearest existing
 * ancestor of the path, with a mutex guarding the injected function.
 */
#include "platform/DiskSpace.h"

#include <sys/statvfs.h>

#include <filesystem>
#include <limits>
#include <mutex>

namespace zm::platform {

namespace {
std::mutex& overrideMutex() {
    static std::mutex m;
    return m;
}
std::function<std::int64_t(const std::string&)>& overrideSlot() {
    static std::function<std::int64_t(const std::string&)> f;
    return f;
}
}  // namespace

void setFreeSpaceOverride(std::function<std::int64_t(const std::string& path)> provider) {
    std::lock_guard<std::mutex> lock(overrideMutex());
    overrideSlot() = std::move(provider);
}

std::int64_t freeSpaceInBytes(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(overrideMutex());
        // Called with the mutex held, so the provider must not call back into this file's
        // functions: the mutex is not recursive.
        if (overrideSlot()) return overrideSlot()(path);
    }
    std::filesystem::path p = path.empty() ? std::filesystem::path("/") : std::filesystem::path(path);
    // With an error code exists() does not throw. If only /data exists, /data/a/b is measured at
    // /data.
    std::error_code ec;
    while (!p.empty() && !std::filesystem::exists(p, ec) && p != p.root_path()) p = p.parent_path();
    struct statvfs st{};
    if (::statvfs(p.empty() ? "/" : p.c_str(), &st) != 0) return 0;
    unsigned long long bytes = static_cast<unsigned long long>(st.f_frsize) * st.f_bavail;
    // Clamped, since a larger unsigned value would turn negative in the cast.
    if (bytes > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(bytes);
}

}  // namespace zm::platform
