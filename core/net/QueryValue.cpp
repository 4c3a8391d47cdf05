#include "core/net/QueryValue.h"

#include <glib.h>

namespace zm::net {

std::string queryValue(std::string_view text) {
    // Every byte but the unreserved ones is escaped, NUL too, so that nothing of the value is lost.
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace zm::net
