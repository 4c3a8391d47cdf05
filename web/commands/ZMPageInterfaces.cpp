/*
 * Takes a page's request text, offers it to the command table of that page's class and sends the
 * answer back through the script callback. sendRequest parses the text and calls the table; when
 * no table takes the command, responseRequestWithCmd sends the default reply, and tables use the
 * same method for their own answers. The publishedMethods functions build the list of calls a page
 * can make, with lambdas that hold the interface weakly.
 */
#include "web/commands/ZMPageInterfaces.h"

#include "core/JsonValues.h"
#include "core/ZMSDKTools.h"
#include "web/bridge/WKJSDataFunction.h"
#include "web/commands/ZMWebHooks.h"

void ZMPageInterfaceBase::sendRequest(const std::string* text, std::shared_ptr<WKJSDataFunction> callBack) {
    // The text may be null: the parser receives the pointer as it is, while the table gets an
    // empty string.
    auto req = zm::web::readPageRequest(text);
    // An empty table is tested first because calling an empty std::function throws. A table that
    // returns true has taken over the reply, now or later.
    if (table() && table()(*this, req, text ? *text : std::string(), callBack)) return;
    responseRequestWithCmd(req.cmd, defaultReply(), callBack);
}

void ZMPageInterfaceBase::responseRequestWithCmd(std::int64_t cmd, const json& responseData,
                                                 std::shared_ptr<WKJSDataFunction> callBack) {
    // A request without a callback still runs its command; only the answer is left out.
    if (!callBack) return;
    callBack->executeWithParams({json(zm::web::replyText(cmd, responseData))},
                                [](const std::string& error) { zmWebLog("__" + (error.empty() ? std::string("(null)") : error)); });
}

std::vector<WKJSMethod> ZMPageInterfaceBase::sharedMethods(std::weak_ptr<ZMPageInterfaceBase> weak) {
    return {
        zm::web::sendRequestMethod([weak](const std::string* request, std::shared_ptr<WKJSDataFunction> cb) {
            // The lock keeps the interface alive for the length of the call; after it is gone the
            // call does nothing.
            if (auto s = weak.lock()) s->sendRequest(request, std::move(cb));
        }),
        zm::web::responseRequestMethod([weak](std::int64_t cmd, const json& data, std::shared_ptr<WKJSDataFunction> cb) {
            if (auto s = weak.lock()) s->responseRequestWithCmd(cmd, data, std::move(cb));
        }),
    };
}

PhotoJsInterface::CommandTable& PhotoJsInterface::commands() {
    // Built on first use, so a table can be set before any page object exists and whatever the
    // order of static initialization.
    static CommandTable t;
    return t;
}
CameraJsInterface::CommandTable& CameraJsInterface::commands() {
    static CommandTable t;
    return t;
}
UpdateAppInterface::CommandTable& UpdateAppInterface::commands() {
    static CommandTable t;
    return t;
}

// The host references do not travel to the page, nor back from it.
std::vector<WKJSMethod> PhotoJsInterface::publishedMethods() {
    // Needs an interface already owned by a shared_ptr, so it cannot be called from a constructor.
    auto m = sharedMethods(std::static_pointer_cast<ZMPageInterfaceBase>(shared_from_this()));
    m.push_back({"photoVC", [](const std::vector<WKJSArgument>&) { return WKJSReturn::none(); }});
    m.push_back({"setPhotoVC:", [](const std::vector<WKJSArgument>&) { return WKJSReturn::nothing(); }});
    return m;
}

std::vector<WKJSMethod> CameraJsInterface::publishedMethods() {
    auto m = sharedMethods(std::static_pointer_cast<ZMPageInterfaceBase>(shared_from_this()));
    m.push_back({"cameraVC", [](const std::vector<WKJSArgument>&) { return WKJSReturn::none(); }});
    m.push_back({"setCameraVC:", [](const std::vector<WKJSArgument>&) { return WKJSReturn::nothing(); }});
    return m;
}

std::vector<WKJSMethod> UpdateAppInterface::publishedMethods() {
    // This page has no host reference, so it publishes just the shared pair.
    return sharedMethods(std::static_pointer_cast<ZMPageInterfaceBase>(shared_from_this()));
}
