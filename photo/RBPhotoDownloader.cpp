/*
 * Serves one level of a photo, first from the disk cache and otherwise over the network. A
 * download moves through three stages: the image downloader reports the end, a background task
 * checks and stores the bytes, and the main thread drops the token and calls the completion. The
 * token list, guarded by one mutex, is shared by the cancel calls and the start of new downloads,
 * which pushes out the oldest entry when the list is full.
 */
#include "photo/RBPhotoDownloader.h"

#include "core/ZMFunctionTools.h"
#include "photo/PhotoImage.h"
#include "platform/Queues.h"
#include "platform/Scheduler.h"

#include <algorithm>

// The object is never deleted, so background tasks that captured its pointer stay valid even while
// the process exits.
RBPhotoDownloader& RBPhotoDownloader::shareSourceDonwnloader() {
    static RBPhotoDownloader* d =
        new RBPhotoDownloader(ZMFunctionTools::shareFunctionTools().webImageDownloader(), RBPhotoFileManager::sharePhotoManager());
    return *d;
}

RBPhotoDownloader::RBPhotoDownloader(std::shared_ptr<zm::platform::ImageDownloader> downloader, RBPhotoFileManager& cache)
    : webImageDownloader_(std::move(downloader)), fileManager_(cache) {}

void RBPhotoDownloader::downLoadImageWithModel(const std::shared_ptr<RBFileModel>& model, Progress progress,
                                               Completion complated) {
    if (!model) return;
    if (downLoadCount() >= kMaxListed) cancelFirstObject();
    std::optional<std::string> cached;
    // The file may exist and still give no bytes, for instance when it is empty; cached then stays
    // unset and the download goes ahead.
    if (fileManager_.downloadImgDataIsExistWithFileModel(*model)) cached = fileManager_.acquireDownloadDataWithFileModel(*model);
    const std::string key = !model->path.empty() ? model->path : model->diskPath;
    if (cached) {
        if (complated) complated(cached, "", key);
        return;
    }
    const std::int64_t level = RBPhotoFileManager::levelOf(*model);
    // The finish callback needs the token, which exists only once download() has returned, so both
    // share a slot that is filled afterwards.
    auto tokenSlot = std::make_shared<std::shared_ptr<zm::platform::ImageDownloadToken>>();
    auto onProgress = [progress](std::int64_t received, std::int64_t expected) {
        if (!progress) return;
        // Without an announced size, 1572864 received bytes are reported as 0.5.
        double total = expected > 0 ? static_cast<double>(expected) : kUnknownSize;
        progress(static_cast<double>(received) / total);
    };
    auto onDone = [this, model, level, key, complated, tokenSlot](const std::optional<std::string>& data,
                                                                   const std::string& error) {
        auto token = *tokenSlot;
        std::optional<std::string> got = data;
        std::string err = error;
        // The level was fixed at the start; storing under the record's present level could file a
        // small picture as an original.
        RBFileModel snapshot = *model;
        // The check and the store run off the main thread; the completion follows them, so a reader of the
        // cache in the completion finds the file.
        zm::platform::dispatchGlobal([this, snapshot, level, key, complated, token, got, err]() mutable {
            if (got && err.empty()) {
                // Bytes that don't decode are kept out of the cache but still reach the
                // completion.
                if (zm::photo::isDecodablePicture(*got))
                    fileManager_.cachePhotoWithPhotoStorgeName(RBPhotoFileManager::storageNameFor(snapshot), level, *got);
            }
            zm::platform::postToMain([this, key, complated, token, got, err] {
                removeDownloadToken(token);
                if (complated) complated(err.empty() ? got : std::nullopt, err, key);
            });
        });
    };
    auto token = webImageDownloader_->download(model->path, true, onProgress, onDone);
    *tokenSlot = token;
    addDownloadToken(token);
}

void RBPhotoDownloader::cancelAll() {
    webImageDownloader_->cancelAll();
    std::vector<std::shared_ptr<zm::platform::ImageDownloadToken>> all;
    {
        // Tokens are cancelled after the lock is released, because a cancel that led back to
        // removeDownloadToken would block on this non-recursive mutex.
        std::lock_guard lock(safeQueue_);
        all.swap(allDownloads_);
    }
    for (auto& t : all) t->cancel();
}

void RBPhotoDownloader::cancelFirstObject() {
    std::shared_ptr<zm::platform::ImageDownloadToken> first;
    {
        std::lock_guard lock(safeQueue_);
        if (allDownloads_.empty()) return;
        first = allDownloads_.front();
        allDownloads_.erase(allDownloads_.begin());
    }
    first->cancel();
}

void RBPhotoDownloader::cancelAllWithout(const std::string& url) {
    std::vector<std::shared_ptr<zm::platform::ImageDownloadToken>> drop;
    {
        std::lock_guard lock(safeQueue_);
        // Walking backwards keeps erase valid: with A, B, C and B wanted, C goes, B is stepped
        // over, then A goes.
        for (auto it = allDownloads_.end(); it != allDownloads_.begin();) {
            --it;
            if ((*it)->url() != url) {
                drop.push_back(*it);
                it = allDownloads_.erase(it);
            }
        }
    }
    for (auto& t : drop) t->cancel();
}

size_t RBPhotoDownloader::downLoadCount() const {
    std::lock_guard lock(safeQueue_);
    return allDownloads_.size();
}

void RBPhotoDownloader::addDownloadToken(const std::shared_ptr<zm::platform::ImageDownloadToken>& token) {
    if (!token) return;
    std::lock_guard lock(safeQueue_);
    allDownloads_.push_back(token);
}

void RBPhotoDownloader::removeDownloadToken(const std::shared_ptr<zm::platform::ImageDownloadToken>& token) {
    std::lock_guard lock(safeQueue_);
    std::erase(allDownloads_, token);
}
