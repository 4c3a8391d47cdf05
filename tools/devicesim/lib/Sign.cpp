/*
 * Derives a 64-byte PBKDF2-HMAC-SHA256 value from the prefix, JSON text, app key and timestamp,
 * salted with the app key, and returns it as URL-safe base64, or an empty string on failure.
 */
#include "devicesim/Simulator.h"

#include <openssl/evp.h>

#include <cstdint>

namespace zm::sim {

std::string Simulator::sign(const ServiceKeys& keys, const std::string& jsonText, std::int64_t timestamp) {
    if (keys.signModulus <= 0) return "";
    const std::string message = keys.signPrefix + jsonText + keys.appKey + std::to_string(timestamp);
    // For a modulus of 7 and timestamp 20 this gives 20 % 7 + 1 = 7 rounds; the 1 rules out zero.
    const auto rounds = static_cast<std::uint32_t>(timestamp % keys.signModulus + 1);
    unsigned char derived[64];
    if (PKCS5_PBKDF2_HMAC(message.data(), static_cast<int>(message.size()),
                          reinterpret_cast<const unsigned char*>(keys.appKey.data()),
                          static_cast<int>(keys.appKey.size()), static_cast<int>(rounds), EVP_sha256(),
                          sizeof derived, derived) != 1)
        return "";
    // 64 bytes become 4 * 22 = 88 characters, plus the closing NUL.
    unsigned char encoded[4 * ((sizeof derived + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(encoded, derived, sizeof derived);
    std::string out(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

}  // namespace zm::sim
