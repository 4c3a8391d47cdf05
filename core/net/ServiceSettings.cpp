#include "core/net/ServiceSettings.h"

#include "platform/Xdg.h"

#include <nlohmann/json.hpp>

#include <mutex>

namespace zm::net {

namespace {

std::mutex g_mutex;
std::shared_ptr<const ServiceSettings> g_current;

void takeText(const nlohmann::json& file, const char* key, std::string& into) {
    auto it = file.find(key);
    if (it != file.end() && it->is_string()) into = it->get<std::string>();
}

}  // namespace

ServiceSettings ServiceSettings::defaults() {
    ServiceSettings s;
    s.origin = "https://cloud.zumak.example";
    s.appId = "zmkd7q2m9c4r1x8";
    s.appKey = "4f9a1c7e2b8d6035a9e1f4c7b2d80e63";
    s.ssig = "Zm8Q2x";
    s.detailSsig = "Dk3Q7";
    s.fileSsig = "Fs9W2";
    s.signPrefix = "zmsign";
    s.signModulus = 17;
    s.brandHost = "https://www.zumak.example";
    return s;
}

ServiceSettings ServiceSettings::loadFromFile(const std::string& path) {
    ServiceSettings s = defaults();
    std::string text;
    if (!platform::readFile(path, text)) return s;
    nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
    if (!file.is_object()) return s;
    takeText(file, "origin", s.origin);
    takeText(file, "appId", s.appId);
    takeText(file, "appKey", s.appKey);
    takeText(file, "ssig", s.ssig);
    takeText(file, "detailSsig", s.detailSsig);
    takeText(file, "fileSsig", s.fileSsig);
    takeText(file, "signPrefix", s.signPrefix);
    takeText(file, "brandHost", s.brandHost);
    if (auto it = file.find("signModulus"); it != file.end() && it->is_number_integer() && it->get<std::int64_t>() > 0)
        s.signModulus = it->get<std::int64_t>();
    if (auto it = file.find("tunnelTargets"); it != file.end() && it->is_object()) {
        s.tunnelTargets.clear();
        for (auto& [k, v] : it->items())
            if (v.is_string()) s.tunnelTargets[k] = v.get<std::string>();
    }
    while (!s.origin.empty() && s.origin.back() == '/') s.origin.pop_back();
    return s;
}

std::string ServiceSettings::filePath() { return platform::configHome() + "/Morvanti/service.json"; }

std::shared_ptr<const ServiceSettings> ServiceSettings::current() {
    std::lock_guard lock(g_mutex);
    if (!g_current) g_current = std::make_shared<const ServiceSettings>(loadFromFile(filePath()));
    return g_current;
}

void ServiceSettings::reload() {
    auto fresh = std::make_shared<const ServiceSettings>(loadFromFile(filePath()));
    std::lock_guard lock(g_mutex);
    g_current = std::move(fresh);
}

}  // namespace zm::net
