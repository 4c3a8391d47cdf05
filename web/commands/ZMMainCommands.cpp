/*
 * Carries out the desktop page's numbered commands. installMainCommands plugs a table into
 * MainJsInterface; for a number it knows, the table builds a Dispatch, which answers directly or
 * hands the work to a function in the shared ZMMainCommandServices. Answers that come later travel
 * through a copy of that Dispatch, which holds the page weakly, so one for a closed page is
 * dropped. Slow disk work runs on its own thread and posts its result back to the main loop. The
 * helpers in zm::web at the end build the reply envelopes, file lists, paths and redirect
 * addresses.
 */
#include "web/commands/ZMMainCommands.h"

#include "core/JsonValues.h"
#include "core/Records.h"
#include "core/ZMSDKTools.h"
#include "core/device/MVWebSocketManage.h"
#include "core/net/ZMHttpRequest.h"
#include "core/session/ZMDeviceManager.h"
#include "media/runtime/PreviewCommands.h"
#include "platform/OpenAddress.h"
#include "platform/Scheduler.h"
#include "platform/Xdg.h"
#include "platform/engines/ZMTutkEngine.h"
#include "transfer/ZMDataTranmitManager.h"
#include "transfer/ZMNetWorkTransmitManager.h"
#include "web/bridge/ZMWebView.h"
#include "web/commands/ZMBindingCommands.h"
#include "web/commands/ZMPageRecords.h"
#include "web/commands/ZMPageRelay.h"
#include "web/commands/ZMWebHooks.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace jsonv = zm::jsonv;
using json = nlohmann::ordered_json;
using Callback = std::shared_ptr<WKJSDataFunction>;

namespace {

// Four services get a default here. The others stay as the struct makes them, so code that uses
// them tests for an empty function first.
ZMMainCommandServices defaultServices() {
    ZMMainCommandServices s;
    s.destroyTransmitModule = [](std::function<void()> done) {
        ZMNetWorkTransmitManager::shareNetWorkTransmitManager().destoryTransmitModuleWithComplate(std::move(done));
    };
    // The start's result number is dropped: `done` runs whatever it was.
    s.startTransmitModule = [](std::function<void()> done) {
        ZMNetWorkTransmitManager::shareNetWorkTransmitManager().startTransmitModuleWithComplateBlock(
            [done](std::int32_t) { done(); });
    };
    // The same Downloads folder the download path lives under, not one guessed from the home path's parts.
    s.downloadsFolder = [] { return zm::platform::downloadDir(); };
    s.sendWebSocketMessage = [](const std::string& text) { return MVWebSocketManage::shareManager().send(text); };
    return s;
}

std::string text(const std::string& key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }

// Null becomes {}, so the page can read members without a test; an array or any other value passes
// unchanged.
json orEmpty(const json& data) { return data.is_null() ? json::object() : data; }

// A text member that a page may also send as a number ("port").
std::string portText(const json& value) {
    if (value.is_number()) return std::to_string(jsonv::integer(value));  // saturated, fractions dropped
    return jsonv::text(value);
}

// Reads a stored record, lets `edit` change it and writes it back. When the record is missing,
// does not parse or is no object, `edit` is not called and nothing is created. The edit runs
// before this returns, so it may capture locals by reference.
void withRecord(const char* key, const std::function<void(json&)>& edit) {
    std::string stored = ZMPageRecords::storedText(key);
    if (stored.empty()) return;
    auto record = ZMSDKTools::jsonToDictionary(stored);
    if (!record || !record->is_object()) return;
    edit(*record);
    if (auto t = ZMSDKTools::dicToJsonString(*record)) ZMPageRecords::storeValue(key, *t);
}

// Only web addresses go to the browser.
bool isWebAddress(const std::string& url) {
    // GLib returns a newly allocated text, or null when there is no scheme; null becomes "" and
    // the address is refused.
    char* scheme = g_uri_parse_scheme(url.c_str());
    std::string s = scheme ? scheme : "";
    g_free(scheme);
    // Schemes ignore case, so "HTTPS" must pass like "https".
    for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
    return s == "http" || s == "https";
}

std::string currentDeviceId() { return ZMFunctionTools::singleDeviceManager().currentConnectDevice().device_id; }

// One request in progress: command number, its information, the page's callback and a weak link to
// the page. It is copied by value into each later callback, since the original is a temporary in
// the command table.
class Dispatch {
public:
    // Information that is no object becomes {}, so each command can look up members without
    // checking first. The page must be owned by a shared_ptr, otherwise the weak link is empty and
    // no answer goes out.
    Dispatch(MainJsInterface& page, std::int64_t cmd, const json& info, Callback cb)
        : weak_(page.weak_from_this()), cmd_(cmd), info_(info.is_object() ? info : json::object()), cb_(std::move(cb)) {}

