/*
 * Makes the result for an unknown failure and the text form of a result.
 */
#include "core/net/ZMResponseInfo.h"

#include "core/net/RequestLogText.h"

std::shared_ptr<ZMResponseInfo> ZMResponseInfo::unknowErrorResponse() {
    auto info = std::make_shared<ZMResponseInfo>();
    info->setResponseCode(kUnknownError);
    return info;
}

std::string ZMResponseInfo::description() const {
    // The null pointer lets logText tell data never set from data that is JSON null.
    return "responseCode = " + std::to_string(responseCode_) +
           ", responseMessage = " + (responseMessage_ ? *responseMessage_ : std::string("(null)")) +
           ", responseData = " + zm::net::logText(hasResponseData_ ? &responseData_ : nullptr);
}
