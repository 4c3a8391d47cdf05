/*
 * Answers the login page's numbered commands. sendRequest parses the page's text, picks a branch
 * by command number and builds a reply function that carries that number, so late answers still
 * reach sendLoginReply with the right command. signIn puts the tokens, device and records into
 * shared state first and then runs three device calls, each started by the success of the one
 * before. The tokens live in the shared device manager and the page's records in ZMPageRecords, so
 * both outlast the page's interface.
 */
#include "web/commands/LoginJsInterface.h"

#include "core/JsonValues.h"
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/Scheduler.h"
#include "web/bridge/WKJSDataFunction.h"
#include "web/commands/ZMBindingCommands.h"
#include "web/commands/ZMPageRecords.h"
#include "web/commands/ZMPageRelay.h"
#include "web/commands/ZMWebHooks.h"

namespace {
using json = nlohmann::ordered_json;

ZMDeviceManager& session() { return ZMFunctionTools::singleDeviceManager(); }

// A failed step of the hand-over: logged, and answered with the client text of its code when there is one.
void failStep(const ZMResponseInfoPtr& r, const std::function<void(std::int64_t, const std::string&)>& reply) {
    // The full response text is written out first, so the details of a failed step are kept even
    // though the page gets just a code and one line of text.
    if (r->responseFullMsg()) ZMFunctionTools::writeHttpResponseToDownloadDir(*r->responseFullMsg());
    // The text is chosen in three steps: the client's own text for the code, else the message the
    // response brought, else an empty string.
    std::string message = ZMFunctionTools::errMsgFromMyRequestErrorCode(r->responseCode())
                              .value_or(r->responseMessage().value_or(""));
    reply(r->responseCode(), message);
}

// "login-param" with its "autoLogin" and, when given, "accessToken" replaced; a text that does not parse stays.
void patchLoginParam(int autoLogin, const std::optional<std::string>& accessToken) {
    // Read, edit and write back: members other than the two patched here survive, and when nothing
    // is stored no record is created.
    std::string stored = ZMPageRecords::storedText(ZMPageRecords::kLoginParam);
    if (stored.empty()) return;
    auto object = ZMSDKTools::jsonToDictionary(stored);
    if (!object || !object->is_object()) return;
    (*object)["autoLogin"] = autoLogin;
    // No value leaves the stored token alone, while an empty string overwrites it. Sign-in relies
    // on the first, command 6 on the second.
    if (accessToken) (*object)["accessToken"] = *accessToken;
    if (auto text = ZMSDKTools::dicToJsonString(*object)) ZMPageRecords::storeValue(ZMPageRecords::kLoginParam, *text);
}
}  // namespace

// The handlers hold the interface weakly, so the published list does not keep it alive, and a call
// that comes after it is gone does nothing. The object must be owned by a shared_ptr, or the weak
// pointer is empty from the start.
std::vector<WKJSMethod> LoginJsInterface::publishedMethods() {
    std::weak_ptr<LoginJsInterface> weak = weak_from_this();
    auto self = [weak]() { return weak.lock(); };
    return {
        zm::web::sendRequestMethod([self](const std::string* request, std::shared_ptr<WKJSDataFunction> cb) {
            if (auto s = self()) s->sendRequest(request, std::move(cb));
        }),
        {"responseMsgWithCmd:code:data:errMsg:callBack:",
         [self](const std::vector<WKJSArgument>& a) {
             auto s = self();
             if (!s) return WKJSReturn::nothing();
             // Arguments arrive as texts; each is wrapped as a JSON string and the conversion is
             // left to jsonv::integer. A missing argument counts as 0.
             auto number = [&](size_t i) {
                 const std::string* t = argumentText(a, i);
                 return t ? zm::jsonv::integer(json(*t)) : 0;
             };
             // Data and message stay unset when their argument is missing; sendLoginReply then
             // fills in an empty object and an empty text.
             std::optional<json> data;
             if (const std::string* t = argumentText(a, 2)) data = ZMSDKTools::jsonToDictionary(*t);
             std::optional<std::string> message;
             if (const std::string* t = argumentText(a, 3)) message = *t;
             s->responseMsgWithCmd(number(0), number(1), data, message, argumentCallback(a, 4));
             return WKJSReturn::nothing();
         }},
        zm::web::diskStateMethod(),
        // A block does not travel to the page, nor back from it.
        {"reloadPageBlock", [](const std::vector<WKJSArgument>&) { return WKJSReturn::none(); }},
        {"setReloadPageBlock:", [](const std::vector<WKJSArgument>&) { return WKJSReturn::nothing(); }},
    };
}

