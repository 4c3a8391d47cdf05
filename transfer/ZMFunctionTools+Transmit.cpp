// The upload and download front end: the panels, the 1,000-item limits, a bookmark per uploaded item, task
// insertion, and the two commands on local files. Panels, insertion and completions run on the main thread;
// bookmarks and deletes on a global queue.
#include "core/ZMFunctionTools.h"

#include "core/Records.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/Queues.h"
#include "platform/Scheduler.h"
#include "transfer/ZMFilePanel.h"
#include "transfer/ZMNetWorkTransmitManager.h"
#include "transfer/middleware/TransferMiddleware.h"

#include <filesystem>

namespace {

using json = ZMFunctionTools::json;
namespace fs = std::filesystem;

ZMFunctionTools& tools() { return ZMFunctionTools::shareFunctionTools(); }
std::string text(const char* key) { return tools().localizedStringFromKeyString(key); }

// Answers a refusal with the localized text of `key` and an empty object as data, so the receiver
// gets an object, not null.
void fail(const ZMFunctionTools::CommandReplyBlock& done, std::int64_t code, const char* key) {
    done(code, json::object(), text(key));
}

// The insertion's answer as the pages get it; a task added shows the bubble when `bubble` is set.
ZMFunctionTools::CommandReplyBlock insertionReply(ZMFunctionTools::CommandReplyBlock done, bool bubble) {
    // The bubble comes before the page's callback, and is skipped without effect on the answer
    // when no window object is registered.
    return [done = std::move(done), bubble](std::int64_t code, const json& data, const std::string& message) {
        if (code == 0 && bubble)
            if (auto w = zm::transfer::appWindows()) w->showAddTaskSuccessBubbleView();
        // Null data becomes an empty object here, the same shape that fail() gives.
        done(code, data.is_null() ? json::object() : data, message);
    };
}

void insertDownloads(const std::vector<ZMFileInfo>& files, const std::string& folder,
                     ZMFunctionTools::CommandReplyBlock done) {
    // Downloads pass 0 as the second argument of the insertion, uploads pass 1; the two must not
    // be mixed up, as the same call serves both directions.
    auto reply = insertionReply(std::move(done), true);
    ZMNetWorkTransmitManager::shareNetWorkTransmitManager().insertTaskWithDiskFileModel(
        files, 0, folder, 0, [folder, reply](std::int64_t code, const json& data, const std::string& message) {
            // Only a folder that tasks were added for holds their outputs.
            if (code == 0) ZMFunctionTools::rememberTaskOutputFolder(folder);
            // Last, so that the folder is already remembered when the page reacts to the success.
            reply(code, data, message);
        });
}

// A bookmark per chosen item on a global queue, then the insertion on the main thread.
void bookmarkAndUpload(std::vector<std::string> paths, const std::string& desPath,
                       ZMFunctionTools::CommandReplyBlock done) {
    // The lambda is mutable because it moves the paths and the callback on into the main-thread
    // task; captures of a const lambda would be copied instead.
    zm::platform::dispatchGlobal([paths = std::move(paths), desPath, done = std::move(done)]() mutable {
        // The loop ends before the insertion is posted, so no task is inserted ahead of its item's
        // bookmark. The flag is false for uploaded items and true for a chosen download folder.
        for (const auto& p : paths) ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(p, false);
        zm::platform::postToMain([paths = std::move(paths), desPath, done = std::move(done)] {
            ZMNetWorkTransmitManager::shareNetWorkTransmitManager().insertTaskWithDiskFileModel(
                paths, 1, desPath, 0, insertionReply(done, true));
        });
    });
}

// The chosen items of an upload panel: -20003, -20001 and -20010 as the panel answered; the paths else.
std::optional<std::vector<std::string>> uploadItems(const std::optional<std::vector<std::string>>& chosen,
                                                    const ZMFunctionTools::CommandReplyBlock& done) {
    if (!chosen) {
        fail(done, -20003, "file_operate_cancel");
        // Whenever nullopt is returned, done has already been called, so the callers just stop and
        // must not answer again.
        return std::nullopt;
    }
    // Counted before empty entries are dropped, so an empty path still uses up one place of the
    // limit.
    if (chosen->size() > ZMFunctionTools::kMaxTransferItems) {
        fail(done, -20001, "file_upload_oversteps_max_value");
        return std::nullopt;
    }
    std::vector<std::string> paths;
    for (const auto& p : *chosen)
        if (!p.empty()) paths.push_back(p);
    // Reached with no entries at all as well as with nothing but empty ones; an empty list
    // therefore never gets to the insertion.
    if (paths.empty()) {
        fail(done, -20010, "file_upload_selected_file_cannot_empty");
        return std::nullopt;
    }
    return paths;
}

// The upload panel with the Select All menu item while it is open.
void runUploadPanel(zm::transfer::FilePanel::Options options,
                    std::function<void(std::optional<std::vector<std::string>>)> then) {
    // These three settings overwrite whatever the caller put in the options; callers choose only
    // the kinds of item and the extensions.
    options.prompt = text("task_upload");
    options.allowsMultipleSelection = true;
    options.canCreateDirectories = false;
    if (auto w = zm::transfer::appWindows()) w->showSelectedAllMenu();
    zm::transfer::filePanel()->run(options, [then = std::move(then)](std::optional<std::vector<std::string>> chosen) {
        // Restored for a dismissed panel too, and before `then` runs, so that no early return in
        // there can leave the Select All menu in place.
        if (auto w = zm::transfer::appWindows()) w->showDefaultMenu();
        then(std::move(chosen));
    });
}

// A failed device reply as the pages get it: the client-made code's text, else the reply's message.
void failReply(const ZMFunctionTools::CommandReplyBlock& done, const ZMResponseInfoPtr& info) {
    // A null reply counts as -10004 and takes its text from that code. If neither the code nor the
    // reply has a text, the message stays empty.
    const std::int64_t code = info ? info->responseCode() : -10004;
    std::string message;
    if (auto t = ZMFunctionTools::errMsgFromMyRequestErrorCode(code))
        message = *t;
    else if (info && info->responseMessage())
        message = *info->responseMessage();
    done(code, json::object(), message);
}

// Gives an empty string for a non-object, a missing key or a value of another type, where a direct
// get<std::string>() would throw on the wrong type.
std::string textMember(const json& data, const char* key) {
    if (!data.is_object()) return "";
    auto it = data.find(key);
    return it != data.end() && it->is_string() ? it->get<std::string>() : "";
}

// Reads a number or a text of digits, so 2 and "2" both give 2. Anything else, such as "abc", null
// or a missing key, gives 0, which callers must treat as "not set".
long long intMember(const json& data, const char* key) {
    if (!data.is_object()) return 0;
    auto it = data.find(key);
    if (it == data.end()) return 0;
    if (it->is_number()) return it->get<long long>();
    if (it->is_string()) return std::atoll(it->get<std::string>().c_str());
    return 0;
}

const std::vector<std::string>& albumTypes() {
    // The fixed album types as file name extensions (the panels filter by name).
    static const std::vector<std::string> types{"png",  "jpg", "jpeg", "webp", "tif", "tiff", "svg", "bmp", "dng", "cr2",
                                                "nef",  "arw", "raf",  "orf",  "rw2", "mov",  "mp4", "m4v", "avi", "mkv",
                                                "mpg",  "mpeg", "wmv", "flv",  "3gp", "webm", "ts",  "mts"};
    return types;
}

// Joins both lists in order, without leading dots; case and duplicates are kept. For example
// {".jpg", "*.png"} and {"mov", ""} give {"jpg", "mov"}. If nothing is left, the result is empty,
// which the panel options define as any file.
std::vector<std::string> extensionsOf(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> out;
    for (const auto* list : {&a, &b})
        for (auto e : *list) {
            while (!e.empty() && e.front() == '.') e.erase(e.begin());
            // An extension that cannot name a file type is left out.
            if (e.empty() || e.find_first_of("/*?[]") != std::string::npos) continue;
            out.push_back(e);
        }
    return out;
}

// The folder a page may delete in: the download folder of the settings. A folder merely chosen as a
// destination is not one (it may be the home folder); there only what download tasks wrote may go.
std::vector<fs::path> deletableRoots() {
    // The remembered parents of past download folders are not download folders: they stay out.
    std::vector<fs::path> roots;
    // The folder is resolved to its real path because deletable() compares it with resolved
    // parents. An unset or missing folder yields no root, and then only recorded download outputs
    // can be deleted.
    const std::string folder = ZMFunctionTools::downloadPath();
    std::error_code ec;
    auto real = fs::canonical(folder, ec);
    if (!folder.empty() && !ec) roots.push_back(real);
    return roots;
}

// Below a root (never the root itself), or what a download task wrote; the item's own link is not followed.
bool deletable(const std::string& path, const std::vector<fs::path>& roots) {
    fs::path p(path);
    // A relative path would depend on the working directory, so it is refused. A trailing slash
    // leaves no file name and is refused as well: /d/a passes this test, /d/a/ does not.
    if (!p.is_absolute() || !p.has_filename()) return false;
    std::error_code ec;
    // Resolving the parent follows its links and ".." parts, so with plain folders
    // /d/sub/../../etc/x is judged as /etc/x and not as something below /d. The last piece stays
    // unresolved, so a link is judged by where it lies and not by its target.
    auto parent = fs::canonical(p.parent_path(), ec);
    if (ec) return false;
    const std::string leaf = p.filename().string();
    // These names would lead to the parent itself or above it rather than to an item inside it.
    if (leaf == "." || leaf == "..") return false;
    const fs::path item = parent / leaf;
    for (const auto& root : roots) {
        // Compares whole path pieces, not text prefixes. With the root /u/dl, the item /u/dl/a/b
        // gives a/b and passes, /u/dl2/x gives ../dl2/x and is refused, and the root itself gives
        // "." and is refused. A file named "..x" below the root still passes.
        auto rel = item.lexically_relative(root);
        if (!rel.empty() && *rel.begin() != ".." && rel != ".") return true;
    }
    // Asked with the resolved parent plus the leaf, not with the path as the page wrote it.
    return zm::transfer::isDownloadOutput(item.string());
}

}  // namespace

