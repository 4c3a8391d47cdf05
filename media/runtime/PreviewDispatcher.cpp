// The preview dispatcher: where the page's chosen files go, and the play lists built for the players.
#include "core/JsonValues.h"
#include "core/ZMFunctionTools.h"
#include "core/net/QueryValue.h"
#include "core/net/ZMHttpRequest.h"
#include "core/net/ZMHttpURL.h"
#include "core/session/ZMDeviceManager.h"
#include "media/runtime/ExternalPlayer.h"
#include "media/runtime/MediaWindows.h"
#include "media/runtime/PreviewSupport.h"
#include "media/runtime/Subtitles.h"
#include "platform/Scheduler.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <map>

namespace zm::media {

// Trailing slashes are skipped before the last separator is looked for: "/films/a.mkv/" gives
// "a.mkv". A path without a slash is returned whole, and an empty path or one made of slashes
// gives an empty string.
std::string lastPathComponent(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return "";
    size_t slash = path.rfind('/', end - 1);
    return path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1));
}

// Searching backwards from position 0 can match at the start alone, so this is a prefix test that
// does not scan the rest of the path.
bool isHttpAddress(const std::string& path) { return path.rfind("https://", 0) == 0 || path.rfind("http://", 0) == 0; }

// Sorts an item's "path" into one of two fields. A web address goes to info.path, with
// "origin_path" kept beside it; anything else is a device or local path and goes to
// info.original_path, leaving info.path empty. playRoute and documentRoute choose their way by
// which of the two is filled.
PreviewEntry convertPreviewItem(const json& item) {
    PreviewEntry e;
    const std::string path = jsonv::text(item, "path");
    if (isHttpAddress(path)) {
        e.info.path = path;
        e.info.original_path = jsonv::text(item, "origin_path");
        e.info.name = jsonv::text(item, "name");
        if (e.info.name.empty()) e.info.name = lastPathComponent(e.info.original_path);
    } else {
        e.info.original_path = path;
        e.info.name = lastPathComponent(path);
    }
    e.info.isDeviceSecretFile = jsonv::truth(item, "is_encrypt_file");
    e.info.size = jsonv::unsignedInteger(item, "file_size");
    // The type is derived from the name, so the name and its fallback must be settled before this
    // line.
    e.info.fileType = e.info.acquireFileTypeWithName(e.info.name);
    e.markedLocal = jsonv::truth(item, "is_local_file");
    e.clicked = jsonv::truth(item, "is_click");
    return e;
}

// Turns the list so that the first clicked item leads and the others keep their cyclic order: with
// b clicked, [a, b, c] becomes [b, c, a].
json rotatedForClickedItem(const json& fileList) {
    if (!fileList.is_array()) return fileList;
    size_t k = 0;
    for (; k < fileList.size(); ++k)
        if (jsonv::truth(fileList[k], "is_click")) break;
    // Nothing to turn when the first item is the clicked one or when no item is clicked.
    if (k == 0 || k >= fileList.size()) return fileList;
    json out = json::array();
    for (size_t i = k; i < fileList.size(); ++i) out.push_back(fileList[i]);
    for (size_t i = 0; i < k; ++i) out.push_back(fileList[i]);
    return out;
}

}  // namespace zm::media

namespace {

using json = ZMFunctionTools::json;
using namespace zm::media;
using Done = ZMFunctionTools::MediaResultBlock;

std::string text(const char* key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }

bool existsLocally(const std::string& path) {
    struct stat st {};
    // Requires an absolute path, so web addresses and relative names are refused without touching
    // the disk.
    return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &st) == 0;
}

// The service object as the movie player's delegate.
class SubtitleDelegate : public RBMoviePlayerDelegate {
public:
    void moviePlayerRequestSubtitleWithModel(const RBFileModel& model,
                                             std::function<void(bool, std::vector<RBSubtitleModel>)> done) override {
        ZMFunctionTools::shareFunctionTools().moviePlayerRequestSubtitleWithModel(model, std::move(done));
    }
};

// ---- Photo route ----

