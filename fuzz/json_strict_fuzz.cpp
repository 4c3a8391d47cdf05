// The strict reader of page requests, and writing back what it accepted.
#include "FuzzSupport.h"
#include "core/ZMSDKTools.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    zm::fuzz::home();
    if (auto value = ZMSDKTools::jsonToDictionary(zm::fuzz::text(data, size))) {
        (void)ZMSDKTools::objectToJsonData(*value);
        (void)ZMSDKTools::dicToJsonString(*value);
    }
    (void)ZMSDKTools::objectTojsonString(std::vector<std::uint8_t>(data, data + size));
    return 0;
}
