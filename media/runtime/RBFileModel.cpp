/*
 * Turns a media record into text: a localised label for its resolution and a one-line summary of
 * its path, name and type.
 */
#include "media/runtime/RBFileModel.h"

#include "core/ZMFunctionTools.h"

std::string RBFileModel::resolutionTypeString() const {
    static const char* const keys[] = {"bitrate_original", "bitrate_standard", "bitrate_high", "bitrate_super"};
    // Also keeps the index inside keys.
    if (resolutionType < 0 || resolutionType > 3) return "";
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(keys[resolutionType]);
}

std::string RBFileModel::description() const {
    return "path___" + path + "   name____" + name + "  type___" + std::to_string(fileType);
}
