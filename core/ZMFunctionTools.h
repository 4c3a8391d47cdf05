#pragma once
// The one shared service object. Its operations belong to several subsystems and are implemented next to
// them (core/ZMFunctionTools+*.cpp, transfer/, media/, photo/), one section of this header per subsystem.
// Class operations are static members; the shared instance keeps the state those subsystems share.
// Types of upper layers are only forward-declared here.
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

class ZMDeviceManager;
class ZMFileInfo;
class RBFileModel;
struct RBSubtitleModel;
class RBNewPhotoController;
namespace zm::media {
class PlayerProcess;
}
namespace zm::transfer {
struct FeedbackMediaTable;
}
namespace zm::platform {
class ImageDownloader;
class TimerHandle;
}
namespace Gio {
class MenuItem;
}

class ZMFunctionTools {
public:
    using json = nlohmann::ordered_json;

    ZMFunctionTools();
    ZMFunctionTools(const ZMFunctionTools&) = delete;
    ZMFunctionTools& operator=(const ZMFunctionTools&) = delete;

    // ===================================================================================================
    // Service object and settings                                       (core/ZMFunctionTools.cpp)
    // ===================================================================================================

    // The shared instance, made on first use and kept for the life of the process.
    static ZMFunctionTools& shareFunctionTools();
    // A second instance that keeps only the movie resume records.
    static ZMFunctionTools& sharePlayRecordHandle();
    // The session and device manager; the first call fixes the API environment to 4.
    // Implemented beside the device manager.
    static ZMDeviceManager& singleDeviceManager();
    // Whether pages come from the local web server (they do not).
    static bool useLocalWeb() { return false; }

    // Launch at login (instance operations): the flag "ZMAutoLaunchKey" and the autostart entry.
    bool autoStartApp() const;
    void updateAutoStartApp(bool enabled);
    // Writes or removes the autostart entry only; the flag stays as it is.
    static void applyAutoStartEntry(bool enabled);
    static bool mainWindowCloseQuitApp();
    static void updateMainWindowCloseQuitApp(bool value);
    static bool remindPassword();
    static void updateRemindPassword(bool value);
    static bool autoLogin();
    static void updateAutoLogin(bool value);
    // Zoom of the main window; a stored value of 0 or less reads as 1.0.
    double mainWindowZoomFactor() const;
    void updateMainWindowZoomFactor(double factor);

    // The one keep-awake assertion of the process (not counted: the first release drops it).
    static void computerKeepWake();
    static void destoryComputerKeepWakeAssertionID();
    // The held assertion's identifier, 0 when none is held.
    static std::uint32_t computerKeepWakeAssertionID();

    void acquireSpaceListArrayWithComplateB(const std::function<void(long)>& completion);

    int volumeValue() const { return volumeValue_; }
    void setVolumeValue(int v) { volumeValue_ = v; }
    const std::string& agreementDoucmentPath() const { return agreementDoucmentPath_; }
    void setAgreementDoucmentPath(const std::string& v) { agreementDoucmentPath_ = v; }
    const std::string& privateDocumentPath() const { return privateDocumentPath_; }
    void setPrivateDocumentPath(const std::string& v) { privateDocumentPath_ = v; }
    json& spaceListArray() { return spaceListArray_; }
    void setSpaceListArray(const json& v) { spaceListArray_ = v; }
    // Device folder the desktop page shows.
    const std::string& currentWebShowPath() const { return currentWebShowPath_; }
    void setCurrentWebShowPath(const std::string& v) { currentWebShowPath_ = v; }
    // Description of the files last dropped on the desktop web view (null when none).
    const json& dragResourceInfo() const { return dragResourceInfo_; }
    void setDragResourceInfo(const json& v) { dragResourceInfo_ = v; }
    // Bounds concurrent local thumbnail work to three.
    std::counting_semaphore<3>& thumbImg_semaphore() { return thumbImg_semaphore_; }

    // ===================================================================================================
    // Folders, download path, identity and formatting               (core/ZMFunctionTools+Paths.cpp)
    // ===================================================================================================

