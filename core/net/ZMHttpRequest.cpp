/*
 * Builds HTTP requests from JSON, image bytes or a raw body, runs them through libsoup and turns
 * each reply into a ZMResponseInfo. The public entry points fill a Prepared on the caller's
 * thread, and launch() moves it into an Exchange that is started on the main thread. From there
 * control passes through libsoup callbacks: onSent takes the response head, readMore and onRead
 * loop over the body, and finish() is the single way out. finish() sorts the outcome into reply,
 * oversized reply or failure, has readEnvelope() unpack a reply, and posts the completion to the
 * main thread.
 */
#include "core/net/ZMHttpRequest.h"

#include "core/JsonValues.h"
#include "core/ZMSDKTools.h"
#include "core/net/RequestLogText.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/Scheduler.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include <sys/mman.h>
#include <mutex>

namespace {

using json = nlohmann::ordered_json;

// Seconds an exchange may go without progress, not its total length. With the overall factor
// below, 60 allows 180 seconds in all, 10 allows 30 and 5 allows 15.
constexpr double kDefaultTimeout = 60.0;
constexpr double kListInterfaceTimeout = 5.0;
constexpr double kSignedGetTimeout = 10.0;
constexpr std::size_t kFirstChunk = 64 << 10;
constexpr std::size_t kReadChunk = 1 << 20;
// Replies are held in memory whole: a larger one (announced or arriving) is unreadable, not read.
constexpr std::uint64_t kMaxReplyBytes = std::uint64_t(64) << 20;
// However slowly the bytes trickle in, an exchange ends this many of its (idle) time-outs after it began.
constexpr double kOverallDeadlineFactor = 3.0;

// Members of a POST dictionary with these names travel as headers and are taken out of the body.
const char* const kRoutingKeys[] = {"X-FORWARD-ACTION", "X-FORWARD-SERVICE", "x-service", "x-route"};

// The length test guards the subtraction, which would wrap round for a text shorter than the tail.
bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Local time as fourteen digits, used as the file name of an uploaded part.
std::string timeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return buf;
}

