#pragma once
// Bookmarks of user-chosen files and folders. A bookmark records the path with its device and inode, so that
// resolving it later tells whether the same item is still there; starting access checks that it can still be
// read (and written, for a read-write bookmark). A path's access is either started or not; callers count.
#include <optional>
#include <string>

namespace zm::platform {

enum class BookmarkAccess { ReadWrite, ReadOnly };

struct ResolvedBookmark {
    std::string path;
    bool isFolder = false;
    BookmarkAccess access = BookmarkAccess::ReadWrite;
};

// The bookmark data of the item at `path`, or nullopt with `error` set (missing item, or one that cannot be
// reached with the asked access).
std::optional<std::string> createBookmarkData(const std::string& path, BookmarkAccess access, std::string* error);
// The item of bookmark data, or nullopt with `error` set (unreadable data, item gone or replaced).
std::optional<ResolvedBookmark> resolveBookmarkData(const std::string& data, std::string* error);

// Starts access to the resolved item; false with `error` set when it can no longer be read or written.
bool startAccessingSecurityScopedResource(const ResolvedBookmark& item, std::string* error);
// Ends the started access to the path (nothing when none is started).
void stopAccessingSecurityScopedResource(const std::string& path);
bool securityScopedAccessStarted(const std::string& path);

}  // namespace zm::platform
