// The subtitle parser on any text, as SRT and as ASS, and the UTF-16 reading of subtitle files.
#include "media/runtime/Subtitles.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::uint64_t type : {0u, 1u}) {
        auto r = PNSubtitleParser::parseWithString(text, type);
        // Every start listed has its cue, with the end listed beside it.
        if (r.beginTimeArray.size() != r.endTimeArray.size() || r.beginTimeArray.size() != r.subtitlesDict.size())
            __builtin_trap();
        for (size_t i = 0; i < r.beginTimeArray.size(); ++i) {
            auto it = r.subtitlesDict.find(r.beginTimeArray[i]);
            if (it == r.subtitlesDict.end() || it->second.subtitle.empty()) __builtin_trap();
        }
    }
    std::string decoded;
    (void)zm::media::decodeUtf16(text, decoded);
    return 0;
}