// A string is used without quotes, while other values take their JSON form, such as 5 or true. The
// replace handler keeps dump from throwing on malformed UTF-8.
std::string fieldText(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Created on the first send and kept until the process ends, so exchanges share its connections.
SoupSession* sharedSession() {
    static SoupSession* session = [] {
        // Like the platform's shared session: several connections per host, nothing cached.
        return soup_session_new_with_options("max-conns-per-host", 6, "max-conns", 64, nullptr);
    }();
    return session;
}

// What the request carries, built on the caller's thread.
struct Prepared {
    std::string url;
    std::string method;
    double timeout = kDefaultTimeout;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order they are set; later ones win
    // Unset means no request body at all; a set but empty string still attaches a body of zero
    // bytes.
    std::optional<std::string> body;
    bool jsonBody = false;  // the body is a dictionary's JSON, read back for the log text when one is written
    // True for proRequestURL even when its signature is empty. It selects the shorter GET
    // time-out, the demand for status 200 in finish(), and the form of the log texts.
    bool signedEntry = false;

    // Names match in any case. A later value takes over the earlier entry together with its
    // position and spelling, so "content-type" from a caller replaces the value of "Content-Type"
    // instead of adding a second header.
    void setHeader(const std::string& name, const std::string& value) {
        for (auto& h : headers)
            if (g_ascii_strcasecmp(h.first.c_str(), name.c_str()) == 0) {
                h.second = value;
                return;
            }
        headers.emplace_back(name, value);
    }
};

void setMultipart(Prepared& p, std::string body) {
    p.setHeader("Content-Type", std::string("multipart/form-data; boundary=") + ZMHttpRequest::kBoundary);
    // The size has to be read before the body is moved away on the next step.
    p.setHeader("Content-Length", std::to_string(body.size()));
    p.body = std::move(body);
}

// Writes one form part for each member of "params", then the file part, then the closing boundary.
// The caller must have checked that "pemolUploadData" exists, since looking up a missing key in a
// const object is undefined.
std::string uploadBody(const json& dict) {
    const std::string b = ZMHttpRequest::kBoundary;
    std::string body;
    if (auto it = dict.find("params"); it != dict.end() && it->is_object()) {
        for (auto f = it->begin(); f != it->end(); ++f) {
            body += "--" + b + "\r\n";
            body += "Content-Disposition: form-data; name=\"" + f.key() + "\"\r\n\r\n";
            body += fieldText(*f) + "\r\n";
        }
    }
    std::string extension;
    if (auto it = dict.find("extension"); it != dict.end() && it->is_string()) extension = it->get<std::string>();
    // A missing, empty or non-text extension counts as "zip", which also decides the part's
    // content type.
    if (extension.empty()) extension = "zip";
    body += "--" + b + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + timeStamp() + "." + extension + "\"\r\n";
    body += "Content-Type: " + ZMHttpRequest::contentTypeFromExtension(extension) + "\r\n\r\n";
    const json& data = dict["pemolUploadData"];
    // Bytes and text are copied in unchanged; a value of another type leaves the file part empty.
    if (data.is_binary()) body.append(reinterpret_cast<const char*>(data.get_binary().data()), data.get_binary().size());
    else if (data.is_string()) body += data.get<std::string>();
    body += "\r\n--" + b + "--\r\n";
    return body;
}

std::string imageBody(const ZMHttpRequest::Bytes& bytes) {
    const std::string b = ZMHttpRequest::kBoundary;
    std::string body = "--" + b + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + timeStamp() + ".jpg\"\r\n";
    body += "Content-Type: image/jpg\r\n\r\n";
    body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The body stops right after the closing boundary, without the line break that uploadBody()
    // adds.
    body += "\r\n--" + b + "--";
    return body;
}

// A null codeSign marks the plain entry, while a pointer to an empty text marks the signed entry
// without an X-API-SIGN header. A method other than kPost becomes a GET, and its params are not
// used.
Prepared prepare(const std::string& url, unsigned method, const ZMHttpRequest::Params& params,
                 const std::string* codeSign, const ZMHttpRequest::Headers& headers) {
    Prepared p;
    p.url = url;
    p.signedEntry = codeSign != nullptr;
    const bool sign = codeSign && !codeSign->empty();
    if (method != ZMHttpRequest::kPost) {
        p.method = "GET";
        // This ending outranks the signed or plain choice: 5 seconds for both. Other GETs get 10
        // seconds when signed and 60 when plain. An address with a query after the name does not
        // match.
        if (endsWith(url, "list_interface.json")) p.timeout = kListInterfaceTimeout;
        else p.timeout = p.signedEntry ? kSignedGetTimeout : kDefaultTimeout;
        if (sign) p.setHeader("X-API-SIGN", *codeSign);
    } else {
        p.method = "POST";
        p.timeout = kDefaultTimeout;
        if (const json* j = std::get_if<json>(&params.value); j && j->is_object()) {
            // The caller's dictionary is const, so routing members are removed from a copy. One
            // that held nothing else ends up empty and is sent without a body.
            json copy = *j;
            for (const char* key : kRoutingKeys) {
                if (auto it = copy.find(key); it != copy.end()) {
                    p.setHeader(key, fieldText(*it));
                    copy.erase(key);
                }
            }
            if (sign) p.setHeader("X-API-SIGN", *codeSign);
            if (copy.empty()) {
                // No body and no Content-Type.
            } else if (copy.contains("pemolUploadData")) {
                setMultipart(p, uploadBody(copy));
            } else {
                p.setHeader("Content-Type", "application/json;charset=UTF-8");
                p.body = ZMSDKTools::jsonOjbectToData(copy);
                p.jsonBody = p.body.has_value();
            }
        } else if (j && j->is_array()) {
            if (sign) p.setHeader("X-API-SIGN", *codeSign);
            // An empty array still announces JSON but carries no body. jsonBody stays false for
            // arrays, so log texts show their body as "(null)".
            p.setHeader("Content-Type", "application/json;charset=UTF-8");
            if (!j->empty()) p.body = ZMSDKTools::jsonOjbectToData(*j);
        } else {
            // Image bytes (nothing counts as an empty image); any other JSON value is sent as no bytes.
            static const ZMHttpRequest::Bytes kNone;
            const auto* bytes = std::get_if<ZMHttpRequest::Bytes>(&params.value);
            setMultipart(p, imageBody(bytes ? *bytes : kNone));
        }
    }
    // The caller's headers come last, so they can override the content type or signature chosen
    // above.
    for (const auto& [name, value] : headers) p.setHeader(name, value);
    return p;
}

// Gives text such as: Error Domain=g-io-error-quark Code=24 "The request timed out."
std::string errorText(const GError* error) {
    if (!error) return "";
    return std::string("Error Domain=") + g_quark_to_string(error->domain) + " Code=" + std::to_string(error->code) +
           " \"" + (error->message ? error->message : "") + "\"";
}

// UTF-8 validity, skipping ASCII a word at a time before the byte-wise check. NUL is a valid character
// wherever it falls (GLib's check refuses it, the skipped words do not).
bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    for (; i + 64 <= s.size(); i += 64) {
        std::uint64_t w[8];
        // Copying into words avoids unaligned reads. A block with any high bit set ends the
        // skipping at its start, which is a character boundary because everything before it was
        // ASCII. In 130 ASCII bytes two blocks are skipped and the last 2 bytes are checked
        // singly.
        std::memcpy(w, s.data() + i, 64);
        if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) & 0x8080808080808080ULL) break;
    }
    // GLib's check sees only the runs between NULs. For the last run, end + 1 lies past the size
    // and ends the loop.
    while (i < s.size()) {
        const void* nul = std::memchr(s.data() + i, 0, s.size() - i);
        const std::size_t end = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - s.data()) : s.size();
        if (!g_utf8_validate_len(s.data() + i, end - i, nullptr)) return false;
        i = end + 1;
    }
    return true;
}

