// The command tables of the photo-browser, camera and update pages.
#include "core/JsonValues.h"
#include "core/ZMFunctionTools.h"
#include "platform/Scheduler.h"
#include "web/commands/ZMMainCommands.h"
#include "web/commands/ZMPageInterfaces.h"
#include "web/commands/ZMPageRecords.h"
#include "web/commands/ZMPageRelay.h"
#include "web/commands/ZMWebHooks.h"
#include "web/hosts/ZMSmallPageHosts.h"

namespace jsonv = zm::jsonv;
using json = nlohmann::ordered_json;
using Callback = std::shared_ptr<WKJSDataFunction>;

namespace {

// Looks up the message in the localized strings by key, so error texts such as "unknow_error"
// follow the localization and are not written out in the tables.
std::string text(const std::string& key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }

// The photo page's own replies carry "code" and the message three times.
json photoReply(std::int64_t code, const json& data, const std::string& message) {
    return json{{"code", code}, {"data", data}, {"message", message}, {"error_msg", message}, {"errorMsg", message}};
}

// A reply that may come after the page interface is gone.
template <class Page>
std::function<void(const json&)> later(Page& page, std::int64_t cmd, Callback cb) {
    // Holds only a weak reference to the page, so a slow device or relay answer does not keep the
    // interface alive; the callback itself is held strongly. shared_from_this needs the page to be
    // owned by a shared_ptr already. The cast to the base gives one lambda type of reply for three
    // unrelated page classes.
    std::weak_ptr<ZMPageInterfaceBase> weak = std::static_pointer_cast<ZMPageInterfaceBase>(page.shared_from_this());
    return [weak, cmd, cb](const json& envelope) {
        // Once the page is gone the answer is dropped silently.
        if (auto p = weak.lock()) p->responseRequestWithCmd(cmd, envelope, cb);
    };
}

// Rows every one of these pages shares: the relay and the HTTP log of 3000. Answers whether it took the command.
bool sharedRow(std::int64_t cmd, const zm::web::PageRequest& r, const std::string& raw,
               const std::function<void(const json&)>& reply) {
    // Logs the raw text and still answers false. None of the page tables has a row for 3000, so
    // the request falls through to the interface's default reply and the page is answered all the
    // same.
    if (cmd == 3000) {
        ZMFunctionTools::writeHttpResponseToDownloadDir(raw);
        return false;
    }
    if (cmd != 52) return false;
    // The relay's answer is rewrapped with "error_code" and "error_msg", and null data becomes {}
    // so the page can read fields from it. Its last argument is not used here.
    zm::web::relayRequest(r.requestInfo, [reply](std::int64_t code, const json& data, const std::string& m, bool) {
        reply(json{{"error_code", code}, {"error_msg", m}, {"data", data.is_null() ? json::object() : data}});
    });
    // True means the command is taken, not that the answer has been sent; it tells sendRequest to
    // leave out the default reply.
    return true;
}

bool photoTable(ZMPageInterfaceBase& base, const zm::web::PageRequest& r, const std::string& raw, Callback cb) {
    auto& page = static_cast<PhotoJsInterface&>(base);
    auto reply = later(page, r.cmd, cb);
    const json& info = r.requestInfo;
    if (sharedRow(r.cmd, r, raw, reply)) return true;
    switch (r.cmd) {
    case 0: {
        auto host = page.photoVC();
        if (!host || !host->readFileListBlock()) {
            reply(photoReply(-99999, json::object(), text("unknow_error")));
            return true;
        }
        json list = host->readFileListBlock()();
        reply(photoReply(0, json{{"file_list", list.is_array() ? list : json::array()}}, ""));
        return true;
    }
    case 1: {
        auto files = zm::web::fileInfosFromList(jsonv::member(info, "file_list"));
        auto& s = zmMainCommandServices();
        auto answer = [reply](std::int64_t code, const json& data, const std::string& m) { reply(photoReply(code, data, m)); };
        if (s.downloadSelectedFiles) s.downloadSelectedFiles(files, false, answer);
        else answer(-99999, json::object(), text("unknow_error"));
        return true;
    }
    case 4: {
        ZMPageRecords::writeFromPage(info);
        zm::platform::postToMain([reply] { reply(photoReply(0, json::object(), "")); });
        return true;
    }
    case 5: {
        std::string key = jsonv::text(info, "key");
        zm::platform::postToMain([reply, key] { reply(photoReply(0, json{{"value", ZMPageRecords::valueForPage(key)}}, "")); });
        return true;
    }
    case 6: {
        const json& secret = jsonv::member(info, "isSecret");
        std::string secretText = secret.is_boolean() ? (secret.get<bool>() ? "1" : "0") : jsonv::text(secret);
        if (zmWebHooks().openDeviceFolder) zmWebHooks().openDeviceFolder(jsonv::text(info, "folderPath"), secretText);
        reply(json{{"error_code", 0}, {"message", ""}, {"data", json::object()}});
        return true;
    }
    case 1000:
        reply(json{{"error_code", 0}, {"message", ""}, {"data", {{"language", ZMFunctionTools::currentLanguage()}}}});
        return true;
    default: return false;
    }
}

bool cameraTable(ZMPageInterfaceBase& base, const zm::web::PageRequest& r, const std::string& raw, Callback cb) {
    // As in photoTable, the cast holds only while this function is installed for
    // CameraJsInterface.
    auto& page = static_cast<CameraJsInterface&>(base);
    auto reply = later(page, r.cmd, cb);
    const json& info = r.requestInfo;
    if (sharedRow(r.cmd, r, raw, reply)) return true;
    switch (r.cmd) {
    case 1: {
        // Stays {} when the host is gone, its block is unset or the block gives null, so the page
        // gets an object and error_code 0 even without camera details.
        json description = json::object();
        if (auto host = page.cameraVC(); host && host->readCameraInfoB()) {
            json d = host->readCameraInfoB()();
            if (!d.is_null()) description = d;
        }
        reply(json{{"error_code", 0}, {"message", ""}, {"data", description}});
        return true;
    }
    case 53: {
        const json& port = jsonv::member(info, "port");
        // The port may arrive as a number or as text, and the lookup wants text: 8080 and "8080"
        // both become "8080".
        std::string portText = port.is_number() ? std::to_string(jsonv::integer(port)) : jsonv::text(port);
        ZMFunctionTools::shareFunctionTools().accessIpAndPortFromPort(
            portText, [reply](std::int64_t code, const json& data, const std::string& m) {
                reply(json{{"error_code", code}, {"error_msg", m}, {"data", data.is_null() ? json::object() : data}});
            });
        return true;
    }
    case 75: {
        auto& s = zmMainCommandServices();
        // A service that is not set counts as a failed send, because the && stops before the call.
        // Failure gives -50007 and puts the same localized message under "message" and
        // "error_msg".
        bool sent = s.sendWebSocketMessage && s.sendWebSocketMessage(jsonv::text(info, "message"));
        std::string m = sent ? "" : text("message_send_failed");
        reply(json{{"error_code", sent ? 0 : -50007}, {"message", m}, {"error_msg", m}, {"data", json::object()}});
        return true;
    }
    case 1000:
        reply(json{{"error_code", 0}, {"message", ""}, {"data", {{"language", ZMFunctionTools::currentLanguage()}}}});
        return true;
    default: return false;
    }
}

bool updateTable(ZMPageInterfaceBase& base, const zm::web::PageRequest& r, const std::string& raw, Callback cb) {
    // Holds only while this function is installed for UpdateAppInterface.
    auto& page = static_cast<UpdateAppInterface&>(base);
    auto reply = later(page, r.cmd, cb);
    if (sharedRow(r.cmd, r, raw, reply)) return true;
    switch (r.cmd) {
    case 0:
        // No reply is sent for this command, and returning true also holds back the default one,
        // so the page's callback is not called.
        if (zmWebHooks().closeUpdateWindow) zmWebHooks().closeUpdateWindow();
        return true;
    case 6: {
        if (zmWebHooks().closeUpdateWindow) zmWebHooks().closeUpdateWindow();
        // The address is copied out of the request before the task is posted, since the request
        // does not outlive this call.
        std::string url = jsonv::text(r.requestInfo, "url");
        // The task captures the address and the reply but not the page. If closing the window has
        // already released the interface, the address is still opened and only the reply is
        // dropped.
        zm::platform::postToMain([reply, url] {
            if (zmWebHooks().openURL) zmWebHooks().openURL(url);
            reply(json{{"error_code", 0}});
        });
        return true;
    }
    case 26:
        reply(json{{"error_code", 0}, {"message", ""}, {"data", {{"version", ZMFunctionTools::appInfoWithType(1)}}}});
        return true;
    default: return false;
    }
}

}  // namespace

namespace zm::web {
// Each table is kept per page class, not per object, so one call serves every page of that class,
// including those already open. Until it runs the tables are empty and requests get the default
// reply.
void installPageCommands() {
    PhotoJsInterface::setCommandTable(photoTable);
    CameraJsInterface::setCommandTable(cameraTable);
    UpdateAppInterface::setCommandTable(updateTable);
}
}  // namespace zm::web
