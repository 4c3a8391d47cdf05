#include "core/net/RequestLogText.h"

#include <vector>

namespace zm::net {

namespace {

using json = nlohmann::ordered_json;

constexpr std::size_t kMaxLogDepth = 64;
constexpr std::size_t kMaxLogBytes = 1 << 20;

std::string_view queryKey(std::string_view item) {
    auto eq = item.find('=');
    return eq == std::string_view::npos ? item : item.substr(0, eq);
}

// Depth of a value without recursion, stopping once `limit` is passed.
std::size_t depthOf(const json& value, std::size_t limit) {
    std::vector<std::pair<const json*, std::size_t>> stack{{&value, 1}};
    std::size_t deepest = 0;
    while (!stack.empty()) {
        auto [v, d] = stack.back();
        stack.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, d);
        if (deepest > limit) return deepest;
        for (const auto& child : *v) stack.emplace_back(&child, d + 1);
    }
    return deepest;
}

}  // namespace

bool isTokenKey(std::string_view key) {
    return key == "accessToken" || key == "ak" || key == "kid" || key == "userToken";
}

std::string redactedUrl(const std::string& url) {
    auto q = url.find('?');
    if (q == std::string::npos) return url;
    auto fragment = url.find('#', q);
    std::string_view query(url.data() + q + 1, (fragment == std::string::npos ? url.size() : fragment) - q - 1);
    std::string out = url.substr(0, q + 1);
    std::size_t start = 0;
    while (true) {
        auto amp = query.find('&', start);
        std::string_view item = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        std::string_view key = queryKey(item);
        if (isTokenKey(key)) {
            out.append(key).append("=");
        } else {
            out.append(item);
        }
        if (amp == std::string_view::npos) break;
        out.push_back('&');
        start = amp + 1;
    }
    if (fragment != std::string::npos) out.append(url, fragment, std::string::npos);
    return out;
}

json redactedJson(const json& value) {
    if (!value.is_structured() || depthOf(value, kMaxLogDepth) > kMaxLogDepth) return value.is_structured() ? json() : value;
    json copy = value;
    std::vector<json*> stack{&copy};
    while (!stack.empty()) {
        json* v = stack.back();
        stack.pop_back();
        if (v->is_object()) {
            for (auto it = v->begin(); it != v->end(); ++it) {
                if (isTokenKey(it.key()) && !it->is_null()) *it = "";
                else if (it->is_structured()) stack.push_back(&*it);
            }
        } else if (v->is_array()) {
            for (auto& child : *v)
                if (child.is_structured()) stack.push_back(&child);
        }
    }
    return copy;
}

std::string logText(const json* value) {
    if (!value || value->is_null()) return "(null)";
    if (depthOf(*value, kMaxLogDepth) > kMaxLogDepth) return "(a value nested too deep to write)";
    std::string text = redactedJson(*value).dump(-1, ' ', false, json::error_handler_t::replace);
    return logReplyText(text);
}

std::string logReplyText(std::string_view text) {
    if (text.size() <= kMaxLogBytes) return std::string(text);
    std::string out(text.substr(0, kMaxLogBytes));
    // Do not end inside a UTF-8 sequence.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80)) out.pop_back();
    out += "… (" + std::to_string(text.size()) + " bytes)";
    return out;
}

}  // namespace zm::net