// The text with each malformed sequence replaced by U+FFFD; NUL characters are kept.
std::string madeValidUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    // A text that ends in NUL leaves an empty last run, which adds nothing and leaves through the
    // break.
    while (i <= s.size()) {
        const void* nul = i < s.size() ? std::memchr(s.data() + i, 0, s.size() - i) : nullptr;
        const std::size_t end = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - s.data()) : s.size();
        gchar* valid = g_utf8_make_valid(s.data() + i, static_cast<gssize>(end - i));
        out += valid;
        g_free(valid);
        if (!nul) break;
        out.push_back('\0');
        i = end + 1;
    }
    return out;
}

// A large body is written into fresh memory once: large pages spare most of the page faults.
void adviseLargePages(std::string& buffer) {
    constexpr std::uintptr_t kHuge = 2u << 20;
    // Buffers under 8 MiB are left alone.
    if (buffer.capacity() < 4 * kHuge) return;
    // The start is rounded up and the end down, so the advice covers only whole 2 MiB pages inside
    // the buffer. A buffer at 3 MiB with a capacity of 9 MiB gives the range 4 to 12 MiB. The
    // call's result is ignored because it is only a hint.
    auto begin = (reinterpret_cast<std::uintptr_t>(buffer.data()) + kHuge - 1) & ~(kHuge - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(buffer.data()) + buffer.capacity()) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// One exchange on the main context, from send to completion.
class Exchange : public ZMHttpTask, public std::enable_shared_from_this<Exchange> {
public:
    // An Exchange must be owned by a shared_ptr, as start() and cancel() call shared_from_this().
    // Its state belongs to the main thread, apart from the atomic count of sent bytes.
    Exchange(Prepared p, ZMResponseBlock completion, ZMHttpRequest::StatusBlock statusCompletion = nullptr)
        : p_(std::move(p)), completion_(std::move(completion)), statusCompletion_(std::move(statusCompletion)) {
        cancellable_ = g_cancellable_new();
    }
    ~Exchange() override {
        if (msg_) {
            // The signal handler was connected with a raw pointer to this object, so it has to go
            // before the object does, in case the message outlives it.
            g_signal_handlers_disconnect_by_data(msg_, this);
            g_object_unref(msg_);
        }
        if (stream_) g_object_unref(stream_);
        g_object_unref(cancellable_);
    }

    // May be called from another thread, since the cancelling itself is posted. The pending
    // libsoup or GIO call then returns with an error and reaches finish() the usual way, reported
    // as a failure and not as a time-out.
    void cancel() override {
        auto self = shared_from_this();
        zm::platform::postToMain([self] { g_cancellable_cancel(self->cancellable_); });
    }
    std::int64_t countOfBytesSent() const override { return sent_.load(); }
    std::int64_t countOfBytesExpectedToSend() const override {
        return p_.body ? static_cast<std::int64_t>(p_.body->size()) : 0;
    }

    void start() {
        GError* error = nullptr;
        GUri* uri = g_uri_parse(p_.url.c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), &error);
        // Other schemes are turned into an error here. Like an address that cannot be parsed, they
        // go through finish() with no message, so the caller still gets its completion, with
        // status 0.
        if (uri && !(g_strcmp0(g_uri_get_scheme(uri), "http") == 0 || g_strcmp0(g_uri_get_scheme(uri), "https") == 0)) {
            g_uri_unref(uri);
            uri = nullptr;
            g_set_error(&error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "unsupported URL");
        }
        if (!uri) {
            finish(error);
            g_clear_error(&error);
            return;
        }
        msg_ = soup_message_new_from_uri(p_.method.c_str(), uri);
        g_uri_unref(uri);
        if (p_.body) {
            // GLib copies the bytes, so p_.body stays available for the expected count and the log
            // text.
            GBytes* bytes = g_bytes_new(p_.body->data(), p_.body->size());
            soup_message_set_request_body_from_bytes(msg_, nullptr, bytes);
            g_bytes_unref(bytes);
            g_signal_connect(msg_, "wrote-body-data", G_CALLBACK(&Exchange::onWroteBody), this);
        }
        SoupMessageHeaders* hdrs = soup_message_get_request_headers(msg_);
        for (const auto& [name, value] : p_.headers) {
            if (g_ascii_strcasecmp(name.c_str(), "Content-Length") == 0) continue;  // libsoup sets it from the body
            soup_message_headers_replace(hdrs, name.c_str(), value.c_str());
        }
        // The clock is set before the timer is armed, because the timer compares against both
        // lastActivity_ and started_.
        touch();
        started_ = lastActivity_;
        armTimer(p_.timeout);
        // libsoup and GIO receive only a raw pointer, so the exchange holds itself until finish()
        // releases it. Without this, a caller that dropped its task would leave the callbacks with
        // a dangling pointer.
        keepAlive_ = shared_from_this();
        soup_session_send_async(sharedSession(), msg_, G_PRIORITY_DEFAULT, cancellable_, &Exchange::onSent, this);
    }

private:
    void touch() { lastActivity_ = zm::platform::scheduler().now(); }

    void armTimer(double seconds) {
        // A weak pointer, so a waiting timer does not prolong the life of a finished exchange.
        std::weak_ptr<Exchange> weak = shared_from_this();
        timer_ = zm::platform::postDelayed(seconds, [weak] {
            auto self = weak.lock();
            if (!self || self->done_) return;
            const double now = zm::platform::scheduler().now();
            const double idle = now - self->lastActivity_;
            const double left = self->p_.timeout * kOverallDeadlineFactor - (now - self->started_);
            // Progress does not re-arm the timer; the timer looks back when it fires. With a
            // time-out of 60 and the last bytes at second 50, it fires at 60, finds 10 idle and
            // 120 left overall, and waits another 50. The tiny tolerance absorbs rounding, which
            // could otherwise cause a string of near-zero waits.
            if (idle + 1e-9 >= self->p_.timeout || left <= 1e-9) {
                // Set before cancelling, so finish() reports a time-out and not the cancellation
                // error that follows.
                self->timedOut_ = true;
                g_cancellable_cancel(self->cancellable_);
            } else {
                self->armTimer(std::min(self->p_.timeout - idle, left));
            }
        });
    }

    static void onWroteBody(SoupMessage*, guint chunk, gpointer data) {
        static_cast<Exchange*>(data)->sent_ += chunk;
    }

    static void onSent(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Exchange*>(data);
        GError* error = nullptr;
        self->stream_ = soup_session_send_finish(SOUP_SESSION(source), result, &error);
        if (!self->stream_) {
            self->finish(error);
            g_clear_error(&error);
            return;
        }
        self->touch();
        self->hasReply_ = true;
        // The length is 0 when the server announces none. Nothing is reserved then, and the bound
        // is enforced in onRead() as bytes arrive.
        goffset length = soup_message_headers_get_content_length(soup_message_get_response_headers(self->msg_));
        if (length > 0 && static_cast<std::uint64_t>(length) > kMaxReplyBytes) {
            self->oversized_ = true;
            self->finish(nullptr);
            return;
        }
        // Reserved address space costs nothing until bytes arrive to fill it.
        if (length > 0) {
            self->reply_.reserve(static_cast<std::size_t>(length));
            adviseLargePages(self->reply_);
        }
        self->readMore();
    }

    // Small replies read through a small chunk; one that fills it moves on to a large one.
    void readMore() {
        // The first read uses 64 KiB. If it returns exactly 65536 bytes the next uses 1 MiB, and
        // the size stays there. Replacing the chunk loses nothing, because onRead() has already
        // appended its content to reply_.
        if (!chunk_ || (lastRead_ == chunkSize_ && chunkSize_ < kReadChunk)) {
            chunkSize_ = chunk_ ? kReadChunk : kFirstChunk;
            chunk_.reset(new char[chunkSize_]);
        }
        g_input_stream_read_async(stream_, chunk_.get(), chunkSize_, G_PRIORITY_DEFAULT, cancellable_,
                                  &Exchange::onRead, this);
    }

    static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Exchange*>(data);
        GError* error = nullptr;
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
        // Zero is the regular end of the body and carries no error; a negative count comes with
        // one.
        if (n <= 0) {
            self->finish(error);
            g_clear_error(&error);
            return;
        }
        self->lastRead_ = static_cast<std::size_t>(n);
        // Tested before appending, so reply_ never grows past the bound; a reply of exactly 64 MiB
        // is still accepted.
        if (self->reply_.size() + self->lastRead_ > kMaxReplyBytes) {
            self->oversized_ = true;
            self->finish(nullptr);
            return;
        }
        self->reply_.append(self->chunk_.get(), self->lastRead_);
        self->validateAhead(false);
        self->touch();
        self->readMore();
    }

    // Checks UTF-8 while the bytes are fresh in the cache; a sequence cut by the chunk's end waits for the next.
    void validateAhead(bool last) {
        if (!utf8Valid_) return;
        std::size_t end = reply_.size();
        if (!last) {
            // Steps back over at most three continuation bytes to find a lead byte, and holds back
            // from there. A chunk ending in E4 BD leaves both for the next call. A finished two-
            // or three-byte character is held back too, which only delays its check, while a
            // finished four-byte one is passed at once.
            for (std::size_t k = 0; k < 3 && k < end - validated_; ++k) {
                const auto b = static_cast<unsigned char>(reply_[end - 1 - k]);
                if ((b & 0xC0) == 0x80) continue;
                if (b >= 0xC0) end -= k + 1;
                break;
            }
        }
        if (end <= validated_) return;
        utf8Valid_ = isValidUtf8(std::string_view(reply_).substr(validated_, end - validated_));
        validated_ = end;
    }

    void finish(const GError* error);

    Prepared p_;
    ZMResponseBlock completion_;
    ZMHttpRequest::StatusBlock statusCompletion_;
    GCancellable* cancellable_ = nullptr;
    SoupMessage* msg_ = nullptr;
    GInputStream* stream_ = nullptr;
    std::string reply_;
    std::unique_ptr<char[]> chunk_;
    std::size_t chunkSize_ = 0;
    std::size_t lastRead_ = 0;
    std::size_t validated_ = 0;  // bytes of reply_ checked as UTF-8
    bool utf8Valid_ = true;
    // Set once the response head has arrived. A signed request needs it together with status 200.
    bool hasReply_ = false;
    bool timedOut_ = false;
    bool oversized_ = false;
    bool done_ = false;
    double lastActivity_ = 0;
    double started_ = 0;
    std::atomic<std::int64_t> sent_{0};
    zm::platform::TimerHandle timer_;
    std::shared_ptr<Exchange> keepAlive_;
};