void LoginJsInterface::responseMsgWithCmd(std::int64_t cmd, std::int64_t code, const std::optional<json>& data,
                                          const std::optional<std::string>& errMsg,
                                          std::shared_ptr<WKJSDataFunction> callBack) {
    sendLoginReply(cmd, code, data, errMsg, std::move(callBack));
}

// Static, so that a reply can be sent without a living interface. The code goes out twice, as
// "code" and "error_code", and data that is no object is replaced: an array [1,2] reaches the page
// as {}.
void LoginJsInterface::sendLoginReply(std::int64_t cmd, std::int64_t code, const std::optional<json>& data,
                                      const std::optional<std::string>& errMsg,
                                      const std::shared_ptr<WKJSDataFunction>& callBack) {
    json info{{"code", code},
              {"error_code", code},
              {"data", data && data->is_object() ? *data : json::object()},
              {"errMsg", errMsg.value_or("")}};
    // The reply to command 5 carries stored values.
    if (cmd != 5) zmWebLog("response:" + zmRedactedForLog(json{{"cmd", cmd}, {"responseInfo", info}}));
    zm::web::deliverReply(callBack, cmd, info);
}

// Passes on code and data but drops the response's message. An empty complateB is allowed: the
// query still goes out and its answer is ignored.
void LoginJsInterface::getNasDefaultDiskSetStateWithDeviceId(const std::string& deviceId, const std::string& accessToken,
                                                             std::function<void(std::int64_t, const json&)> complateB) {
    ZMBindingCommands::diskState(deviceId, accessToken, [complateB](const ZMResponseInfoPtr& r) {
        if (complateB) complateB(r->responseCode(), r->responseData());
    });
}