    static std::string ourAppDataArea();   // $XDG_DATA_HOME/Morvanti
    static std::string ourAppCacheArea();  // $XDG_CACHE_HOME/zumakDorer.logCache
    static std::string orignImageCacheFolderPath();
    static std::string middleImageCacheFolderPath();
    static std::string smallImageCacheFolderPath();
    static std::string documentFileCacheFolderPath();

    static std::string downloadPath();
    static void setDownloadPath(const std::string& path);
    static std::vector<std::string> historyDownloadPaths();
    static bool useDefaultDownloadPath();
    static void updateUseDefaultDownloadPath(bool value);
    // Folders that download tasks were added for during this run (the outputs of those tasks lie in them).
    static void rememberTaskOutputFolder(const std::string& folder);
    static std::vector<std::string> taskOutputFolders();
    // Where files from a device or a page land: the download folder the settings name, the desktop's download
    // folder, the task output folders and our cache. Nothing found there is run as a program.
    static std::vector<std::string> receivedFileFolders();

    // 0 name, 1 short version, 2 build version, 3 the language's first two letters; else "".
    static std::string appInfoWithType(unsigned type);
    // 0 hardware address, 1 a fresh UUID, 2 local address, 3 the stored computer identifier; else "".
    static std::string computerInfoWithType(unsigned type);
    static std::optional<std::string> macAddress();
    static std::string uuid();
    static std::string localIP();

    static std::int64_t fileSizeAtPath(const std::string& path);
    static std::int64_t folderSizeAtPath(const std::string& path);
    static std::string formattedFileSize(std::uint64_t bytes);
    static std::string formattedMediaTime(std::uint64_t milliseconds);
    static std::string timeFromTimestamp(std::uint64_t seconds, const std::string& formatter);
    static bool isStream(const std::string& text);
    // Escapes a text for a single- or double-quoted script literal that the page percent-decodes.
    static std::string formattedStrToJsBridgeStr(const std::string& text);

    // A menu item titled with the localised text of its type, sending "target.action".
    static std::shared_ptr<Gio::MenuItem> tableItemWithType(unsigned type, const std::string& target,
                                                            const std::string& action);

    // The file manager's bookmarked folders.
    static std::vector<std::string> finderFavoritePaths();
    static void addFolderToFinderFavorite(const std::string& path);
    static void deleteFolderFromFinderFavorite(const std::string& path);

    // ===================================================================================================
    // Text lookup                                                      (core/ZMFunctionTools+Text.cpp)
    // ===================================================================================================

    static std::string currentLanguage();
    std::string localizedStringFromKeyString(const std::string& key) const;
    std::optional<std::string> findLanguageBundleFilePathWithLanguageFlag(const std::string& language) const;
    // Folder that holds the "<identifier>.lproj" folders: beside the executable, else in the source tree.
    static std::string languageResourcesPath();
    // Tests point the lookup at folders of their own; "" restores the default.
    static void setLanguageResourcesPath(const std::string& path);

    // ===================================================================================================
    // Diagnostic logs                                                  (core/ZMFunctionTools+Logs.cpp)
    // ===================================================================================================

    static std::int64_t freeDiskSpaceInBytes();
    static std::string appLogPath();
    static std::string qntLogPath();
    static std::string tutkLogPath();

    // "TUTK.txt", a line end added.
    static void writeTutkInfoToDownloadDir(const std::string& text);
    static void deleteTutkFileToDownloadDir();
    static void judgeTutkFileDownloadDirLogSize();
    // "DataTransmit.txt", a line end added.
    static void writeTransmitFileToDownloadDir(const std::string& text);
    static void deleteTransmitFileToDownloadDir();
    static void judgeTransmitFileDownloadDirLogSize();
    // "HttpRequstLog.txt", written as given.
    static void writeHttpResponseToDownloadDir(const std::string& text);
    static void deleteHttpResponseToDownloadDir();
    static void judgeHttpResponseDownloadDirLogSize();
    // "WebLog.txt", written as given.
    static void writeWebLogToDownloadDir(const std::string& text);
    static void deleteWebLogToDownloadDir();
    static void judgeWebLogDownloadDirLogSize();