// The body is parsed back only when a log text is built. Multipart, array and raw bodies are not
// marked as a dictionary and appear as "(null)".
std::string requestBodyText(const Prepared& p) {
    std::optional<json> dictionary;
    if (p.jsonBody && p.body) dictionary = ZMSDKTools::jsonDataToDictionary(*p.body);
    return zm::net::logText(dictionary ? &*dictionary : nullptr);
}

// Whether the lenient reader could find an object in the bytes: the first byte that is neither JSON white
// space, a leading byte-order mark, nor a byte the UTF-8 repair drops must open one. Saves reading and repairing
// large bodies that plainly are not JSON.
bool mayHoldJsonObject(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    bool keptAny = false;  // the parser skips a byte-order mark only where the repaired text begins
    while (i < n) {
        if (!keptAny && bytes.substr(i, 3) == "\xEF\xBB\xBF") {
            i += 3;
            keptAny = true;
            continue;
        }
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == ' ' || b == '\t' || b == '\n' || b == '\r') {
            ++i;
            keptAny = true;
            continue;
        }
        // Any ASCII character other than the brace settles it, so a reply that is a JSON array
        // counts as not JSON.
        if (b < 0x80) return b == '{';
        // Length by lead byte, with 0 for a stray continuation byte. In C3 7B the lead promises
        // two bytes but 7B does not continue it, so C3 is dropped and the brace is found next.
        std::size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        bool whole = len > 0 && i + len <= n;
        for (std::size_t k = 1; whole && k < len; ++k) whole = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (whole) return false;  // a kept character that is not "{"
        ++i;                      // a byte the repair drops
    }
    // Empty replies and those of white space alone end here.
    return false;
}