// Each path gives `reply` one answer: the parse error, the first step that fails, or the success
// of the last step. Tokens and records stored at the start are not rolled back when a later step
// fails.
void LoginJsInterface::signIn(const json& info, std::function<void(std::int64_t, const std::string&)> reply) {
    // Without both tokens as texts and the device as an object there is nothing to hand over: the session
    // and the stored records stay as they are.
    const bool usable = info.is_object() && zm::jsonv::member(info, "userToken").is_string() &&
                        zm::jsonv::member(info, "kid").is_string() && zm::jsonv::member(info, "deviceInfo").is_object();
    if (!usable) {
        reply(ZMFunctionTools::kParamsParseError, ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("params_parse_error"));
        return;
    }
    const std::string userToken = zm::jsonv::text(info, "userToken");
    const std::string kid = zm::jsonv::text(info, "kid");
    const json deviceInfo = zm::jsonv::member(info, "deviceInfo");
    auto& dm = session();
    // Tokens and device are set before any call goes out: the account call below is passed no
    // token, and the detail call reads the device id back from the session.
    dm.setAccessToken(userToken);
    dm.setDeviceToken(kid);
    dm.setCurrentConnectDevice(ZMDeviceInfo::initWithDorerAreaDeviceInfo(deviceInfo));
    patchLoginParam(1, std::nullopt);
    const json request = info.is_object() ? info : json::object();
    // Stored at once, before the bind list answers, so the record exists even when that list
    // fails.
    ZMPageRecords::storeValue(ZMPageRecords::kUserDeviceInfo, ZMSDKTools::dicToJsonString(request).value_or("{}"));

    // The device's nick name joins the stored record when the bind list answers; it never answers the page.
    const std::string deviceId = zm::jsonv::text(deviceInfo, "deviceId");
    // Everything is captured by value because the answer may come after signIn has returned. On a
    // failed list the record stored above stays as it is.
    auto listBlock = [request, deviceInfo, deviceId](const ZMResponseInfoPtr& list) {
        if (list->responseCode() != 0) return;
        std::string nick;
        const json& devices = zm::jsonv::member(list->responseData(), "devices");
        // The entry must really hold a "deviceId": with an empty id on our side, an entry without
        // that member could otherwise count as a match.
        if (devices.is_array())
            for (const auto& d : devices)
                if (zm::jsonv::text(d, "deviceId") == deviceId && d.is_object() && d.contains("deviceId")) {
                    nick = zm::jsonv::text(d, "deviceNickName");
                    break;
                }
        // Captured values are const inside the lambda, so the edits go into copies. A device that
        // is not in the list gets an empty nick name.
        json copy = request;
        json device = deviceInfo.is_object() ? deviceInfo : json::object();
        device["deviceNickName"] = nick;
        copy["deviceInfo"] = device;
        ZMPageRecords::storeValue(ZMPageRecords::kUserDeviceInfo, ZMSDKTools::dicToJsonString(copy).value_or("{}"));
    };
    // Not part of the chain below: it runs beside it, and either may finish first.
    ZMBindingCommands::bindListCall(userToken, listBlock);

    // Account, then device detail, then space path: each call is started in the success branch of
    // the previous one, and the first non-zero code ends the chain through failStep.
    dm.acquireDeviceAccountInfoWithUserId(std::nullopt, [reply](const ZMResponseInfoPtr& account) {
        if (account->responseCode() != 0) {
            failStep(account, reply);
            return;
        }
        auto& dm = session();
        dm.setDorerAccountModel(ZMDorerAccountModel::initWithDicInfo(account->responseData()));
        dm.adminGetDeviceDetailInfoWithDeviceId(dm.currentConnectDevice().device_id, [reply](const ZMResponseInfoPtr& detail) {
            if (detail->responseCode() != 0) {
                failStep(detail, reply);
                return;
            }
            session().getMySpacePathComplation([reply](const ZMResponseInfoPtr& space) {
                if (space->responseCode() != 0) {
                    failStep(space, reply);
                    return;
                }
                // The page gets its answer before the window is switched.
                reply(0, space->responseMessage().value_or(""));
                zmWebHooks().showWindowWithType(2);
            });
        });
    });
}

