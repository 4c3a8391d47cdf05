// The external player choice and the desktop page's media commands.
#include "media/runtime/PreviewCommands.h"

#include "core/JsonValues.h"
#include "core/ZMFunctionTools.h"
#include "core/net/QueryValue.h"
#include "core/net/ZMHttpRequest.h"
#include "core/net/ZMHttpURL.h"
#include "core/session/ZMDeviceManager.h"
#include "media/runtime/ExternalPlayer.h"
#include "media/runtime/PreviewSupport.h"
#include "platform/Xdg.h"

#include <sys/stat.h>

namespace {

using json = ZMFunctionTools::json;
using namespace zm::media;

// Desktop entries are where the installed players are found.
std::string pickerStartFolder() {
    const std::string own = zm::platform::dataHome() + "/applications";
    struct stat st {};
    // The system folder wins when it exists as a directory. Otherwise the user's own applications
    // folder is returned without checking that it exists.
    if (::stat("/usr/share/applications", &st) == 0 && S_ISDIR(st.st_mode)) return "/usr/share/applications";
    return own;
}

json messageReply(std::int64_t code, const std::string& message, const json& data = json::object()) {
    // Null data becomes an empty object, so the page can read members of "data" in either case.
    return json{{"error_code", code}, {"message", message}, {"data", data.is_null() ? json::object() : data}};
}

// Same reply as messageReply, with the text repeated under "error_msg" for callers that send both
// names.
json twoTextReply(std::int64_t code, const std::string& message, const json& data = json::object()) {
    return json{{"error_code", code},
                {"message", message},
                {"error_msg", message},
                {"data", data.is_null() ? json::object() : data}};
}

}  // namespace

// Asks the user for a player and answers in one of three ways: cancelled, code 0 with the chosen
// path under "path", or not supported. The block is captured by value, so it remains valid if the
// picker answers after this method has returned.
void ZMFunctionTools::selecteLocalVideoAppPathWithComplateBlock(CommandReplyBlock complateBlock) {
    if (!complateBlock) complateBlock = [](std::int64_t, const json&, const std::string&) {};
    PlayerPicker::Options options{pickerStartFolder(), localizedStringFromKeyString("upload_select_all")};
    playerPicker()->pick(options, [complateBlock](std::optional<std::string> chosen) {
        auto& tools = shareFunctionTools();
        if (!chosen) {
            complateBlock(kOperateCancel, json::object(), tools.localizedStringFromKeyString("file_operate_cancel"));
            return;
        }
        // Any non-zero judgement gets the same code here, whereas videoPlayerErrInfoDic tells a
        // missing player from an unsupported one.
        if (judgePlayerPath(*chosen) == 0)
            complateBlock(0, json{{"path", *chosen}}, "");
        else
            complateBlock(kPlayerNotSupported, json::object(), tools.localizedStringFromKeyString("exe_player_not_support"));
    });
}

int ZMFunctionTools::judgeVideoPlayer(const std::string& path) const { return judgePlayerPath(path); }

// Turns the result of judgeVideoPlayer into a page reply. 0 gives code 0 with an empty message, -2
// and -1 give their own codes and texts, and any other value keeps code -1 with the unknown-error
// text.
ZMFunctionTools::json ZMFunctionTools::videoPlayerErrInfoDic(int judgeResult) const {
    std::int64_t code = -1;
    std::string message;
    switch (judgeResult) {
        case 0: code = 0; break;
        case -2: code = kPlayerNotSupported; message = localizedStringFromKeyString("exe_player_not_support"); break;
        case -1: code = kPlayerMissing; message = localizedStringFromKeyString("file_not_exist"); break;
        default: message = localizedStringFromKeyString("unknow_error"); break;
    }
    return json{{"error_code", code}, {"message", message}, {"data", json::object()}};
}

namespace zm::media {

void previewCommand(const json& requestInfo, PageReply reply) {
    const json& list = jsonv::member(requestInfo, "file_list");
    // The first item's "albumFiles" flag decides for the whole list. An empty or non-array list
    // counts as no album, and browseFileWithFilePaths then answers it with an error.
    const bool album = list.is_array() && !list.empty() && jsonv::truth(list.front(), "albumFiles");
    ZMFunctionTools::shareFunctionTools().browseFileWithFilePaths(
        list, album, false, "", [reply](std::int64_t code, const std::string& message) {
            reply(code == 0 ? messageReply(0, "") : messageReply(code, message));
        });
}

void choosePlayerCommand(const json&, PageReply reply) {
    ZMFunctionTools::shareFunctionTools().selecteLocalVideoAppPathWithComplateBlock(
        [reply](std::int64_t code, const json& data, const std::string& message) { reply(twoTextReply(code, message, data)); });
}

void checkPlayerCommand(const json& requestInfo, PageReply reply) {
    auto& tools = ZMFunctionTools::shareFunctionTools();
    reply(tools.videoPlayerErrInfoDic(tools.judgeVideoPlayer(jsonv::text(requestInfo, "path"))));
}

void playWithConfiguredPlayerCommand(const json& requestInfo, PageReply reply) {
    // Copied rather than referenced, because the response callback uses the list after requestInfo
    // may be gone.
    const json list = jsonv::member(requestInfo, "file_list");
    auto& dm = ZMFunctionTools::singleDeviceManager();
    const std::string url = ZMHttpURL::proServersDomen() + "/gateway/api/v2/proxy?accessToken=" +
                            zm::net::queryValue(dm.accessToken()) +
                            "&deviceId=" + zm::net::queryValue(dm.currentConnectDevice().device_id);
    json params{{"kid", dm.deviceToken()},
                {"x-service", "vex-media"},
                {"x-route", "/zirivive/v1/media/config/getPlayer"}};
    ZMHttpRequest::requestURL(url, ZMHttpRequest::kPost, params, {}, [list, reply](const ZMResponseInfoPtr& info) {
        // Shared by both ways of playing below: success is answered without "error_msg", failure
        // with both text members.
        auto browsed = [reply](std::int64_t code, const std::string& message) {
            reply(code == 0 ? messageReply(0, "") : twoTextReply(code, message));
        };
        auto& tools = ZMFunctionTools::shareFunctionTools();
        const std::int64_t code = info->responseCode();
        if (code != 0) {
            reply(twoTextReply(code, ZMFunctionTools::errMsgFromMyRequestErrorCode(code).value_or("")));
            return;
        }
        const json& data = info->responseData();
        // Type 1 means the configured external player is used; any other value leaves the player
        // path empty, which sends the videos to the application's own movie window.
        if (jsonv::integer(data, "type") == 1) {
            const std::string player = jsonv::text(data, "player");
            const int judged = tools.judgeVideoPlayer(player);
            // Judging the path before the launch lets the page learn whether the player is missing
            // or unsupported. A failed launch further down would report just that opening failed.
            if (judged != 0) {
                reply(tools.videoPlayerErrInfoDic(judged));
                return;
            }
            // An external player gets a plain list of items with no start index, so the clicked
            // video has to come first: with c clicked, [a, b, c] is passed as [c, a, b].
            tools.browseFileWithFilePaths(rotatedForClickedItem(list), false, true, player, browsed);
            return;
        }
        // The list keeps its order here, because the movie window is given the index of the
        // clicked item. Passing true for isMovieWallFiles keeps a picture-typed first item from
        // diverting the list to the photo route.
        tools.browseFileWithFilePaths(list, false, true, "", browsed);
    });
}

}  // namespace zm::media
