// The lenient reader of API replies, and writing back what it accepted.
#include "FuzzSupport.h"
#include "core/ZMSDKTools.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    zm::fuzz::home();
    auto bytes = zm::fuzz::text(data, size);
    (void)ZMSDKTools::repairUtf8(bytes);
    if (auto object = ZMSDKTools::jsonDataToDictionary(bytes)) {
        (void)ZMSDKTools::jsonOjbectToData(*object);
        (void)ZMSDKTools::dicToJsonString(*object);
        (void)ZMSDKTools::objectTojsonString(*object);
    }
    return 0;
}