// Takes over the reply's bytes. Text that is no object becomes the response message, repaired
// first if it was not valid UTF-8.
void readEnvelope(ZMResponseInfo& info, const Prepared& p, std::string&& reply, bool validUtf8) {
    auto object = mayHoldJsonObject(reply) ? ZMSDKTools::jsonDataToDictionary(reply) : std::nullopt;
    if (!object) {
        info.setResponseCode(ZMResponseInfo::kNotJson);
        info.clearResponseData();
        std::string text = validUtf8 ? std::move(reply) : madeValidUtf8(reply);
        info.setResponseFullMsg("ZMHttpRequest response.URL = " + zm::net::redactedUrl(p.url) + "\n requestBody = " +
                                requestBodyText(p) + "\n, responseString = " + zm::net::logReplyText(text) + " \n\n");
        // Moved only now, because the log text above still needed it.
        info.setResponseMessage(std::move(text));
        return;
    }
    json& envelope = *object;
    // The names are gathered first, since the envelope's content is moved out further down.
    std::vector<std::string> members;
    for (auto it = envelope.begin(); it != envelope.end(); ++it) members.push_back(it.key());
    info.setReplyMembers(std::move(members));
    std::int64_t code = 0;
    // "error_code" wins whenever it is present, even as 0: with error_code 0 and code 7 the result
    // is 0. With neither member the code is 0 as well, and no message is taken.
    if (auto it = envelope.find("error_code"); it != envelope.end()) code = zm::jsonv::integer(*it);
    else if (auto it2 = envelope.find("code"); it2 != envelope.end()) code = zm::jsonv::integer(*it2);
    info.setResponseCode(code);
    if (code != 0) {
        if (auto it = envelope.find("error_msg"); it != envelope.end()) info.setResponseMessage(zm::jsonv::text(*it));
        else if (auto it2 = envelope.find("msg"); it2 != envelope.end()) info.setResponseMessage(zm::jsonv::text(*it2));
    }
    // Without a "data" member the whole envelope becomes the data. Its log text has to be built
    // before that move.
    if (auto it = envelope.find("data"); it != envelope.end()) {
        info.setResponseData(std::move(*it));
    } else {
        if (p.signedEntry)
            info.setResponseFullMsg("ZMHttpRequest response.URL = " + zm::net::redactedUrl(p.url) +
                                    "\n requestBody = " + requestBodyText(p) +
                                    "\n, responseDict = " + zm::net::logText(&envelope) + " \n\n");
        info.setResponseData(std::move(envelope));
    }
}

