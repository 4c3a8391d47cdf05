#pragma once
// One value for a URL query, percent-encoded so that it cannot end the item or the query ("&", "=", "#", "+").
#include <string>
#include <string_view>

namespace zm::net {

std::string queryValue(std::string_view text);

}  // namespace zm::net