// Takes one of two roads after the count check: the folder from the settings when the default path
// is in use, else a folder chosen in a panel. Both end in insertDownloads, and each refusal is
// answered from a task posted to the main thread.
void ZMFunctionTools::downloadSelectedFiles(const std::vector<ZMFileInfo>& files, bool forMainWindow,
                                           CommandReplyBlock complateBlock) {
    if (!complateBlock) complateBlock = [](std::int64_t, const json&, const std::string&) {};
    if (files.size() > kMaxTransferItems) {
        zm::platform::postToMain([complateBlock] { fail(complateBlock, -20002, "file_download_oversteps_max_value"); });
        return;
    }
    if (useDefaultDownloadPath()) {
        zm::platform::postToMain([files, complateBlock] {
            // Read inside the posted task, so the folder is the one set when the insertion
            // happens, not when the download was asked for.
            const std::string folder = downloadPath();
            if (folder.empty()) {
                fail(complateBlock, -20008, "file_download_computer_disk_cannot_write");
                return;
            }
            insertDownloads(files, folder, complateBlock);
        });
        return;
    }
    zm::platform::postToMain([files, forMainWindow, complateBlock] {
        zm::transfer::FilePanel::Options options;
        options.canChooseFiles = false;
        options.canChooseDirectories = true;
        options.allowsMultipleSelection = false;
        options.canCreateDirectories = true;
        options.prompt = text("upload_select_all");
        options.onPhotoBrowserWindow = !forMainWindow;
        zm::transfer::filePanel()->run(options, [files, complateBlock](std::optional<std::vector<std::string>> chosen) {
            if (!chosen) {
                fail(complateBlock, -20003, "file_operate_cancel");
                return;
            }
            if (chosen->size() != 1 || chosen->front().empty()) {
                fail(complateBlock, -20006, "file_selected_cannot_empty");
                return;
            }
            // The transfer service writes downloads only into folders chosen for them.
            ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(chosen->front(), true);
            insertDownloads(files, chosen->front(), complateBlock);
        });
    });
}