// Runs its body once; later calls return at the done_ test. A null error means the transport
// reported no failure, which covers a complete body as well as an oversized one.
void Exchange::finish(const GError* error) {
    if (done_) return;
    done_ = true;
    timer_.cancel();
    auto info = std::make_shared<ZMResponseInfo>();
    // A signed request is read only with status 200, and an empty body then counts as not JSON. A
    // plain one is read under any status as long as bytes arrived, so a 404 with a JSON body is
    // unpacked, while an empty 200 takes the failure branch.
    guint status = msg_ ? soup_message_get_status(msg_) : 0;
    // A transport failure leaves whatever arrived unread, as the platform hands over no data with an error.
    const bool readable = !error && !timedOut_ &&
                          (p_.signedEntry ? (hasReply_ && status == 200) : (oversized_ || !reply_.empty()));
    if (readable && oversized_) {
        info->setResponseCode(ZMResponseInfo::kNotJson);
        info->setResponseFullMsg("ZMHttpRequest response.URL = " + zm::net::redactedUrl(p_.url) + "\n requestBody = " +
                                 requestBodyText(p_) + "\n, responseString = (a reply of more than " +
                                 std::to_string(kMaxReplyBytes) + " bytes, not read) \n\n");
    } else if (readable) {
        if (msg_) {
            const char* type = soup_message_headers_get_content_type(soup_message_get_response_headers(msg_), nullptr);
            info->setContentType(type ? type : "");
        }
        // Checks the tail that earlier calls held back. It must run before reply_ is moved into
        // readEnvelope().
        validateAhead(true);
        readEnvelope(*info, p_, std::move(reply_), utf8Valid_);
    } else {
        // Covers the exchange's own timer as well as a time-out reported by the transport.
        const bool isTimeout = timedOut_ || (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT));
        if (isTimeout) {
            info->setResponseCode(ZMResponseInfo::kTimedOut);
        } else {
            std::int64_t net = ZMDeviceManager::shareDeviceManager().networkStatus();
            info->setResponseCode(net == 0 || net == 1 ? ZMResponseInfo::kNetworkError : ZMResponseInfo::kUnknownError);
        }
        std::string errText;
        GError* timeoutError = nullptr;
        // The error passed in is the cancellation made by the timer, so a time-out error is built
        // for the log text instead.
        if (timedOut_) {
            g_set_error(&timeoutError, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "The request timed out.");
            errText = errorText(timeoutError);
            g_clear_error(&timeoutError);
        } else if (error) {
            errText = errorText(error);
        }
        const std::string url = zm::net::redactedUrl(p_.url);
        const std::string statusText = std::to_string(status);
        if (p_.signedEntry)
            info->setResponseFullMsg("ZMHttpRequest requestURL = " + url + "\n, requestBody = " + requestBodyText(p_) +
                                     "\n, error=" + (errText.empty() ? "nil" : errText) +
                                     "\n, httpResponseCode = " + statusText + " \n\n");
        else
            info->setResponseFullMsg("ZMHttpRequest requestURL = " + url + "\n, requestBody = " + requestBodyText(p_) +
                                     "\n, error = " + (errText.empty() ? "= nil" : errText) +
                                     " httpResponseCode=" + statusText + "\n\n");
    }
    // No cancellable is passed, so the stream is closed even when the exchange was cancelled.
    if (stream_) g_input_stream_close_async(stream_, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
    auto completion = std::move(completion_);
    auto statusCompletion = std::move(statusCompletion_);
    // Ends the exchange's hold on itself. The posted task carries this reference, so the object
    // lives until the callback has run.
    auto self = std::move(keepAlive_);
    zm::platform::postToMain([completion = std::move(completion), statusCompletion = std::move(statusCompletion), info,
                              self, status] {
        // The status form takes precedence, and having neither callback is allowed.
        if (statusCompletion) statusCompletion(status, info);
        else if (completion) completion(info);
    });
}

