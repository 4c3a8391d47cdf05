// The URL and query builders: query values, an address from a base path and query parameters, token
// removal from an address, and the signatures made over outside texts.
#include "FuzzSupport.h"
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "core/net/QueryValue.h"
#include "core/net/RequestLogText.h"
#include "core/net/ZMHttpURL.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    zm::fuzz::home();
    auto input = zm::fuzz::text(data, size);
    (void)zm::net::queryValue(input);
    (void)ZMSDKTools::urlEncode(input);
    (void)zm::net::redactedUrl(std::string(input));
    (void)zm::net::logReplyText(input);
    // A base path, a new line, then the query parameters as JSON.
    size_t nl = input.find('\n');
    std::string base(input.substr(0, nl));
    if (nl != std::string_view::npos) {
        auto params = ZMSDKTools::jsonToDictionary(input.substr(nl + 1));
        if (params) {
            (void)ZMFunctionTools::urlWithbasePath(base, *params);
            (void)ZMHttpURL::signWithParams(*params, 1700000000);
            (void)zm::net::logText(&*params);
            (void)zm::net::redactedJson(*params);
        }
    }
    (void)ZMHttpURL::signWithDeviceId(base, base, 1700000000);
    (void)ZMHttpURL::signBodyText(base, 1700000000);
    return 0;
}
