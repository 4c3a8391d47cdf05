/*
 * Answers reads from two in-memory layers of JSON values: stored ones, which go to a file, and
 * behind them registered ones, which are never written. Construction loads the file once; after
 * that memory leads, and a change rewrites the whole file while the store's mutex is held. Typed
 * reads take a copy through objectForKey and convert it outside the lock. A file that cannot be
 * read, or is damaged and cannot be moved aside, turns saving off for the life of the store, so
 * its content survives.
 */
#include "platform/UserDefaults.h"

#include "platform/JsonLimits.h"
#include "platform/Xdg.h"

#include <glib.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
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

// Destroys the previous store, so a reference obtained earlier from standard() must not be used
// after this call.
void UserDefaults::resetStandard() {
    std::lock_guard<std::mutex> lock(standardMutex());
    standardSlot() = std::make_unique<UserDefaults>(standardPath());
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) { load(); }

void UserDefaults::load() {
    std::string text;
    switch (readFileStatus(path_, text)) {
        // Both layers stay empty objects, and the first save creates the file.
        case ReadStatus::Missing: return;
        case ReadStatus::Unreadable:
            // There but not readable now (permissions, an I/O error): absent for this run, and never overwritten.
            readOnly_ = true;
            g_warning("defaults file %s cannot be read; the settings of this run are not saved", path_.c_str());
            return;
        case ReadStatus::Read: break;
    }
    auto parsed = parseBoundedJson(text);
    if (parsed.is_object()) {
        values_ = std::move(parsed);
        return;
    }
    // Keep an unreadable file aside rather than overwrite it on the next change.
    const std::string aside = moveAside(path_);
    g_warning("defaults file %s is not a JSON object; kept as %s", path_.c_str(), aside.empty() ? "it was" : aside.c_str());
    // After a successful move the path is free and later saves start a new file there; otherwise
    // the damaged file still occupies it and must not be replaced.
    if (aside.empty()) readOnly_ = true;
}

void UserDefaults::save() {
    if (readOnly_) return;
    std::string text;
    try {
        text = values_.dump(2);
    } catch (const std::exception&) {  // setObject lets no unwritable value in; this is the last guard
        g_warning("the defaults could not be written as JSON; %s is left as it was", path_.c_str());
        return;
    }
    // On failure the change stays in memory, and since each save writes every stored value, the
    // next successful one includes it.
    if (!writeFileAtomically(path_, text, 0600)) g_warning("could not write the defaults file %s", path_.c_str());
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

namespace {
// The leading decimal integer of a text, saturated at the limits (atoll's overflow is undefined).
long long leadingInteger(const std::string& s) {
    // Text without leading digits gives 0, and what follows the digits is ignored: "12px" gives
    // 12.
    return std::strtoll(s.c_str(), nullptr, 10);
}

// Whether the value can be stored and read back: JSON text (a text that is not UTF-8 cannot be written) within
// the nesting that the reader accepts.
bool storable(const std::string& key, const UserDefaults::json& value) {
    // The value will sit one level inside the root object, so a depth equal to the limit is
    // already too deep.
    if (jsonDepth(value) >= kMaxJsonDepth) return false;
    try {
        (void)UserDefaults::json{{key, value}}.dump();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}
}  // namespace

void UserDefaults::setObject(const std::string& key, const json& value) {
    if (!value.is_null() && !storable(key, value)) {
        g_warning("a defaults value that cannot be stored was dropped");
        return;
    }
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
    // Merges into what is registered; a later registration of the same key replaces the earlier
    // one.
    for (auto it = values.begin(); it != values.end(); ++it) registered_[it.key()] = it.value();
}

bool UserDefaults::boolForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) {
        auto s = v.get<std::string>();
        if (s == "YES" || s == "yes" || s == "true" || s == "TRUE" || s == "Y" || s == "y") return true;
        // Only the integer part of a text counts: "0.5" gives 0 and so false, although the number
        // 0.5 is true above.
        return leadingInteger(s) != 0;
    }
    return false;
}

long long UserDefaults::integerForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    // This test must precede the next one, which also accepts unsigned numbers. A stored
    // 18446744073709551615 gives LLONG_MAX instead of wrapping to -1.
    if (v.is_number_unsigned()) return static_cast<long long>(std::min<unsigned long long>(v.get<unsigned long long>(), LLONG_MAX));
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number()) {
        // Out-of-range values saturate instead of overflowing the conversion.
        double d = v.get<double>();
        if (!(d == d)) return 0;
        // The bound is 2^63, one more than LLONG_MAX, because a double cannot hold LLONG_MAX
        // exactly. Values inside the bounds are cut toward zero, so -2.7 gives -2.
        if (d >= 9.2233720368547758e18) return LLONG_MAX;
        if (d <= -9.2233720368547758e18) return LLONG_MIN;
        return static_cast<long long>(d);
    }
    if (v.is_string()) return leadingInteger(v.get<std::string>());
    return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    double d = 0;
    if (v.is_number()) d = v.get<double>();
    else if (v.is_string()) d = g_ascii_strtod(v.get<std::string>().c_str(), nullptr);
    // A text such as "inf" or "1e999" gives no infinity.
    if (std::isnan(d)) return 0;
    return std::clamp(d, -DBL_MAX, DBL_MAX);
}

std::string UserDefaults::stringForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v.is_string()) return v.get<std::string>();
    // A number comes back as its JSON text, 2.5 as "2.5"; a boolean, array or object gives "".
    if (v.is_number()) return v.dump();
    return "";
}

}  // namespace zm::platform
