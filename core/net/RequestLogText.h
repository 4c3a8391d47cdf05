#pragma once
// Texts that describe an exchange for the request log. The values of secrets (tokens, passwords, keys,
// authorisation headers) are left out of addresses, objects and log texts so that none reaches a log.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zm::net {

// Whether a member, query item or header of that name holds a secret ("accessToken", "ak", "kid", "userToken",
// "password", "refreshToken", "Authorization", any name with "token", "secret", "password" …), in any case.
bool isTokenKey(std::string_view key);
// The address with the values of token query items removed ("…?accessToken=&deviceId=d1").
std::string redactedUrl(const std::string& url);
// The value with token members' values replaced by "" at any depth.
nlohmann::ordered_json redactedJson(const nlohmann::ordered_json& value);
// Text form of a value for a log line: "(null)" for nothing, else compact JSON. Values nested deeper than the
// log needs, or very long, are shortened rather than written out in full.
std::string logText(const nlohmann::ordered_json* value);
// A text for a log file with the values of secrets blanked wherever they appear as a JSON member (also one
// escaped inside a text), a query item or a header line.
std::string redactedText(std::string_view text);
// A reply text for a log line, cut to a bound with a note of its full length.
std::string logReplyText(std::string_view text);

}  // namespace zm::net
