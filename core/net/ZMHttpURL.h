#pragma once
// Fixed facts of the cloud service (from the service settings) and the request signature of signed calls.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

class ZMHttpURL {
public:
    using json = nlohmann::ordered_json;

    ZMHttpURL() = delete;

    // Scheme and host of the cloud service, no trailing "/".
    static std::string proServersDomen();
    // Page addresses: 0 "/mvos", 1 desktop, 2 photo browser, 3 update page; "" for any other type.
    static std::string webDomainWithType(std::int64_t type);
    static std::string appID();
    static std::string appKey();
    static std::string ssig();
    // The "ssig" values of the device-detail call and of the upgrade-status and file-address calls.
    static std::string detailSsig();
    static std::string fileSsig();

    // Signature of the parameters (the pretty JSON text of a dictionary; nothing, or anything but a
    // dictionary, signs the empty text) at the timestamp; "" when it cannot be made.
    static std::string signWithParams(const std::optional<json>& params, std::int64_t timestamp);
    static std::string signWithDeviceId(const std::string& deviceId, const std::string& nonce, std::int64_t timestamp);
    // Signature of a message text (prefix, body text, key and timestamp) or of a raw message.
    static std::string signBodyText(const std::string& bodyText, std::int64_t timestamp);

    static std::string restApiProtocalAndDomain();
    static std::string optionString() { return "/"; }
    static std::string pathQueryString();

    // Whole seconds since 1970, now.
    static std::int64_t currentTimestamp();
    // "?appId=…&timestamp=…"
    static std::string signedQuery(std::int64_t timestamp);
};