void ZMFunctionTools::uploadFileToDesPath(const std::string& desPath, bool isSelecteFolder,
                                         CommandReplyBlock complateBlock) {
    if (!complateBlock) complateBlock = [](std::int64_t, const json&, const std::string&) {};
    // Checked before any panel opens, so the user is not asked to choose items that have nowhere
    // to go. This refusal is answered at once on the caller's thread.
    if (desPath.empty()) {
        fail(complateBlock, -20009, "file_upload_despath_not_exist");
        return;
    }
    zm::platform::postToMain([desPath, isSelecteFolder, complateBlock] {
        zm::transfer::FilePanel::Options options;
        // The two flags are opposites, so one upload takes either files or folders, never a mix.
        options.canChooseFiles = !isSelecteFolder;
        options.canChooseDirectories = isSelecteFolder;
        runUploadPanel(options, [desPath, complateBlock](std::optional<std::vector<std::string>> chosen) {
            if (auto paths = uploadItems(chosen, complateBlock)) bookmarkAndUpload(std::move(*paths), desPath, complateBlock);
        });
    });
}

// With a destination, the page's extensions filter the panel and the items go straight there.
// Without one, the device's album settings name the folder and the fixed album types apply, at the
// cost of one request before the panel and one after it.
void ZMFunctionTools::uploadFileToPhotoAlbumWithDesPath(const std::optional<std::string>& desPath,
                                                       const std::vector<std::string>& picEtns,
                                                       const std::vector<std::string>& movieEtns,
                                                       CommandReplyBlock complateBlock) {
    if (!complateBlock) complateBlock = [](std::int64_t, const json&, const std::string&) {};
    zm::transfer::FilePanel::Options options;
    options.canChooseFiles = true;
    options.canChooseDirectories = false;
    // A missing and an empty destination mean the same: use the album of the device settings.
    if (desPath && !desPath->empty()) {
        options.extensions = extensionsOf(picEtns, movieEtns);
        const std::string folder = *desPath;
        zm::platform::postToMain([options, folder, complateBlock] {
            runUploadPanel(options, [folder, complateBlock](std::optional<std::vector<std::string>> chosen) {
                if (auto paths = uploadItems(chosen, complateBlock))
                    bookmarkAndUpload(std::move(*paths), folder, complateBlock);
            });
        });
        return;
    }
    options.extensions = albumTypes();
    // The settings are fetched before the panel opens, so a device that cannot answer ends the
    // upload before the user has chosen anything.
    singleDeviceManager().acquirePhotoAlbumSetInfoWithResponseBlock([options, complateBlock](const ZMResponseInfoPtr& info) {
        if (!info || info->responseCode() != 0) {
            failReply(complateBlock, info);
            return;
        }
        // Copied, because the panel may answer after this handler has returned.
        const json setting = info->responseData();
        runUploadPanel(options, [setting, complateBlock](std::optional<std::vector<std::string>> chosen) {
            auto paths = uploadItems(chosen, complateBlock);
            if (!paths) return;
            // Only 1 and 2 go on, and both are handled alike here. A missing or unreadable setting
            // reads as 0 and ends in the error below, after the items were chosen.
            const long long saveType = intMember(setting, "saveType");
            if (saveType != 1 && saveType != 2) {
                fail(complateBlock, -99999, "unknow_error");
                return;
            }
            const std::string folder = textMember(setting, "defaultPath");
            // The items are inserted only once the device has confirmed the album folder; on a
            // failure the chosen paths are dropped and nothing is inserted.
            singleDeviceManager().createPhotoAlbumWithPaths(
                std::vector<std::string>{folder},
                [paths = std::move(*paths), folder, complateBlock](const ZMResponseInfoPtr& created) mutable {
                    if (!created || created->responseCode() != 0) {
                        failReply(complateBlock, created);
                        return;
                    }
                    bookmarkAndUpload(std::move(paths), folder, complateBlock);
                });
        });
    });
}

