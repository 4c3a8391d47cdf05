/*
 * Builds the page addresses, query texts and signatures of cloud calls from the service settings,
 * which are read anew on each use. signWithParams turns a dictionary into text for signBodyText;
 * that method and signWithDeviceId each compose a message and leave the hashing to derive. The
 * timestamp counts twice, in the message and in the number of rounds, so a signature can be
 * checked only against the very timestamp it was made with.
 */
#include "core/net/ZMHttpURL.h"

#include "core/ZMSDKTools.h"
#include "core/net/QueryValue.h"
#include "core/net/ServiceSettings.h"
#include "core/session/ZMDeviceManager.h"

#include <openssl/evp.h>

#include <chrono>

namespace {

// PBKDF2-HMAC-SHA-256 of the message with the application key as salt; URL-safe Base64 of 64 bytes.
std::string derive(const std::string& message, std::int64_t timestamp) {
    auto settings = zm::net::ServiceSettings::current();
    const std::int64_t modulus = settings->signModulus > 0 ? settings->signModulus : 1;
    // For a timestamp from zero up the count runs from 1 to the modulus: with modulus 1000,
    // 1700000123 gives 123 + 1 = 124 rounds. A negative timestamp can give 0 (from -1) or, through
    // the cast, a huge number; the test below turns both into an empty signature.
    const auto rounds = static_cast<std::uint32_t>(timestamp % modulus + 1);
    unsigned char key[64];
    const std::string& salt = settings->appKey;
    if (rounds == 0 || rounds > 0x7fffffffu ||
        PKCS5_PBKDF2_HMAC(message.data(), static_cast<int>(message.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          static_cast<int>(rounds), EVP_sha256(), sizeof key, key) != 1)
        return "";
    // 64 bytes encode to 4 * 22 = 88 characters; the extra byte takes the terminating zero that
    // EVP_EncodeBlock writes.
    unsigned char b64[4 * ((sizeof key + 2) / 3) + 1];
    int n = EVP_EncodeBlock(b64, key, sizeof key);
    std::string out(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
    // Only the two characters that clash with URLs change; the "==" padding at the end stays.
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

}  // namespace

std::string ZMHttpURL::proServersDomen() { return zm::net::ServiceSettings::current()->origin; }

std::string ZMHttpURL::webDomainWithType(std::int64_t type) {
    switch (type) {
        case 0: return proServersDomen() + "/mvos";
        case 1: return proServersDomen() + "/mvos/#/desktop";
        case 2: return proServersDomen() + "/mvos/#/image-preview/index";
        case 3: return proServersDomen() + "/mvos/#/updateApp";
        default: return "";
    }
}

std::string ZMHttpURL::appID() { return zm::net::ServiceSettings::current()->appId; }
std::string ZMHttpURL::appKey() { return zm::net::ServiceSettings::current()->appKey; }
std::string ZMHttpURL::ssig() { return zm::net::ServiceSettings::current()->ssig; }
std::string ZMHttpURL::detailSsig() { return zm::net::ServiceSettings::current()->detailSsig; }
std::string ZMHttpURL::fileSsig() { return zm::net::ServiceSettings::current()->fileSsig; }

std::string ZMHttpURL::signBodyText(const std::string& bodyText, std::int64_t timestamp) {
    auto settings = zm::net::ServiceSettings::current();
    // The application key enters twice, here in the message and again as the salt in derive.
    return derive(settings->signPrefix + bodyText + settings->appKey + std::to_string(timestamp), timestamp);
}

std::string ZMHttpURL::signWithParams(const std::optional<json>& params, std::int64_t timestamp) {
    std::string text;
    if (params && params->is_object()) text = ZMSDKTools::dicToJsonString(*params).value_or("");
    return signBodyText(text, timestamp);
}

std::string ZMHttpURL::signWithDeviceId(const std::string& deviceId, const std::string& nonce, std::int64_t timestamp) {
    // No prefix and no key in this message; the key counts only as the salt.
    return derive(deviceId + std::to_string(timestamp) + nonce, timestamp);
}

std::string ZMHttpURL::restApiProtocalAndDomain() { return proServersDomen() + "/gateway/api"; }

std::string ZMHttpURL::pathQueryString() {
    auto& dm = ZMDeviceManager::shareDeviceManager();
    return "?accessToken=" + zm::net::queryValue(dm.accessToken()) +
           "&deviceId=" + zm::net::queryValue(dm.currentConnectDevice().device_id);
}

std::int64_t ZMHttpURL::currentTimestamp() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string ZMHttpURL::signedQuery(std::int64_t timestamp) {
    return "?appId=" + zm::net::queryValue(appID()) + "&timestamp=" + std::to_string(timestamp);
}

std::string ZMSDKTools::signRequestParaWithRequestBodyStr(const std::string& body, std::int64_t timestamp) {
    return ZMHttpURL::signBodyText(body, timestamp);
}
