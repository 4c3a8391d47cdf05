/*
 * Formats a time by walking the pattern from left to right: a quoted part is copied, and a run of
 * one repeated character is handled as a unit whose length sets the width. The time is broken into
 * local calendar fields once, before the walk.
 */
#include "platform/DateFormatter.h"

#include <chrono>
#include <climits>
#include <cstdio>

namespace zm::platform {

namespace {
void appendNumber(std::string& out, long value, size_t width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*ld", static_cast<int>(width), value);
    out += buf;
}
}  // namespace

std::string DateFormatter::stringFromDate(std::time_t seconds, int milliseconds) const {
    std::tm tm{};
    // A date whose year no int holds is out of range, as one the calendar cannot place.
    if (!localtime_r(&seconds, &tm) || tm.tm_year > INT_MAX - 1900) return "";
    std::string out;
    const std::string& p = pattern_;
    for (size_t i = 0; i < p.size();) {
        char c = p[i];
        if (c == '\'') {
            // Quoted literal; '' is one apostrophe.
            size_t j = i + 1;
            if (j < p.size() && p[j] == '\'') {
                out.push_back('\'');
                i += 2;
                continue;
            }
            // A doubled quote inside the literal gives one apostrophe, so 'o''clock' yields
            // o'clock.
            while (j < p.size()) {
                if (p[j] == '\'') {
                    if (j + 1 < p.size() && p[j + 1] == '\'') {
                        out.push_back('\'');
                        j += 2;
                        continue;
                    }
                    break;
                }
                out.push_back(p[j++]);
            }
            // Steps past the closing quote. With no closing quote, j is already at the end and the
            // outer loop stops.
            i = j + 1;
            continue;
        }
        size_t run = 1;
        while (i + run < p.size() && p[i + run] == c) ++run;
        switch (c) {
            case 'y':
                // tm_year counts from 1900: 124 gives 24 for "yy" and 2024 for "yyyy".
                if (run == 2)
                    appendNumber(out, (tm.tm_year + 1900) % 100, 2);
                else
                    appendNumber(out, tm.tm_year + 1900, run);
                break;
            case 'M': appendNumber(out, tm.tm_mon + 1, run >= 2 ? 2 : 1); break;
            case 'd': appendNumber(out, tm.tm_mday, run >= 2 ? 2 : 1); break;
            case 'H': appendNumber(out, tm.tm_hour, run >= 2 ? 2 : 1); break;
            // The 12-hour clock has no hour 0: hours 0 and 12 give 12, hour 13 gives 1.
            case 'h': appendNumber(out, tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, run >= 2 ? 2 : 1); break;
            case 'm': appendNumber(out, tm.tm_min, run >= 2 ? 2 : 1); break;
            case 's': appendNumber(out, tm.tm_sec, run >= 2 ? 2 : 1); break;
            case 'S': {
                std::string ms;
                appendNumber(ms, milliseconds % 1000, 3);
                // Digits are cut, not rounded: 47 ms is "047", so "SS" gives 04 and "SSSS" gives
                // 0470.
                for (size_t k = 0; k < run; ++k) out.push_back(k < 3 ? ms[k] : '0');
                break;
            }
            case 'a': out += tm.tm_hour < 12 ? "AM" : "PM"; break;
            // Characters without a meaning here, such as separators, are copied as often as they
            // occur.
            default: out.append(run, c); break;
        }
        i += run;
    }
    return out;
}

std::string DateFormatter::stringFromNow() const {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return stringFromDate(static_cast<std::time_t>(ms / 1000), static_cast<int>(ms % 1000));
}

}  // namespace zm::platform
