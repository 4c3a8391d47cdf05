#pragma once
// One safe file name from a name that came from outside (a device, a page, a reply): no "/", no NUL, no C0 or
// C1 control characters, no DEL, no bidirectional controls, bytes that are not UTF-8 replaced by U+FFFD, never
// "." or "..", at most 255 bytes (cut at a UTF-8 character boundary).
#include <string>
#include <string_view>

namespace zm::platform {

// `fallback` stands in when nothing usable is left.
std::string safeFileName(std::string_view name, std::string_view fallback = "_");

}  // namespace zm::platform
