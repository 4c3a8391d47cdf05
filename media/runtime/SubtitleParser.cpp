// The subtitle parser: the SRT and ASS patterns matched by hand, and the UTF-16 reading of subtitle files.
#include "media/runtime/Subtitles.h"

#include <algorithm>
#include <cstdlib>

namespace {

// ---- Code points of UTF-8 text ----

// Decodes the code point at `pos`; a malformed byte counts as one code point of its own.
char32_t codePointAt(std::string_view t, size_t pos, size_t& len) {
    const auto b = static_cast<unsigned char>(t[pos]);
    if (b < 0x80) {
        len = 1;
        return b;
    }
    // The lead byte sets the length; a stray continuation byte gives 0 and, like a sequence cut
    // off by the end of the text, becomes one U+FFFD of length 1.
    size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (need == 0 || pos + need > t.size()) {
        len = 1;
        return 0xFFFD;
    }
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or four bytes. So
    // E2 80 A8 starts as 2, becomes 0x80, then 0x2028, a line terminator.
    char32_t cp = b & (0x3F >> (need - 1));
    for (size_t i = 1; i < need; ++i) {
        const auto c = static_cast<unsigned char>(t[pos + i]);
        // Stepping by one byte leaves the bytes after a broken lead to be decoded themselves, so a
        // line end there is not swallowed.
        if ((c & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    len = need;
    return cp;
}

// This set is wider than what lineEnd accepts: U+2028 or a lone CR stops a `.` run but does not
// complete a line.
bool isLineTerminator(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The text as code points with their byte offsets, and where the line terminators and commas lie.
struct Text {
    // A view, not a copy: the caller's text must outlive this object.
    std::string_view bytes;
    std::vector<char32_t> cp;
    std::vector<size_t> offset;  // byte offset of each code point, plus the end
    // Both lists hold code point indexes, not byte offsets, in ascending order, which the binary
    // searches rely on.
    std::vector<size_t> terminators;
    std::vector<size_t> commas;

    explicit Text(std::string_view t) : bytes(t) {
        for (size_t pos = 0; pos < t.size();) {
            size_t len = 1;
            char32_t c = codePointAt(t, pos, len);
            if (isLineTerminator(c)) terminators.push_back(cp.size());
            if (c == U',') commas.push_back(cp.size());
            cp.push_back(c);
            offset.push_back(pos);
            pos += len;
        }
        // The extra entry lets slice take size() as its end.
        offset.push_back(t.size());
    }
    size_t size() const { return cp.size(); }
    // `.`: any code point but a line terminator.
    bool dot(size_t i) const { return i < cp.size() && !isLineTerminator(cp[i]); }
    bool is(size_t i, char32_t c) const { return i < cp.size() && cp[i] == c; }
    std::string_view slice(size_t from, size_t to) const { return bytes.substr(offset[from], offset[to] - offset[from]); }
    // Returns i itself when a terminator stands there, and size() when none is left.
    size_t nextTerminator(size_t i) const {
        auto it = std::lower_bound(terminators.begin(), terminators.end(), i);
        return it == terminators.end() ? cp.size() : *it;
    }
    size_t nextComma(size_t i) const {
        auto it = std::lower_bound(commas.begin(), commas.end(), i);
        return it == commas.end() ? cp.size() : *it;
    }
    // `\r?\n` at i: the index after it, or npos.
    size_t lineEnd(size_t i) const {
        if (is(i, U'\r') && is(i + 1, U'\n')) return i + 2;
        if (is(i, U'\n')) return i + 1;
        return std::string::npos;
    }
    // `.+\r?\n` at i: the index after it, or npos.
    size_t fullLine(size_t i) const {
        const size_t e = nextTerminator(i);
        // An empty line does not satisfy `.+`, which is what ends an SRT cue's text. A last line
        // without a line end does not count either.
        if (e == i) return std::string::npos;
        return lineEnd(e);
    }
};

// A number read the lenient way: leading blanks, a sign, digits, a fraction; 0 when there is none.
double numberOf(std::string_view s) {
    // The copy is null-terminated, so the scans below stop at its end.
    std::string t(s);
    const char* p = t.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    const char* digits = q;
    while (*q >= '0' && *q <= '9') ++q;
    if (*q == '.') {
        ++q;
        while (*q >= '0' && *q <= '9') ++q;
    }
    if (q == digits) return 0;
    // Handing over just the scanned characters keeps strtod from reading exponents or hexadecimal:
    // "1e" gives 1 and "0x" gives 0.
    return std::strtod(std::string(p, q).c_str(), nullptr);
}

struct Span {
    size_t from = 0, to = 0;
};

// Two `.` in a row as a group.
bool dots(const Text& t, size_t& i, size_t n, Span* group) {
    for (size_t k = 0; k < n; ++k)
        if (!t.dot(i + k)) return false;
    // The index moves on only after all n code points have matched; the group is optional because
    // fractions of a second are matched but not kept.
    if (group) *group = {i, i + n};
    i += n;
    return true;
}

bool lit(const Text& t, size_t& i, std::u32string_view s) {
    for (size_t k = 0; k < s.size(); ++k)
        if (!t.is(i + k, s[k])) return false;
    i += s.size();
    return true;
}

// Slots 1 to 3 hold the start's hours, minutes and seconds, 4 to 6 the end's, 7 the text. A failed
// attempt may leave some slots overwritten, so read them only after a success.
struct Match {
    Span g[8];
    size_t end = 0;
};

// "(..):(..):(..),... --> (..):(..):(..),...(?: !!!)?\r?\n((.+\r?\n)*)" at i.
bool srtAt(const Text& t, size_t i, Match& m) {
    // The operands run left to right, each advancing i. The three places after the comma are
    // checked but not captured, so "00:01:02,500" starts at 62 s.
    if (!(dots(t, i, 2, &m.g[1]) && lit(t, i, U":") && dots(t, i, 2, &m.g[2]) && lit(t, i, U":") &&
          dots(t, i, 2, &m.g[3]) && lit(t, i, U",") && dots(t, i, 3, nullptr) && lit(t, i, U" --> ") &&
          dots(t, i, 2, &m.g[4]) && lit(t, i, U":") && dots(t, i, 2, &m.g[5]) && lit(t, i, U":") &&
          dots(t, i, 2, &m.g[6]) && lit(t, i, U",") && dots(t, i, 3, nullptr)))
        return false;
    // The optional mark is tried on a copy, so i stays put unless a line end follows it.
    size_t j = i;
    if (lit(t, j, U" !!!") && t.lineEnd(j) != std::string::npos) i = j;
    const size_t after = t.lineEnd(i);
    if (after == std::string::npos) return false;
    size_t k = after;
    // Takes lines up to the first blank one. With none, group 7 is empty and the match still
    // holds; addCue then drops it.
    for (size_t next; (next = t.fullLine(k)) != std::string::npos;) k = next;
    m.g[7] = {after, k};
    m.end = k;
    return true;
}

// "(.):(..):(..)\...,(.):(..):(..)\...,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,(.+\r?\n)" at i (after ".+,").
bool assTailAt(const Text& t, size_t i, Match& m) {
    if (!(dots(t, i, 1, &m.g[1]) && lit(t, i, U":") && dots(t, i, 2, &m.g[2]) && lit(t, i, U":") &&
          dots(t, i, 2, &m.g[3]) && lit(t, i, U".") && dots(t, i, 2, nullptr) && lit(t, i, U",") &&
          dots(t, i, 1, &m.g[4]) && lit(t, i, U":") && dots(t, i, 2, &m.g[5]) && lit(t, i, U":") &&
          dots(t, i, 2, &m.g[6]) && lit(t, i, U".") && dots(t, i, 2, nullptr) && lit(t, i, U",")))
        return false;
    // Skips six comma-ended fields, which may be empty or span lines. After the times,
    // "Default,,0,0,0,,Hi, you" leaves "Hi, you": later commas belong to the text.
    for (int field = 0; field < 6; ++field) {
        i = t.nextComma(i);
        if (i >= t.size()) return false;
        ++i;
    }
    const size_t end = t.fullLine(i);
    if (end == std::string::npos) return false;
    m.g[7] = {i, end};
    m.end = end;
    return true;
}

// The ASS pattern's first match at or after `from`. The leading ".+," is greedy, so on a line the last comma
// whose tail matches wins; when no comma of a line does, no later start on that line can match either.
bool assSearch(const Text& t, size_t from, Match& m) {
    size_t s = from;
    while (s < t.size()) {
        if (!t.dot(s)) {
            ++s;
            continue;
        }
        const size_t lineStop = t.nextTerminator(s);
        auto first = std::upper_bound(t.commas.begin(), t.commas.end(), s);  // at least one character before it
        auto last = std::lower_bound(t.commas.begin(), t.commas.end(), lineStop);
        // Going backwards from the line's last comma reproduces the greedy choice, so the first
        // success is the right one.
        for (auto it = last; it != first;) {
            --it;
            if (assTailAt(t, *it + 1, m)) return true;
        }
        s = lineStop;
    }
    return false;
}

// Removes every "{…}" block: a "{" up to the next "}" (line ends included).
std::string withoutStyleBlocks(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t open = s.find('{', i);
        if (open == std::string::npos) break;
        size_t close = s.find('}', open + 1);
        // An unclosed "{" is kept with all that follows: "{i}Hi{x" becomes "Hi{x".
        if (close == std::string::npos) break;
        out.append(s, i, open - i);
        i = close + 1;
    }
    out.append(s, i, std::string::npos);
    return out;
}

void addCue(PNSubtitleParseResult& r, const Text& t, const Match& m, std::uint64_t type) {
    // Stamps without text make no cue and no entry in the time arrays.
    if (m.g[7].to == m.g[7].from) return;
    std::string text = withoutStyleBlocks(std::string(t.slice(m.g[7].from, m.g[7].to)));
    auto seconds = [&](int h, int mi, int s) {
        return numberOf(t.slice(m.g[s].from, m.g[s].to)) + numberOf(t.slice(m.g[h].from, m.g[h].to)) * 3600 +
               numberOf(t.slice(m.g[mi].from, m.g[mi].to)) * 60;
    };
    const float start = static_cast<float>(seconds(1, 2, 3));
    if (type == 1) text = zm::media::assLineBreaks(text);
    // Cues with an equal start share one entry: 62–64 followed by 62–66 stays 62–64 and gains the
    // second text. The two arrays grow together, in order of first appearance, while the map is
    // sorted by start.
    auto it = r.subtitlesDict.find(start);
    if (it == r.subtitlesDict.end()) {
        const float end = static_cast<float>(seconds(4, 5, 6));
        PNSubtitleInfo cue;
        cue.startDuration = start;
        cue.endDuration = end;
        it = r.subtitlesDict.emplace(start, std::move(cue)).first;
        r.beginTimeArray.push_back(start);
        r.endTimeArray.push_back(end);
    }
    it->second.subtitle += text;
}

}  // namespace

PNSubtitleParseResult PNSubtitleParser::parseWithString(std::string_view text, std::uint64_t subtitleType) {
    PNSubtitleParseResult r;
    if (text.empty() || subtitleType > 1) return r;
    const Text t(text);
    Match m;
    size_t pos = 0;
    while (pos < t.size()) {
        bool found = false;
        if (subtitleType == 0) {
            // Stamps may begin anywhere, so each code point from pos on is tried as a start.
            for (size_t s = pos; s < t.size(); ++s)
                if (srtAt(t, s, m)) {
                    found = true;
                    break;
                }
        } else {
            found = assSearch(t, pos, m);
        }
        if (!found) break;
        addCue(r, t, m, subtitleType);
        // A match covers at least its stamps, so pos moves forward and the loop ends.
        pos = m.end;
    }
    return r;
}

// The pattern as text; srtAt matches it by hand, so the two must change together. The same holds
// for assPattern with assSearch and for filterPattern with withoutStyleBlocks.
std::string PNSubtitleParser::srtPattern() {
    return "(..):(..):(..),... --> (..):(..):(..),...(?: !!!)?\\r?\\n((.+\\r?\\n)*)";
}
std::string PNSubtitleParser::assPattern() {
    return ".+,(.):(..):(..)\\...,(.):(..):(..)\\...,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,(.+\\r?\\n)";
}
std::string PNSubtitleParser::filterPattern() { return "(\\{[^\\}]*\\})"; }

namespace zm::media {

// Empty input succeeds with empty output. After a failure further in, `out` may hold the part
// decoded so far, so go by the result.
bool decodeUtf16(std::string_view bytes, std::string& out) {
    out.clear();
    if (bytes.size() % 2 != 0) return false;
    bool little = false;
    size_t i = 0;
    if (bytes.size() >= 2) {
        const auto a = static_cast<unsigned char>(bytes[0]), b = static_cast<unsigned char>(bytes[1]);
        if (a == 0xFF && b == 0xFE) little = true, i = 2;
        else if (a == 0xFE && b == 0xFF) i = 2;
    }
    // The even length checked above guarantees the second byte of a unit; the unsigned casts
    // prevent sign extension.
    auto unit = [&](size_t at) -> char16_t {
        const auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
        return little ? static_cast<char16_t>(a | (b << 8)) : static_cast<char16_t>((a << 8) | b);
    };
    out.reserve(bytes.size());
    for (; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate needs two more bytes at i + 2 and i + 3.
            if (i + 3 >= bytes.size()) return false;
            const char16_t lo = unit(i + 2);
            if (lo < 0xDC00 || lo > 0xDFFF) return false;
            // Joins the pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step
            // below passes over the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
            i += 2;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            // A low surrogate without a high one before it makes the whole text undecodable.
            return false;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Six bits go into each trailing byte: U+00E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Reached by joined pairs alone: U+1F600 becomes F0 9F 98 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

}  // namespace zm::media