    // An answer that comes later checks the page interface is still there.
    void reply(const json& envelope) const {
        if (auto p = weak_.lock()) p->responseRequestWithCmd(cmd_, envelope, cb_);
    }
    // The three makers differ in where the text lands: "message" here, "error_msg" in errorTextOf,
    // both in twoTextOf. A service answers in the order code, data, message, while the envelope
    // builders take the message second.
    ZMMainCommandServices::Reply messageReplyOf() const {
        auto self = *this;
        return [self](std::int64_t code, const json& data, const std::string& message) {
            self.reply(zm::web::messageReply(code, message, data));
        };
    }
    ZMMainCommandServices::Reply errorTextOf() const {
        auto self = *this;
        return [self](std::int64_t code, const json& data, const std::string& message) {
            self.reply(zm::web::errorTextReply(code, message, data));
        };
    }
    ZMMainCommandServices::Reply twoTextOf() const {
        auto self = *this;
        return [self](std::int64_t code, const json& data, const std::string& message) {
            self.reply(zm::web::twoTextReply(code, message, data));
        };
    }
    // A service the running program has not provided answers as an unknown failure.
    void unavailable(const ZMMainCommandServices::Reply& r) const { r(-99999, json::object(), text("unknow_error")); }
    // For commands that build the whole envelope themselves; it is sent on unchanged.
    zm::media::PageReply pageReply() const {
        auto self = *this;
        return [self](const json& envelope) { self.reply(envelope); };
    }

    void run();
    void transferService(const char* operation, bool withDevice);

private:
    void busy(bool logout);
    void chooseDownloadFolder();
    void saveQRCode();
    void uploadDropped();
    void takeDroppedFiles();
    void openDeviceWebPort();
    void showCamera();
    void refreshNickName();
    // `work` runs on a detached thread, and its result is posted back so that the reply is made on
    // the main loop. It must own whatever it uses, as nothing waits for it, and must not throw: an
    // exception that leaves a thread ends the program.
    void offThread(std::function<json()> work) const {
        auto self = *this;
        std::thread([self, work] {
            json data = work();
            zm::platform::postToMain([self, data] { self.reply(zm::web::messageReply(0, "", data)); });
        }).detach();
    }

