#pragma once
// Subtitle files beside a local movie, and the parser of SRT and ASS text into timed cues.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct RBSubtitleModel {
    std::string name;         // path relative to the movie's folder
    std::string subtitleStr;  // the whole text; empty when it does not decode
    std::uint64_t type = 0;   // 0 SRT, 1 ASS
};

struct PNSubtitleInfo {
    float startDuration = 0;
    float endDuration = 0;
    std::string subtitle;
};

struct PNSubtitleParseResult {
    std::map<float, PNSubtitleInfo> subtitlesDict;
    std::vector<float> beginTimeArray;
    std::vector<float> endTimeArray;
};

class PNSubtitleParser {
public:
    // The cues of a text; type 0 SRT, 1 ASS, anything else the empty result. Linear in the text's length:
    // the patterns below are matched by hand, with the same results and without backtracking.
    static PNSubtitleParseResult parseWithString(std::string_view text, std::uint64_t subtitleType);
    static std::string srtPattern();
    static std::string assPattern();
    static std::string filterPattern();
};

namespace zm::media {

// Bounds of the walk below the movie's folder and of each file read.
inline constexpr int kSubtitleMaxDepth = 8;
inline constexpr std::size_t kSubtitleMaxEntries = 20000;
inline constexpr std::size_t kSubtitleMaxFiles = 200;
inline constexpr std::size_t kSubtitleMaxBytes = 8 * 1024 * 1024;

// The subtitle files below a folder, in the order the file system lists them (symbolic links not followed).
std::vector<RBSubtitleModel> subtitleFilesBelow(const std::string& folder);
// ASS text with each "\\N" as a line end, built in one pass: every byte is copied once (the string type is a
// parameter so that the copies can be counted).
template <class Str>
Str assLineBreaks(const Str& s) {
    Str out;
    out.reserve(s.size());
    std::size_t from = 0;
    for (std::size_t at = s.find("\\N"); at != Str::npos; at = s.find("\\N", from)) {
        out.append(s, from, at - from);
        out.push_back('\n');
        from = at + 2;
    }
    out.append(s, from, Str::npos);
    return out;
}

// UTF-16 bytes (byte-order mark honoured, big-endian without one) as UTF-8; false when they do not decode.
bool decodeUtf16(std::string_view bytes, std::string& out);

}  // namespace zm::media