void handToPhotoBrowser(json list, const Done& done) {
    auto host = photoBrowserHost();
    if (!host) {
        g_message("preview: no photo-browser page to show %zu pictures", list.size());
        done(kNothingToOpen, text("unknow_error"));
        return;
    }
    auto shared = std::make_shared<const json>(std::move(list));
    // The list is set before the window comes forward, so a page that starts loading then can
    // already read it. The block returns a copy each time and may be called repeatedly.
    host->setReadFileListBlock([shared] { return *shared; });
    host->makeKeyAndOrderFront();
    // A page that is already up still shows its earlier list and must be told to read again. One
    // that is not ready is left alone, with the block in place for it.
    if (host->webIsReady()) host->reloadData();
    done(0, "");
}

// Shows pictures either straight from disk or through addresses requested from the server. The
// first item decides for the whole list: if its path exists on this machine, all items are passed
// on as local files. Otherwise the paths are sent in one request and the reply is matched back to
// the items by path. The items must not be empty, which browseFileWithFilePaths ensures.
void photoRoute(const json& items, const Done& done) {
    const std::string first = zm::jsonv::text(items.front(), "path");
    if (existsLocally(first)) {
        json list = json::array();
        for (const auto& item : items) {
            if (!item.is_object()) continue;
            json entry = item;
            entry["is_local_file"] = true;
            entry["disk_path"] = "";
            entry["name"] = lastPathComponent(zm::jsonv::text(item, "path"));
            list.push_back(std::move(entry));
        }
        handToPhotoBrowser(std::move(list), done);
        return;
    }
    // Each item keeps its own entry, so two items naming one path both stay.
    auto pending = std::make_shared<std::vector<std::pair<std::string, json>>>();
    json paths = json::array();
    for (const auto& item : items) {
        const std::string path = zm::jsonv::text(item, "path");
        if (!item.is_object() || path.empty()) continue;
        paths.push_back(path);
        // Held by shared pointer, because the response callback needs the items after this
        // function has returned.
        pending->emplace_back(path, item);
    }
    auto& dm = ZMFunctionTools::singleDeviceManager();
    const std::string url = ZMHttpURL::proServersDomen() + "/gateway/api/v1/file/downloadUrls?accessToken=" +
                            zm::net::queryValue(dm.accessToken()) +
                            "&deviceId=" + zm::net::queryValue(dm.currentConnectDevice().device_id);
    json body{{"paths", paths}, {"kid", dm.deviceToken()}, {"ssig", ZMHttpURL::fileSsig()}};
    ZMHttpRequest::requestURL(url, ZMHttpRequest::kPost, body, {}, [pending, done](const ZMResponseInfoPtr& info) {
        const std::int64_t code = info->responseCode();
        if (code != 0) {
            ZMFunctionTools::writeHttpResponseToDownloadDir(info->responseFullMsg().value_or(""));
            // A text known for the code is preferred; the server's own message is the fallback,
            // and an empty string the last resort.
            auto msg = ZMFunctionTools::errMsgFromMyRequestErrorCode(code);
            done(code, msg ? *msg : info->responseMessage().value_or(""));
            return;
        }
        const json& map = zm::jsonv::member(info->responseData(), "pathMap");
        json list = json::array();
        for (auto& [path, item] : *pending) {
            const std::string address = zm::jsonv::text(map, path.c_str());
            // A picture without an address cannot be shown; it is left out rather than shown broken.
            if (address.empty()) continue;
            json entry = item;
            // From here "path" is the address to load, while "disk_path" keeps the device path and
            // the name is taken from it rather than from the address.
            entry["path"] = address;
            entry["is_local_file"] = false;
            entry["disk_path"] = path;
            entry["name"] = lastPathComponent(path);
            list.push_back(std::move(entry));
        }
        if (list.empty()) {
            done(kNothingToOpen, text("unknow_error"));
            return;
        }
        handToPhotoBrowser(std::move(list), done);
    });
}

// ---- Movie and music routes ----

struct Pending {
    std::vector<PreviewEntry> entries;
    std::size_t clicked = 0;
    std::int64_t kind = 0;  // RBFileModel kind
    std::string appPath;
    Done done;
    std::vector<std::pair<RBFileModelPtr, std::size_t>> records;  // record, page position
    std::vector<std::size_t> pathEntries;                          // page positions with a device or local path
};

