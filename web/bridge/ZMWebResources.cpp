/*
 * Resolves a resource path by testing for the file beside the executable; the source-tree path is
 * returned unchecked.
 */
#include "web/bridge/ZMWebResources.h"

#include "platform/Xdg.h"

#include <sys/stat.h>

std::string zmWebResourcePath(const std::string& relative) {
    std::string beside = zm::platform::executableDir() + "/resources/" + relative;
    struct stat st {};
    if (::stat(beside.c_str(), &st) == 0) return beside;
    return std::string(ZM_SOURCE_DIR) + "/resources/" + relative;
}
