// The shared service object's part of the photo viewer: the image downloader, the photo list and the
// viewer's data source (count, records, delete on this computer or through the recycle task, download).
#include "core/Records.h"
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "core/net/ZMHttpRequest.h"
#include "core/net/ZMHttpURL.h"
#include "core/session/ZMDeviceManager.h"
#include "photo/PhotoImage.h"
#include "photo/RBNewPhotoController.h"
#include "photo/RBPhotoDownloader.h"
#include "platform/ImageDownloader.h"
#include "platform/Scheduler.h"

#include <sys/stat.h>
#include <unistd.h>

// One delete the device is still working on. It is held by the pending list, the poll loop and the
// callbacks together, so each of them tests `done` before acting; whoever sets it first reports
// the result, and it is reported once.
struct ZMFunctionTools::PendingRecycle {
    std::string taskId;
    std::shared_ptr<ZMFileInfo> entry;
    std::function<void(bool)> result;
    int polls = 0;
    zm::platform::TimerHandle timer;
    ZMHttpTaskPtr request;
    std::shared_ptr<std::function<void()>> ask;  // the next poll; dropped when the delete ends
    bool done = false;
};

namespace {

// The download overlay's toast for no address: a fixed text, not looked up.
const char* const kDownloadFailedText = "\xe4\xb8\x8b\xe8\xbd\xbd\xe5\xa4\xb1\xe8\xb4\xa5";

// Follows symbolic links, so a link to a regular file counts; an empty path, a folder or a failed
// stat does not.
bool regularFileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The route is appended as it stands and must bring its leading slash. Token and device id are
// read at each call, so a poll uses the connection current at that moment, and both are encoded
// for the query string.
std::string recycleUrl(const char* route) {
    auto& dm = ZMFunctionTools::singleDeviceManager();
    return ZMHttpURL::proServersDomen() + route + "?accessToken=" + ZMSDKTools::urlEncode(dm.accessToken()) +
           "&deviceId=" + ZMSDKTools::urlEncode(dm.currentConnectDevice().device_id);
}

// A recycle reply counts only with "error_code" 0; what it says is read from its "data".
bool recycleReplyOk(const ZMResponseInfoPtr& info) {
    // The presence of "error_code" is tested as well as its value, so a reply without one is not
    // taken for success. Requiring an object lets the callers look up members of "data" directly.
    return info && info->responseCode() == 0 && info->replyHasMember("error_code") && info->replyHasMember("data") &&
           info->responseData().is_object();
}

// A body that cannot be serialised is sent as "{}". The returned task lets the caller cancel the
// request.
ZMHttpTaskPtr postRecycle(const char* route, const nlohmann::ordered_json& body,
                          std::function<void(const ZMResponseInfoPtr&)> done) {
    auto text = ZMSDKTools::jsonOjbectToData(body).value_or("{}");
    return ZMHttpRequest::requestWithBody(recycleUrl(route), "POST", text,
                                          {{"Content-Type", "application/json;charset=UTF-8"}}, 60,
                                          [done](unsigned, const ZMResponseInfoPtr& info) { done(info); });
}

}  // namespace

std::shared_ptr<zm::platform::ImageDownloader> ZMFunctionTools::webImageDownloader() {
    if (!webImageDownloader_) webImageDownloader_ = zm::platform::ImageDownloader::make(3, 6.0, zm::photo::kMaxPhotoFileBytes);
    return webImageDownloader_;
}

std::int64_t ZMFunctionTools::numberOfPhotosInNewShowVC(RBNewPhotoController*) {
    return static_cast<std::int64_t>(allPhotos_.size());
}

// Builds a new record at each call, so changes the viewer makes to it do not reach the list. An
// index out of range or an empty slot gives null.
std::shared_ptr<RBFileModel> ZMFunctionTools::newShowVC(RBNewPhotoController*, std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(allPhotos_.size()) || !allPhotos_[index]) return nullptr;
    const ZMFileInfo& e = *allPhotos_[index];
    auto m = std::make_shared<RBFileModel>();
    m->name = e.name;
    m->isSecretFile = e.isDeviceSecretFile;
    m->fileSize = e.size;
    m->diskPath = e.original_path;
    m->path = e.path;
    m->fileType = RBFileModel::Photo;
    // Showing a local copy is harmless; deleting or handing it on is not (see the delete below).
    if (regularFileExists(e.original_path)) {
        // For a file found on this computer the disk path becomes the path and the device path is
        // emptied. An empty device path is also what makes the download handler skip the address
        // lookup and fetch from `path` directly.
        m->locationType = 1;
        m->path = e.original_path;
        m->diskPath.clear();
    }
    return m;
}