    std::weak_ptr<MainJsInterface> weak_;
    std::int64_t cmd_;
    json info_;
    Callback cb_;
};

ZMMainCommandServices& services() { return zmMainCommandServices(); }

// The reply function goes last, after the command's own arguments. With no service set, the page
// gets -99999 through the same envelope, so it is never left waiting for that reason.
template <class F, class... A>
void call(const Dispatch& d, const F& f, const ZMMainCommandServices::Reply& r, A&&... a) {
    if (f) f(std::forward<A>(a)..., r);
    else d.unavailable(r);
}

// `s`, `tools` and `info` are references for use during this call; `info` points into an object
// that may be gone right after it. Cases that answer later therefore capture a copy of the
// Dispatch and of the texts they need.
void Dispatch::run() {
    auto& s = services();
    auto& tools = ZMFunctionTools::shareFunctionTools();
    const json& info = info_;
    switch (cmd_) {
    case 0: {
        const json& list = jsonv::member(info, "file_list");
        // A missing, wrongly typed or empty list is answered here, before the download service is
        // called.
        if (!list.is_array() || list.empty()) {
            reply(zm::web::twoTextReply(-20006, text("file_selected_cannot_empty"), json::object()));
            return;
        }
        auto files = zm::web::fileInfosFromList(list);
        call(*this, s.downloadSelectedFiles, messageReplyOf(), files, true);
        return;
    }
    case 1: zm::media::previewCommand(info, pageReply()); return;
    case 2:
        call(*this, s.uploadFileToDesPath, messageReplyOf(), jsonv::text(info, "des_path"), jsonv::truth(info, "is_dir"));
        return;
    case 3: return;
    case 5:
        tools.setCurrentWebShowPath(jsonv::text(info, "dir"));
        reply(json{{"error_code", 0}, {"data", json::object()}, {"errorMsg", ""}});
        return;
    case 6: {
        auto self = *this;
        std::string url = jsonv::text(info, "url");
        zm::platform::postToMain([self, url] {
            std::string address = zm::web::rebuiltRedirectURL(url);
            // The scheme is tested on the rebuilt address, the one that is really opened. An
            // address that is refused still gets code 0.
            if (isWebAddress(address) && zmWebHooks().openURL) zmWebHooks().openURL(address);
            self.reply(zm::web::bareReply(0));
        });
        return;
    }
    case 7: {
        auto self = *this;
        std::string path = jsonv::text(info, "file_local_path");
        zm::platform::postToMain([self, path] {
            bool opened = false;
            if (zm::web::mayOpenLocalFile(path) && services().openFile) {
                // GLib accepts an absolute path here and returns null otherwise; `opened` then
                // stays false, and g_free takes null.
                char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
                if (uri) opened = services().openFile(uri);
                g_free(uri);
            }
            // One code, -20011, covers each way to fail: file absent or not allowed, no opener
            // set, no URI, or the opener saying no.
            if (opened) self.reply(zm::web::bareReply(0));
            else self.reply(json{{"error_code", -20011}, {"data", json::object()}, {"message", text("file_not_exist")}});
        });
        return;
    }
    case 8: busy(true); return;
    case 10: {
        json device = jsonv::member(info, "device_info");
        auto r = messageReplyOf();
        tools.changeDeviceWithDeviceInfo(device, [r, device](std::int64_t code, const json& data, const std::string& m) {
            // Stored just when the switch succeeded, and before the reply, so a page that reads
            // the record on the answer finds the new device.
            if (code == 0) withRecord(ZMPageRecords::kUserDeviceInfo, [&](json& rec) { rec["deviceInfo"] = device; });
            r(code, data, m);
        });
        return;
    }
    case 11: call(*this, s.changeAccountHeader, messageReplyOf()); return;
    case 12: {
        auto& dm = ZMFunctionTools::singleDeviceManager();
        reply(json{{"error_code", 0},
                   {"data", {{"port", "8888"}, {"device_id", currentDeviceId()}, {"user_id", dm.dorerAccountModel().userId}}}});
        return;
    }
    case 13: {
        auto self = *this;
        zm::platform::postToMain([self] {
            std::uint64_t type = services().currentWindowType ? services().currentWindowType() : 0;
            // Without the service the type is 0. For that, or for a window other than 2 and 4, the
            // command ends with no reply.
            if (type != 2 && type != 4) return;
            ZMFunctionTools::shareFunctionTools().tokenExpiredWithComplateB(
                [self](std::int64_t code, const json& data, const std::string& m) {
                    self.reply(zm::web::messageReply(code, m, data));
                    // The reply comes before the window change: window 4 after a success, window 1
                    // after a failure.
                    if (zmWebHooks().showWindowWithType) zmWebHooks().showWindowWithType(code == 0 ? 4 : 1);
                });
        });
        return;
    }
    case 14: call(*this, s.deleteLocalFiles, messageReplyOf(), jsonv::member(info, "file_list")); return;
    case 16: call(*this, s.localFileIsExist, messageReplyOf(), jsonv::text(info, "path")); return;
    case 18: case 34: reply(zm::web::messageReply(0, "", json::object())); return;
    case 20:
        // A negative size is raised to 0 before the cast, as -1 would otherwise turn into
        // 18446744073709551615.
        offThread([] { return json{{"size", static_cast<std::uint64_t>(std::max<std::int64_t>(0, ZMFunctionTools::folderSizeAtPath(ZMFunctionTools::ourAppCacheArea())))}}; });
        return;
    case 21:
        offThread([] {
            std::error_code ec;
            // The error_code form reports a failed deletion without throwing, which matters on the
            // detached thread. The size is then measured again, so the page sees what could not be
            // removed.
            std::filesystem::remove_all(ZMFunctionTools::ourAppCacheArea(), ec);
            return json{{"size", static_cast<std::uint64_t>(std::max<std::int64_t>(0, ZMFunctionTools::folderSizeAtPath(ZMFunctionTools::ourAppCacheArea())))}};
        });
        return;
    case 22: offThread([] { return json{{"isOpen", ZMFunctionTools::shareFunctionTools().autoStartApp()}}; }); return;
    case 23: {
        bool open = jsonv::truth(info, "isOpen");
        offThread([open] {
            // The answer repeats the value asked for; it is not read back from the system.
            ZMFunctionTools::shareFunctionTools().updateAutoStartApp(open);
            return json{{"isOpen", open}};
        });
        return;
    }
    case 24: offThread([] { return json{{"downloadPath", ZMFunctionTools::downloadPath()}}; }); return;
    case 25: chooseDownloadFolder(); return;
    case 26: reply(zm::web::messageReply(0, "", json{{"version", ZMFunctionTools::appInfoWithType(1)}})); return;
    case 28: transferService("del", false); return;
    case 29: transferService("clear", false); return;
    case 30: transferService("start", false); return;
    case 31: transferService("stop", false); return;
    case 32: {
        // Media windows are closed before the transfer module is taken down, and the reply waits
        // until that has finished.
        if (s.closeMediaWindows) s.closeMediaWindows();
        auto self = *this;
        s.destroyTransmitModule([self] { self.reply(zm::web::messageReply(0, "", json::object())); });
        return;
    }
    case 33: {
        auto self = *this;
        // With no start service there is nothing to wait for, so success is answered at once.
        if (!s.startTransmitModule) { reply(zm::web::messageReply(0, "", json::object())); return; }
        s.startTransmitModule([self] { self.reply(zm::web::messageReply(0, "", json::object())); });
        return;
    }
    case 48: openDeviceWebPort(); return;
    case 49:
        // The program exits from the completion, once the transfer module is down. The page gets
        // no reply.
        s.destroyTransmitModule([] {
            if (zmWebHooks().exitProcess) zmWebHooks().exitProcess(0);
        });
        return;
    case 50:
        call(*this, s.sendFeedback, errorTextOf(), jsonv::text(info, "contact"), jsonv::text(info, "content"),
             jsonv::truth(info, "sendLog"));
        return;
    case 51: saveQRCode(); return;
    case 52: {
        auto self = *this;
        // The relay's last argument is ignored: unlike on the login page, its message is passed on
        // in each case.
        zm::web::relayRequest(info, [self](std::int64_t code, const json& data, const std::string& m, bool) {
            self.reply(zm::web::errorTextReply(code, m, data));
        });
        return;
    }
    case 53: tools.accessIpAndPortFromPort(portText(jsonv::member(info, "port")), errorTextOf()); return;
    case 54:
        if (s.mainWindowControl) s.mainWindowControl(jsonv::integer(info, "controlType"));
        reply(zm::web::errorTextReply(0, "", json::object()));
        return;
    case 55: {
        // Going through float rounds the factor to single precision: 1.1 becomes about 1.10000002.
        double factor = static_cast<float>(jsonv::number(info, "factor"));
        // The factor is kept just when the window accepted it, so command 56 does not report one
        // that was refused. The reply is 0 either way.
        if (s.changeZoomFactor && s.changeZoomFactor(factor)) tools.updateMainWindowZoomFactor(factor);
        reply(zm::web::errorTextReply(0, "", json::object()));
        return;
    }
    case 56: reply(zm::web::errorTextReply(0, "", json{{"factor", tools.mainWindowZoomFactor()}})); return;
    case 57: call(*this, s.enterFeedbackPage, errorTextOf()); return;
    case 58: call(*this, s.exitFeedbackPage, errorTextOf()); return;
    case 59: call(*this, s.uploadFeedbackMedia, errorTextOf()); return;
    case 60: {
        auto self = *this;
        // Missing data becomes an empty array here, where the shared envelopes would give an empty
        // object.
        ZMMainCommandServices::Reply r = [self](std::int64_t code, const json& data, const std::string& m) {
            self.reply(json{{"error_code", code}, {"error_msg", m}, {"data", data.is_null() ? json::array() : data}});
        };
        call(*this, s.feedbackMediaProgress, r, jsonv::text(info, "taskKey"));
        return;
    }
    case 61: call(*this, s.cancelFeedbackMedia, errorTextOf(), jsonv::text(info, "taskKey")); return;
    case 62: {
        const json& type = jsonv::member(info, "type");
        // A string type is taken as it is, because dump would put quotes around it; null gives "",
        // and a number such as 3 becomes "3".
        call(*this, s.userSendFeedback, errorTextOf(), jsonv::text(info, "contact"), jsonv::text(info, "content"),
             jsonv::truth(info, "sendLog"), type.is_string() ? type.get<std::string>() : (type.is_null() ? "" : type.dump()));
        return;
    }
    case 63: {
        auto self = *this;
        // Of the service's data just "wallpaper_path" goes to the page, renamed to "path".
        ZMMainCommandServices::Reply r = [self](std::int64_t code, const json& data, const std::string& m) {
            self.reply(json{{"error_code", code}, {"error_msg", m}, {"data", {{"path", jsonv::text(data, "wallpaper_path")}}}});
        };
        call(*this, s.uploadDeskBackgroundImage, r);
        return;
    }
    case 64: reply(zm::web::errorTextReply(0, "", json{{"quit", ZMFunctionTools::mainWindowCloseQuitApp()}})); return;
    case 65:
        ZMFunctionTools::updateMainWindowCloseQuitApp(jsonv::truth(info, "quit"));
        reply(zm::web::errorTextReply(0, "", json::object()));
        return;
    case 66: busy(false); return;
    case 67: {
        // The page's own extension lists win when they are arrays; otherwise the built-in lists
        // are used.
        json pics = info.contains("picExtensions") && info["picExtensions"].is_array() ? info["picExtensions"] : json(ZMSDKTools::picExtensions());
        json movies = info.contains("movieExtensions") && info["movieExtensions"].is_array() ? info["movieExtensions"] : json(ZMSDKTools::movieExtensions());
        call(*this, s.uploadFileToPhotoAlbum, twoTextOf(), jsonv::text(info, "desPath"), pics, movies);
        return;
    }
    case 68: zm::media::choosePlayerCommand(info, pageReply()); return;
    case 69: zm::media::checkPlayerCommand(info, pageReply()); return;
    case 70: zm::media::playWithConfiguredPlayerCommand(info, pageReply()); return;
    case 71: uploadDropped(); return;
    case 72: reply(zm::web::messageReply(0, "", json{{"use", ZMFunctionTools::useDefaultDownloadPath()}})); return;
    case 73:
        // Without the member the setting stays; an absent "use" must not be read as false.
        if (info.contains("use")) ZMFunctionTools::updateUseDefaultDownloadPath(jsonv::truth(info, "use"));
        reply(zm::web::messageReply(0, "", json::object()));
        return;
    case 74: call(*this, s.exportContainerLog, twoTextOf(), jsonv::text(info, "containerId")); return;
    case 75: {
        std::string message = jsonv::text(info, "message");
        // No service and a failed send look the same to the page: both give -50007.
        bool sent = s.sendWebSocketMessage && s.sendWebSocketMessage(message);
        if (sent) reply(zm::web::twoTextReply(0, "", json::object()));
        else reply(zm::web::twoTextReply(-50007, text("message_send_failed"), json::object()));
        return;
    }
    case 76: showCamera(); return;
    case 77:
        if (s.cameraHasDeleted) s.cameraHasDeleted(info);
        return;
    case 1000: reply(zm::web::messageReply(0, "", json{{"language", ZMFunctionTools::currentLanguage()}})); return;
    case 1001:
        if (info.contains("message")) ZMFunctionTools::writeWebLogToDownloadDir(jsonv::text(info, "message"));
        reply(zm::web::bareReply(0));
        return;
    case 2000: refreshNickName(); return;
    default:
        if (cmd_ >= 35 && cmd_ <= 47) {
            // Commands 35 to 47 are looked up by number in a map. One that is not there is passed
            // to `call` as an empty function, which answers it as unavailable.
            auto it = s.appCenter.find(cmd_);
            call(*this, it == s.appCenter.end() ? std::function<void(const json&, ZMMainCommandServices::Reply)>() : it->second,
                 errorTextOf(), info);
            return;
        }
        reply(MainJsInterface::acknowledgement());
    }
}

// Sends the page's own information on to the local transfer server with our identity added: user
// and device id when withDevice is set, otherwise the device token as "kid". Our values replace
// members of the same name sent by the page.
void Dispatch::transferService(const char* operation, bool withDevice) {
    json body = info_;
    auto& dm = ZMFunctionTools::singleDeviceManager();
    if (withDevice) {
        body["user_id"] = dm.dorerAccountModel().userId;
        body["device_id"] = currentDeviceId();
    } else {
        body["kid"] = dm.deviceToken();
    }
    auto& module = ZMNetWorkTransmitManager::shareNetWorkTransmitManager();
    // The token and the service's key go only to the server our own engine listens on.
    const std::string port = std::to_string(module.currentPort());
    auto headers = ZMDataTranmitManager::middlewareHeaders(port);
    // Empty headers mean there is no local server to talk to yet: nothing is sent, and the page
    // gets -30002.
    if (headers.empty()) {
        reply(json{{"error_code", -30002}, {"message", text("local_server_http_opening")}, {"data", json::object()}});
        return;
    }
    std::string url = ZMDataTranmitManager::middlewareUrl(port, operation);
    auto self = *this;
    ZMHttpRequest::requestURL(url, ZMHttpRequest::kPost, ZMHttpRequest::Params(body), std::move(headers),
                              [self](const ZMResponseInfoPtr& r) { self.reply(zm::web::httpReply(r)); });
}

// Shared by commands 8 and 66, which both end at window 1. With `logout` the stored login is
// cleared, without it auto login and the current token are kept.
void Dispatch::busy(bool logout) {
    auto page = weak_.lock();
    if (!page) return;
    // While one such command is running, another is acknowledged at once and starts nothing.
    if (page->loading()) {
        reply(logout ? zm::web::messageReply(0, "", json::object()) : zm::web::errorTextReply(0, "", json::object()));
        return;
    }
    // Set before the work is posted, so a second request that arrives ahead of the task is already
    // caught.
    page->setLoading(true);
    auto self = *this;
    zm::platform::postToMain([self, logout] {
        std::string loginParam = ZMPageRecords::storedText(ZMPageRecords::kLoginParam);
        if (!loginParam.empty()) {
            withRecord(ZMPageRecords::kLoginParam, [&](json& rec) {
                // After a logout the record holds autoLogin 0 and an empty token; command 66
                // writes 1 and the session's current token.
                rec["autoLogin"] = logout ? 0 : 1;
                rec["accessToken"] = logout ? std::string() : ZMFunctionTools::singleDeviceManager().accessToken();
            });
        }
        // Both commands forget the device: the member stays but becomes an empty text. The readers
        // here treat a "deviceInfo" that is no object as an empty one.
        withRecord(ZMPageRecords::kUserDeviceInfo, [](json& rec) { rec["deviceInfo"] = ""; });
        // The flag is cleared first, so the page can issue the command again; then come the reply
        // and the window change. The page may be gone by now, hence the lock.
        auto finish = [self] {
            if (auto p = self.weak_.lock()) p->setLoading(false);
            self.reply(zm::web::bareReply(0));
            if (zmWebHooks().showWindowWithType) zmWebHooks().showWindowWithType(1);
        };
        // The service must call `finish`, or the loading flag stays set and later requests are
        // just acknowledged.
        if (services().destroyTransmitModule) services().destroyTransmitModule(finish);
        else finish();
    });
}

void Dispatch::chooseDownloadFolder() {
    auto& s = services();
    // A missing folder dialog is answered exactly like a cancelled one.
    if (!s.chooseFolder) {
        reply(zm::web::messageReply(-20003, text("file_operate_cancel"), json::object()));
        return;
    }
    auto self = *this;
    s.chooseFolder([self](std::optional<std::string> chosen) {
        if (!chosen || chosen->empty()) {
            self.reply(zm::web::messageReply(-20003, text("file_operate_cancel"), json::object()));
            return;
        }
        const std::string downloads = services().downloadsFolder ? services().downloadsFolder() : zm::platform::downloadDir();
        // rfind with position 0 compares just the beginning of the text. A folder whose path does
        // not start with the Downloads path gets a bookmark, and access is taken when writing it
        // succeeds.
        if (chosen->rfind(downloads, 0) != 0) {
            if (ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(*chosen, true))
                ZMFunctionTools::accessFileWithFilePaths({*chosen}, true);
        }
        // What is stored is not the chosen folder itself but a subfolder of it, named like the
        // last part of the current download path.
        std::string path = zm::web::newDownloadPath(*chosen, ZMFunctionTools::downloadPath());
        ZMFunctionTools::setDownloadPath(path);
        self.reply(zm::web::messageReply(0, "", json{{"downloadPath", path}}));
    });
}

void Dispatch::saveQRCode() {
    auto& s = services();
    const std::string downloads = s.downloadsFolder ? s.downloadsFolder() : zm::platform::downloadDir();
    auto source = s.qrCodePicture ? s.qrCodePicture() : std::nullopt;
    if (source) {
        // The time gives the file its name: to_string writes six decimals and the dot is dropped,
        // so 12.5 seconds becomes "12.500000" and then "12500000.jpg".
        double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        std::string stamp = std::to_string(now);
        std::erase(stamp, '.');
        std::string dest = downloads + "/" + stamp + ".jpg";
        std::error_code ec;
        // With these options an existing file of that name is not overwritten, and a failure lands
        // in `ec` rather than being thrown.
        std::filesystem::copy_file(*source, dest, std::filesystem::copy_options::none, ec);
        if (s.revealFile) s.revealFile(dest);
    }
    reply(zm::web::errorTextReply(0, "", json::object()));
}

void Dispatch::uploadDropped() {
    // The page hears of a drop before its files are read from the dragging program, and may ask at once.
    auto self = *this;
    ZMWebView::afterDropRead([self]() mutable { self.takeDroppedFiles(); });
}

void Dispatch::takeDroppedFiles() {
    auto& tools = ZMFunctionTools::shareFunctionTools();
    json drop = tools.dragResourceInfo();
    if (drop.is_null()) {
        reply(zm::web::twoTextReply(-99999, text("unknow_error"), json::object()));
        return;
    }
    // Cleared before the upload starts, so each drop is used once: asking again without a new drop
    // gives -99999. A drop record that holds an error is cleared as well.
    tools.setDragResourceInfo(nullptr);
    std::int64_t code = jsonv::integer(drop, "code");
    // A failed drop carries its own code and message, which go to the page as they are.
    if (code != 0) {
        reply(zm::web::twoTextReply(code, jsonv::text(drop, "message"), json::object()));
        return;
    }
    auto self = *this;
    auto& s = services();
    // Tested by hand because this service's callback has no data argument and so does not fit
    // `call`.
    if (!s.dragUploadFiles) {
        unavailable(twoTextOf());
        return;
    }
    s.dragUploadFiles(jsonv::member(drop, "data"), jsonv::text(info_, "desPath"),
                      [self](std::int64_t c, const std::string& m) { self.reply(zm::web::twoTextReply(c, m, json::object())); });
}

void Dispatch::openDeviceWebPort() {
    std::int64_t port = jsonv::integer(info_, "port");
    std::string relatePath = jsonv::text(info_, "relatePath");
    auto engine = ZMTutkEngine::currentTunnelEngine();
    // Port 80 is replaced by the engine's web server port before either kind of address is built,
    // so it holds for local and tunnel access alike.
    if (port == 80 && engine) port = engine->deviceNgixPort();
    auto& dm = ZMFunctionTools::singleDeviceManager();
    auto device = dm.currentConnectDevice();
    std::string address;
    if (dm.isLocalAreaDevice()) {
        // On the local network the device is reached directly at its own address; no mapping is
        // needed.
        address = "http://" + device.ip + ":" + std::to_string(port) + relatePath;
    } else if (engine && engine->isOpenNormalTunnel() && port > 0 && port <= 65535 &&
               engine->addMappingPortWithP2PUUID(device.device_tutk_uuid, static_cast<int>(port))) {
        // The mapping goes from a port on this machine to the device's port. The range test before
        // it keeps the cast exact: 65616 would otherwise wrap round to 80.
        auto ports = engine->mappingPortsDic();
        auto it = ports.find(static_cast<std::uint16_t>(port));
        if (it != ports.end()) address = "http://127.0.0.1:" + std::to_string(it->second) + relatePath;
    }
    // Tunnel closed, port out of range, or mapping refused or not found: each leaves the address
    // empty and is answered with -30001.
    if (address.empty()) {
        reply(json{{"error_code", -30001}, {"error_msg", text("tunnel_opening")}, {"data", json::object()}});
        return;
    }
    auto self = *this;
    // The browser and the reply both wait one second, so the page is told of success after the
    // address has been handed over.
    zm::platform::postDelayed(1.0, [self, address] {
        if (zmWebHooks().openURL) zmWebHooks().openURL(address);
        self.reply(zm::web::errorTextReply(0, "", json::object()));
    });
}

void Dispatch::showCamera() {
    auto self = *this;
    // The device's port 80 is first turned into an ip and port that can be reached from here; a
    // failure of that step goes to the page.
    ZMFunctionTools::shareFunctionTools().accessIpAndPortFromPort(
        "80", [self](std::int64_t code, const json& data, const std::string& m) {
            if (code != 0) {
                self.reply(zm::web::errorTextReply(code, m, data));
                return;
            }
            if (services().showCamera) services().showCamera(self.info_, jsonv::text(data, "ip"), jsonv::text(data, "port"));
        });
}

// Looks up the stored device's nick name in the account's bind list and writes it back. Each path
// ends in the same acknowledgement, so the page cannot tell from it whether the name changed.
void Dispatch::refreshNickName() {
    std::string stored = ZMPageRecords::storedText(ZMPageRecords::kUserDeviceInfo);
    auto record = stored.empty() ? std::nullopt : ZMSDKTools::jsonToDictionary(stored);
    if (!record || !record->is_object()) {
        reply(MainJsInterface::acknowledgement());
        return;
    }
    auto self = *this;
    json rec = *record;
    ZMBindingCommands::bindListCall(ZMFunctionTools::singleDeviceManager().accessToken(),
                                    [self, rec](const ZMResponseInfoPtr& r) {
                                        if (r->responseCode() == 0) {
                                            json copy = rec;
                                            json device = jsonv::member(copy, "deviceInfo");
                                            if (!device.is_object()) device = json::object();
                                            // The id comes from the stored record, not from the
                                            // session's current device.
                                            std::string id = jsonv::text(device, "deviceId");
                                            std::string nick;
                                            const json& devices = jsonv::member(r->responseData(), "devices");
                                            if (devices.is_array())
                                                for (const auto& d : devices)
                                                    if (d.is_object() && jsonv::text(d, "deviceId") == id) {
                                                        nick = jsonv::text(d, "deviceNickName");
                                                        break;
                                                    }
                                            // When the device is not in the list, the old nick
                                            // name is replaced by an empty one.
                                            device["deviceNickName"] = nick;
                                            copy["deviceInfo"] = device;
                                            if (auto t = ZMSDKTools::dicToJsonString(copy))
                                                ZMPageRecords::storeValue(ZMPageRecords::kUserDeviceInfo, *t);
                                        }
                                        // Sent after the record is written; a failed list leaves
                                        // the record untouched.
                                        self.reply(MainJsInterface::acknowledgement());
                                    });
}

}  // namespace

