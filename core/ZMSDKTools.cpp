/*
 * Stateless helpers for text, JSON and file-type lookup, plus two process-wide settings: an
 * environment number and the address for the network probe. JSON enters through one bounded parser
 * and leaves through one dumper, and both turn failure into an empty optional, so callers test the
 * result instead of catching exceptions. When bytes cannot be parsed as an object's text, broken
 * UTF-8 is dropped and the parse is tried once more. The settings may be changed from any thread,
 * one being atomic and the other guarded by a mutex.
 */
#include "core/ZMSDKTools.h"

#include "platform/JsonLimits.h"

#include <glib.h>
#include <libsoup/soup.h>
#include <openssl/evp.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<int> g_environment{0};

std::mutex& probeMutex() {
    static std::mutex m;
    return m;
}
// The string is shared, so hold probeMutex() for as long as the returned reference is used.
std::string& probeAddress() {
    static std::string a = "http://www.example.com/";
    return a;
}

// UTF-8 continuation bytes have the bit form 10xxxxxx, that is 0x80 to 0xBF.
bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

std::optional<ZMSDKTools::json> parseNoThrow(std::string_view bytes) {
    // Outside JSON: nesting beyond the bound counts as unreadable.
    auto parsed = zm::platform::parseBoundedJson(bytes);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// dump() throws when a string inside the value is not valid UTF-8; that becomes nullopt here. An
// indent of -1 gives compact text on one line.
std::optional<std::string> dumpNoThrow(const ZMSDKTools::json& value, int indent) {
    try {
        return value.dump(indent);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

void ZMSDKTools::setEnvironment(int environment) { g_environment.store(environment); }
int ZMSDKTools::getEnvironment() { return g_environment.load(); }

void ZMSDKTools::setNetworkProbeAddress(const std::string& url) {
    std::lock_guard<std::mutex> lock(probeMutex());
    probeAddress() = url;
}

// Blocks the calling thread until the request ends. Any HTTP status counts as reachable, even 404,
// because only the arrival of an answer matters.
bool ZMSDKTools::isNetworkCanUse() {
    std::string url;
    {
        // The lock covers just the copy, so a slow request never holds up
        // setNetworkProbeAddress().
        std::lock_guard<std::mutex> lock(probeMutex());
        url = probeAddress();
    }
    bool ok = false;
    // A private context keeps the synchronous request off the caller's main loop.
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    SoupSession* session = soup_session_new_with_options("timeout", 3u, "idle-timeout", 3u, nullptr);
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    // libsoup returns null for an address it cannot parse; the probe then reports false without
    // sending anything.
    if (msg) {
        // A redirect is already an answer, so it is not followed to a second host.
        soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
        soup_message_headers_replace(soup_message_get_request_headers(msg), "Cache-Control", "no-cache");
        GError* error = nullptr;
        GBytes* body = soup_session_send_and_read(session, msg, nullptr, &error);
        ok = body != nullptr && error == nullptr && soup_message_get_status(msg) != SOUP_STATUS_NONE;
        if (body) g_bytes_unref(body);
        if (error) g_error_free(error);
        g_object_unref(msg);
    }
    g_object_unref(session);
    // The pop must happen on the thread that pushed, and after the session that used the context
    // is released.
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    if (!ok) g_message("网络不可用");
    return ok;
}

// Gives 32 lower-case hex digits, two per digest byte with the high half first (0xAF becomes
// "af"), or "" if the digest fails.
std::string ZMSDKTools::md5ForString(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr) != 1) return "";
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0x0F]);
    }
    return out;
}

std::optional<std::string> ZMSDKTools::jsonOjbectToData(const json& object) {
    // A discarded value would otherwise be dumped as the text "<discarded>", which is not JSON.
    if (object.is_discarded()) return std::nullopt;
    return dumpNoThrow(object, 2);
}

// Copies whole sequences and drops the other bytes. For 61 E4 B8 62, E4 announces three bytes but
// 62 is no continuation, so E4 goes, then the stray B8, leaving "ab".
std::string ZMSDKTools::repairUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        size_t len = 0;
        if (b < 0x80)
            len = 1;
        else if ((b & 0xE0) == 0xC0)
            len = 2;
        else if ((b & 0xF0) == 0xE0)
            len = 3;
        else if ((b & 0xF8) == 0xF0)
            len = 4;
        // The length test comes first so that the loop below cannot read past the end when a
        // sequence is cut off.
        bool whole = len > 0 && i + len <= n;
        for (size_t k = 1; whole && k < len; ++k) whole = isContinuation(static_cast<unsigned char>(bytes[i + k]));
        if (whole) {
            out.append(bytes.data() + i, len);
            i += len;
        } else {
            ++i;  // a broken lead or a stray byte goes alone; the walk resumes at the next byte
        }
    }
    return out;
}