RBFileModelPtr makeRecord(std::int64_t kind, const std::string& name, const std::string& path, std::uint64_t size) {
    auto r = std::make_shared<RBFileModel>();
    r->fileType = kind;
    r->name = name;
    r->path = path;
    r->fileSize = size;
    return r;
}

// Builds the play list and translates the clicked page position into a list index. Say items 0 and
// 2 need an address lookup, item 1 has a direct one, and item 0 is clicked. The records then stand
// in the order 1, 0, 2, and the index becomes 1. If the clicked item produced no record, the index
// keeps its initial value.
PlayList finishedList(const Pending& p) {
    PlayList list;
    for (const auto& [record, position] : p.records) {
        if (position == p.clicked) list.index = list.records.size();
        list.records.push_back(record);
    }
    return list;
}

void launchExternal(const std::string& appPath, const std::vector<std::string>& items, const Done& done) {
    if (ZMFunctionTools::shareFunctionTools().browserMovieFilesUseLocalApp(appPath, items))
        done(0, "");
    else
        done(kPlayerOpenFailed, text("exe_player_open_failed"));
}

// The common end of playRoute, reached with the records complete. Videos with a player path go to
// that program using externalItems; everything else uses the records and goes to the movie or
// music window. Each branch calls done once.
void showList(const std::shared_ptr<Pending>& p, const std::vector<std::string>& externalItems) {
    if (p->kind == RBFileModel::Video && !p->appPath.empty()) {
        launchExternal(p->appPath, externalItems, p->done);
        return;
    }
    PlayList list = finishedList(*p);
    if (list.records.empty()) {
        p->done(kNothingToOpen, text("unknow_error"));
        return;
    }
    if (p->kind == RBFileModel::Video) {
        // Checked here because browerMovieFiles returns nothing and merely logs a missing window,
        // so the failure could not be reported to the page afterwards.
        if (!movieWindows()) {
            p->done(kNothingToOpen, text("unknow_error"));
            return;
        }
        ZMFunctionTools::shareFunctionTools().browerMovieFiles(list.records, list.index);
        p->done(0, "");
        return;
    }
    auto music = musicWindows();
    if (!music) {
        p->done(kNothingToOpen, text("unknow_error"));
        return;
    }
    music->showMusics(list.records, list.index);
    p->done(0, "");
}

// Lists the paths in record order, which puts items with a direct address ahead of those that went
// through pathEntries.
std::vector<std::string> recordPaths(const Pending& p) {
    std::vector<std::string> out;
    for (const auto& r : p.records)
        if (!r.first->path.empty()) out.push_back(r.first->path);
    return out;
}

