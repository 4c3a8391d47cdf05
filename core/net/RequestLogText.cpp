/*
 * Prepares URLs, JSON values and free text for the log by blanking values that stand under a
 * secret-looking name and by cutting long text. isTokenKey() makes that decision for the three
 * forms, so a change to its words affects them all. logText() is the full path for JSON: depth
 * check, redaction on a copy, output as text, then the cut in logReplyText(). redactedUrl() and
 * redactedText() only blank values and leave the length to their caller. Nothing is kept between
 * calls, and the inputs are not modified.
 */
#include "core/net/RequestLogText.h"

#include "platform/JsonLimits.h"

#include <vector>

namespace zm::net {

namespace {

using json = nlohmann::ordered_json;

// Copying and writing JSON recurse once per level, so deeper values are refused before either
// starts.
constexpr std::size_t kMaxLogDepth = 64;
constexpr std::size_t kMaxLogBytes = 1 << 20;

// An item without "=" is all name, so a lone "token" is judged as well and comes out as "token=".
std::string_view queryKey(std::string_view item) {
    auto eq = item.find('=');
    return eq == std::string_view::npos ? item : item.substr(0, eq);
}

}  // namespace

namespace {

// `word` at position i of k (whose letter there is word[0] already).
bool startsWith(std::string_view k, std::size_t i, std::string_view word) {
    // The length test comes first and keeps the reads below inside `k`; `i` must be a valid
    // position. `word` needs at least two letters, because word[1] is read without a check.
    if (k.size() - i < word.size() || k[i + 1] != word[1]) return false;
    for (std::size_t j = 2; j < word.size(); ++j)
        if (k[i + j] != word[j]) return false;
    return true;
}

// Whether the normalised name holds one of the secret words, in one pass: each position is tried only against
// the words that begin with its letter (logs are full of names, and this runs for every one of them).
bool holdsSecretWord(std::string_view k) {
    // A word counts anywhere in the name, so "mytokenid" matches. A new word belongs under the
    // case of its first letter, in lower case and without separators; "api-key" could not match,
    // since the caller has removed the "-".
    for (std::size_t i = 0; i < k.size(); ++i) {
        switch (k[i]) {
        case 't': if (startsWith(k, i, "token")) return true; break;
        case 'p':
            if (startsWith(k, i, "password") || startsWith(k, i, "passwd") || startsWith(k, i, "privatekey"))
                return true;
            break;
        case 's': if (startsWith(k, i, "secret") || startsWith(k, i, "sessionkey")) return true; break;
        case 'a':
            if (startsWith(k, i, "authoriz") || startsWith(k, i, "apikey") || startsWith(k, i, "appkey") ||
                startsWith(k, i, "accesskey"))
                return true;
            break;
        case 'c': if (startsWith(k, i, "credential") || startsWith(k, i, "cookie")) return true; break;
        default: break;
        }
    }
    return false;
}

}  // namespace

bool isTokenKey(std::string_view key) {
    // Compared without case and without the separators that spell one name several ways.
    char small[64];
    // Used only when more than 64 characters remain after normalising; usual names stay in the
    // fixed buffer and cost no allocation.
    std::string large;
    std::size_t n = 0;
    for (char c : key) {
        if (c == '_' || c == '-' || c == ' ' || c == '.') continue;
        const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (n < sizeof small) small[n] = lower;
        else {
            // On the 65th character the full buffer is moved over once, and later characters are
            // appended, so the whole name is tested however long it is.
            if (large.empty()) large.assign(small, n);
            large.push_back(lower);
        }
        ++n;
    }
    const std::string_view k = n <= sizeof small ? std::string_view(small, n) : std::string_view(large);
    // These short words count only as the entire name, as they also occur inside harmless ones:
    // "ak" is part of "break". The limit of 4 is the length of the longest of them and must grow
    // with a longer entry.
    if (k.size() <= 4) {
        static const std::string_view kWhole[] = {"ak", "kid", "sk", "pwd", "pass", "auth"};
        for (auto w : kWhole)
            if (k == w) return true;
    }
    return holdsSecretWord(k);
}

std::string redactedUrl(const std::string& url) {
    auto q = url.find('?');
    if (q == std::string::npos) return url;
    auto fragment = url.find('#', q);
    // The query ends before the fragment, which is put back unchanged at the end.
    // "/f?kid=ab&x=1#t" becomes "/f?kid=&x=1#t".
    std::string_view query(url.data() + q + 1, (fragment == std::string::npos ? url.size() : fragment) - q - 1);
    std::string out = url.substr(0, q + 1);
    std::size_t start = 0;
    while (true) {
        auto amp = query.find('&', start);
        std::string_view item = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        std::string_view key = queryKey(item);
        if (isTokenKey(key)) {
            out.append(key).append("=");
        } else {
            out.append(item);
        }
        // Leaving before the "&" is written keeps the separators as they were, empty items
        // included.
        if (amp == std::string_view::npos) break;
        out.push_back('&');
        start = amp + 1;
    }
    if (fragment != std::string::npos) out.append(url, fragment, std::string::npos);
    return out;
}

json redactedJson(const json& value) {
    // A lone scalar has no name to judge it by and is returned as it is; a structure that is too
    // deep becomes null.
    if (!value.is_structured() || zm::platform::jsonDepth(value, kMaxLogDepth) > kMaxLogDepth) return value.is_structured() ? json() : value;
    json copy = value;
    // An explicit stack takes the place of recursion. The stored pointers stay valid because
    // values are only replaced in place; adding or removing entries in this loop could move the
    // elements they point to.
    std::vector<json*> stack{&copy};
    while (!stack.empty()) {
        json* v = stack.back();
        stack.pop_back();
        if (v->is_object()) {
            for (auto it = v->begin(); it != v->end(); ++it) {
                // A matching name blanks its whole value, even an object or array, which is then
                // not searched further. Null is kept, so the log still shows that no value was
                // set.
                if (isTokenKey(it.key()) && !it->is_null()) *it = "";
                else if (it->is_structured()) stack.push_back(&*it);
            }
        } else if (v->is_array()) {
            for (auto& child : *v)
                if (child.is_structured()) stack.push_back(&child);
        }
    }
    return copy;
}

std::string logText(const json* value) {
    if (!value || value->is_null()) return "(null)";
    if (zm::platform::jsonDepth(*value, kMaxLogDepth) > kMaxLogDepth) return "(a value nested too deep to write)";
    // Invalid UTF-8 would make dump() throw; the replace handler writes a substitute character
    // instead. Redaction comes before the cut because it needs the complete structure.
    std::string text = redactedJson(*value).dump(-1, ' ', false, json::error_handler_t::replace);
    return logReplyText(text);
}

namespace {

bool isKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// End of a value that starts at `i` (after "key": or key=): a quoted text with the quote `q` ("\"" or "\\\""),
// else a bare run up to a delimiter.
std::size_t valueEnd(std::string_view t, std::size_t i, std::string_view q, std::string_view stops) {
    // A quoted value ends after its closing quote, which is part of the range, so the caller has
    // to write both quotes anew.
    if (!q.empty() && t.substr(i, q.size()) == q) {
        std::size_t j = i + q.size();
        while (j < t.size()) {
            // With plain quotes a backslash hides the next character, so the \" in "a\"b" does not
            // end the value. The step of 2 may pass the end of the text; the loop then stops and
            // the text's length is returned, as for a missing closing quote.
            if (q.size() == 1 && t[j] == '\\') {
                j += 2;
                continue;
            }
            if (t.substr(j, q.size()) == q) return j + q.size();
            ++j;
        }
        return t.size();
    }
    std::size_t j = i;
    while (j < t.size() && stops.find(t[j]) == std::string_view::npos) ++j;
    return j;
}

}  // namespace

// Scans text that need not be valid JSON and recognises three forms: a quoted name with a colon,
// name=value, and a header line. Other text is copied unchanged.
std::string redactedText(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    std::size_t copied = 0;
    // `copied` marks how much of the input is already dealt with. Each call adds the untouched
    // part before the value, then the replacement, and skips the value, so ranges must come in
    // rising order.
    auto mask = [&](std::size_t from, std::size_t to, std::string_view with) {
        out.append(t.substr(copied, from - copied)).append(with);
        copied = to;
    };
    for (std::size_t i = 0; i < t.size();) {
        // A key: a run of name characters.
        if (!isKeyChar(t[i]) || (i > 0 && isKeyChar(t[i - 1]))) {
            ++i;
            continue;
        }
        std::size_t keyEnd = i;
        while (keyEnd < t.size() && isKeyChar(t[keyEnd])) ++keyEnd;
        std::string_view key = t.substr(i, keyEnd - i);
        std::size_t next = keyEnd;
        if (!isTokenKey(key)) {
            i = next;
            continue;
        }
        // The quote around the key, if any: plain or escaped inside another text.
        std::string_view q;
        // JSON held inside another JSON string has its quotes written as \". That form is tested
        // first, because the plain test would also match the quote before the name.
        if (i >= 2 && t.substr(i - 2, 2) == "\\\"" && t.substr(keyEnd, 2) == "\\\"") q = "\\\"";
        else if (i >= 1 && t[i - 1] == '"' && keyEnd < t.size() && t[keyEnd] == '"') q = "\"";
        std::size_t j = keyEnd + q.size();
        if (!q.empty()) {
            while (j < t.size() && isSpace(t[j])) ++j;
            if (j < t.size() && t[j] == ':') {
                ++j;
                while (j < t.size() && isSpace(t[j])) ++j;
                const std::size_t end = valueEnd(t, j, q, ",}] \t\r\n");
                if (end > j) {
                    // The value is replaced by an empty text in the same quoting as its name:
                    // "pwd":12, becomes "pwd":"",.
                    mask(j, end, std::string(q) + std::string(q));
                    i = end;
                    continue;
                }
            }
        } else if (j < t.size() && t[j] == '=') {
            const std::size_t end = valueEnd(t, j + 1, "", "&# \t\r\n\"',;");
            mask(j + 1, end, "");
            i = end;
            continue;
        } else if (j < t.size() && t[j] == ':' && j + 1 < t.size() && t[j + 1] == ' ') {
            // A header line: "Authorization: Bearer …" to the end of the line.
            const std::size_t end = valueEnd(t, j + 2, "", "\r\n");
            // A header value may contain spaces, such as a scheme followed by the credential, so
            // everything up to the line break goes.
            mask(j + 2, end, "");
            i = end;
            continue;
        }
        i = next;
    }
    // Every mask moves `copied` past 0, so 0 means that nothing was found and the input can be
    // returned whole.
    if (copied == 0) return std::string(t);
    out.append(t.substr(copied));
    return out;
}

std::string logReplyText(std::string_view text) {
    if (text.size() <= kMaxLogBytes) return std::string(text);
    std::string out(text.substr(0, kMaxLogBytes));
    // Do not end inside a UTF-8 sequence.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    // After the trailing continuation bytes their lead byte goes too. A multi-byte character at
    // the cut is thus dropped whole, even if it was complete: C3 A9 loses A9 in the loop and C3
    // here.
    if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80)) out.pop_back();
    // States the full size in bytes, so a reader sees that text is missing. The result is
    // therefore slightly longer than the limit.
    out += "… (" + std::to_string(text.size()) + " bytes)";
    return out;
}

}  // namespace zm::net