// No panel, bookmark or bubble here: the paths go directly to the insertion on the caller's
// thread, so call it on the main thread like the other insertions.
void ZMFunctionTools::dragUploadFiles(const std::vector<std::string>& paths, const std::string& desPath,
                                      std::function<void(std::int64_t, const std::string&)> complateB) {
    if (!complateB) complateB = [](std::int64_t, const std::string&) {};
    if (paths.size() > kMaxTransferItems) {
        complateB(-20001, text("file_upload_oversteps_max_value"));
        return;
    }
    ZMNetWorkTransmitManager::shareNetWorkTransmitManager().insertTaskWithDiskFileModel(
        paths, 1, desPath, 0, [complateB](std::int64_t code, const json&, const std::string& message) {
            // The text is blanked on success, so a non-empty message always comes with a non-zero
            // code.
            complateB(code, code == 0 ? std::string() : message);
        });
}

// Code 0 means the request was worked through, not that every item is gone: refused paths are
// logged and failed removals are passed over. Only an empty list is answered as an error.
void ZMFunctionTools::deleteLocalFiles(const std::vector<std::string>& paths, CommandReplyBlock complateBlock) {
    if (!complateBlock) complateBlock = [](std::int64_t, const json&, const std::string&) {};
    if (paths.empty()) {
        fail(complateBlock, -20006, "file_selected_cannot_empty");
        return;
    }
    zm::platform::dispatchGlobal([paths, complateBlock] {
        // Worked out once, so all paths of a request are judged against the same folder even if
        // the setting changes meanwhile.
        const auto roots = deletableRoots();
        std::size_t refused = 0;
        std::string firstRefused;
        for (const auto& p : paths) {
            if (!deletable(p, roots)) {
                // Empty paths are skipped without being counted. The post-increment keeps only the
                // first refusal: for /a, "" and /b, all refused, the count is 2 and the path kept
                // is /a.
                if (!p.empty() && refused++ == 0) firstRefused = p;
                continue;
            }
            // With an error code remove_all reports a file system error instead of throwing, so
            // one stubborn item does not stop those after it. For a link it removes the link and
            // leaves the target.
            std::error_code ec;
            fs::remove_all(p, ec);  // failures are not reported
        }
        // One line for the whole request, however many it names: the log must not fill and lose its history.
        if (refused > 0)
            ZMFunctionTools::writeTransmitFileToDownloadDir(
                "delete refused outside the download folders: " + std::to_string(refused) + " path" +
                (refused == 1 ? "" : "s") + ", the first " + firstRefused);
        // Posted after the loop, so the page hears back when the removals have been tried.
        zm::platform::postToMain([complateBlock] { complateBlock(0, json::object(), ""); });
    });
}

void ZMFunctionTools::localFileIsExistWithPath(const std::string& path, CommandReplyBlock complateBlock) {
    if (!complateBlock) complateBlock = [](std::int64_t, const json&, const std::string&) {};
    if (path.empty()) {
        fail(complateBlock, -20006, "file_selected_cannot_empty");
        return;
    }
    std::error_code ec;
    // Follows links, so a link to a missing target counts as absent, as does a path that cannot be
    // examined. Either way the code is 0 and the answer is in "is_exist".
    const bool exists = fs::exists(path, ec);
    complateBlock(0, json{{"is_exist", exists ? 1 : 0}}, "");
}
