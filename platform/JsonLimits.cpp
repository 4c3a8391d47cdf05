/*
 * Guards JSON parsing with a linear scan that measures bracket nesting before the parser builds
 * anything, and measures built values with an explicit stack.
 */
#include "platform/JsonLimits.h"

#include <cstring>
#include <vector>

namespace zm::platform {

bool jsonNestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char c = *p++;
        if (c == '"') {
            // Skip the string: up to the next quote not escaped by a backslash.
            while (p < end) {
                const void* q = std::memchr(p, '"', static_cast<std::size_t>(end - p));
                if (!q) return false;
                const char* quote = static_cast<const char*>(q);
                std::size_t backslashes = 0;
                // An even number of backslashes are escaped pairs, so the quote closes the string:
                // \\" closes it, \" does not. Counting stops at p, where this search began.
                for (const char* b = quote; b > p && b[-1] == '\\'; --b) ++backslashes;
                p = quote + 1;
                if (backslashes % 2 == 0) break;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::size_t jsonDepth(const nlohmann::ordered_json& value, std::size_t limit) {
    // Holds pointers into value with their depth. For [[1],2] the root is 1 and [1] is 2; the
    // scalars are skipped, so the answer is 2.
    std::vector<std::pair<const nlohmann::ordered_json*, std::size_t>> stack{{&value, 1}};
    std::size_t deepest = 0;
    while (!stack.empty()) {
        auto [v, d] = stack.back();
        stack.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, d);
        // Parents are visited before their children, so the result here is exactly limit + 1.
        if (deepest > limit) return deepest;
        for (const auto& child : *v) stack.emplace_back(&child, d + 1);
    }
    return deepest;
}

namespace {
template <class Json>
Json parseBounded(std::string_view text) {
    if (jsonNestsDeeperThan(text)) return Json(Json::value_t::discarded);
    // The last argument turns exceptions off: malformed text also gives a discarded value.
    return Json::parse(text.begin(), text.end(), nullptr, false);
}
}  // namespace

nlohmann::ordered_json parseBoundedJson(std::string_view text) { return parseBounded<nlohmann::ordered_json>(text); }
nlohmann::json parseBoundedPlainJson(std::string_view text) { return parseBounded<nlohmann::json>(text); }

}  // namespace zm::platform