// Collects playable records for all entries and ends in showList, either at once or after an
// address request. Items with just a direct address become records immediately. Items with a
// device or local path wait in pathEntries until it is known whether they can be read from disk.
// The entries are not filtered by type: the clicked item's kind is applied to all of them.
void playRoute(std::vector<PreviewEntry> entries, std::size_t clicked, std::int64_t kind, const std::string& appPath,
               const Done& done) {
    auto p = std::make_shared<Pending>();
    p->entries = std::move(entries);
    p->clicked = clicked;
    p->kind = kind;
    p->appPath = appPath;
    p->done = done;
    // Music closes an open movie window before it starts; browerMovieFiles does the reverse for
    // the music window.
    if (kind == RBFileModel::Music)
        if (auto movie = movieWindows(); movie && movie->hasMovieWindow()) movie->closeMovieWindow();

    for (std::size_t i = 0; i < p->entries.size(); ++i) {
        const ZMFileInfo& f = p->entries[i].info;
        // The original path takes precedence, so an item that has both a path and a web address
        // gets its address requested anew, or is read from disk.
        if (!f.original_path.empty())
            p->pathEntries.push_back(i);
        else if (!f.path.empty())  // an item without any address cannot be played
            p->records.emplace_back(makeRecord(kind, f.name, f.path, f.size), i);
    }
    // Every usable item already carried its address, so no request is needed.
    if (p->pathEntries.empty()) {
        showList(p, recordPaths(*p));
        return;
    }
    // The first entry with a path decides for the rest: they are all taken as local files, or
    // addresses are requested for all of them.
    const PreviewEntry& firstPath = p->entries[p->pathEntries.front()];
    // Another program gets a local file only where the page marked it local.
    const bool external = kind == RBFileModel::Video && !appPath.empty();
    // For an external player, an existing file that is not marked local fails this test and goes
    // through the address request below. The application's own players need just the file to
    // exist.
    if (existsLocally(firstPath.info.original_path) && (!external || firstPath.markedLocal)) {
        std::vector<std::string> localPaths;
        for (std::size_t i : p->pathEntries) {
            const PreviewEntry& e = p->entries[i];
            p->records.emplace_back(makeRecord(kind, lastPathComponent(e.info.original_path), e.info.original_path,
                                               e.info.size),
                                    i);
            // The records take every entry for the application's own windows, while this list for
            // an external player takes just the marked ones. showList uses one or the other.
            if (!external || e.markedLocal) localPaths.push_back(e.info.original_path);
        }
        showList(p, localPaths);
        return;
    }
    std::vector<std::string> paths;
    for (std::size_t i : p->pathEntries) paths.push_back(p->entries[i].info.original_path);
    const bool secret = p->entries.front().info.isDeviceSecretFile;
    // The callback holds the shared state, which keeps the entries and the caller's block alive
    // until the addresses arrive.
    ZMFunctionTools::acquireFileHttpPathsWithOriginPaths(
        paths, kind == RBFileModel::Video ? 5 : 3, secret, [p](const json& map) {
            for (std::size_t i : p->pathEntries) {
                const PreviewEntry& e = p->entries[i];
                const std::string address = zm::jsonv::text(map, e.info.original_path.c_str());
                if (address.empty()) continue;  // no address: nothing to play for it
                auto r = makeRecord(p->kind, lastPathComponent(e.info.original_path), address, e.info.size);
                // The record plays from the address, so the device path is kept separately here.
                r->diskPath = e.info.original_path;
                p->records.emplace_back(r, i);
            }
            showList(p, recordPaths(*p));
        });
}

// ---- Document route ----

void documentRoute(const PreviewEntry& clicked, bool secret, const Done& done) {
    auto& tools = ZMFunctionTools::shareFunctionTools();
    const ZMFileInfo& f = clicked.info;
    if (!f.original_path.empty() && clicked.markedLocal && existsLocally(f.original_path)) {
        GFile* file = g_file_new_for_path(f.original_path.c_str());
        char* uri = g_file_get_uri(file);
        // Copied into a string so that the GLib buffer can be freed before the call below.
        std::string u = uri;
        g_free(uri);
        g_object_unref(file);
        tools.browerDocumentFile(f, u, false, done);
        return;
    }
    if (!f.original_path.empty()) {
        // A copy, because the clicked entry belongs to a list local to dispatch, which may be gone
        // when the address arrives. The lambda is mutable so that it can fill in the path.
        ZMFileInfo entry = f;
        ZMFunctionTools::acquireFileHttpPathsWithOriginPaths(
            {f.original_path}, -1, secret, [entry, done](const json& map) mutable {
                std::string address;
                // One path was asked for, so the first non-empty value is taken whatever its key.
                // A reply that is not an object leaves the address empty and ends in the error
                // below.
                if (map.is_object())
                    for (auto it = map.begin(); it != map.end() && address.empty(); ++it)
                        address = zm::jsonv::text(it.value());
                if (address.empty()) {
                    done(kDocumentCacheFailed, text("file_cache_failed"));
                    return;
                }
                entry.path = address;
                ZMFunctionTools::shareFunctionTools().browerDocumentFile(entry, address, false, done);
            });
        return;
    }
    if (f.path.empty()) {
        done(kDocumentCacheFailed, text("file_cache_failed"));
        return;
    }
    tools.browerDocumentFile(f, f.path, false, done);
}