// Asks the device to delete one photo. The first reply only names a task; the outcome comes from
// polling that task, so the result block may run much later, or at once with false when the
// request cannot be made.
void ZMFunctionTools::newShowVC(RBNewPhotoController*, std::int64_t index, std::function<void(bool)> deleteResultBlock) {
    auto result = [deleteResultBlock](bool ok) {
        if (deleteResultBlock) deleteResultBlock(ok);
    };
    if (index < 0 || index >= static_cast<std::int64_t>(allPhotos_.size()) || !allPhotos_[index]) return result(false);
    // The entry is held rather than the index, since other deletes can shift positions before the
    // reply arrives.
    auto entry = allPhotos_[index];
    // A device path never deletes a file of this computer, even when one happens to lie at that path: the
    // delete goes to the device. Only an entry the page marks as local is a local file.
    if (entry->original_path.empty()) return result(false);
    auto& dm = singleDeviceManager();
    nlohmann::ordered_json body{{"paths", nlohmann::ordered_json::array({entry->original_path})},
                                {"kid", dm.deviceToken()},
                                {"ssig", ZMHttpURL::ssig()}};
    postRecycle("/ota/v1/device/deleteFileList", body, [this, entry, result](const ZMResponseInfoPtr& info) {
        if (!recycleReplyOk(info)) return result(false);
        const auto& data = info->responseData();
        std::string task;
        if (data.contains("taskId") && data["taskId"].is_string()) task = data["taskId"].get<std::string>();
        // A missing or non-string task id also ends here, as there would be nothing to poll.
        if (task.empty()) return result(false);
        listenDeleteProgressWithTaskId(task, entry, result);
    });
}

void ZMFunctionTools::listenDeleteProgressWithTaskId(const std::string& taskId, const std::shared_ptr<ZMFileInfo>& entry,
                                                     std::function<void(bool)> resultBlock) {
    auto pending = std::make_shared<PendingRecycle>();
    pending->taskId = taskId;
    pending->entry = entry;
    pending->result = std::move(resultBlock);
    pendingRecycles_.push_back(pending);
    // The common end of a delete. The flag goes up first, so a late timer or reply finds nothing
    // to do, and the record leaves the list before the result block runs.
    auto finish = [this](const std::shared_ptr<PendingRecycle>& p, bool ok) {
        if (p->done) return;
        p->done = true;
        p->timer.cancel();
        p->ask.reset();
        std::erase(pendingRecycles_, p);
        auto result = std::move(p->result);
        if (result) result(ok);
    };
    auto ask = std::make_shared<std::function<void()>>();
    // The loop needs itself to schedule the next round, but a strong capture would make it own
    // itself. The record and the loop do hold each other, so `ask` has to be reset at every end of
    // a delete.
    std::weak_ptr<std::function<void()>> weakAsk = ask;
    *ask = [this, pending, finish, weakAsk] {
        if (pending->done) return;
        // The poll is capped: a task that never ends is reported as a failed delete.
        if (++pending->polls > kMaxRecyclePolls) return finish(pending, false);
        pending->request = postRecycle("/ota/v1/device/queryRecycleProgress", {{"taskId", pending->taskId}},
                                       [this, pending, finish, weakAsk](const ZMResponseInfoPtr& info) {
            if (pending->done) return;
            // One bad reply ends the delete as failed; it is not asked again.
            if (!recycleReplyOk(info)) return finish(pending, false);
            const auto& data = info->responseData();
            // Only the integer 2 ends the wait. Another status, a missing one or one of another
            // type leads to a further poll.
            bool doneStatus = data.contains("status") && data["status"].is_number_integer() &&
                              data["status"].get<std::int64_t>() == 2;
            if (doneStatus) {
                // Removed by pointer, so shifted positions do not matter. The photo count drops
                // here, a second before the result block hears of it.
                std::erase(allPhotos_, pending->entry);
                pending->timer = zm::platform::postDelayed(1.0, [finish, pending] { finish(pending, true); });
                return;
            }
            auto again = weakAsk.lock();
            if (!again) return finish(pending, false);
            // The next round starts a second after this reply, not after the request, so polls of
            // one task do not overlap. The timer's callback keeps the loop alive until then.
            pending->timer = zm::platform::postDelayed(1.0, [again] { (*again)(); });
        });
    };
    // The loop lives in the pending record until it ends.
    pending->ask = ask;
    (*ask)();
}

namespace {

// The viewer a download reports to, while it is there: a viewer closed and gone before the download ends
// hears nothing of it.
class ViewerRef {
public:
    explicit ViewerRef(RBNewPhotoController* vc) : vc_(vc), alive_(vc ? vc->lifetime() : std::weak_ptr<void>()) {}
    RBNewPhotoController* get() const { return vc_ && !alive_.expired() ? vc_ : nullptr; }

private:
    RBNewPhotoController* vc_;
    std::weak_ptr<void> alive_;
};

}  // namespace

