#pragma once
// The device API relay that every page offers as command 52, and the reply text every page callback gets.
#include "web/bridge/WKJSDataFunction.h"
#include "web/bridge/WKJSInterface.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zm::web {

using json = nlohmann::ordered_json;

// The relay's answer: code, data ({} when there is none), message ("" when there is none), and whether it
// came from the error-code list rather than the device.
using RelayReply = std::function<void(std::int64_t code, const json& data, const std::string& message, bool errorList)>;
void relayRequest(const json& requestInfo, RelayReply reply);

// {"cmd": cmd, "responseInfo": info} as compact JSON, escaped for the callback's literal.
std::string replyText(std::int64_t cmd, const json& responseInfo);
// Runs the page callback with the reply; a failed evaluation goes to `onError` when given.
void deliverReply(const std::shared_ptr<WKJSDataFunction>& callBack, std::int64_t cmd, const json& responseInfo,
                  std::function<void(const std::string& error)> onError = nullptr);

// Method entries the page interfaces share.
WKJSMethod sendRequestMethod(std::function<void(const std::string* request, std::shared_ptr<WKJSDataFunction>)> send);
WKJSMethod responseRequestMethod(
    std::function<void(std::int64_t cmd, const json& responseData, std::shared_ptr<WKJSDataFunction>)> respond);
// "getNasDefaultDiskSetStateWithDeviceId:accessToken:complateB:" as a page calls it: the callback gets the code
// and the data's JSON text.
WKJSMethod diskStateMethod();

// A page request read the pages' way: an object (or an empty one), its "cmd" and "requestInfo".
struct PageRequest {
    bool isObject = false;  // the text was a JSON object
    json object = json::object();
    std::int64_t cmd = 0;
    json requestInfo;
    bool hasWebType = false;
    std::int64_t webType = 0;
};
PageRequest readPageRequest(const std::string* text);

}  // namespace zm::web
