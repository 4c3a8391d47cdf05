/*
 * Connects page calls to native code: method entries unpack the page's untyped arguments and hand
 * typed values to a handler, and the handler's answer goes back through the page callback as
 * escaped JSON text. A device request goes through relayRequest, which either reads the error-code
 * list or replays the call to the device, and reports both in one reply shape. Missing or
 * unreadable arguments become defaults such as {} or "", so handlers needn't check for them.
 */
#include "web/commands/ZMPageRelay.h"

#include "core/JsonValues.h"
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "core/session/ZMDeviceManager.h"
#include "web/commands/ZMBindingCommands.h"

namespace zm::web {

void relayRequest(const json& info, RelayReply reply) {
    const json& port = jsonv::member(info, "port");
    // Pages send the port as a number or as text; both end up as text, so 8080 and "8080" give the
    // same request.
    std::string portText = port.is_number() ? std::to_string(jsonv::integer(port)) : jsonv::text(port);
    const std::string path = jsonv::text(info, "relatePath");
    // This one path is answered by the device manager and never replayed. The return below keeps
    // the request from being sent as well, which would bring a second reply.
    if (path == "/user/other/v1/latestErrCodeDetail") {
        ZMFunctionTools::singleDeviceManager().getLatestErrCodeDetailResponseBlock([reply](const ZMResponseInfoPtr& r) {
            // A null body is replaced by {}, so the receiver can look up members without a null
            // check.
            json data = r->hasResponseData() && !r->responseData().is_null() ? r->responseData() : json::object();
            reply(r->responseCode(), data, r->responseMessage().value_or(""), true);
        });
        return;
    }
    ZMFunctionTools::shareFunctionTools().replayRequestWithProtocol(
        jsonv::text(info, "protocol"), portText, path, jsonv::member(info, "params"), jsonv::text(info, "method"),
        jsonv::member(info, "query"), jsonv::member(info, "headers"),
        [reply](std::int64_t code, const json& data, const std::string& message) {
            // The same null rule as above; false marks an answer that came from the replayed
            // request.
            reply(code, data.is_null() ? json::object() : data, message, false);
        });
}

std::string replyText(std::int64_t cmd, const json& responseInfo) {
    json reply{{"cmd", cmd}, {"responseInfo", responseInfo}};
    // Serialized first and escaped second, because the escaping is for the script literal that
    // carries the finished JSON. Text that cannot be produced becomes "{}".
    return ZMFunctionTools::formattedStrToJsBridgeStr(ZMSDKTools::objectTojsonString(reply).value_or("{}"));
}

void deliverReply(const std::shared_ptr<WKJSDataFunction>& callBack, std::int64_t cmd, const json& responseInfo,
                  std::function<void(const std::string&)> onError) {
    // A page may leave out its callback; the reply is then dropped and onError isn't run.
    if (!callBack) return;
    callBack->executeWithParams({json(replyText(cmd, responseInfo))}, [onError](const std::string& error) {
        // An empty error text means the evaluation succeeded.
        if (!error.empty() && onError) onError(error);
    });
}

WKJSMethod sendRequestMethod(std::function<void(const std::string*, std::shared_ptr<WKJSDataFunction>)> send) {
    return {"sendRequest::", [send](const std::vector<WKJSArgument>& a) {
                send(argumentText(a, 0), argumentCallback(a, 1));
                return WKJSReturn::nothing();
            }};
}

WKJSMethod responseRequestMethod(std::function<void(std::int64_t, const json&, std::shared_ptr<WKJSDataFunction>)> respond) {
    return {"responseRequestWithCmd:responseData:callBack:", [respond](const std::vector<WKJSArgument>& a) {
                const std::string* cmd = argumentText(a, 0);
                const std::string* data = argumentText(a, 1);
                auto parsed = data ? ZMSDKTools::jsonToDictionary(*data) : std::nullopt;
                // The command arrives as text and is wrapped as a JSON string for the integer
                // reader; a missing one gives 0. Data that is absent, unparsable or not an object,
                // such as "[1]", reaches the handler as {}.
                respond(cmd ? jsonv::integer(json(*cmd)) : 0, parsed && parsed->is_object() ? *parsed : json::object(),
                        argumentCallback(a, 2));
                return WKJSReturn::nothing();
            }};
}

WKJSMethod diskStateMethod() {
    return {"getNasDefaultDiskSetStateWithDeviceId:accessToken:complateB:", [](const std::vector<WKJSArgument>& a) {
                const std::string* id = argumentText(a, 0);
                const std::string* token = argumentText(a, 1);
                auto cb = argumentCallback(a, 2);
                // The lambda holds its own share of the callback, which therefore outlives this
                // call until the answer arrives.
                ZMBindingCommands::diskState(id ? *id : "", token ? *token : "", [cb](const ZMResponseInfoPtr& r) {
                    if (cb)
                        cb->executeWithParams({json(std::to_string(r->responseCode())),
                                               json(ZMFunctionTools::formattedStrToJsBridgeStr(r->responseData().dump()))});
                });
                return WKJSReturn::nothing();
            }};
}

PageRequest readPageRequest(const std::string* text) {
    PageRequest r;
    // Null, broken or non-object text leaves r.object as {} and isObject false, so the reads below
    // work on an object in each case.
    if (text)
        if (auto o = ZMSDKTools::jsonToDictionary(*text); o && o->is_object()) {
            r.object = *o;
            r.isObject = true;
        }
    r.cmd = jsonv::integer(r.object, "cmd");
    r.requestInfo = jsonv::member(r.object, "requestInfo");
    // Recorded separately because the number alone can't tell a request without webType from one
    // that sent 0.
    r.hasWebType = r.object.contains("webType");
    r.webType = jsonv::integer(r.object, "webType");
    return r;
}

}  // namespace zm::web