// Chooses the route for a non-empty list. Album files go to the photo route whatever their type,
// and so does a list whose first path is a picture, unless it comes from the movie wall. Otherwise
// the clicked item's type decides, so a list with a song first and a clicked film plays as video.
void dispatch(const json& items, bool isAlbumFiles, bool isMovieWallFiles, const std::string& appPath, const Done& done) {
    ZMFileInfo probe;
    const std::uint64_t firstType = probe.acquireFileTypeWithName(zm::jsonv::text(items.front(), "path"));
    if (isAlbumFiles || (!isMovieWallFiles && firstType == ZMFileInfo::Picture)) {
        photoRoute(items, done);
        return;
    }
    std::vector<PreviewEntry> entries;
    entries.reserve(items.size());
    std::size_t clicked = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        entries.push_back(convertPreviewItem(items[i]));
        // The last item marked as clicked wins, and with none marked the first item is used.
        if (entries.back().clicked) clicked = i;
    }
    switch (entries[clicked].info.fileType) {
        case ZMFileInfo::Movie: playRoute(std::move(entries), clicked, RBFileModel::Video, appPath, done); return;
        // Music gets no player path, so a configured external player does not affect it.
        case ZMFileInfo::Music: playRoute(std::move(entries), clicked, RBFileModel::Music, "", done); return;
        case ZMFileInfo::Document: {
            const bool secret = entries.front().info.isDeviceSecretFile;
            documentRoute(entries[clicked], secret, done);
            return;
        }
        default: done(kTypeNotSupported, text("file_type_not_support_review"));
    }
}

}  // namespace

// Entry point for all previews. An empty or non-array list is answered at once on the calling
// thread, which lets the routes rely on a first item. Everything else is copied and posted to the
// main thread, so the block is called after this method has returned.
void ZMFunctionTools::browseFileWithFilePaths(const json& filePaths, bool isAlbumFiles, bool isMovieWallFiles,
                                              const std::string& localMovieAppPath, MediaResultBlock comlateB) {
    if (!comlateB) comlateB = [](std::int64_t, const std::string&) {};
    if (!filePaths.is_array() || filePaths.empty()) {
        comlateB(kSelectedEmpty, localizedStringFromKeyString("file_selected_cannot_empty"));
        return;
    }
    zm::platform::postToMain([filePaths, isAlbumFiles, isMovieWallFiles, localMovieAppPath, comlateB] {
        dispatch(filePaths, isAlbumFiles, isMovieWallFiles, localMovieAppPath, comlateB);
    });
}

void ZMFunctionTools::browerMovieFiles(const std::vector<std::shared_ptr<RBFileModel>>& movies, std::size_t andIndex) {
    auto run = [movies, andIndex] {
        // The music window is closed before the movie window is looked up, so it goes away even
        // when no movie window is registered.
        if (auto music = musicWindows(); music && music->hasMusicWindow()) music->closeMusicWindow();
        auto windows = movieWindows();
        if (!windows) {
            g_message("preview: no movie window to show %zu movies", movies.size());
            return;
        }
        // The delegate holds no state and forwards to the shared tools, so a new one for each list
        // is enough.
        windows->showMovies(movies, andIndex, std::make_shared<SubtitleDelegate>());
    };
    // On the main thread the window is shown before this method returns; from another thread the
    // work is queued, with its own copy of the list.
    if (zm::platform::isMainThread())
        run();
    else
        zm::platform::postToMain(run);
}

bool ZMFunctionTools::browserMovieFilesUseLocalApp(const std::string& appPath, const std::vector<std::string>& movies) {
    // The earlier player is ended and forgotten before the new one is checked, so just one started
    // player is tracked. If the new launch then fails, no player is left running from here and
    // appTask() is null.
    if (auto previous = appTask()) {
        previous->terminate();
        setAppTask(nullptr);
    }
    // No argument vector means that there is no usable player or no item to give it, and nothing
    // is started.
    auto argv = playerArgumentVector(appPath, movies);
    if (!argv) {
        g_message("播放器启动失败：%s", "no usable player or no item it may be given");
        return false;
    }
    std::string error;
    auto task = PlayerProcess::launch(*argv, &error);
    if (!task) {
        g_message("播放器启动失败：%s", error.c_str());
        return false;
    }
    setAppTask(task);
    return true;
}

std::shared_ptr<zm::media::PlayerProcess> ZMFunctionTools::appTask() const {
    // The lock covers the copying of the pointer. The caller's copy keeps the process object alive
    // even if setAppTask replaces it right afterwards.
    std::lock_guard lock(mediaMutex_);
    return appTask_;
}

void ZMFunctionTools::setAppTask(std::shared_ptr<zm::media::PlayerProcess> task) {
    std::lock_guard lock(mediaMutex_);
    appTask_ = std::move(task);
}