    // ===================================================================================================
    // Sandbox access keeper                                         (core/ZMFunctionTools+Access.cpp)
    // ===================================================================================================

    static bool writeBookMarkToUserDocumentWithPathUrl(const std::string& path, bool isForAllUser);
    static bool accessFileWithFilePaths(const std::vector<std::string>& paths, bool isForAllUser);
    static void stopFileAccessWithFilePaths(const std::vector<std::string>& paths, bool isForAllUser);
    static void removeBookmarkDataWithPaths(const std::vector<std::string>& paths, bool isForAllUser);
    long fileAccessCountWithFilePathKey(const std::string& key) const;
    void addFileAccessCountWithPathKey(const std::string& key);
    void removeFileAccessCountWithPathKey(const std::string& key);
    std::map<std::string, long> fileAccessFlagsDic() const;
    // Phone number of the account and identifier of the device whose bookmark store holds per-account items;
    // without a provider they are those of the session's account and current device.
    using BookmarkOwnerProvider = std::function<std::pair<std::string, std::string>()>;
    static void setBookmarkOwnerProvider(BookmarkOwnerProvider provider);
    // The bookmark store folder for the flag.
    static std::string bookMarkStorePath(bool isForAllUser);

    // ===================================================================================================
    // Device access: router, file addresses, request error texts, device switch          (core/device/)
    // ===================================================================================================

    // The (code, data, message) triple with which service operations behind page commands answer.
    using CommandReplyBlock = std::function<void(std::int64_t code, const json& data, const std::string& message)>;

    // Address and port to use now for a device port given as decimal text ("80": the device's web server).
    // Answers once; "" and "" when an on-demand mapping fails or the port is unknown.
    void realIpAndPortFromPort(const std::string& port,
                               std::function<void(const std::string& ip, const std::string& port)> complateB);
    // Waits for the tunnel: polls every 0.5 s, the last one 5.5 s after the start; callers pass 0.
    void _listenTunnelServerIsReadyWithTimeCount(int timeCount, std::function<void(bool ready)> andComplateB);
    // Any request to the device; method code 0 POST, other values GET.
    void _sendRequestToDeviceWithPath(const std::string& path, const json& params, unsigned requestType,
                                      const std::map<std::string, std::string>& headers, bool needEncode,
                                      CommandReplyBlock responseBlock);
    // The pages' device API relay: scheme "http" or "https", a device port, a path beginning with "/".
    void replayRequestWithProtocol(const std::string& protocol, const std::string& devicePort,
                                   const std::string& relatePath, const json& params, const std::string& method,
                                   const json& query, const json& headers, CommandReplyBlock responseBlock);
    // The pages' address query: data {"ip", "port"}.
    void accessIpAndPortFromPort(const std::string& port, CommandReplyBlock responseBlock);
    // The local-network device search of the login page.
    void acquireLocalDeviceWithResponseBlock(CommandReplyBlock responseBlock);

    // Map from each device path to an address that reads the file (local network, tunnel or cloud gateway).
    static void acquireFileHttpPathsWithOriginPaths(const std::vector<std::string>& paths, std::int64_t type,
                                                    bool isSecretFile, std::function<void(const json& map)> completion);
    // The cloud gateway form of the file addresses.
    static void _acquireFileHttpPathWithOriginPaths(const std::vector<std::string>& paths,
                                                    std::int64_t requestSourceType,
                                                    std::function<void(const json& map)> responseBlock);
    // The base text encoded for a query, its query replaced by one item per entry, every "+" as "%2B";
    // nothing when the base cannot be parsed as a URL.
    static std::optional<std::string> urlWithbasePath(const std::string& basePath, const json& queryParameters);
    // Localised text of the client codes that have one; nothing for every other code.
    static std::optional<std::string> errMsgFromMyRequestErrorCode(std::int64_t code);
    // The client code of a request that lacks a member it needs (text "params_parse_error").
    static constexpr std::int64_t kParamsParseError = -10005;

