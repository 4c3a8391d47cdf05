#pragma once
// The desktop page's command table (request types 1 and 4): the local, window and settings rows and the rows
// that reach the device, the cloud and the transfer service. Work that belongs to windows, panels and the
// front-end services is reached through ZMMainCommandServices, which the running program fills at start-up
// and tests replace.
#include "core/Records.h"
#include "core/ZMFunctionTools.h"
#include "core/net/ZMResponseInfo.h"
#include "web/commands/MainJsInterface.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ZMMainCommandServices {
    using json = nlohmann::ordered_json;
    using Reply = ZMFunctionTools::CommandReplyBlock;
    using Result = std::function<void(std::int64_t code, const std::string& message)>;

    // Front-end services of the transfer layer.
    std::function<void(const std::vector<ZMFileInfo>& files, bool forMainWindow, Reply)> downloadSelectedFiles;  // 0
    std::function<void(const std::string& desPath, bool isFolder, Reply)> uploadFileToDesPath;      // 2
    std::function<void(Reply)> changeAccountHeader;                                                  // 11
    std::function<void(const json& fileList, Reply)> deleteLocalFiles;                               // 14
    std::function<void(const std::string& path, Reply)> localFileIsExist;                            // 16
    std::function<void(const std::string& desPath, const json& pics, const json& movies, Reply)>
        uploadFileToPhotoAlbum;                                                                      // 67
    std::function<void(const json& paths, const std::string& desPath, Result)> dragUploadFiles;      // 71
    // The app center, by command number (35 to 47), with the page's arguments unchanged.
    std::map<std::int64_t, std::function<void(const json& params, Reply)>> appCenter;
    std::function<void(const std::string& contact, const std::string& content, bool sendLog, Reply)> sendFeedback;  // 50
    std::function<void(Reply)> enterFeedbackPage;                                                    // 57
    std::function<void(Reply)> exitFeedbackPage;                                                     // 58
    std::function<void(Reply)> uploadFeedbackMedia;                                                  // 59
    std::function<void(const std::string& taskKey, Reply)> feedbackMediaProgress;                    // 60
    std::function<void(const std::string& taskKey, Reply)> cancelFeedbackMedia;                      // 61
    std::function<void(const std::string& contact, const std::string& content, bool sendLog, const std::string& type,
                       Reply)>
        userSendFeedback;                                                                            // 62
    std::function<void(Reply)> uploadDeskBackgroundImage;                                            // 63
    std::function<void(const std::string& containerId, Reply)> exportContainerLog;                   // 74

    // The desktop environment and the windows.
    std::function<bool(const std::string& fileURL)> openFile;  // 7: the default application
    // 25: the folder panel on the main window; nullopt when it was not closed with OK.
    std::function<void(std::function<void(std::optional<std::string> path)>)> chooseFolder;
    std::function<void(const std::string& path)> revealFile;   // 51
    std::function<std::optional<std::string>()> qrCodePicture;  // 51: the bundled picture's path
    std::function<std::uint64_t()> currentWindowType;           // 13
    // 54: the main window's control; answers nothing and does nothing without a main window.
    std::function<void(std::int64_t controlType)> mainWindowControl;
    // 55: answers whether there is a main window whose zoom was changed.
    std::function<bool(double factor)> changeZoomFactor;
    std::function<void()> closeMediaWindows;                    // 32: movie, music and camera windows
    std::function<void(const json& camera)> cameraHasDeleted;   // 77
    std::function<void(const json& camera, const std::string& ip, const std::string& port)> showCamera;  // 76
    std::function<void(std::function<void()>)> destroyTransmitModule;  // 8, 32, 49, 66
    std::function<void(std::function<void()>)> startTransmitModule;    // 33
    std::function<std::string()> downloadsFolder;                      // 25, 51: the user's own Downloads
    std::function<bool(const std::string& text)> sendWebSocketMessage;  // 75
};

ZMMainCommandServices& zmMainCommandServices();
// Back to the program's own services (the transfer module, the session, the WebSocket); window hooks empty.
void zmResetMainCommandServices();

namespace zm::web {
using json = nlohmann::ordered_json;

// The reply envelopes of the desktop page.
json bareReply(std::int64_t code);
json messageReply(std::int64_t code, const std::string& message, const json& data);
json errorTextReply(std::int64_t code, const std::string& message, const json& data);
json twoTextReply(std::int64_t code, const std::string& message, const json& data);
json httpReply(const ZMResponseInfoPtr& info);

// Plugs the desktop's table into MainJsInterface.
void installMainCommands();
// Plugs the photo-browser, camera and update tables into their interfaces.
void installPageCommands();
// A page's list of {"path", "is_dir"} entries as file records.
std::vector<ZMFileInfo> fileInfosFromList(const json& list);

// Command 6: the address with the "redirect_uri" query value decoded once more, every other item unchanged.
std::string rebuiltRedirectURL(const std::string& url);
// Command 25: the new download path under a chosen folder, keeping the old path's last component.
std::string newDownloadPath(const std::string& chosen, const std::string& currentDownloadPath);
// Decision on command 7: a file the page may hand to its default application.
bool mayOpenLocalFile(const std::string& path);
}  // namespace zm::web
