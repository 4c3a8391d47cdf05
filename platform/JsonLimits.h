#pragma once
// Bounds on JSON that comes from outside (replies, pages, files). A document nested deeper than the bound is
// refused before it is parsed, since copying, printing or storing such a value recurses once per level.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace zm::platform {

inline constexpr std::size_t kMaxJsonDepth = 64;

// Whether the brackets of `text` (outside strings) nest deeper than `limit`. Malformed text is only scanned,
// not judged: the parser refuses it afterwards.
bool jsonNestsDeeperThan(std::string_view text, std::size_t limit = kMaxJsonDepth);
// Nesting depth of a value (a scalar is 0, [] is 1), counted without recursion; stops once past `limit`.
std::size_t jsonDepth(const nlohmann::ordered_json& value, std::size_t limit = kMaxJsonDepth);

// The parsed text, or a discarded value when it is not JSON or nests too deep. Never throws.
nlohmann::ordered_json parseBoundedJson(std::string_view text);
// The same for code that keeps plain (sorted) objects.
nlohmann::json parseBoundedPlainJson(std::string_view text);

}  // namespace zm::platform