    // Device switch (new device token first; on failure the old token and device come back) and token renewal.
    void changeDeviceWithDeviceInfo(const json& deviceInfo, CommandReplyBlock complate);
    void tokenExpiredWithComplateB(CommandReplyBlock complateB);

    // Device app center: the page's arguments posted unchanged to one path of the device's app store
    // interface; the device's (code, data, message) back on the main thread.         (transfer/)
    void appCenterGetAppListWithParams(const json& params, CommandReplyBlock responseBlock);
    void appCenterGetAppDetailInfoWithParams(const json& params, CommandReplyBlock responseBlock);
    void appCenterInstallAppWithParams(const json& params, CommandReplyBlock responseBlock);
    void appCenterUninstallAppWithParams(const json& params, CommandReplyBlock responseBlock);
    void appCenterUpdateAppWithParams(const json& params, CommandReplyBlock responseBlock);
    void appCenterGetAppStatusProgressWithParams(const json& params, CommandReplyBlock responseBlock);
    void appCenterCheckAppNeedUpdateWithParams(const json& params, CommandReplyBlock responseBlock);
    void appCenterManageAppWithParams(const json& params, CommandReplyBlock responseBlock);
    void appCenterCheckSelfNeedUpdateWithParams(const json& params, CommandReplyBlock responseBlock);
    void appCenterCancelInstallWithParams(const json& params, CommandReplyBlock responseBlock);
    void appCenterSetAppAccessFolderWithParams(const json& params, CommandReplyBlock responseBlock);
    void appCenterGetAllAppStatusProgressWithParams(const json& params, CommandReplyBlock responseBlock);
    void appCenterManageAppsWithParams(const json& params, CommandReplyBlock responseBlock);

    // Container log export: a folder panel, then the device's log streamed into a new file of that folder
    // (never over an existing one); answered once the download has started.          (transfer/)
    void exportDockerContainerLogWithContainerId(const json& containerId, CommandReplyBlock responseBlock);
    void realDownloadFileWithDesPath(const std::string& desPath, const std::string& requestUrl,
                                     const std::string& containerId, CommandReplyBlock responseBlock);

    // Upload and download front end: panels, the 1,000-item limits, bookmarks, task insertion.  (transfer/)
    static constexpr std::size_t kMaxTransferItems = 1000;
    void downloadSelectedFiles(const std::vector<ZMFileInfo>& files, bool forMainWindow, CommandReplyBlock complateBlock);
    void uploadFileToDesPath(const std::string& desPath, bool isSelecteFolder, CommandReplyBlock complateBlock);
    void uploadFileToPhotoAlbumWithDesPath(const std::optional<std::string>& desPath,
                                           const std::vector<std::string>& picEtns,
                                           const std::vector<std::string>& movieEtns, CommandReplyBlock complateBlock);
    void dragUploadFiles(const std::vector<std::string>& paths, const std::string& desPath,
                         std::function<void(std::int64_t code, const std::string& message)> complateB);
    // Only inside the download folders and the outputs of download tasks; other paths are left alone.
    void deleteLocalFiles(const std::vector<std::string>& paths, CommandReplyBlock complateBlock);
    void localFileIsExistWithPath(const std::string& path, CommandReplyBlock complateBlock);

    // ===================================================================================================
    // Transfers and device services                                                      (transfer/)
    // ===================================================================================================

    // Feedback to the cloud; with the logs, the log folders are zipped (secrets masked) and uploaded first.
    void sendFeedbackWithContact(const std::string& contact, const std::string& description, bool sendLog,
                                 CommandReplyBlock responseBlock);
    // The same with the feedback type (read as an integer) and the stored paths of the finished media uploads.
    void userSendFeedbackWithContact(const std::string& contact, const std::string& description, bool sendLog,
                                     const std::optional<std::string>& type, CommandReplyBlock responseBlock);
    // Deletes each path that exists, ignoring errors.
    static void removeItemAtPaths(const std::vector<std::string>& paths);

