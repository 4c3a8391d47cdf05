/*
 * Routes the desktop page's requests by their type: type 0 runs in the binding table, types 1 and
 * 4 go to a command table shared by all instances. Replies from here go through
 * responseRequestWithCmd, which also records a script error met while delivering them. The command
 * table must be set before its commands arrive, since until then they are merely acknowledged.
 */
#include "web/commands/MainJsInterface.h"

#include "core/JsonValues.h"
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "web/bridge/WKJSDataFunction.h"
#include "web/commands/ZMBindingCommands.h"
#include "web/commands/ZMWebHooks.h"

namespace {
MainJsInterface::CommandTable& table() {
    // Built on first use, so setCommandTable works even during static initialisation of another
    // source file. It starts as an empty function.
    static MainJsInterface::CommandTable t;
    return t;
}
}  // namespace

// Replaces the former table for every page at once.
void MainJsInterface::setCommandTable(CommandTable t) { table() = std::move(t); }

std::vector<WKJSMethod> MainJsInterface::publishedMethods() {
    std::weak_ptr<MainJsInterface> weak = weak_from_this();
    return {
        zm::web::sendRequestMethod([weak](const std::string* request, std::shared_ptr<WKJSDataFunction> cb) {
            if (auto s = weak.lock()) s->sendRequest(request, std::move(cb));
        }),
        zm::web::responseRequestMethod([weak](std::int64_t cmd, const json& data, std::shared_ptr<WKJSDataFunction> cb) {
            if (auto s = weak.lock()) s->responseRequestWithCmd(cmd, data, std::move(cb));
        }),
        zm::web::diskStateMethod(),
        {"loading",
         [weak](const std::vector<WKJSArgument>&) {
             auto s = weak.lock();
             // An interface that is gone reads as not busy.
             return WKJSReturn::value(s && s->loading() ? "true" : "false");
         }},
        // The busy flag belongs to native code; the page may read it only.
        {"setLoading:", [](const std::vector<WKJSArgument>&) { return WKJSReturn::nothing(); }},
    };
}

void MainJsInterface::responseRequestWithCmd(std::int64_t cmd, const json& responseData,
                                             std::shared_ptr<WKJSDataFunction> callBack) {
    // Built before delivery and copied into the error handler, which may run after `responseData`
    // has ended.
    std::string text = zm::web::replyText(cmd, responseData);
    zm::web::deliverReply(callBack, cmd, responseData, [cmd, text](const std::string& error) {
        zmWebLog("cmd=" + std::to_string(cmd) + " js_execute_err____" + error);
        ZMFunctionTools::writeTransmitFileToDownloadDir("js_execute_err____cmd=" + std::to_string(cmd) +
                                                       " \n responseString=" + text);
    });
}

void MainJsInterface::getNasDefaultDiskSetStateWithDeviceId(const std::string& deviceId, const std::string& accessToken,
                                                            std::function<void(std::int64_t, const json&)> complateB) {
    ZMBindingCommands::diskState(deviceId, accessToken, [complateB](const ZMResponseInfoPtr& r) {
        if (complateB) complateB(r->responseCode(), r->responseData());
    });
}

void MainJsInterface::sendRequest(const std::string* text, std::shared_ptr<WKJSDataFunction> callBack) {
    auto req = zm::web::readPageRequest(text);
    zmWebLog("_____xx__" + zmRedactedForLog(req.object));
    const std::int64_t cmd = req.cmd;
    // Stands before the routing, so the text is written out for any request type, even one that
    // gets no answer.
    if (cmd == 3000 && text) ZMFunctionTools::writeHttpResponseToDownloadDir(*text);
    std::weak_ptr<MainJsInterface> weak = weak_from_this();
    if (req.webType == 0) {
        if (!ZMBindingCommands::handles(cmd)) {
            responseRequestWithCmd(cmd, acknowledgement(), callBack);
            return;
        }
        // Holds the page weakly: if the interface is gone when the binding call ends, the reply is
        // dropped, unlike on the login page, where it still goes out.
        ZMBindingCommands::run(cmd, req.requestInfo, false, [weak, cmd, callBack](std::int64_t code, const json& data) {
            if (auto s = weak.lock()) s->responseRequestWithCmd(cmd, bindingReply(code, data), callBack);
        });
        return;
    }
    if (req.webType != 1 && req.webType != 4) return;
    // The table is tested first because calling an empty std::function throws. A table that
    // returns true has taken over the reply; false falls through to the acknowledgement below.
    if (table() && table()(*this, req, text ? *text : std::string(), callBack)) return;
    zmWebLog("sendRequest:" + zmRedactedForLog(req.object));
    responseRequestWithCmd(cmd, acknowledgement(), callBack);
}
