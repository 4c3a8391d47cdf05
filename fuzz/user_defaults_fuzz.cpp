// The defaults file: loaded from the input, every stored key read with each typed reader, then one change
// written back.
#include "FuzzSupport.h"
#include "platform/UserDefaults.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    // Built on the first run and kept, as the folder name does not depend on the input.
    static const std::string folder = zm::fuzz::home() + "/defaults";
    std::error_code ec;
    // Wiping the folder keeps one run's defaults out of the next; failures land in ec instead of
    // being thrown.
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    const std::string path = folder + "/defaults.json";
    zm::fuzz::writeInput(path, data, size);
    zm::platform::UserDefaults defaults(path);
    auto keys = zm::platform::UserDefaults::json::array();
    {
        std::string text;
        // With exceptions turned off, malformed text gives a discarded value, so is_object() is
        // false and the loop below reads no key.
        auto parsed = nlohmann::ordered_json::parse(zm::fuzz::text(data, size), nullptr, false);
        if (parsed.is_object())
            for (auto& [key, value] : parsed.items()) keys.push_back(key);
    }
    for (auto& k : keys) {
        const std::string key = k.get<std::string>();
        (void)defaults.objectForKey(key);
        (void)defaults.boolForKey(key);
        (void)defaults.integerForKey(key);
        (void)defaults.doubleForKey(key);
        (void)defaults.stringForKey(key);
    }
    (void)defaults.doubleForKey("zoom");
    // The change goes on top of whatever was loaded, even when the input was not valid JSON.
    defaults.setInteger("fuzz", 1);
    return 0;
}
