#pragma once
// One file picked on the desktop window for an upload, and its bytes read with a bound.
#include "core/ZMFunctionTools.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zm::transfer {

// Shows a one-file panel (home folder, files only, the given extensions) from the main queue. A dismissed panel
// answers -20003, anything but one non-empty path -20006, through `reply`; otherwise `then` gets the path.
void pickOneFile(const std::vector<std::string>& extensions, ZMFunctionTools::CommandReplyBlock reply,
                 std::function<void(const std::string& path)> then);

enum class ReadResult { Ok, Unreadable, TooLarge };
// The whole content of a regular file (a link is followed to one; a device, pipe or folder is unreadable),
// never more than `maxBytes` + 1 bytes read.
ReadResult readPickedFile(const std::string& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& bytes);

// The picture types of the upload panels (common pictures and camera raw pictures) as file name extensions.
const std::vector<std::string>& pictureExtensions();

// The lower-case extension of a path's last component, "" when it has none.
std::string lowerExtension(const std::string& path);

}  // namespace zm::transfer
