#pragma once
// The message a page gets with a failed reply: the client-made code's text, else the reply's message, else "".
#include "core/ZMFunctionTools.h"
#include "core/net/RequestLogText.h"
#include "core/net/ZMResponseInfo.h"

#include <string>

namespace zm::transfer {

inline std::string replyMessage(const ZMResponseInfoPtr& info) {
    if (!info) return "";
    if (auto t = ZMFunctionTools::errMsgFromMyRequestErrorCode(info->responseCode())) return *t;
    return info->responseMessage().value_or("");
}

// A failed exchange's whole text goes to the request log; a reply that carried none is noted by its address
// (tokens left out), code and message.
inline void logFailedExchange(const ZMResponseInfoPtr& info, const std::string& url) {
    if (!info) return;
    if (info->responseFullMsg() && !info->responseFullMsg()->empty()) {
        ZMFunctionTools::writeHttpResponseToDownloadDir(*info->responseFullMsg());
        return;
    }
    ZMFunctionTools::writeHttpResponseToDownloadDir("ZMHttpRequest response.URL = " + zm::net::redactedUrl(url) +
                                                    "\n, responseCode = " + std::to_string(info->responseCode()) +
                                                    ", responseMessage = " + info->responseMessage().value_or("") +
                                                    " \n\n");
}

}  // namespace zm::transfer
