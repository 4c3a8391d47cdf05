#pragma once
// Dates as text in the local time zone, with the pattern letters of the system date formatter
// (yyyy, yy, MM, M, dd, d, HH, H, hh, h, mm, m, ss, s, SSS, a, 'quoted text').
#include <ctime>
#include <string>

namespace zm::platform {

class DateFormatter {
public:
    explicit DateFormatter(std::string pattern) : pattern_(std::move(pattern)) {}
    const std::string& pattern() const { return pattern_; }
    // Seconds since 1970, with an optional millisecond part for "S" letters.
    std::string stringFromDate(std::time_t seconds, int milliseconds = 0) const;
    // The current time.
    std::string stringFromNow() const;

private:
    std::string pattern_;
};

}  // namespace zm::platform