    // Feedback media uploads: one picture or movie picked and uploaded at once; the table lives while the
    // feedback page is open (main thread only).
    void userEnterFeedbackPageWithResponseBlock(CommandReplyBlock responseBlock);
    void userExistFeedbackPageWithResponseBlock(CommandReplyBlock responseBlock);
    void userUploadFeedbackMediaWithResponseBlock(CommandReplyBlock responseBlock);
    void userUploadFeedbackMediaProgressWithTaskKey(const std::string& taskKey, CommandReplyBlock responseBlock);
    void userCancelFeedbackMediaWithTaskKey(const std::string& taskKey, CommandReplyBlock responseBlock);
    // Nothing while the feedback page is not open.
    std::shared_ptr<zm::transfer::FeedbackMediaTable> feedbackUploadImgsDic() const { return feedbackUploadImgsDic_; }
    void setFeedbackUploadImgsDic(std::shared_ptr<zm::transfer::FeedbackMediaTable> v) {
        feedbackUploadImgsDic_ = std::move(v);
    }
    static constexpr std::uint64_t kMaxFeedbackMediaBytes = 31457279;

    // A picked picture as the account's avatar, and as the web desktop's wallpaper on the device.
    void changeAccountHeaderWithComplateBlock(CommandReplyBlock complateBlock);
    void uploadDeskBackgroudImageFromComputerWithResponseBlock(CommandReplyBlock responseBlock);
    static constexpr std::uint64_t kMaxWallpaperBytes = 8388607;

    // ===================================================================================================
    // Media players                                                                         (media/)
    // ===================================================================================================

    using MediaResultBlock = std::function<void(std::int64_t code, const std::string& message)>;

    // The page's preview: pictures to the photo-browser page, movies to the movie window or the external
    // player, music to the music window, documents to the default application.   (media/runtime/Preview*)
    void browseFileWithFilePaths(const json& filePaths, bool isAlbumFiles, bool isMovieWallFiles,
                                 const std::string& localMovieAppPath, MediaResultBlock comlateB);
    void browerMovieFiles(const std::vector<std::shared_ptr<RBFileModel>>& movies, std::size_t andIndex);
    bool browserMovieFilesUseLocalApp(const std::string& appPath, const std::vector<std::string>& movies);
    void browerDocumentFile(const ZMFileInfo& file, const std::string& httpURL, bool isPluginFile,
                            MediaResultBlock complateB);
    // The external player process held now (nullptr when none).
    std::shared_ptr<zm::media::PlayerProcess> appTask() const;
    void setAppTask(std::shared_ptr<zm::media::PlayerProcess> task);

    // External player choice                                             (media/runtime/ExternalPlayer*)
    void selecteLocalVideoAppPathWithComplateBlock(CommandReplyBlock complateBlock);
    int judgeVideoPlayer(const std::string& path) const;
    json videoPlayerErrInfoDic(int judgeResult) const;

    // Transcoding sessions on the device                                   (media/runtime/Transcoding.cpp)
    void acquireMovieSupportResolutionWithDiskFilePath(const std::string& diskFilePath, CommandReplyBlock responseBlock);
    void startRealTimeTransformWithFilePath(const std::string& filePath, std::uint64_t pixelType, std::int64_t offset,
                                            std::int64_t tsDuration, CommandReplyBlock responseBlock);
    std::optional<std::string> acquireFileM3u8FilePathWithSessionId(const std::string& sessionId);
    void realTimeTransformHeartBeatWithSessionId(const std::string& sessionId, CommandReplyBlock responseBlock);
    void stopRealTimeTransformWithSessionId(const std::string& sessionId, CommandReplyBlock responseBlock);
    void acquireRealTimeTransformProgressWithSessionId(const std::string& sessionId, std::int64_t offset,
                                                       CommandReplyBlock responseBlock);

