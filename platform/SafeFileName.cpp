#include "platform/SafeFileName.h"

#include <glib.h>

namespace zm::platform {

namespace {

// Characters that change how a name reads without showing: C1 controls and the bidirectional marks,
// embeddings, overrides and isolates (U+202E shows "exe.txt" for "txt.exe").
bool isHiddenControl(gunichar c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8

}  // namespace

std::string safeFileName(std::string_view name, std::string_view fallback) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {
            if (b != '/' && b >= 0x20 && b != 0x7F) out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const gunichar c = g_utf8_get_char_validated(name.data() + i, static_cast<gssize>(name.size() - i));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            out += kReplacement;
            ++i;
            continue;
        }
        const std::size_t len = static_cast<std::size_t>(g_utf8_skip[b]);
        if (!isHiddenControl(c)) out.append(name.substr(i, len));
        i += len;
    }
    if (out.size() > 255) {
        size_t cut = 255;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    if (out.empty() || out == "." || out == "..") return std::string(fallback);
    return out;
}

}  // namespace zm::platform
