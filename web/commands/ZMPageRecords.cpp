#include "web/commands/ZMPageRecords.h"

#include "core/JsonValues.h"
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"

#include <glib.h>

#include <set>

namespace {
zm::platform::UserDefaults& defaults() { return zm::platform::UserDefaults::standard(); }
zm::platform::SecretStore& keychain() { return zm::platform::SecretStore::shared(); }

// A record left in the defaults by an earlier installation moves to the keychain on first read.
std::optional<std::string> migrated(const std::string& key) {
    // Nothing to move; storedValue then looks in the keychain itself.
    if (!defaults().hasStoredKey(key)) return std::nullopt;
    ZMPageRecords::json old = defaults().objectForKey(key);
    // The keychain holds text, so an old value of another kind is turned into JSON text, or "" if
    // that fails.
    std::string text = old.is_string() ? old.get<std::string>() : ZMSDKTools::objectTojsonString(old).value_or("");
    std::optional<std::string> kept = keychain().password(ZMPageRecords::kKeychainService, key);
    // A value already in the keychain wins over the one in the defaults: with "B" there and "A" in
    // the defaults, "B" is returned and "A" is removed.
    if (!kept) {
        // When the keychain refuses the write, the old text is returned and stays in the defaults,
        // so the next read tries the move again.
        if (!keychain().setPassword(ZMPageRecords::kKeychainService, key, text)) return text;
        kept = text;
    }
    // Reached only when the keychain holds a value for the key, so the last copy is not lost here.
    defaults().removeObject(key);
    return kept;
}
}  // namespace

bool ZMPageRecords::isTokenRecord(const std::string& key) { return key == kLoginParam || key == kUserDeviceInfo; }

bool ZMPageRecords::isNativeSettingKey(const std::string& key) {
    static const std::set<std::string> keys = {"ZMAutoLaunchKey",
                                               "ZMDownloadPathKey",
                                               "NeedAccessDownloadPathsKey",
                                               "useDefaultDownloadPathKey",
                                               "MVMainWindowCloseQuitAppKey",
                                               "MVMainWindowFactorKey",
                                               "MVMoviePlayRecordKey",
                                               "musicPlayModel",
                                               "error_list_key",
                                               "AppleLanguages"};
    return keys.count(key) > 0;
}

ZMPageRecords::json ZMPageRecords::storedValue(const std::string& key) {
    if (!isTokenRecord(key)) return defaults().hasStoredKey(key) ? defaults().objectForKey(key) : json();
    // Must come before the plain keychain read, or a leftover copy in the defaults would stay
    // there once the keychain has a value.
    if (auto m = migrated(key)) return *m;
    if (auto v = keychain().password(kKeychainService, key)) return *v;
    return json();
}

std::string ZMPageRecords::storedText(const std::string& key) {
    // Values that are not text give "", the same as a missing record, so callers need only test
    // for empty.
    json v = storedValue(key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

bool ZMPageRecords::storeValue(const std::string& key, const json& value) {
    // Only this write path makes the check; storedValue reads these keys like any other.
    if (isNativeSettingKey(key)) {
        g_log("zumak", G_LOG_LEVEL_WARNING, "a page asked to write the native setting %s; not stored", key.c_str());
        return false;
    }
    if (isTokenRecord(key)) {
        // Text is stored as it is, without added quotes; other values are stored as their JSON
        // text.
        std::string text = value.is_string() ? value.get<std::string>() : ZMSDKTools::objectTojsonString(value).value_or("");
        bool ok = keychain().setPassword(kKeychainService, key, text);
        // No copy may stay in the clear.
        if (defaults().hasStoredKey(key)) defaults().removeObject(key);
        return ok;
    }
    defaults().setObject(key, value);
    return true;
}

void ZMPageRecords::removeValue(const std::string& key) {
    if (isTokenRecord(key)) keychain().removePassword(kKeychainService, key);
    // Also done for token records: a copy left in the defaults would be moved back into the
    // keychain at the next read, undoing the removal.
    if (defaults().hasStoredKey(key)) defaults().removeObject(key);
}

void ZMPageRecords::writeFromPage(const json& requestInfo) {
    const json& key = zm::jsonv::member(requestInfo, "key");
    if (!key.is_string() || !requestInfo.contains("value")) return;
    const json& value = requestInfo["value"];
    if (!value.is_null()) {
        storeValue(key.get<std::string>(), value);
    } else if (isNativeSettingKey(key.get<std::string>())) {
        g_log("zumak", G_LOG_LEVEL_WARNING, "a page asked to remove the native setting %s; kept", key.get_ref<const std::string&>().c_str());
    } else {
        removeValue(key.get<std::string>());
    }
}

ZMPageRecords::json ZMPageRecords::valueForPage(const std::string& key) {
    // Answered from the computer's own information, whatever may be stored under this key.
    if (key == "computerUniqueIdentifierKey") return ZMFunctionTools::computerInfoWithType(3);
    json value = storedValue(key);
    // The page gets empty text, not null, for a missing value.
    if (value.is_null()) return "";
    if (key == kLoginParam && value.is_string() && !value.get<std::string>().empty()) {
        auto object = ZMSDKTools::jsonToDictionary(value.get<std::string>());
        std::string deviceInfo = storedText(kUserDeviceInfo);
        // The device info is joined in only when the login record parses as an object, its
        // "autoLogin" is true and device info exists. With {"autoLogin":true} and device info
        // "abc", the page gets JSON text holding both "autoLogin" and "userDeviceInfo":"abc". The
        // stored record is unchanged, as this works on a parsed copy.
        if (object && object->is_object() && zm::jsonv::truth(*object, "autoLogin") && !deviceInfo.empty()) {
            (*object)["userDeviceInfo"] = deviceInfo;
            if (auto text = ZMSDKTools::dicToJsonString(*object)) return *text;
        }
    }
    // Also the way out when parsing or writing the JSON fails: the page then gets the record
    // exactly as stored.
    return value;
}
