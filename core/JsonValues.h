#pragma once
// Lenient reads of members of JSON replies, in the manner of the system's value conversions: a number or a
// numeric text gives a number, a number gives its text, a missing or unfit member gives "", 0 or false.
// Never throws.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace zm::jsonv {

using json = nlohmann::ordered_json;

// The member `key` of `object` when `object` is an object that has it, else null.
const json& member(const json& object, const char* key);

std::string text(const json& value);
std::int64_t integer(const json& value);     // saturates at the 64-bit limits; fractions dropped
std::uint64_t unsignedInteger(const json& value);  // negative values give 0
double number(const json& value);  // finite: infinities saturate, NaN gives 0
bool truth(const json& value);  // true, non-zero numbers, "true"/"YES"/"yes", non-zero numeric texts

inline std::string text(const json& o, const char* key) { return text(member(o, key)); }
inline std::int64_t integer(const json& o, const char* key) { return integer(member(o, key)); }
inline std::uint64_t unsignedInteger(const json& o, const char* key) { return unsignedInteger(member(o, key)); }
inline double number(const json& o, const char* key) { return number(member(o, key)); }
inline bool truth(const json& o, const char* key) { return truth(member(o, key)); }

// a * b saturated at the signed 64-bit limits.
std::int64_t saturatingMultiply(std::int64_t a, std::int64_t b);

}  // namespace zm::jsonv