// Repair is tried only on unreadable input. Readable JSON that is not an object, such as an array,
// gives nullopt at once.
std::optional<ZMSDKTools::json> ZMSDKTools::jsonDataToDictionary(std::string_view data) {
    if (auto first = parseNoThrow(data)) {
        if (first->is_object()) return first;
        return std::nullopt;
    }
    auto second = parseNoThrow(repairUtf8(data));
    if (second && second->is_object()) return second;
    return std::nullopt;
}

// Accepts an array as well as an object, but makes no repair attempt; a bare number, string or
// null gives nullopt.
std::optional<ZMSDKTools::json> ZMSDKTools::jsonToDictionary(std::string_view text) {
    auto parsed = parseNoThrow(text);
    if (parsed && (parsed->is_object() || parsed->is_array())) return parsed;
    return std::nullopt;
}

std::optional<std::string> ZMSDKTools::dicToJsonString(const json& object) {
    if (!object.is_object()) return std::nullopt;
    return dumpNoThrow(object, 2);
}

// A JSON string comes back as its raw characters, without quotes or escapes; other values become
// compact JSON.
std::optional<std::string> ZMSDKTools::objectToJsonData(const json& object) {
    if (object.is_string()) return object.get<std::string>();
    if (object.is_discarded()) return std::nullopt;
    return dumpNoThrow(object, -1);
}

std::optional<std::string> ZMSDKTools::objectTojsonString(const json& object) { return objectToJsonData(object); }

std::optional<std::string> ZMSDKTools::objectTojsonString(const std::vector<std::uint8_t>& data) {
    std::string text(data.begin(), data.end());
    // With an explicit length GLib also rejects a zero byte, so data containing one gives nullopt.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
    return text;
}

std::string ZMSDKTools::uuid() {
    gchar* u = g_uuid_string_random();
    std::string s(u);
    g_free(u);
    // GLib produces lower-case digits; the result is upper case, so compare it with that in mind.
    for (auto& c : s) c = static_cast<char>(g_ascii_toupper(c));
    return s;
}

// Keeps URL delimiters, so a full address stays usable, while "+" is escaped because query
// decoders may read it as a space: "a b+c" becomes "a%20b%2Bc". "%" is escaped too, so encoding
// twice changes the text: "%20" becomes "%2520".
std::string ZMSDKTools::urlEncode(std::string_view text) {
    static const std::string_view keep = "-._~!$&'()*+,;=:@/?";
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (g_ascii_isalnum(c) || (c < 0x80 && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
            if (c == '+')
                out += "%2B";
            else
                out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    if (out.empty()) return std::string(text);
    return out;
}

// Entries here and in the lists below are lower case without a dot, so an exact comparison with
// "JPG" or ".jpg" finds nothing.
const std::vector<std::string>& ZMSDKTools::picExtensions() {
    static const std::vector<std::string> list{"heic", "jpg", "png", "gif", "jpeg", "bmp", "tiff", "ico", "tif",
                                               "tga",  "j2k", "pcx", "svg", "jp2",  "dng", "raw",  "arw", "webp"};
    return list;
}

const std::vector<std::string>& ZMSDKTools::musicExtensions() {
    static const std::vector<std::string> list{"wav", "mp3", "mid", "m3u", "ram", "ra",  "ac3", "wma", "flac",
                                               "aac", "m4a", "ape", "dts", "m4r", "mmf", "mp2", "ogg"};
    return list;
}

const std::vector<std::string>& ZMSDKTools::movieExtensions() {
    static const std::vector<std::string> list{"mpeg", "asf", "avi", "mp4",  "3gp", "mkv", "flv", "mov",  "rmvb",
                                               "ts",   "wmv", "vob", "swf",  "m2ts", "dat", "rm",  "tp",  "mpg",
                                               "hevc", "dvd", "m4v", "3g2",  "psp", "h264", "h265"};
    return list;
}

// Source code, subtitle and torrent files count as documents too.
const std::vector<std::string>& ZMSDKTools::documentExtensions() {
    static const std::vector<std::string> list{
        "doc",  "docx", "wps", "xls",     "xlsx", "ppt",  "pptx", "pdf", "psd",  "c",    "m",   "cp",
        "cpp",  "c++",  "cc",  "cxx",     "mm",   "h",    "hpp",  "h++", "hxx",  "java", "jav", "s",
        "r",    "defs", "mig", "exp",     "js",   "jscript", "css", "html", "sh", "txt", "rtf", "torrent",
        "ass",  "srt",  "pages", "numbers", "key", "vsdx", "mpp", "ai",  "pr",   "ae"};
    return list;
}

// There is no "tar.gz" entry; such a name matches through its last part, "gz".
const std::vector<std::string>& ZMSDKTools::compressExtensions() {
    static const std::vector<std::string> list{"rar", "zip", "tar", "gz", "tgz", "7z", "a"};
    return list;
}