void LoginJsInterface::sendRequest(const std::string* text, std::shared_ptr<WKJSDataFunction> callBack) {
    auto req = zm::web::readPageRequest(text);
    const std::int64_t c = req.cmd;
    const json& info = req.requestInfo;
    // The flag is true for command 4 alone, whose request carries what the page wants stored.
    zmWebLog(zmRedactedForLog(req.object, c == 4));
    std::weak_ptr<LoginJsInterface> weak = weak_from_this();
    // Replies go out even when the page's interface is gone by then; the callback holds its view.
    auto reply = [c, callBack](std::int64_t code, const json& data, const std::string& message) {
        sendLoginReply(c, code, data, message, callBack);
    };
    // Code 0 with empty data and text; numbers this page has no branch for get it too.
    auto defaultReply = [reply]() { reply(0, json::object(), ""); };

    if (c < 200) {
        switch (c) {
        case 0:
            // A text that is no request at all must not hand over an empty session over the stored one.
            if (!req.isObject) {
                defaultReply();
                return;
            }
            signIn(info, [reply](std::int64_t code, const std::string& message) { reply(code, json::object(), message); });
            return;
        case 1: {
            const bool signedIn = zm::jsonv::integer(info, "menuType") == 1;
            zmWebHooks().updateStatusMenu(signedIn ? 1 : 0);
            if (!signedIn) {
                defaultReply();
                return;
            }
            // The token is in the session before the account is asked for.
            session().setAccessToken(zm::jsonv::text(info, "accessToken"));
            session().acquireDeviceAccountInfoWithUserId(std::nullopt, [defaultReply](const ZMResponseInfoPtr& r) {
                if (r->responseCode() == 0)
                    session().setDorerAccountModel(ZMDorerAccountModel::initWithDicInfo(r->responseData()));
                else if (r->responseFullMsg())
                    ZMFunctionTools::writeHttpResponseToDownloadDir(*r->responseFullMsg());
                // The page gets code 0 even when the account query failed; the account model held
                // so far is then kept.
                defaultReply();
            });
            return;
        }
        case 3: {
            // Copied out, as `info` refers into the local request, which is gone by the time the
            // posted task runs.
            std::string url = zm::jsonv::text(info, "url");
            zm::platform::postToMain([url, defaultReply]() {
                zmWebHooks().openURL(url);
                defaultReply();
            });
            return;
        }
        case 4: {
            // The write happens right away and just the reply is posted, so the value is in place
            // before the page hears back.
            ZMPageRecords::writeFromPage(info);
            zm::platform::postToMain(defaultReply);
            return;
        }
        case 5: {
            std::string key = zm::jsonv::text(info, "key");
            // The value is looked up when the task runs, not when the request arrived.
            zm::platform::postToMain([key, reply]() { reply(0, json{{"value", ZMPageRecords::valueForPage(key)}}, ""); });
            return;
        }
        case 6:
            // The empty string wipes the stored token, and autoLogin 0 goes with it.
            patchLoginParam(0, std::string());
            defaultReply();
            return;
        case 52:
            zm::web::relayRequest(info, [reply](std::int64_t code, const json& data, const std::string& message, bool errorList) {
                // The relay's message reaches the page just when its last argument is true;
                // otherwise the text is empty.
                reply(code, data, errorList ? message : std::string());
            });
            return;
        case 100:
            // The block gets the reply as its completion and must call it, or the page waits for
            // an answer. With no block set the reply goes out at once.
            if (auto self = weak.lock(); self && self->reloadPageBlock_) {
                self->reloadPageBlock_(defaultReply);
                return;
            }
            defaultReply();
            return;
        default:
            defaultReply();
            return;
        }
    }
    if (c < 1000) {
        if (c == 200) {
            // No reply is sent before quitting.
            zmWebHooks().exitProcess(0);
            return;
        }
        if (c == 201) {
            ZMFunctionTools::shareFunctionTools().acquireLocalDeviceWithResponseBlock(
                [reply](std::int64_t, const json& data, const std::string&) {
                    // The list may come bare or under "deviceList": [d] and {"deviceList":[d]}
                    // both reach the page as {"deviceList":[d]}, anything else as an empty list.
                    // The search's code is not looked at.
                    json list = data.is_array() ? data : zm::jsonv::member(data, "deviceList");
                    reply(0, json{{"deviceList", list.is_array() ? list : json::array()}}, "");
                });
            return;
        }
        defaultReply();
        return;
    }
    if (c == 1000) {
        reply(0, json{{"language", ZMFunctionTools::currentLanguage()}}, "");
        return;
    }
    if (ZMBindingCommands::handles(c)) {
        ZMBindingCommands::run(c, info, true, [reply](std::int64_t code, const json& data) { reply(code, data, ""); });
        return;
    }
    // Command 3000 writes the raw request text out and is then acknowledged like an unknown
    // number.
    if (c == 3000 && text) ZMFunctionTools::writeHttpResponseToDownloadDir(*text);
    defaultReply();
}
