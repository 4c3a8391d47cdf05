// The service settings file, loaded over the built-in values.
#include "FuzzSupport.h"
#include "core/net/ServiceSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static const std::string path = zm::fuzz::home() + "/service.json";
    zm::fuzz::writeInput(path, data, size);
    auto s = zm::net::ServiceSettings::loadFromFile(path);
    (void)s;
    return 0;
}
