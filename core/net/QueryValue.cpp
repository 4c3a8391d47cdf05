#include "core/net/QueryValue.h"

#include <glib.h>

namespace zm::net {

std::string queryValue(std::string_view text) {
    std::string in(text);
    gchar* escaped = g_uri_escape_string(in.c_str(), nullptr, FALSE);
    std::string out(escaped ? escaped : "");
    g_free(escaped);
    return out;
}

}  // namespace zm::net