    // Movie resume records, kept by the record instance                     (media/runtime/PlayRecords.cpp)
    void savePlayRecordToMemory(std::uint64_t time, double position, const std::string& forFilePath);
    std::optional<json> acquirePlayRecordInfoWithFilePath(const std::string& path);
    void removePlayRecordWithFilePath(const std::string& path);
    void realSaveAllRecord();
    void appWillTerminate();
    // Loaded from the user defaults on first use.
    json& playerRecordsDic();
    void setPlayerRecordsDic(const json& records);

    // Local thumbnails; blocks, never on the main thread                    (media/runtime/Thumbnails.cpp)
    std::optional<std::vector<std::uint8_t>> acquireLocalFileThumbImgWithPath(const std::string& path,
                                                                             bool needAccessFile);

    // Subtitle files beside a local movie                                    (media/runtime/Subtitles.cpp)
    void moviePlayerRequestSubtitleWithModel(const RBFileModel& model,
                                             std::function<void(bool, std::vector<RBSubtitleModel>)> completeBlock);

    // ===================================================================================================
    // Photo viewer                                                                          (photo/)
    // ===================================================================================================

    // The shared image downloader: 3 at a time, 6.0 s time-out, first in first out.
    std::shared_ptr<zm::platform::ImageDownloader> webImageDownloader();
    // The photo viewer's list (main thread).
    std::vector<std::shared_ptr<ZMFileInfo>>& allPhotos() { return allPhotos_; }
    void setAllPhotos(std::vector<std::shared_ptr<ZMFileInfo>> v) { allPhotos_ = std::move(v); }

    // The viewer's data source                                       (photo/ZMFunctionTools+Photo.cpp)
    std::int64_t numberOfPhotosInNewShowVC(RBNewPhotoController* vc);
    std::shared_ptr<RBFileModel> newShowVC(RBNewPhotoController* vc, std::int64_t fileModelForIndex);
    void newShowVC(RBNewPhotoController* vc, std::int64_t conformDeleteBtnDidClickedWithIndex,
                   std::function<void(bool)> deleteResultBlock);
    void listenDeleteProgressWithTaskId(const std::string& taskId, const std::shared_ptr<ZMFileInfo>& willRemoveModel,
                                        std::function<void(bool)> resultBlock);
    void newShowVC(RBNewPhotoController* vc, std::int64_t downLoadBtnDidClickedWithIndex,
                   const std::shared_ptr<RBFileModel>& fileModel);
    void downloadFileWithModel(const std::shared_ptr<RBFileModel>& model, RBNewPhotoController* photoVC);
    // Stops the recycle polls of deletes still running (their results are NO).
    void newShowVCWillClose(RBNewPhotoController* vc);
    // The recycle progress is asked at most this many times for one delete.
    static constexpr int kMaxRecyclePolls = 120;

private:
    // Service object and settings
    int volumeValue_ = 30;
    std::string agreementDoucmentPath_;
    std::string privateDocumentPath_;
    json spaceListArray_ = json::array();
    std::string currentWebShowPath_;
    json dragResourceInfo_;
    std::counting_semaphore<3> thumbImg_semaphore_{3};

    // Sandbox access keeper: per-path access counts under a reader/writer lock.
    mutable std::shared_mutex safeStorageQueue_;
    std::map<std::string, long> fileAccessFlagsDic_;

    // Transfers and device services: feedbackUploadImgsDic, downloadSession, downloadTaskInfo (made on first read).
    std::shared_ptr<zm::transfer::FeedbackMediaTable> feedbackUploadImgsDic_;

    // Media players: vlcVideoPlayer, vlcAudioPlayer, playerRecordsDic (resume records), appTask.
    mutable std::mutex mediaMutex_;
    std::shared_ptr<zm::media::PlayerProcess> appTask_;
    json playerRecordsDic_;
    bool playerRecordsLoaded_ = false;

    // Photo viewer: webImageDownloader (made on first read), allPhotos, the deletes waiting for the recycle.
    std::shared_ptr<zm::platform::ImageDownloader> webImageDownloader_;
    std::vector<std::shared_ptr<ZMFileInfo>> allPhotos_;
    struct PendingRecycle;
    std::vector<std::shared_ptr<PendingRecycle>> pendingRecycles_;
};