// The task is returned whether or not it has started; until then its sent count is 0. The posted
// start holds a reference, so the caller may drop the task at once.
ZMHttpTaskPtr launch(Prepared p, ZMResponseBlock block, ZMHttpRequest::StatusBlock statusBlock = nullptr) {
    auto exchange = std::make_shared<Exchange>(std::move(p), std::move(block), std::move(statusBlock));
    if (zm::platform::isMainThread()) exchange->start();
    else zm::platform::postToMain([exchange] { exchange->start(); });
    return exchange;
}

}  // namespace

ZMHttpTaskPtr ZMHttpRequest::requestURL(const std::string& url, unsigned method, const Params& params,
                                        const Headers& headers, ZMResponseBlock responseBlock) {
    // The null signature selects the plain rules for time-out, status and log text.
    return launch(prepare(url, method, params, nullptr, headers), std::move(responseBlock));
}

ZMHttpTaskPtr ZMHttpRequest::proRequestURL(const std::string& url, unsigned method, const Params& params,
                                           const std::string& codeSign, const Headers& headers,
                                           ZMResponseBlock responseBlock) {
    // The address is never null, so an empty signature still follows the signed rules.
    return launch(prepare(url, method, params, &codeSign, headers), std::move(responseBlock));
}

// Bypasses prepare(): the method is used as given, a body is attached even when empty, and only
// the caller's headers are set. The reply is judged by the plain rules, and the completion also
// receives the HTTP status.
ZMHttpTaskPtr ZMHttpRequest::requestWithBody(const std::string& url, const std::string& method, std::string body,
                                             const Headers& headers, double timeoutSeconds, StatusBlock completion) {
    Prepared p;
    p.url = url;
    p.method = method;
    p.timeout = timeoutSeconds;
    p.body = std::move(body);
    for (const auto& [name, value] : headers) p.setHeader(name, value);
    return launch(std::move(p), nullptr, std::move(completion));
}

std::string ZMHttpRequest::contentTypeFromExtension(const std::string& extension) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"}, {"png", "image/png"},       {"gif", "image/gif"},
        {"webp", "image/webp"}, {"tiff", "image/tiff"}, {"svg", "image/svg"},       {"bmp", "image/bmp"},
        {"avi", "video/avi"},   {"mp4", "video/mp4"},   {"mpeg", "video/mpeg"},     {"mov", "video/quicktime"},
        {"zip", "application/zip"}};
    // The comparison is exact, so "JPG" or ".jpg" falls through to the general binary type.
    for (auto [ext, type] : kTypes)
        if (extension == ext) return type;
    return "application/octet-stream";
}