// One shared set, built on first use and returned by reference, so the host can plug its functions
// in by assigning members.
ZMMainCommandServices& zmMainCommandServices() {
    static ZMMainCommandServices s = defaultServices();
    return s;
}

// Assigns into the same object: references held elsewhere stay valid, but each function plugged in
// so far is replaced by its default.
void zmResetMainCommandServices() { zmMainCommandServices() = defaultServices(); }

namespace zm::web {

std::vector<ZMFileInfo> fileInfosFromList(const json& list) {
    std::vector<ZMFileInfo> files;
    if (!list.is_array()) return files;
    for (const auto& e : list) {
        ZMFileInfo f;
        f.path = jsonv::text(e, "path");
        std::filesystem::path p(f.path);
        f.name = p.filename().string();
        // A path that ends in a slash has an empty last part: "/a/b/" then takes its name from the
        // parent, which gives "b".
        if (f.name.empty() && !f.path.empty()) f.name = p.parent_path().filename().string();
        // An entry marked "is_dir" gets type 6; the type of the others is worked out from their
        // name.
        f.fileType = jsonv::truth(e, "is_dir") ? 6 : f.acquireFileTypeWithName(f.name);
        files.push_back(std::move(f));
    }
    return files;
}

json bareReply(std::int64_t code) { return json{{"error_code", code}}; }
// Data goes in as given, so null stays null; the two builders below turn it into {}.
json messageReply(std::int64_t code, const std::string& message, const json& data) {
    return json{{"error_code", code}, {"message", message}, {"data", data}};
}
json errorTextReply(std::int64_t code, const std::string& message, const json& data) {
    return json{{"error_code", code}, {"error_msg", message}, {"data", orEmpty(data)}};
}
json twoTextReply(std::int64_t code, const std::string& message, const json& data) {
    return json{{"error_code", code}, {"message", message}, {"error_msg", message}, {"data", orEmpty(data)}};
}
json httpReply(const ZMResponseInfoPtr& info) {
    // A null response is treated as an unknown failure, -99999, with empty data.
    std::int64_t code = info ? info->responseCode() : -99999;
    std::string message;
    // The client's text for the code comes before the message the server sent.
    if (auto m = ZMFunctionTools::errMsgFromMyRequestErrorCode(code)) message = *m;
    else if (info && info->responseMessage()) message = *info->responseMessage();
    if (code != 0 && info && info->responseFullMsg()) ZMFunctionTools::writeHttpResponseToDownloadDir(*info->responseFullMsg());
    return json{{"error_code", code}, {"message", message}, {"data", info ? orEmpty(info->responseData()) : json::object()}};
}

// Puts the last part of the current path under the chosen folder: "/data" and "/home/u/Files" give
// "/data/Files". A current path with a trailing slash gives the same result.
std::string newDownloadPath(const std::string& chosen, const std::string& current) {
    std::string last = std::filesystem::path(current).filename().string();
    if (last.empty()) last = std::filesystem::path(current).parent_path().filename().string();
    return chosen + "/" + last;
}

std::string rebuiltRedirectURL(const std::string& url) {
    // The ENCODED flag keeps percent escapes in the parts. The query must be split at '&' and '='
    // before decoding, or an escaped "%26" would look like a separator. A text that does not parse
    // is returned unchanged.
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return url;
    const char* query = g_uri_get_query(uri);
    if (!query) {
        g_uri_unref(uri);
        return url;
    }
    // Items read as the platform's components read them (decoded once); "redirect_uri" decoded once more;
    // every item then goes back encoded the way the components write a query.
    auto decode = [](const std::string& s) {
        // GLib returns null for a broken escape; the text is then kept as it was.
        char* d = g_uri_unescape_string(s.c_str(), nullptr);
        std::string out = d ? d : s;
        g_free(d);
        return out;
    };
    auto encode = [](const std::string& s) {
        // The listed characters stay unescaped and TRUE lets UTF-8 letters through. A '%' is not
        // listed, so it becomes "%25".
        char* e = g_uri_escape_string(s.c_str(), "!$&'()*+,;=:@/?", TRUE);
        std::string out = e ? e : s;
        g_free(e);
        return out;
    };
    std::string q = query, rebuilt;
    size_t start = 0;
    // `<=` lets an empty last item through, so "a&" keeps its trailing '&'.
    while (start <= q.size()) {
        size_t end = q.find('&', start);
        if (end == std::string::npos) end = q.size();
        std::string item = q.substr(start, end - start);
        // Just the first '=' separates: "a=b=c" is name "a" with value "b=c" and goes back as
        // "a=b%3Dc".
        size_t eq = item.find('=');
        std::string name = decode(item.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : decode(item.substr(eq + 1));
        // Undoes a double encoding. "a%253Db" decodes to "a%3Db" and then to "a=b", and goes out
        // as "a%3Db"; under any other name it would go out as "a%253Db" again.
        if (name == "redirect_uri") value = decode(value);
        auto keep = [&](const std::string& s) {
            std::string e = encode(s);
            // '&' and '=' inside a value or name must stay encoded to keep the items apart.
            std::string out;
            for (char c : e) {
                if (c == '&') out += "%26";
                else if (c == '=' ) out += "%3D";
                else out.push_back(c);
            }
            return out;
        };
        if (!rebuilt.empty()) rebuilt += "&";
        rebuilt += keep(name);
        // An item without '=' goes back without one, so "flag" and "flag=" stay different.
        if (eq != std::string::npos) {
            std::string v = keep(value);
            rebuilt += "=" + v;
        }
        start = end + 1;
        if (end == q.size()) break;
    }
    // The same flag again: the rebuilt query is already encoded and must not be escaped a second
    // time.
    GUri* out = g_uri_build(G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri), g_uri_get_userinfo(uri), g_uri_get_host(uri),
                            g_uri_get_port(uri), g_uri_get_path(uri), rebuilt.c_str(), g_uri_get_fragment(uri));
    char* s = g_uri_to_string(out);
    std::string result = s ? s : url;
    g_free(s);
    g_uri_unref(out);
    g_uri_unref(uri);
    return result;
}

bool mayOpenLocalFile(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link is judged by its target, and a dangling one is
    // refused. A folder passes at once; anything else needs the platform's consent.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) || zm::platform::mayHandFileToDefaultOpener(path);
}

void installMainCommands() {
    MainJsInterface::setCommandTable([](MainJsInterface& page, const PageRequest& request, const std::string&,
                                        std::shared_ptr<WKJSDataFunction> callBack) {
        // The transfer list takes its own way ahead of the log line, so its requests are not
        // logged here, and it is the one operation sent with user and device id.
        if (request.cmd == 27) {
            Dispatch(page, 27, request.requestInfo, std::move(callBack)).transferService("get_list", true);
            return true;
        }
        zmWebLog("sendRequest:" + zmRedactedForLog(request.object));
        const std::int64_t cmd = request.cmd;
        // Numbers without a handler, such as 4, 9, 15, 17 and 19, get the plain acknowledgement
        // below.
        if ((cmd >= 0 && cmd <= 77 && cmd != 4 && cmd != 9 && cmd != 15 && cmd != 17 && cmd != 19) || cmd == 1000 ||
            cmd == 1001 || cmd == 2000) {
            Dispatch(page, cmd, request.requestInfo, std::move(callBack)).run();
        } else {
            page.responseRequestWithCmd(cmd, MainJsInterface::acknowledgement(), callBack);
        }
        // True for unknown numbers too, because they have been answered here already.
        return true;
    });
}

}  // namespace zm::web