void ZMFunctionTools::newShowVC(RBNewPhotoController* vc, std::int64_t, const std::shared_ptr<RBFileModel>& shown) {
    if (!shown) return;
    // The download works on a record of its own: the page goes on loading its levels on the record it shows,
    // and neither changes the level or the address the other fetches.
    auto fileModel = std::make_shared<RBFileModel>(*shown);
    if (vc) vc->showAmazingLoading();
    ViewerRef viewer(vc);
    if (!fileModel->diskPath.empty()) {
        acquireFileHttpPathsWithOriginPaths({fileModel->diskPath}, 0, fileModel->isSecretFile,
                                            [this, viewer, fileModel](const json& map) {
            std::string url;
            if (map.is_object() && map.contains(fileModel->diskPath) && map[fileModel->diskPath].is_string())
                url = map[fileModel->diskPath].get<std::string>();
            if (url.empty()) {
                if (auto* vc = viewer.get()) {
                    vc->hiddenAmazingLoading();
                    vc->showToastWithMessage(kDownloadFailedText, 120);
                }
                return;
            }
            fileModel->downloadPhotoType = 0;
            fileModel->path = url;
            downloadFileWithModel(fileModel, viewer.get());
        });
        return;
    }
    fileModel->downloadPhotoType = 0;
    downloadFileWithModel(fileModel, vc);
}

void ZMFunctionTools::downloadFileWithModel(const std::shared_ptr<RBFileModel>& model, RBNewPhotoController* vc) {
    ViewerRef viewer(vc);
    RBPhotoDownloader::shareSourceDonwnloader().downLoadImageWithModel(
        model, nullptr, [this, model, viewer](const std::optional<std::string>& data, const std::string&, const std::string&) {
            if (auto* vc = viewer.get()) vc->hiddenAmazingLoading();
            if (!data) {
                if (auto* vc = viewer.get())
                    vc->showToastWithMessage(localizedStringFromKeyString("image_download_error"), 120);
                return;
            }
            RBPhotoFileManager::sharePhotoManager().copyImageDataFromCacheDirToDownloadsDir(*model, [this, viewer](bool saved) {
                auto* vc = viewer.get();
                if (!vc) return;
                if (saved)
                    vc->showToastWithMessage(localizedStringFromKeyString("image_save_location") + downloadPath(), 120);
                else
                    vc->showToastWithMessage(localizedStringFromKeyString("image_download_error"), 120);
            });
        });
}

void ZMFunctionTools::newShowVCWillClose(RBNewPhotoController*) {
    // The viewer is gone: deletes still waiting for the recycle stop polling and report NO.
    auto pending = pendingRecycles_;
    // Walks a copy, because a result block may lead to changes in the member list.
    for (auto& p : pending) {
        if (p->done) continue;
        // Set before cancelling, so a callback that still arrives returns at its first test. Only
        // the asking stops here; nothing tells the device to abandon the task.
        p->done = true;
        p->timer.cancel();
        p->ask.reset();
        if (p->request) p->request->cancel();
        auto result = std::move(p->result);
        if (result) result(false);
    }
    pendingRecycles_.clear();
}

// The adapter the viewer holds.

std::shared_ptr<ZMPhotoDataSource> ZMPhotoDataSource::shared() {
    static auto s = std::make_shared<ZMPhotoDataSource>();
    return s;
}
std::int64_t ZMPhotoDataSource::numberOfPhotosInNewShowVC(RBNewPhotoController* vc) {
    return ZMFunctionTools::shareFunctionTools().numberOfPhotosInNewShowVC(vc);
}
// The service has three overloads of this name, told apart by what follows the index: nothing
// gives the record, a result block deletes, a record downloads.
std::shared_ptr<RBFileModel> ZMPhotoDataSource::fileModelForIndex(RBNewPhotoController* vc, std::int64_t i) {
    return ZMFunctionTools::shareFunctionTools().newShowVC(vc, i);
}
void ZMPhotoDataSource::conformDeleteBtnDidClickedWithIndex(RBNewPhotoController* vc, std::int64_t i,
                                                            std::function<void(bool)> r) {
    ZMFunctionTools::shareFunctionTools().newShowVC(vc, i, std::move(r));
}
void ZMPhotoDataSource::downLoadBtnDidClickedWithIndex(RBNewPhotoController* vc, std::int64_t i,
                                                       const std::shared_ptr<RBFileModel>& m) {
    ZMFunctionTools::shareFunctionTools().newShowVC(vc, i, m);
}
void ZMPhotoDataSource::newShowVCWillClose(RBNewPhotoController* vc) {
    ZMFunctionTools::shareFunctionTools().newShowVCWillClose(vc);
}
