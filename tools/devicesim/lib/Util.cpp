/*
 * Turns request text and local files into values and replies for the simulator's handlers. A
 * device path goes through localPathFor to a place under a root folder, and fileReply then maps
 * that file and answers with all of it, one byte range, 404 or 416. Form bodies of live and of
 * logged requests share one multipart parser. Unusable input comes back as an empty string, null
 * JSON or an empty list rather than as an exception, so callers must test for these.
 */
#include "Internal.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace zm::sim {

// The false argument turns parse exceptions off; a broken body yields a discarded value, which is
// no object and so becomes null, as do arrays and bare values.
json Request::bodyJson() const {
    json j = json::parse(body, nullptr, false);
    return j.is_object() ? j : json();
}

std::string Request::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

std::string Request::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

Reply cloudReply(int code, const std::string& msg, const json& data) {
    Reply r;
    r.body = json{{"code", code}, {"msg", msg}, {"data", data}}.dump();
    return r;
}

// Differs from cloudReply in its key names, error_code and error_msg. The HTTP status stays at the
// Reply's default, so an error status has to be set by the caller.
Reply deviceReply(int code, const std::string& msg, const json& data) {
    Reply r;
    r.body = json{{"error_code", code}, {"error_msg", msg}, {"data", data}}.dump();
    return r;
}

Reply htmlReply(int status, const std::string& html) {
    Reply r;
    r.status = status;
    r.contentType = "text/html; charset=utf-8";
    r.body = html;
    return r;
}

// Accepts a number where a string is expected, so 42 and "42" both give "42". Booleans, null and
// nested values give an empty string, like a missing key.
std::string text(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return "";
}

// Works on text alone, so the file need not exist. For root "/r", the space path followed by
// "/a//./b" gives "/r/a/b", and the space itself gives "/r". An empty result means the path is
// refused; a NUL is refused because c_str() would end the path there.
std::string localPathFor(const std::string& root, const std::string& devicePath) {
    if (root.empty() || devicePath.find('\0') != std::string::npos) return "";
    std::string rel = devicePath;
    const std::string space = fixture::kMySpacePath;
    // A path outside the space is not refused here but placed under the root as well, so "/x/y"
    // gives root + "/x/y". Callers that must stay within the space test for it separately.
    if (rel == space) rel = "";
    else if (rel.rfind(space + "/", 0) == 0) rel = rel.substr(space.size() + 1);
    else if (!rel.empty() && rel[0] == '/') rel = rel.substr(1);
    std::string out = root;
    std::stringstream parts(rel);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty() || part == ".") continue;
        // Refused outright instead of resolved, so no result can climb above the root.
        if (part == "..") return "";
        for (unsigned char c : part)
            if (c < 0x20) return "";
        out += "/" + part;
    }
    return out;
}

