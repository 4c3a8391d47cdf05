/*
 * Holds the service's build-time constants and lets a per-user JSON file override them key by key.
 * A load starts from the compiled-in values, and each file value that passes its type and range
 * check replaces one of them, so one bad entry costs only itself. The result is published as an
 * immutable snapshot behind a mutex: current() loads it on first use, and reload() swaps in a new
 * one.
 */
#include "core/net/ServiceSettings.h"

#include "core/JsonValues.h"
#include "platform/JsonLimits.h"
#include "platform/Xdg.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include <mutex>

namespace zm::net {

namespace {

// Guards g_current, the pointer and not the settings behind it. Those are const, so a caller reads
// its snapshot without the lock, and a reload leaves snapshots already handed out alive and
// unchanged.
std::mutex g_mutex;
std::shared_ptr<const ServiceSettings> g_current;

using json = nlohmann::ordered_json;

constexpr std::size_t kMaxText = 4096;
constexpr std::int64_t kMaxSignModulus = 99;  // two decimal digits: each unit is a round of key stretching
constexpr std::size_t kMaxHost = 253;

void refused(const char* key) {
    g_warning("service settings: \"%s\" is out of its range; the built-in value is used", key);
}

// Needs an absolute http or https address with a non-empty host. A query, fragment or user part is
// refused; a port or a path passes.
bool isWebOrigin(const std::string& text) {
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    const bool ok = (g_strcmp0(scheme, "http") == 0 || g_strcmp0(scheme, "https") == 0) && host && *host &&
                    !g_uri_get_query(uri) && !g_uri_get_fragment(uri) && !g_uri_get_userinfo(uri);
    g_uri_unref(uri);
    return ok;
}

void takeText(const json& file, const char* key, std::string& into, bool origin = false) {
    auto it = file.find(key);
    if (it == file.end()) return;
    // The type test has to come first, because get_ref throws on a value that is not a string. The
    // limit counts bytes, and an empty text is accepted unless an origin is wanted.
    if (!it->is_string() || it->get_ref<const std::string&>().size() > kMaxText ||
        (origin && !isWebOrigin(it->get<std::string>()))) {
        refused(key);
        return;
    }
    into = it->get<std::string>();
}

}  // namespace

ServiceSettings ServiceSettings::defaults() {
    ServiceSettings s;
    s.origin = "https://cloud.zumak.example";
    s.appId = "zmkd7q2m9c4r1x8";
    s.appKey = "4fab853d38e2cb82cfe9e11ad5304481";
    s.ssig = "Zm8Q2x";
    s.detailSsig = "Dk3Q7";
    s.fileSsig = "Fs9W2";
    s.signPrefix = "zmsign";
    s.signModulus = 17;
    s.brandHost = "https://www.zumak.example";
    s.probeUrl = "https://www.example.com/";
    return s;
}

ServiceSettings ServiceSettings::loadFromFile(const std::string& path) {
    ServiceSettings s = defaults();
    std::string text;
    if (!platform::readFile(path, text)) return s;
    const json file = platform::parseBoundedJson(text);
    if (!file.is_object()) {
        g_warning("service settings: %s is not a JSON object; the built-in values are used", path.c_str());
        return s;
    }
    // Slashes at the end of this value are stripped before the settings are returned; brandHost is
    // kept as written.
    takeText(file, "origin", s.origin, true);
    takeText(file, "appId", s.appId);
    takeText(file, "appKey", s.appKey);
    takeText(file, "ssig", s.ssig);
    takeText(file, "detailSsig", s.detailSsig);
    takeText(file, "fileSsig", s.fileSsig);
    takeText(file, "signPrefix", s.signPrefix);
    takeText(file, "brandHost", s.brandHost, true);
    takeText(file, "probeUrl", s.probeUrl);
    takeText(file, "signInSitePrefix", s.signInSitePrefix);
    // A number written as 17.0 is not an integer here and is refused, as are 0 and 100; the
    // compiled-in modulus then stays.
    if (auto it = file.find("signModulus"); it != file.end()) {
        const bool fits = it->is_number_integer() && zm::jsonv::integer(*it) >= 1 &&
                          zm::jsonv::integer(*it) <= kMaxSignModulus;
        if (fits) s.signModulus = zm::jsonv::integer(*it);
        else refused("signModulus");
    }
    if (auto it = file.find("tunnelTargets"); it != file.end() && it->is_object()) {
        // The file's object becomes the whole map. An entry that is empty, too long or not a
        // string is skipped with a warning while its neighbours are still taken.
        s.tunnelTargets.clear();
        for (auto& [k, v] : it->items()) {
            if (v.is_string() && !v.get_ref<const std::string&>().empty() && v.get_ref<const std::string&>().size() <= kMaxHost)
                s.tunnelTargets[k] = v.get<std::string>();
            else
                refused("tunnelTargets");
        }
    }
    while (!s.origin.empty() && s.origin.back() == '/') s.origin.pop_back();
    return s;
}

std::string ServiceSettings::filePath() { return platform::configHome() + "/Morvanti/service.json"; }

std::shared_ptr<const ServiceSettings> ServiceSettings::current() {
    std::lock_guard lock(g_mutex);
    // Loading under the lock makes simultaneous first callers wait for a single read of the file.
    if (!g_current) g_current = std::make_shared<const ServiceSettings>(loadFromFile(filePath()));
    return g_current;
}

void ServiceSettings::reload() {
    // The file is read before the lock is taken, so callers of current() are not held up by the
    // disk.
    auto fresh = std::make_shared<const ServiceSettings>(loadFromFile(filePath()));
    std::lock_guard lock(g_mutex);
    g_current = std::move(fresh);
}

}  // namespace zm::net
