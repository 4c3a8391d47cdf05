/*
 * Replaces placeholders in a single pass from left to right, so a "%@" inside an argument is
 * copied as it stands and not filled again.
 */
#include "core/TextFormat.h"

namespace zm {

std::string fillFormat(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(format.size() + 32);
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        // A "%" at the end or before another character is copied unchanged; surplus arguments are
        // ignored.
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '@') {
                if (next != args.end()) out.append(*next++);
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
        }
        out.push_back(format[i]);
    }
    return out;
}

}  // namespace zm
