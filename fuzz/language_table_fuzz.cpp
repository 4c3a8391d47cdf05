// A language table: the input's first line is the key looked up, the rest the table's file.
#include "FuzzSupport.h"
#include "core/ZMFunctionTools.h"

#include <filesystem>

// Looks up a key from the input in a table from the same input, through the shared tools object.
// The resources folder and LANGUAGE are set once, on the first input; the table file is
// overwritten before each lookup.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static const std::string lang = [] {
        std::string p = zm::fuzz::home() + "/lang";
        std::filesystem::create_directories(p + "/Base.lproj");
        ZMFunctionTools::setLanguageResourcesPath(p);
        setenv("LANGUAGE", "xx", 1);
        return p;
    }();
    auto input = zm::fuzz::text(data, size);
    size_t nl = input.find('\n');
    std::string key(input.substr(0, nl));
    // Without a newline the whole input is the key and the table file is written empty; "a\n{}"
    // gives key "a" and table "{}".
    std::string_view table = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    zm::fuzz::writeInput(lang + "/Base.lproj/Localizable.json", reinterpret_cast<const std::uint8_t*>(table.data()),
                         table.size());
    (void)ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
    (void)ZMFunctionTools::shareFunctionTools().findLanguageBundleFilePathWithLanguageFlag(key);
    return 0;
}
