// Text lookup: the language folder of the first preferred language, shortened part by part, else "Base".
// Each folder "<identifier>.lproj" holds "Localizable.json", an object of key → text. Nothing is cached,
// so a change of language takes effect at the next lookup.
#include "core/ZMFunctionTools.h"

#include "platform/UserDefaults.h"
#include "platform/JsonLimits.h"
#include "platform/Xdg.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace {

// The error_code overload does not throw, so a missing or unreadable path simply counts as no
// directory.
bool isDirectory(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// Path of "<name>.lproj" when that folder exists; names that could leave the folder are refused.
std::optional<std::string> languageFolder(const std::string& name) {
    // The name may come from the user defaults or the environment, so it is checked before it is
    // joined into a path. An empty name would otherwise look for a folder called ".lproj".
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
    std::string path = ZMFunctionTools::languageResourcesPath() + "/" + name + ".lproj";
    if (isDirectory(path)) return path;
    return std::nullopt;
}

// A POSIX locale name ("zh_CN.UTF-8", "en_GB@euro", "C") as a language identifier ("zh-Hans-CN", "en-GB", "en").
std::string identifierFromLocale(std::string locale) {
    // A value of LANGUAGE may list several locales: "de_DE:fr" keeps only "de_DE". The cuts then
    // strip modifier and encoding, so "en_GB.UTF-8@euro" ends as "en_GB".
    if (auto colon = locale.find(':'); colon != std::string::npos) locale.resize(colon);
    if (auto at = locale.find('@'); at != std::string::npos) locale.resize(at);
    if (auto dot = locale.find('.'); dot != std::string::npos) locale.resize(dot);
    // Tested after the cuts, so "C.UTF-8" also gives "en", as does a value such as ":de" that
    // leaves nothing.
    if (locale.empty() || locale == "C" || locale == "POSIX") return "en";
    std::string lang = locale, region;
    if (auto us = locale.find('_'); us != std::string::npos) {
        lang = locale.substr(0, us);
        region = locale.substr(us + 1);
    }
    // Chinese gets a script part chosen by region: "zh_TW" becomes "zh-Hant-TW", while "zh_CN" and
    // a bare "zh" get "-Hans". Shortening can then stop at a script folder that serves several
    // regions.
    if (lang == "zh") {
        bool traditional = region == "TW" || region == "HK" || region == "MO";
        lang += traditional ? "-Hant" : "-Hans";
    }
    return region.empty() ? lang : lang + "-" + region;
}

}  // namespace

namespace {
std::mutex& resourcesMutex() {
    static std::mutex m;
    return m;
}
// Hands out a reference to shared state, so it may be used only while resourcesMutex() is held.
std::string& resourcesOverride() {
    static std::string p;
    return p;
}
}  // namespace

void ZMFunctionTools::setLanguageResourcesPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(resourcesMutex());
    resourcesOverride() = path;
}

std::string ZMFunctionTools::languageResourcesPath() {
    {
        std::lock_guard<std::mutex> lock(resourcesMutex());
        // The returned copy is made before the lock is released, so a concurrent
        // setLanguageResourcesPath cannot change it midway.
        if (!resourcesOverride().empty()) return resourcesOverride();
    }
    return zm::platform::resourcePath("lang");
}

std::string ZMFunctionTools::currentLanguage() {
    auto langs = zm::platform::UserDefaults::standard().objectForKey("AppleLanguages");
    // Values from the user defaults are returned as they stand; only the environment values below
    // go through identifierFromLocale.
    if (langs.is_array() && !langs.empty() && langs.front().is_string()) return langs.front().get<std::string>();
    if (langs.is_string() && !langs.get<std::string>().empty()) return langs.get<std::string>();
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // The first variable that is set and not empty decides; later ones are not consulted.
        if (v && *v) return identifierFromLocale(v);
    }
    return "en";
}

std::optional<std::string> ZMFunctionTools::findLanguageBundleFilePathWithLanguageFlag(const std::string& language) const {
    if (auto own = languageFolder(language)) return own;
    char sep = 0;
    // One separator serves the whole name, and "-" wins when both occur: "zh-Hant_TW" splits into
    // "zh" and "Hant_TW".
    if (language.find('-') != std::string::npos)
        sep = '-';
    else if (language.find('_') != std::string::npos)
        sep = '_';
    else
        return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t pos = language.find(sep, start);
        parts.push_back(language.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    // The full name was tried above, so a part is dropped before each lookup: "zh-Hans-CN" tries
    // "zh-Hans", then "zh", and ends with one part left.
    while (parts.size() >= 2) {
        parts.pop_back();
        std::string name = parts.front();
        for (size_t i = 1; i < parts.size(); ++i) name += std::string(1, sep) + parts[i];
        if (auto found = languageFolder(name)) return found;
    }
    return std::nullopt;
}

std::string ZMFunctionTools::localizedStringFromKeyString(const std::string& key) const {
    auto folder = findLanguageBundleFilePathWithLanguageFlag(currentLanguage());
    if (!folder || folder->empty()) folder = languageFolder("Base");
    // With no folder at all, the key comes back untouched, any "%s" in it included.
    if (!folder) return key;
    // Starting from the key makes it the fallback for an unreadable file, a table that is no
    // object, and an entry that is absent, empty or not a string.
    std::string text = key;
    std::string content;
    if (zm::platform::readFile(*folder + "/Localizable.json", content)) {
        auto table = zm::platform::parseBoundedJson(content);
        if (table.is_object()) {
            auto it = table.find(key);
            if (it != table.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
                text = it->get<std::string>();
        }
    }
    // Both placeholders are two characters long, so adding 2 resumes right behind the replacement:
    // "%s of %s" becomes "%@ of %@".
    for (size_t pos = 0; (pos = text.find("%s", pos)) != std::string::npos; pos += 2) text.replace(pos, 2, "%@");
    return text;
}
