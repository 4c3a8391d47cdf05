#pragma once
// Pieces of the preview dispatcher that the tests and the page commands reach directly.
#include "core/Records.h"
#include "media/runtime/RBFileModel.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zm::media {

using json = nlohmann::ordered_json;

// Result codes of the media services.
inline constexpr std::int64_t kSelectedEmpty = -20006;       // "file_selected_cannot_empty"
inline constexpr std::int64_t kTypeNotSupported = -20004;    // "file_type_not_support_review"
inline constexpr std::int64_t kDocumentCacheFailed = -20005; // "file_cache_failed"
inline constexpr std::int64_t kPlayerOpenFailed = -50005;    // "exe_player_open_failed"
inline constexpr std::int64_t kPlayerNotSupported = -50003;  // "exe_player_not_support"
inline constexpr std::int64_t kPlayerMissing = -50004;       // "file_not_exist"
inline constexpr std::int64_t kOperateCancel = -20003;       // "file_operate_cancel"
// Nothing playable or showable was left (no address for any item, no window to show it in): "unknow_error".
inline constexpr std::int64_t kNothingToOpen = -10004;

// The last path component as the system's path functions give it: trailing "/" ignored, "" for "" and "/".
std::string lastPathComponent(const std::string& path);
bool isHttpAddress(const std::string& path);

// One page item turned into a file entry; `markedLocal` is the page's own "is_local_file" mark.
struct PreviewEntry {
    ZMFileInfo info;
    bool markedLocal = false;
    bool clicked = false;
};
PreviewEntry convertPreviewItem(const json& item);

// A play list and the record to start with.
struct PlayList {
    std::vector<RBFileModelPtr> records;
    std::size_t index = 0;
};

// The document cache file for an entry: the cache folder, the MD5 of its `path`, a dot and its name's
// extension (reduced to letters, digits, "_" and "-"; none when nothing is left).
std::string documentCacheFilePath(const ZMFileInfo& file);
// Streams an address into `destination` through a temporary file beside it; the destination appears only
// complete. Idle time-out per read and per connect; false (and nothing left behind) on any failure.
bool fetchToFile(const std::string& url, const std::string& destination, double idleTimeoutSeconds);
// The idle time-out of document fetches (30 s; tests shorten it).
void setDocumentFetchTimeout(double seconds);
double documentFetchTimeout();

// The page list rotated so that the first item whose "is_click" is true comes first.
json rotatedForClickedItem(const json& fileList);

}  // namespace zm::media
