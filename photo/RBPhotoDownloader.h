#pragma once
// The photo downloader: answers from the photo cache when the wanted level is there, else downloads through
// the shared image downloader and stores the result at the level the download started for, but only a whole
// picture that decodes. Keeps the viewer's downloads listed (at most 7 at the time one starts).
#include "media/runtime/RBFileModel.h"
#include "photo/RBPhotoFileManager.h"
#include "platform/ImageDownloader.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class RBPhotoDownloader {
public:
    using Progress = std::function<void(double fraction)>;
    using Completion = std::function<void(const std::optional<std::string>& data, const std::string& error,
                                          const std::string& key)>;
    static constexpr size_t kMaxListed = 7;
    static constexpr double kUnknownSize = 3145728;  // 3 MiB, for a download of unannounced size

    static RBPhotoDownloader& shareSourceDonwnloader();
    RBPhotoDownloader(std::shared_ptr<zm::platform::ImageDownloader> downloader, RBPhotoFileManager& cache);

    // Main thread. Cached levels answer before the call returns.
    void downLoadImageWithModel(const std::shared_ptr<RBFileModel>& model, Progress progress, Completion complated);
    void cancelAll();
    void cancelFirstObject();
    void cancelAllWithout(const std::string& url);
    size_t downLoadCount() const;
    void addDownloadToken(const std::shared_ptr<zm::platform::ImageDownloadToken>& token);
    void removeDownloadToken(const std::shared_ptr<zm::platform::ImageDownloadToken>& token);

    RBPhotoFileManager& fileManager() { return fileManager_; }
    zm::platform::ImageDownloader& webImageDownloader() { return *webImageDownloader_; }

private:
    std::shared_ptr<zm::platform::ImageDownloader> webImageDownloader_;
    RBPhotoFileManager& fileManager_;
    mutable std::mutex safeQueue_;  // "safeManageDownloadQueue"
    std::vector<std::shared_ptr<zm::platform::ImageDownloadToken>> allDownloads_;
};
