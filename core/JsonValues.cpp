/*
 * Reads loosely typed JSON and gives plain C++ values. member() finds a key or falls back to one
 * shared null, and the converters then pick a reading by the value's type, so a missing member and
 * an unfit one take the same path to the empty result. The converters lean on each other: truth()
 * and unsignedInteger() hand the cases they don't treat themselves to integer(). Values out of
 * range are held at the limits of the result type instead of wrapping.
 */
#include "core/JsonValues.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace zm::jsonv {

namespace {
// A static object, so that member() can return a reference even when there is nothing to refer to.
const json& nullValue() {
    static const json n;
    return n;
}

// Casting a double that doesn't fit the target integer is undefined, so NaN and both ends are
// settled before the cast. The bound is 2^63, since the largest int64 has no exact double; hence
// >= and not >. The cast drops the fraction: -2.9 gives -2.
std::int64_t fromDouble(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// Leading number of a text, as the system's integer conversion of a text reads it.
double leadingNumber(const std::string& s) {
    char* end = nullptr;
    double d = g_ascii_strtod(s.c_str(), &end);  // the decimal mark of JSON, not of the locale
    if (end == s.c_str()) return 0;
    return d;
}
}  // namespace

// The result refers into `object` or to the shared null, so it must not be kept longer than
// `object`. Calls can be nested, as a null passed in gives null again.
const json& member(const json& object, const char* key) {
    if (!object.is_object()) return nullValue();
    auto it = object.find(key);
    if (it == object.end()) return nullValue();
    return *it;
}

std::string text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    // dump() writes the number as JSON does: 5 gives "5" and 1.0 gives "1.0".
    if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float()) return value.dump();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    return "";
}

std::int64_t integer(const json& value) {
    if (value.is_number_unsigned()) {  // before the signed test, which unsigned values also pass
        auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) return fromDouble(value.get<double>());
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // strtoll stops at the first character that doesn't fit: "12abc" gives 12, "1.9" gives 1 and
    // "1e3" gives 1.
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        errno = 0;
        char* end = nullptr;
        long long v = std::strtoll(s.c_str(), &end, 10);
        if (end == s.c_str()) return 0;
        return v;  // strtoll saturates on overflow
    }
    return 0;
}

std::uint64_t unsignedInteger(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        // Written as a negated test so that NaN, for which each comparison is false, also gives 0.
        if (!(d > 0)) return 0;
        if (d >= 1.8446744073709552e19) return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(d);
    }
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        // strtoull accepts a minus sign and wraps the value, so "-1" would become the largest
        // unsigned number.
        if (s.find('-') != std::string::npos) return 0;
        errno = 0;
        char* end = nullptr;
        unsigned long long v = std::strtoull(s.c_str(), &end, 10);
        if (end == s.c_str()) return 0;
        return v;
    }
    // Signed integers and booleans are left at this point; null, arrays and objects come back as
    // 0.
    auto i = integer(value);
    return i < 0 ? 0 : static_cast<std::uint64_t>(i);
}

double number(const json& value) {
    double d = 0;
    if (value.is_number()) d = value.get<double>();
    else if (value.is_boolean()) d = value.get<bool>() ? 1 : 0;
    else if (value.is_string()) d = leadingNumber(value.get_ref<const std::string&>());
    // Callers convert and compare: never hand out an infinity or a NaN ("1e999", "inf", "nan").
    if (std::isnan(d)) return 0;
    return std::clamp(d, -std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
}

bool truth(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (s == "true" || s == "TRUE" || s == "YES" || s == "yes" || s == "Y" || s == "y") return true;
        // Goes through the integer reading, so the text "0.5" is false while the number 0.5 is
        // true.
        return integer(value) != 0;
    }
    return false;
}

std::int64_t saturatingMultiply(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    // On overflow r holds a wrapped value, so the limit is chosen from the signs of the operands.
    // A zero operand can't overflow, so two signs settle it.
    if (__builtin_mul_overflow(a, b, &r))
        return ((a < 0) != (b < 0)) ? std::numeric_limits<std::int64_t>::min()
                                    : std::numeric_limits<std::int64_t>::max();
    return r;
}

}  // namespace zm::jsonv
