#pragma once
// The user defaults: typed values in $XDG_CONFIG_HOME/Morvanti/defaults.json, written atomically on each change.
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>

namespace zm::platform {

class UserDefaults {
public:
    using json = nlohmann::ordered_json;

    static UserDefaults& standard();
    // Reloads the standard store from the current XDG folder (tests redirect XDG_CONFIG_HOME first).
    static void resetStandard();
    static std::string standardPath();

    explicit UserDefaults(std::string path);

    // The stored value, else the registered default, else null.
    json objectForKey(const std::string& key) const;
    // Whether a value is stored (registered defaults do not count).
    bool hasStoredKey(const std::string& key) const;
    // A value that could not be read back (a text that is not UTF-8, nesting beyond the reader's bound) is
    // dropped with a warning.
    void setObject(const std::string& key, const json& value);
    void removeObject(const std::string& key);
    void registerDefaults(const json& values);

    // Lenient typed reads in the manner of the system defaults: numbers and "YES"/"true" texts count as bools,
    // numeric texts as numbers; anything else gives false, 0 or "".
    bool boolForKey(const std::string& key) const;
    long long integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::string stringForKey(const std::string& key) const;

    void setBool(const std::string& key, bool v) { setObject(key, v); }
    void setInteger(const std::string& key, long long v) { setObject(key, v); }
    void setDouble(const std::string& key, double v) { setObject(key, v); }
    void setString(const std::string& key, const std::string& v) { setObject(key, v); }

    const std::string& path() const { return path_; }

private:
    void load();
    void save();
    std::string path_;
    mutable std::mutex mutex_;
    json values_ = json::object();
    json registered_ = json::object();
    bool readOnly_ = false;  // the file exists but could not be read: it is never written over
};

}  // namespace zm::platform
