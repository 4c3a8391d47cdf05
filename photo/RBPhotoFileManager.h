#pragma once
// The photo cache: picture files fetched from the device, kept at three size levels (0 original, 1 middle,
// 2 small) under the MD5 of their device path, written once and never replaced; plus the thumbnail pipeline
// that fills the small level from EXIF thumbnails or whole files.
#include "media/runtime/RBFileModel.h"
#include "platform/Queues.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

class RBPhotoFileManager {
public:
    using Bytes = std::optional<std::string>;
    using ThumbCompletion = std::function<void(const Bytes& data, std::int32_t rotation, float scale)>;

    static RBPhotoFileManager& sharePhotoManager();

    // Folder of a level (made when missing); "" for any other level.
    static std::string cacheDirPathForPhotoType(std::int64_t photoType);
    // MD5 of the device path when set and not empty, else of the address.
    static std::string storageNameFor(const RBFileModel& model);
    // The level a record's load is for: 1 middle, 2 small, anything else original.
    static std::int64_t levelOf(const RBFileModel& model);

    // Stores the bytes once: nothing happens for empty data, an unknown level or a name already stored.
    void cachePhotoWithPhotoStorgeName(const std::string& name, std::int64_t photoType, const std::string& data);
    bool originImgDataIsExistWithFileModel(const RBFileModel& model) const;
    Bytes acquireOriginImgDataWithFileModel(const RBFileModel& model) const;
    bool downloadImgDataIsExistWithFileModel(const RBFileModel& model) const;
    Bytes acquireDownloadDataWithFileModel(const RBFileModel& model) const;
    static bool isStream(const std::string& path);

    // Saves the original into the download folder under the next free name; the completion runs on the
    // main context with whether it was saved.
    void copyImageDataFromCacheDirToDownloadsDir(const RBFileModel& model, std::function<void(bool)> complate);
    // The synchronous part of the save (any thread): the path written, or nothing.
    std::optional<std::string> saveOriginal(const RBFileModel& model);

    // Thumbnail pipeline: one photo at a time on the pipeline's worker; the completion on the main context.
    void thumbImageWithFileModel(const std::shared_ptr<RBFileModel>& model, ThumbCompletion completeB);
    // The whole-file fetch and scale-down, on the calling thread.
    Bytes downloadImgAndCompressThumbImgWithModel(const RBFileModel& model);
    void cancelAllAcquireThumbImgTask();
    bool thumbTaskCancel() const { return thumbTaskCancel_.load(); }
    // The pipeline's storage name: MD5 of the device path whenever it is set (empty too), else of the path.
    static std::string thumbStorageNameFor(const RBFileModel& model);

    // A fresh manager (tests): separate queue and flags, same folders.
    RBPhotoFileManager();
    ~RBPhotoFileManager();

private:
    Bytes readLevel(std::int64_t level, const std::string& name) const;
    void runRemoteThumb(const RBFileModel& model, const ThumbCompletion& done);
    void runLocalThumb(const RBFileModel& model, const ThumbCompletion& done);

    mutable std::shared_mutex photoQueue_;  // "photoManagerSafeQueue": stores exclusive, reads shared
    std::unique_ptr<zm::platform::SerialQueue> thumbImgQueue_;
    std::atomic<bool> thumbTaskCancel_{false};
    std::shared_ptr<std::atomic<unsigned>> thumbGeneration_;
};

// The whole content of a regular file of at most `maxBytes` bytes, its size checked before anything is read;
// nothing for a file that is missing, not regular (a folder, a FIFO, a device) or larger.
std::optional<std::string> readPhotoFile(const std::string& path, std::int64_t maxBytes = INT64_MAX);

// Creates `path` with `data` without ever replacing a file: written to a temporary name in the same folder,
// then linked to the name (which fails when it exists). Mode 0600 for cache files, 0644 for saved ones.
bool writeNewFileExclusively(const std::string& path, const std::string& data, unsigned mode);
