#include "platform/UserDefaults.h"

#include "platform/Xdg.h"

#include <glib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace zm::platform {

namespace {
std::mutex& standardMutex() {
    static std::mutex m;
    return m;
}
std::unique_ptr<UserDefaults>& standardSlot() {
    static std::unique_ptr<UserDefaults> s;
    return s;
}
}  // namespace

std::string UserDefaults::standardPath() { return configHome() + "/Morvanti/defaults.json"; }

UserDefaults& UserDefaults::standard() {
    std::lock_guard<std::mutex> lock(standardMutex());
    auto& s = standardSlot();
    if (!s) s = std::make_unique<UserDefaults>(standardPath());
    return *s;
}

void UserDefaults::resetStandard() {
    std::lock_guard<std::mutex> lock(standardMutex());
    standardSlot() = std::make_unique<UserDefaults>(standardPath());
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) { load(); }

void UserDefaults::load() {
    std::string text;
    if (!readFile(path_, text)) return;
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_object()) {
        values_ = std::move(parsed);
        return;
    }
    // Keep an unreadable file aside rather than overwrite it on the next change.
    std::error_code ec;
    std::filesystem::rename(path_, path_ + ".corrupt", ec);
    g_warning("defaults file %s is not a JSON object; kept as %s.corrupt", path_.c_str(), path_.c_str());
}

void UserDefaults::save() {
    if (!writeFileAtomically(path_, values_.dump(2), 0600))
        g_warning("could not write the defaults file %s", path_.c_str());
}

UserDefaults::json UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return *it;
    if (auto it = registered_.find(key); it != registered_.end()) return *it;
    return nullptr;
}

bool UserDefaults::hasStoredKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.contains(key);
}

void UserDefaults::setObject(const std::string& key, const json& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (value.is_null())
        values_.erase(key);
    else
        values_[key] = value;
    save();
}

void UserDefaults::removeObject(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (values_.erase(key)) save();
}

void UserDefaults::registerDefaults(const json& values) {
    if (!values.is_object()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = values.begin(); it != values.end(); ++it) registered_[it.key()] = it.value();
}

bool UserDefaults::boolForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) {
        auto s = v.get<std::string>();
        if (s == "YES" || s == "yes" || s == "true" || s == "TRUE" || s == "Y" || s == "y") return true;
        return std::atoll(s.c_str()) != 0;
    }
    return false;
}

long long UserDefaults::integerForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_unsigned()) return static_cast<long long>(std::min<unsigned long long>(v.get<unsigned long long>(), LLONG_MAX));
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number()) {
        // Out-of-range values saturate instead of overflowing the conversion.
        double d = v.get<double>();
        if (!(d == d)) return 0;
        if (d >= 9.2233720368547758e18) return LLONG_MAX;
        if (d <= -9.2233720368547758e18) return LLONG_MIN;
        return static_cast<long long>(d);
    }
    if (v.is_string()) return std::atoll(v.get<std::string>().c_str());
    return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return std::atof(v.get<std::string>().c_str());
    return 0;
}

std::string UserDefaults::stringForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number()) return v.dump();
    return "";
}

}  // namespace zm::platform