// Takes the text after the last dot in lower case, so "a.b.JPG" is image/jpeg. A full path works
// too: a dot in a folder name leaves a slash in the extension, which matches no entry.
std::string mimeTypeForName(const std::string& name) {
    auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::map<std::string, std::string> types = {
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"},  {"gif", "image/gif"},
        {"webp", "image/webp"}, {"bmp", "image/bmp"},  {"mp4", "video/mp4"},  {"mkv", "video/x-matroska"},
        {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"}, {"flac", "audio/flac"}, {"wav", "audio/wav"},
        {"txt", "text/plain"}, {"srt", "text/plain"}, {"pdf", "application/pdf"}, {"zip", "application/zip"},
        {"m3u8", "application/vnd.apple.mpegurl"}, {"ts", "video/mp2t"}, {"html", "text/html"},
    };
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

namespace {
// A strong entity tag that changes with the file's identity, size or modification time.
std::string entityTag(const struct stat& st) {
    char buf[96];
    // The nanoseconds tell apart two changes made within the same second that leave the size
    // equal.
    std::snprintf(buf, sizeof buf, "\"%llx-%llx-%llx.%lx\"", static_cast<unsigned long long>(st.st_ino),
                  static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(st.st_mtim.tv_sec),
                  static_cast<long>(st.st_mtim.tv_nsec));
    return buf;
}

std::string httpDate(time_t t) {
    GDateTime* dt = g_date_time_new_from_unix_utc(static_cast<gint64>(t));
    if (!dt) return "";
    char* s = soup_date_time_to_string(dt, SOUP_DATE_HTTP);
    std::string out = s ? s : "";
    g_free(s);
    g_date_time_unref(dt);
    return out;
}
}  // namespace

Reply fileReply(const std::string& localPath, const std::string& rangeHeader, const std::string& ifRange) {
    struct stat st {};
    GMappedFile* mapped = nullptr;
    if (!localPath.empty() && stat(localPath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mapped = g_mapped_file_new(localPath.c_str(), FALSE, nullptr);
    if (!mapped) {
        Reply missing = deviceReply(code::kNotFound, "file not found", nullptr);
        missing.status = 404;
        return missing;
    }
    // Mapped, so a large movie is neither read whole nor copied for each range request.
    std::shared_ptr<GBytes> all(g_mapped_file_get_bytes(mapped), g_bytes_unref);
    // The GBytes holds its own reference to the mapping, so the file stays mapped until the last
    // reply or slice using it is gone.
    g_mapped_file_unref(mapped);
    Reply r;
    r.contentType = mimeTypeForName(localPath);
    r.headers.emplace_back("Accept-Ranges", "bytes");
    const std::string etag = entityTag(st), lastModified = httpDate(st.st_mtime);
    r.headers.emplace_back("ETag", etag);
    if (!lastModified.empty()) r.headers.emplace_back("Last-Modified", lastModified);
    // If-Range: the range only while the file is the one the validator names (a strong match), else all of it.
    const bool sameFile = ifRange.empty() || ifRange == etag || (ifRange[0] != '"' && ifRange == lastModified);
    const long long size = static_cast<long long>(g_bytes_get_size(all.get()));
    // Several ranges, or a unit other than bytes, fall through to the whole file.
    if (sameFile && rangeHeader.rfind("bytes=", 0) == 0 && rangeHeader.find(',') == std::string::npos) {
        std::string spec = rangeHeader.substr(6);
        auto dash = spec.find('-');
        long long first = -1, last = -1;
        bool ok = dash != std::string::npos;
        try {
            if (ok && dash == 0) {
                // A suffix range counts from the end: for size 1000, "-200" gives 800 to 999, and
                // "-5000" stops at 0.
                long long n = std::stoll(spec.substr(1));
                first = std::max(0LL, size - n);
                last = size - 1;
            } else if (ok) {
                first = std::stoll(spec.substr(0, dash));
                last = dash + 1 < spec.size() ? std::stoll(spec.substr(dash + 1)) : size - 1;
            }
        } catch (...) {
            // A number that is missing or too large makes stoll throw; the range is then ignored
            // and the whole file sent, not 416.
            ok = false;
        }
        if (ok) {
            // For size 1000, "900-5000" is clipped to 900-999, a slice of 100 bytes, while "1000-"
            // starts past the end and gets 416. In an empty file last becomes -1, so any parsed
            // range gets 416.
            last = std::min(last, size - 1);
            if (first < 0 || first > last) {
                r.status = 416;
                r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
                return r;
            }
            r.status = 206;
            r.bytes.reset(g_bytes_new_from_bytes(all.get(), static_cast<gsize>(first), static_cast<gsize>(last - first + 1)),
                          g_bytes_unref);
            r.headers.emplace_back("Content-Range",
                                   "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                       std::to_string(size));
            return r;
        }
    }
    r.bytes = std::move(all);
    r.ignoreRange = !sameFile;
    return r;
}

namespace {
std::vector<FormPart> multipartOf(SoupMessageHeaders* headers, const std::string& body) {
    std::vector<FormPart> parts;
    if (!headers) return parts;
    // The closing boundary may come without a line break after it, which the parser below wants.
    std::string text = body;
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    SoupMultipart* mp = soup_multipart_new_from_message(headers, bytes);
    g_bytes_unref(bytes);
    if (!mp) return parts;
    for (int i = 0; i < soup_multipart_get_length(mp); ++i) {
        SoupMessageHeaders* h = nullptr;
        GBytes* partBody = nullptr;
        if (!soup_multipart_get_part(mp, i, &h, &partBody)) continue;
        FormPart p;
        char* disposition = nullptr;
        GHashTable* dparams = nullptr;
        if (soup_message_headers_get_content_disposition(h, &disposition, &dparams)) {
            if (auto* n = static_cast<const char*>(g_hash_table_lookup(dparams, "name"))) p.name = n;
            if (auto* f = static_cast<const char*>(g_hash_table_lookup(dparams, "filename"))) p.fileName = f;
            g_free(disposition);
            g_hash_table_destroy(dparams);
        }
        if (const char* ct = soup_message_headers_get_content_type(h, nullptr)) p.contentType = ct;
        gsize n = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(partBody, &n));
        // The part's bytes belong to mp, so they are copied before it is freed. An empty part may
        // have a null pointer, which assign must not be given.
        p.data.assign(data ? data : "", n);
        parts.push_back(std::move(p));
    }
    soup_multipart_free(mp);
    return parts;
}
}  // namespace

std::vector<FormPart> parseMultipart(const Request& req) { return multipartOf(req.rawHeaders, req.body); }

// Rebuilds just the Content-Type header, since it holds the boundary the parser needs. A logged
// request without that header gives no fields.
std::vector<Simulator::FormField> Simulator::formFields(const LoggedRequest& request) {
    std::vector<FormField> out;
    auto it = request.headers.find("content-type");
    if (it == request.headers.end()) return out;
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
    soup_message_headers_replace(headers, "Content-Type", it->second.c_str());
    for (auto& p : multipartOf(headers, request.body))
        out.push_back(FormField{std::move(p.name), std::move(p.fileName), std::move(p.contentType), std::move(p.data)});
    soup_message_headers_unref(headers);
    return out;
}

}  // namespace zm::sim
