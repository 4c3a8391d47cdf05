#pragma once
// The settings that pages keep. Two records hold tokens ("login-param", "user-device-info") and live in the
// keychain, one item per key; a value an earlier installation left for them in the defaults moves to the
// keychain when first read. Every other page key lives in the defaults; writes to the native settings' own
// keys are dropped.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

class ZMPageRecords {
public:
    using json = nlohmann::ordered_json;

    // The keychain service under which the token records are kept.
    static constexpr const char* kKeychainService = "com.qrtavo.nas.pageRecords";
    static constexpr const char* kLoginParam = "login-param";
    static constexpr const char* kUserDeviceInfo = "user-device-info";

    static bool isTokenRecord(const std::string& key);
    // Keys of native settings that a page may read but not write.
    static bool isNativeSettingKey(const std::string& key);

    // The stored value of a key (null when none).
    static json storedValue(const std::string& key);
    // A token record as text ("" when none or not text).
    static std::string storedText(const std::string& key);
    // Stores a value as a page asks (dropped and logged, without the value, for a native setting's key).
    // Answers whether it was stored.
    static bool storeValue(const std::string& key, const json& value);
    static void removeValue(const std::string& key);
    // A page's write (login and photo command 4): "value" stored under "key" when both are there; a "value"
    // of null removes the key. A native setting's key is left alone either way.
    static void writeFromPage(const json& requestInfo);

    // What a page reads back under a key (login command 5 and photo command 5).
    static json valueForPage(const std::string& key);
};
