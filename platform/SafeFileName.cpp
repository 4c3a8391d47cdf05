#include "platform/SafeFileName.h"

namespace zm::platform {

std::string safeFileName(std::string_view name, std::string_view fallback) {
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '/' || c < 0x20 || c == 0x7F) continue;
        out.push_back(ch);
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
