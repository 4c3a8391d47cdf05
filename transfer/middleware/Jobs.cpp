// The jobs that move the bytes: downloads from the device's web port, uploads through its transfer port.
#include "platform/JsonLimits.h"
#include "core/JsonValues.h"
#include "platform/SafeFileName.h"
#include "transfer/middleware/MiddlewareCore.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace zm::transfer::mw {

namespace {

constexpr int kCancelledCode = -1;
constexpr int kStopWalk = -2;
constexpr int kMaxNoProgress = 3;  // attempts in a row that move no byte before a task fails
constexpr std::size_t kMaxEntries = 1000000;
// The requested folder has depth 0, so folders down to depth 64 are listed and one at depth 65
// fails the job. This also ends a listing that keeps nesting.
constexpr int kMaxDepth = 64;
constexpr int kListPage = 100;
constexpr std::size_t kFolderLinks = 4;  // connections of one folder download

// Codes of the transfer-port protocol.
constexpr int kDevExists = 10409;
// uploadOne answers this code by asking the device for its size again and sending from there;
// other non-zero codes from a write end the upload.
constexpr int kDevOffsetMismatch = 10416;

JobResult completed() { return {kCompleted, 0, false}; }
JobResult cancelled() { return {kInterrupted, 0, true}; }
// Callers can pass on whatever a helper returned: the cancel code becomes an interrupted result
// without an error number, the rest a failure carrying its number.
JobResult failed(int errNo) { return errNo == kCancelledCode ? cancelled() : JobResult{kFailed, errNo, false}; }

// A used-up quota counts as a full disk, since both are cured by freeing space; other errno values
// become the general write error.
int writeError(int err) { return err == ENOSPC || err == EDQUOT ? kErrDiskFull : kErrWrite; }

// Gives the task's error number for a link error. fetchFile and PortClient::call look at Sink
// before they come here, because there it can point at the local file rather than at the reply.
int errForLink(LinkError e) {
    switch (e) {
    case LinkError::None: return 0;
    case LinkError::Connect: return kErrUnreachable;
    case LinkError::Timeout: return kErrTimeout;
    case LinkError::Cancelled: return kCancelledCode;
    case LinkError::Closed:
    case LinkError::Protocol:
    case LinkError::Sink: return kErrBrokenReply;
    }
    // Reached for a value outside the enumerators; the switch has no default, so a compiler can
    // still warn about a new one that lacks a case.
    return kErrBrokenReply;
}

// Used by uploadOne: these three can come from a passing network fault, so another attempt may
// help. Cancellation is not among them and therefore leaves the retry loop at once.
bool retryable(int err) { return err == kErrUnreachable || err == kErrTimeout || err == kErrBrokenReply; }

// "/a/b/" gives "b". Trailing slashes go first, or the result would be empty; the path "/" itself
// keeps its one slash through the loop and gives "".
std::string lastComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Avoids a double slash: "/" and "x" give "/x", "/a/" and "x" give "/a/x". An empty folder counts
// as the root.
std::string joinDevice(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir == "/") return "/" + name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Sleeps in steps of 50 ms so that a cancel during the wait is noticed within about one step.
void pause(const JobContext& c, double seconds) {
    for (double waited = 0; waited < seconds && !c.cancelled(); waited += 0.05)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Takes `to` only when nothing has that name; never replaces a file.
int renameNoReplace(const std::string& from, const std::string& to) {
    // The kernel checks and renames in one step, so a file that appears after the caller's own
    // lstat is not overwritten. On failure errno is left for the caller, which may try another
    // name on EEXIST.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL comes from a file system without this flag and ENOSYS from a kernel without the call.
    // Other errors, EEXIST among them, are real answers and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A hard link also fails with EEXIST when the name is taken, so the no-replace rule holds here
    // too. For a moment both names point to the same data; then the old one is removed.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

// Takes decimal digits and nothing else: no sign, no blanks, no empty text. Nineteen digits reach
// at most 9999999999999999999, which fits in 64 bits, so the multiplication cannot overflow. `out`
// may hold a partial value after a false return.
bool parseNumber(const std::string& s, std::uint64_t& out) {
    if (s.empty() || s.size() > 19) return false;
    out = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return false;
        out = out * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    return true;
}

// "bytes a-b/T", "bytes a-b/*" or "bytes */T".
bool parseContentRange(const std::string& v, bool& unsatisfied, std::uint64_t& a, std::uint64_t& b, std::uint64_t& total,
                       bool& totalKnown) {
    // For "bytes 500-999/1000" this sets a=500, b=999, total=1000 and totalKnown. The caller must
    // still check that a and b are in order and match what it asked for.
    if (v.rfind("bytes ", 0) != 0) return false;
    std::string rest = v.substr(6);
    auto slash = rest.find('/');
    if (slash == std::string::npos) return false;
    std::string range = rest.substr(0, slash), tot = rest.substr(slash + 1);
    totalKnown = tot != "*";
    if (totalKnown && !parseNumber(tot, total)) return false;
    unsatisfied = range == "*";
    if (unsatisfied) return totalKnown;
    auto dash = range.find('-');
    return dash != std::string::npos && parseNumber(range.substr(0, dash), a) && parseNumber(range.substr(dash + 1), b);
}

// An IPv6 address contains colons and needs brackets to set it apart from the port: "::1" and 80
// give "[::1]:80".
std::string hostHeader(const std::string& ip, std::uint16_t port) {
    return (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
}

// Reads and drops a small error body, so that the connection can carry the next request.
void drain(DeviceLink& link, const HttpHead& h) {
    // A body over 64 KiB, or one that fails midway, costs the connection instead. Unread bytes
    // left on it would be taken for the head of the next reply.
    std::string ignored;
    if (link.readBodyText(h, ignored, 64 << 10) != LinkError::None) link.close();
}

// What the device said of a file when its download began: a resumed download continues only while the device
// still names the same file.
struct Validators {
    std::string etag, lastModified;
    std::uint64_t size = 0;
    bool sizeKnown = false;
    // From the folder listing, for a device that sends no validator.
    bool listed = false;
    std::uint64_t listedSize = 0;
    std::int64_t listedMtime = 0;

    bool empty() const { return etag.empty() && lastModified.empty() && !sizeKnown && !listed; }
    // Whether these tell the device file apart from another of the same size.
    bool namesFile() const { return !etag.empty() || !lastModified.empty() || listed; }
    jsonv::json toJson() const {
        jsonv::json j = jsonv::json::object();
        if (!etag.empty()) j["etag"] = etag;
        if (!lastModified.empty()) j["last_modified"] = lastModified;
        if (sizeKnown) j["size"] = size;
        if (listed) {
            j["listed_size"] = listedSize;
            j["listed_mtime"] = listedMtime;
        }
        return j;
    }
    static Validators fromJson(const jsonv::json& j) {
        Validators v;
        v.etag = jsonv::text(j, "etag");
        v.lastModified = jsonv::text(j, "last_modified");
        v.sizeKnown = !jsonv::member(j, "size").is_null();
        v.size = jsonv::unsignedInteger(j, "size");
        v.listed = !jsonv::member(j, "listed_size").is_null();
        v.listedSize = jsonv::unsignedInteger(j, "listed_size");
        v.listedMtime = jsonv::integer(j, "listed_mtime");
        return v;
    }
};

// A fetch's validators and bounds.
struct FetchPlan {
    Validators* record = nullptr;       // read on resume; rewritten when the file begins (again)
    std::function<void()> keepRecord;   // stores *record
    std::optional<std::uint64_t> limit;  // the size the listing gave: the file never grows past it
};

int truncateTo0(int fd, std::uint64_t& have, const std::function<void(std::int64_t)>& onDelta) {
    if (::ftruncate(fd, 0) != 0) return writeError(errno);
    if (have) onDelta(-static_cast<std::int64_t>(have));
    have = 0;
    return 0;
}

// Fetches the device file into `fd` from byte `have` on, through `link` (the web port), until the file is
// whole. A cut is resumed from where it stopped, with If-Range so that a device file replaced meanwhile comes
// whole again; the task fails after attempts that move nothing.
int fetchFile(JobContext& c, DeviceLink& link, const std::string& devicePath, int fd, std::uint64_t& have,
              std::uint64_t& total, const std::function<void(std::int64_t)>& onDelta, FetchPlan plan) {
    const std::string target = "/zirivive" + percentEncode(devicePath, true);
    const std::string host = hostHeader(link.host(), link.port());
    Validators none;
    Validators& rec = plan.record ? *plan.record : none;
    int noProgress = 0, lastErr = kErrBrokenReply;
    // Bytes held from an earlier run with nothing to tell whether the device file is still that one.
    if (have > 0 && !rec.namesFile())
        if (int r = truncateTo0(fd, have, onDelta)) return r;
    std::uint64_t best = have;
    bool totalKnown = false;
    auto step = [&](int err) {
        lastErr = err;
        if (have > best) {
            best = have;
            noProgress = 0;
        } else {
            ++noProgress;
        }
    };
    // Whether an answer to a resumed request is about the file the held bytes came from.
    auto sameFile = [&](const HttpHead& h, std::optional<std::uint64_t> size) {
        if (!rec.etag.empty()) {
            if (h.header("etag") != rec.etag) return false;
        } else if (!rec.lastModified.empty() && h.header("last-modified") != rec.lastModified) {
            return false;
        }
        return !(rec.sizeKnown && size && *size != rec.size);
    };
    auto startAgain = [&]() -> int {
        link.close();
        if (int r = truncateTo0(fd, have, onDelta)) return r;
        best = 0;
        step(kErrBrokenReply);
        return 0;
    };
    for (;;) {
        if (c.cancelled()) return kCancelledCode;
        if (noProgress >= kMaxNoProgress) return lastErr;
        if (noProgress > 0) pause(c, 0.2 * noProgress);
        std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                          "\r\nUser-Agent: zumak-transfer\r\nAccept-Encoding: identity\r\nRange: bytes=" +
                          std::to_string(have) + "-\r\n";
        // A weak tag cannot guard a range: the date stands in then.
        if (have > 0 && !rec.etag.empty() && rec.etag.rfind("W/", 0) != 0) req += "If-Range: " + rec.etag + "\r\n";
        else if (have > 0 && !rec.lastModified.empty()) req += "If-Range: " + rec.lastModified + "\r\n";
        req += "\r\n";
        HttpHead h;
        LinkError e = link.send(req);
        if (e == LinkError::None) e = link.readHead(h);
        if (e != LinkError::None) {
            link.close();
            if (e == LinkError::Cancelled) return kCancelledCode;
            step(errForLink(e));
            continue;
        }
        bool unsatisfied = false, rangeTotalKnown = false;
        std::uint64_t a = 0, b = 0, rangeTotal = 0;
        const std::string contentRange = h.header("content-range");
        if (h.status == 416) {
            drain(link, h);
            if (!parseContentRange(contentRange, unsatisfied, a, b, rangeTotal, rangeTotalKnown) || !rangeTotalKnown)
                return kErrBrokenReply;
            if (rangeTotal == have && (have == 0 || sameFile(h, rangeTotal))) {
                total = have;
                return 0;
            }
            if (have > 0) {  // the device's file shrank or is another one: start again
                if (int r = startAgain()) return r;
                continue;
            }
            return kErrBrokenReply;
        }
        if (h.status == 404) {
            drain(link, h);
            return kErrNoSource;
        }
        if (h.status != 200 && h.status != 206) {
            drain(link, h);
            return kErrRefused;
        }
        const long long length = h.contentLength();
        std::uint64_t expect = 0;
        bool expectKnown = false;
        if (h.status == 200) {
            if (have > 0) {  // the range was ignored or the file changed: the whole file comes again
                if (int r = truncateTo0(fd, have, onDelta)) return r;
            }
            if (length >= 0) {
                total = static_cast<std::uint64_t>(length);
                totalKnown = true;
                expect = total;
                expectKnown = true;
            }
        } else {
            if (!parseContentRange(contentRange, unsatisfied, a, b, rangeTotal, rangeTotalKnown) || unsatisfied ||
                a != have || b < a || (rangeTotalKnown && b >= rangeTotal) ||
                (length >= 0 && static_cast<std::uint64_t>(length) != b - a + 1)) {
                link.close();
                return kErrBrokenReply;
            }
            // A device that ignored If-Range: the validators it sends now still tell.
            if (have > 0 && !sameFile(h, rangeTotalKnown ? std::optional<std::uint64_t>(rangeTotal) : std::nullopt)) {
                if (int r = startAgain()) return r;
                continue;
            }
            if (rangeTotalKnown) {
                total = rangeTotal;
                totalKnown = true;
            }
            expect = b - a + 1;
            expectKnown = true;
        }
        if (have == 0) {  // the file begins here: what names it
            rec.etag = h.header("etag");
            rec.lastModified = h.header("last-modified");
            rec.sizeKnown = totalKnown;
            rec.size = totalKnown ? total : 0;
            if (plan.keepRecord) plan.keepRecord();
        }
        if (expectKnown) {
            struct statvfs vfs {};
            if (::fstatvfs(fd, &vfs) == 0 &&
                static_cast<unsigned long long>(vfs.f_bavail) < expect / std::max<unsigned long>(1, vfs.f_frsize)) {
                link.close();
                return kErrDiskFull;
            }
        }
        if (totalKnown) onDelta(0);
        std::uint64_t got = 0;
        int writeErrno = 0;
        bool overLimit = false;
        e = link.readBody(h, false, [&](const char* d, std::size_t n) {
            if (expectKnown && got + n > expect) return false;
            if (plan.limit && have + n > *plan.limit) {
                n = static_cast<std::size_t>(*plan.limit - have);
                overLimit = true;
            }
            while (n > 0) {
                ssize_t w = c.write(fd, d, n, static_cast<off_t>(have));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    writeErrno = w < 0 ? errno : EIO;
                    return false;
                }
                d += w;
                n -= static_cast<std::size_t>(w);
                have += static_cast<std::uint64_t>(w);
                got += static_cast<std::uint64_t>(w);
                onDelta(w);
            }
            return !overLimit;
        });
        if (e == LinkError::Cancelled) return kCancelledCode;
        if (e == LinkError::Sink) {
            link.close();
            return writeErrno ? writeError(writeErrno) : kErrBrokenReply;
        }
        if (e != LinkError::None) {
            link.close();
            step(errForLink(e));
            continue;
        }
        if (expectKnown && got != expect) {
            link.close();
            return kErrBrokenReply;
        }
        if (!totalKnown) {  // no length: the body ran until the device closed
            total = have;
            return 0;
        }
        if (have == total) return 0;
        if (have > total) return kErrBrokenReply;
        step(kErrBrokenReply);  // a shorter range than asked: ask for the rest
    }
}

// The folder listing of the cloud, one page per call.
class CloudLister {
public:
    // Gives the session a main context of its own and makes it the thread's default. The push and
    // its pop belong to one thread, so the object must be created, used and destroyed on the same
    // one. It keeps a reference to `c`, which must outlive it.
    CloudLister(const JobContext& c, std::string origin, std::string token)
        : c_(c), origin_(std::move(origin)), token_(std::move(token)) {
        ctx_ = g_main_context_new();
        g_main_context_push_thread_default(ctx_);
        // Libsoup takes whole seconds and reads 0 as no time-out, so a setting such as 0.5 is
        // raised to 1 rather than cut to 0.
        session_ = soup_session_new_with_options("timeout", static_cast<guint>(std::max(1.0, c.opt->idleTimeoutSeconds)),
                                                 "idle-timeout", 60u, nullptr);
    }
    ~CloudLister() {
        // Undone in reverse order: the session goes while its context is still the thread's
        // default.
        g_object_unref(session_);
        g_main_context_pop_thread_default(ctx_);
        g_main_context_unref(ctx_);
    }

    // 0 and the reply's data, or an error number.
    int page(const std::string& path, long long offset, jsonv::json& data) {
        const std::string url = origin_ + "/gateway/api/v1/basic/file/get_list?accessToken=" +
                                percentEncode(token_, false) + "&deviceId=" + percentEncode(c_.ep.deviceId, false);
        SoupMessage* msg = soup_message_new("POST", url.c_str());
        if (!msg) return kErrListing;
        const std::string body =
            nlohmann::json{{"kid", c_.ep.kid}, {"path", path}, {"offset", offset}, {"len", kListPage}, {"sort_type", 0}}.dump();
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        soup_message_set_request_body_from_bytes(msg, "application/json;charset=UTF-8", bytes);
        g_bytes_unref(bytes);
        GCancellable* cancellable = g_cancellable_new();
        std::atomic<bool> done{false};
        std::thread watch([&] {
            while (!done.load()) {
                if (c_.cancelled()) {
                    g_cancellable_cancel(cancellable);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        GError* err = nullptr;
        std::string text;
        int result = 0;
        if (GInputStream* in = soup_session_send(session_, msg, cancellable, &err)) {
            char buf[16384];
            for (;;) {
                gssize n = g_input_stream_read(in, buf, sizeof buf, cancellable, &err);
                if (n <= 0) break;
                text.append(buf, static_cast<std::size_t>(n));
                if (text.size() > (16u << 20)) {
                    result = kErrListing;
                    break;
                }
            }
            g_input_stream_close(in, nullptr, nullptr);
            g_object_unref(in);
        }
        done = true;
        watch.join();
        if (c_.cancelled()) result = kCancelledCode;
        else if (err) result = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? kErrTimeout : kErrListing;
        else if (soup_message_get_status(msg) != SOUP_STATUS_OK) result = kErrListing;
        g_clear_error(&err);
        g_object_unref(cancellable);
        g_object_unref(msg);
        if (result) return result;
        jsonv::json j = zm::platform::parseBoundedJson(text);
        if (!j.is_object()) return kErrListing;
        for (const char* key : {"error_code", "code"}) {
            const jsonv::json& code = jsonv::member(j, key);
            if (code.is_null()) continue;
            if (!code.is_number() || jsonv::integer(code) != 0) return kErrListing;
            break;
        }
        data = j.contains("data") ? j["data"] : j;
        return data.is_object() ? 0 : kErrListing;
    }

    // Walks a folder's listing page by page, handing each entry to `onEntry` (0 goes on, kStopWalk ends the
    // walk, an error number fails it). Every listed entry counts toward `listed`, taken or not; the walk ends
    // at the count the first page gives, or without one at the first page shorter than asked.
    int walk(const std::string& path, std::size_t& listed, const std::function<int(const jsonv::json&)>& onEntry) {
        std::optional<std::uint64_t> bound;
        for (std::uint64_t offset = 0;;) {
            jsonv::json data;
            if (int r = page(path, static_cast<long long>(offset), data)) return r;
            const jsonv::json& list = jsonv::member(data, "file_list");
            if (!list.is_array() || list.empty()) return 0;
            if (!bound && jsonv::member(data, "total_count").is_number()) {
                bound = jsonv::unsignedInteger(data, "total_count");
                if (*bound > kMaxEntries) return kErrListing;
            }
            listed += list.size();
            if (listed > kMaxEntries) return kErrListing;
            for (const auto& e : list) {
                const int r = onEntry(e);
                if (r == kStopWalk) return 0;
                if (r) return r;
            }
            offset += list.size();
            if (bound ? offset >= *bound : list.size() < static_cast<std::size_t>(kListPage)) return 0;
        }
    }

private:
    const JobContext& c_;
    std::string origin_, token_;
    GMainContext* ctx_ = nullptr;
    SoupSession* session_ = nullptr;
};

// The size and modification time the listing of its folder gives one device file.
bool listedFile(const JobContext& c, const std::string& devicePath, std::uint64_t& size, std::int64_t& mtime) {
    const std::string origin = c.opt->cloudOrigin ? c.opt->cloudOrigin() : "";
    const std::string token = c.opt->accessToken ? c.opt->accessToken() : "";
    const auto slash = devicePath.find_last_of('/');
    if (origin.empty() || token.empty() || slash == std::string::npos) return false;
    const std::string folder = slash == 0 ? "/" : devicePath.substr(0, slash), name = devicePath.substr(slash + 1);
    CloudLister lister(c, origin, token);
    std::size_t listed = 0;
    bool found = false;
    lister.walk(folder, listed, [&](const jsonv::json& e) -> int {
        if (!e.is_object() || jsonv::truth(e, "is_dir") || !jsonv::member(e, "size").is_number()) return 0;
        const std::string path = jsonv::text(e, "path");
        if (path.empty() ? jsonv::text(e, "name") != name : path != devicePath) return 0;
        size = jsonv::unsignedInteger(e, "size");
        mtime = jsonv::integer(e, "mtime");
        found = true;
        return kStopWalk;
    });
    return found;
}

// The device's transfer port: our own protocol (tools/devicesim/README.md).
class PortClient {
public:
    explicit PortClient(JobContext& c) : PortClient(c, c.limits(), c.task.cancel) {}
    PortClient(JobContext& c, LinkLimits limits, std::shared_ptr<std::atomic<bool>> cancel)
        : c_(c), link_(c.ep.ip, c.ep.transferPort, limits, std::move(cancel)), host_(hostHeader(c.ep.ip, c.ep.transferPort)) {}

    // 0 with the reply's data and the device's code, or an error number.
    int call(const std::string& method, const std::string& route, const std::string& query, jsonv::json& data,
             int& deviceCode, int fd = -1, std::uint64_t offset = 0, std::uint64_t length = 0,
             const std::function<void(std::uint64_t)>& progress = nullptr) {
        const std::string head = method + " /transfer/v1/" + route + "?" + query + " HTTP/1.1\r\nHost: " + host_ +
                                 "\r\nUser-Agent: zumak-transfer\r\nX-Device-Token: " + c_.ep.kid +
                                 (fd >= 0 ? "\r\nContent-Type: application/octet-stream" : "") +
                                 "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
        LinkError e = fd >= 0 ? link_.sendFile(head, fd, offset, length, progress) : link_.send(head);
        HttpHead h;
        // A device that refuses early answers before the body is through: read its answer all the same.
        if (e == LinkError::None || e == LinkError::Closed) {
            LinkError he = link_.readHead(h);
            if (he == LinkError::None) e = LinkError::None;
            else if (e == LinkError::None) e = he;
        }
        if (e == LinkError::Sink) {
            link_.close();
            return kErrSourceUnreadable;
        }
        if (e != LinkError::None) {
            link_.close();
            return errForLink(e);
        }
        std::string text;
        if (LinkError be = link_.readBodyText(h, text, 1 << 20); be != LinkError::None) {
            link_.close();
            return errForLink(be);
        }
        if (h.status == 404 && text.find("no such API") != std::string::npos) return kErrNoTransferProtocol;
        jsonv::json j = zm::platform::parseBoundedJson(text);
        if (!j.is_object() || !jsonv::member(j, "error_code").is_number()) return kErrNoTransferProtocol;
        deviceCode = static_cast<int>(std::clamp<std::int64_t>(jsonv::integer(j, "error_code"), INT_MIN, INT_MAX));
        data = jsonv::member(j, "data");
        return 0;
    }

    struct Stat {
        bool exists = false, isDir = false;
        std::uint64_t size = 0;
    };
    int stat(const std::string& path, Stat& st) {
        jsonv::json data;
        int code = 0;
        if (int r = call("GET", "stat", "path=" + percentEncode(path, false), data, code)) return r;
        if (code != 0) return kErrRefused;
        if (!data.is_object()) return kErrBrokenReply;
        st.exists = jsonv::truth(data, "exists");
        st.isDir = jsonv::truth(data, "is_dir");
        st.size = jsonv::unsignedInteger(data, "size");
        return 0;
    }
    // 0 when made (or, with `existOk`, already there); kDevExists through `deviceCode`.
    int mkdir(const std::string& path, bool existOk, int& deviceCode) {
        jsonv::json data;
        int r = call("POST", "mkdir", "path=" + percentEncode(path, false) + (existOk ? "&exist_ok=1" : ""), data, deviceCode);
        if (r) return r;
        return deviceCode == 0 || deviceCode == kDevExists ? 0 : kErrRefused;
    }
    // Bytes [offset, offset + n) of a device file.
    int read(const std::string& path, std::uint64_t offset, std::uint64_t n, std::string& out) {
        const std::string head = "GET /transfer/v1/read?path=" + percentEncode(path, false) + " HTTP/1.1\r\nHost: " + host_ +
                                 "\r\nX-Device-Token: " + c_.ep.kid + "\r\nRange: bytes=" + std::to_string(offset) + "-" +
                                 std::to_string(offset + n - 1) + "\r\n\r\n";
        HttpHead h;
        LinkError e = link_.send(head);
        if (e == LinkError::None) e = link_.readHead(h);
        if (e == LinkError::None) e = link_.readBodyText(h, out, n + 1);
        if (e != LinkError::None) {
            link_.close();
            return errForLink(e);
        }
        return h.status == 206 && out.size() == n ? 0 : kErrRefused;
    }

    // The upload's temporary file `temp` takes the name `to` when it holds `size` bytes; the device's code
    // through `deviceCode`.
    int commit(const std::string& temp, const std::string& to, std::uint64_t size, int& deviceCode) {
        jsonv::json data;
        return call("POST", "commit",
                    "path=" + percentEncode(temp, false) + "&to=" + percentEncode(to, false) + "&size=" + std::to_string(size),
                    data, deviceCode);
    }
    int remove(const std::string& temp) {
        jsonv::json data;
        int code = 0;
        if (int r = call("POST", "remove", "path=" + percentEncode(temp, false), data, code)) return r;
        return code == 0 ? 0 : kErrRefused;
    }

private:
    JobContext& c_;
    DeviceLink link_;
    std::string host_;
};

// The temporary name an upload to `remote` writes under until it is complete.
std::string uploadTemp(const std::string& remote) {
    auto slash = remote.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : remote.substr(0, slash);
    return joinDevice(dir.empty() ? "/" : dir, partName(lastComponent(remote)));
}

// Removes the temporary file of an upload to `remote` after its task was deleted: on a link of its own, as the
// task's link watches the raised cancel flag.
void removeUploadTemp(JobContext& c, const std::string& remote) {
    const LinkLimits brief{std::min(1.0, c.opt->connectTimeoutSeconds), std::min(2.0, c.opt->idleTimeoutSeconds),
                           std::min(2.0, c.opt->headTimeoutSeconds)};
    PortClient pc(c, brief, nullptr);
    pc.remove(uploadTemp(remote));
}

// Whether the device file's last bytes before `size` are those of the local file: a partial upload of ours,
// not somebody else's file that took the name.
bool tailMatches(PortClient& pc, const std::string& remote, int fd, std::uint64_t size) {
    // An empty device file has nothing to contradict ours, and a read of 0 bytes could not be
    // written as a range.
    if (size == 0) return true;
    // For a device size of 200000 this compares the 65536 bytes from offset 134464 on; a smaller
    // file is compared whole. A read that fails on either side counts as no match.
    const std::uint64_t n = std::min<std::uint64_t>(size, 64 << 10);
    std::string theirs, ours(n, '\0');
    if (pc.read(remote, size - n, n, theirs) != 0) return false;
    if (::pread(fd, ours.data(), n, static_cast<off_t>(size - n)) != static_cast<ssize_t>(n)) return false;
    return theirs == ours;
}

// Uploads the open local file to `remote`: into its temporary file, resuming what the device already holds of
// it, then the temporary file takes the final name once it holds every byte.
int uploadOne(JobContext& c, PortClient& pc, int fd, std::uint64_t size, const std::string& remote,
              const std::function<void(std::uint64_t)>& atOffset, const std::function<void(std::uint64_t)>& moved) {
    const std::string temp = uploadTemp(remote);
    int noProgress = 0, lastErr = kErrBrokenReply;
    std::uint64_t best = 0;
    for (;;) {
        if (c.cancelled()) return kCancelledCode;
        if (noProgress >= kMaxNoProgress) return lastErr;
        if (noProgress > 0) pause(c, 0.2 * noProgress);
        PortClient::Stat st;
        int r = pc.stat(temp, st);
        if (!r && !st.exists) {
            // Taken its name in an earlier run that ended before it could note so.
            PortClient::Stat fin;
            r = pc.stat(remote, fin);
            if (!r && fin.exists && !fin.isDir && fin.size == size && tailMatches(pc, remote, fd, size)) {
                atOffset(size);
                return 0;
            }
        }
        if (r) {
            if (!retryable(r)) return r;
            lastErr = r;
            ++noProgress;
            continue;
        }
        if (st.exists && (st.isDir || st.size > size)) return kErrRefused;
        if (st.exists && !tailMatches(pc, temp, fd, st.size)) return kErrRefused;
        std::uint64_t sent = st.exists ? st.size : 0;
        atOffset(sent);
        jsonv::json data;
        int code = 0;
        if (!st.exists || st.size < size) {
            const std::uint64_t offset = sent;
            r = pc.call("PUT", "write", "path=" + percentEncode(temp, false) + "&offset=" + std::to_string(offset), data,
                        code, fd, offset, size - offset, [&](std::uint64_t n) {
                            sent += n;
                            moved(n);
                            atOffset(sent);
                        });
        }
        if (r == 0 && code == 0) {
            r = pc.commit(temp, remote, size, code);
            if (r == 0 && code == 0) {
                atOffset(size);
                return 0;
            }
            if (r == 0 && code == kDevExists) return kErrRefused;  // somebody else's file took the name
        }
        if (r == kCancelledCode) return r;
        if (r == 0 && code != kDevOffsetMismatch) return kErrRefused;
        if (r != 0 && !retryable(r)) return r;
        lastErr = r ? r : kErrBrokenReply;
        if (sent > best) {
            best = sent;
            noProgress = 0;
        } else {
            ++noProgress;
        }
    }
}

// The records of a task's partial files (Task::partRecords), shared by the files a job fetches at once.
class PartRecords {
public:
    PartRecords(JobContext& c, bool soon) : c_(c), soon_(soon) {
        j_ = jsonv::json::parse(c.task.partRecords.empty() ? "{}" : c.task.partRecords, nullptr, false);
        if (!j_.is_object()) j_ = jsonv::json::object();
    }
    Validators get(const std::string& part) {
        std::lock_guard lock(mu_);
        auto it = j_.find(part);
        return it == j_.end() ? Validators{} : Validators::fromJson(*it);
    }
    void put(const std::string& part, const Validators& v) {
        std::lock_guard lock(mu_);
        j_[part] = v.toJson();
        keepLocked();
    }
    void drop(const std::string& part) {
        std::lock_guard lock(mu_);
        if (j_.erase(part)) keepLocked();
    }
    std::vector<std::string> parts() {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const auto& [k, v] : j_.items()) out.push_back(k);
        return out;
    }

private:
    void keepLocked() { c_.remember(&Task::partRecords, j_.dump(), soon_); }
    JobContext& c_;
    const bool soon_;
    std::mutex mu_;
    jsonv::json j_;
};

// Ends the access to a local path when the job's scope is left, so that the many early returns
// need not do it. It is created after mayOpen has agreed, so a refused path is not released.
struct Permission {
    const JobContext& c;
    std::string path;
    ~Permission() { c.donePermission(path); }
};

}  // namespace

// ---- shared pieces ----

void JobContext::remember(std::string Task::*field, const std::string& value, bool soon) {
    task.*field = value;
    mw->rememberChoice(task.id, field, value, soon);
}

bool JobContext::deleted() const { return mw->taskDeleted(task.id); }

void removePartFiles(const std::string& partRecords, const std::string& folder) {
    if (folder.empty()) return;
    const jsonv::json records = jsonv::json::parse(partRecords.empty() ? "{}" : partRecords, nullptr, false);
    if (!records.is_object()) return;
    for (const auto& [path, ignored] : records.items()) {
        // Only partial files of ours inside the task's folder, whatever the store says.
        const std::string name = lastComponent(path);
        if (path.rfind(folder + "/", 0) != 0 || path.find("/../") != std::string::npos || name.size() < 7 ||
            name[0] != '.' || name.compare(name.size() - 5, 5, ".part") != 0)
            continue;
        ::unlink(path.c_str());
    }
}

// Without a reader, or when it supplies no permission function, access is granted; otherwise the
// function's answer decides.
bool JobContext::mayOpen(const std::string& localPath) const {
    if (!reader) return true;
    auto open = reader->openPermission();
    return !open || open(localPath);
}

bool JobContext::mayWriteInto(const std::string& folder) const {
    if (reader)
        if (auto write = reader->writePermission()) return write(folder);
    return mayOpen(folder);
}

// The counterpart of mayOpen, called through Permission; does nothing when there is no reader or
// no function for it.
void JobContext::donePermission(const std::string& localPath) const {
    if (!reader) return;
    if (auto pause = reader->pausePermission()) pause(localPath);
}

// A replacement layer must behave like pwrite: it may write less than asked, and on a negative
// result errno must be set, because fetchFile reads it.
ssize_t JobContext::write(int fd, const void* data, std::size_t n, off_t offset) const {
    if (opt->writeLayer) return opt->writeLayer(fd, data, n, offset);
    return ::pwrite(fd, data, n, offset);
}

// Variant 0 is the name itself; "report.pdf" with 2 gives "report (2).pdf". The number goes before
// the last extension, so "a.tar.gz" with 1 becomes "a.tar (1).gz".
std::string nameVariant(const std::string& name, int n) {
    if (n == 0) return name;
    const std::string mark = " (" + std::to_string(n) + ")";
    auto dot = name.rfind('.');
    std::string stem = name, ext;
    // A leading dot does not start an extension: ".bashrc" becomes ".bashrc (1)". Beyond 16 bytes,
    // dot included, the tail counts as part of the name.
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    // Leaves space for mark and extension within 255 bytes, the usual limit for a file name. With
    // " (1)" and ".pdf" the stem may have 247.
    std::size_t room = 255 - mark.size() - ext.size();
    if (stem.size() > room) {
        // The cut moves back while it would fall on a UTF-8 continuation byte, so no character is
        // split.
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return stem + mark + ext;
}

// "film.mp4" gives ".film.mp4.part". Dot and suffix take 6 bytes, so a longer name is cut to at
// most 249, again at a character boundary.
std::string partName(const std::string& name) {
    std::string base = name;
    if (base.size() > 255 - 6) {
        std::size_t cut = 255 - 6;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    return "." + base + ".part";
}

// ---- downloads ----

JobResult runDownloadFile(JobContext& c) {
    Task& t = c.task;
    Progress& p = *t.progress;
    p.totalFiles = 1;
    p.completedFiles = 0;
    struct stat st {};
    if (::stat(t.des.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return failed(kErrNoDestination);
    if (!c.mayWriteInto(t.des)) return failed(kErrNoAccess);
    Permission permission{c, t.des};
    if (c.ep.webPort == 0) return failed(kErrUnreachable);
    const std::string name = platform::safeFileName(t.name.empty() ? lastComponent(t.src) : t.name, "download");

    // Killed after the rename in an earlier run: the file is whole under its final name.
    struct stat fin {};
    if (!t.localPath.empty() && !t.partPath.empty() && ::access(t.partPath.c_str(), F_OK) != 0 &&
        ::lstat(t.localPath.c_str(), &fin) == 0 && S_ISREG(fin.st_mode)) {
        p.totalBytes = static_cast<std::uint64_t>(fin.st_size);
        p.completedBytes = static_cast<std::uint64_t>(fin.st_size);
        p.completedFiles = 1;
        return completed();
    }
    int fd = -1;
    if (t.partPath.empty()) {
        for (int n = 0; n < 1000 && fd < 0; ++n) {
            const std::string cand = t.des + "/" + partName(nameVariant(name, n));
            fd = ::open(cand.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd >= 0) c.remember(&Task::partPath, cand);
            else if (errno != EEXIST) return failed(writeError(errno));
        }
    } else {
        fd = ::open(t.partPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    }
    if (fd < 0) return failed(writeError(errno));
    struct stat ps {};
    ::fstat(fd, &ps);
    std::uint64_t have = static_cast<std::uint64_t>(ps.st_size), total = 0;
    p.completedBytes = have;
    DeviceLink link(c.ep.ip, c.ep.webPort, c.limits(), t.cancel);
    PartRecords records(c, false);
    Validators rec = records.get(t.partPath);
    // A device that sends no validator: the listing's size and time stand in for them.
    auto fromListing = [&](Validators& v) {
        v.listed = listedFile(c, t.src, v.listedSize, v.listedMtime);
        return v.listed;
    };
    if (have > 0 && rec.etag.empty() && rec.lastModified.empty()) {
        Validators now;
        if (!rec.listed || !fromListing(now) || now.listedSize != rec.listedSize || now.listedMtime != rec.listedMtime)
            rec = Validators{};  // the held bytes are fetched again
    }
    FetchPlan plan{&rec, [&] {
                       if (rec.etag.empty() && rec.lastModified.empty()) fromListing(rec);
                       records.put(t.partPath, rec);
                   }, std::nullopt};
    int r = fetchFile(c, link, t.src, fd, have, total, [&](std::int64_t d) {
        p.completedBytes = have;
        if (total) p.totalBytes = total;
        if (d > 0) p.moved += static_cast<std::uint64_t>(d);
    }, plan);
    ::close(fd);
    if (r) return failed(r);
    p.totalBytes = total;
    p.completedBytes = have;
    for (int n = 0; n < 10000; ++n) {
        const std::string cand = t.des + "/" + nameVariant(name, n);
        struct stat any {};
        if (::lstat(cand.c_str(), &any) == 0) continue;
        c.remember(&Task::localPath, cand);
        if (renameNoReplace(t.partPath, cand) == 0) {
            records.drop(t.partPath);
            p.completedFiles = 1;
            return completed();
        }
        if (errno != EEXIST) return failed(writeError(errno));
    }
    return failed(kErrWrite);
}

JobResult runDownloadFolder(JobContext& c) {
    Task& t = c.task;
    Progress& p = *t.progress;
    struct stat st {};
    if (::stat(t.des.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return failed(kErrNoDestination);
    if (!c.mayWriteInto(t.des)) return failed(kErrNoAccess);
    Permission permission{c, t.des};
    if (c.ep.webPort == 0) return failed(kErrUnreachable);
    const std::string origin = c.opt->cloudOrigin ? c.opt->cloudOrigin() : "";
    const std::string token = c.opt->accessToken ? c.opt->accessToken() : "";
    if (origin.empty() || token.empty()) return failed(kErrListing);
    const std::string name = platform::safeFileName(t.name.empty() ? lastComponent(t.src) : t.name, "folder");

    // The folder this task fills: made once under a free name, then reused by every resumed run.
    if (t.localPath.empty()) {
        for (int n = 0; n < 10000 && t.localPath.empty(); ++n) {
            const std::string cand = t.des + "/" + nameVariant(name, n);
            if (::mkdir(cand.c_str(), 0755) == 0) c.remember(&Task::localPath, cand);
            else if (errno != EEXIST) return failed(writeError(errno));
        }
        if (t.localPath.empty()) return failed(kErrWrite);
    } else if (::mkdir(t.localPath.c_str(), 0755) != 0 && errno != EEXIST) {
        return failed(writeError(errno));
    }
    struct stat rootSt {};
    if (::lstat(t.localPath.c_str(), &rootSt) != 0 || !S_ISDIR(rootSt.st_mode)) return failed(kErrWrite);

    struct Item {
        std::string devicePath, localDir, name;
        std::optional<std::uint64_t> size;  // as listed
        std::int64_t mtime;
    };
    std::vector<Item> files;
    std::vector<std::string> dirs;
    std::vector<std::tuple<std::string, std::string, int>> pending{{t.src, t.localPath, 0}};
    CloudLister lister(c, origin, token);
    std::uint64_t totalBytes = 0;
    std::size_t listed = 0;  // every entry of every page, taken or not
    while (!pending.empty()) {
        auto [devicePath, localDir, depth] = pending.back();
        pending.pop_back();
        std::set<std::string> used;
        std::map<std::string, int> nextVariant;  // per name: the first variant that may still be free
        const int r = lister.walk(devicePath, listed, [&](const jsonv::json& e) -> int {
            if (!e.is_object()) return 0;
            std::string raw = jsonv::text(e, "name");
            std::string path = jsonv::text(e, "path");
            if (raw.empty()) raw = lastComponent(path);
            if (raw.empty()) return 0;
            if (path.empty()) path = joinDevice(devicePath, raw);
            const std::string safe = platform::safeFileName(raw, "_");
            int& n = nextVariant[safe];
            while (used.count(nameVariant(safe, n))) ++n;
            const std::string local = nameVariant(safe, n++);
            used.insert(local);
            if (jsonv::truth(e, "is_dir")) {
                if (depth + 1 > kMaxDepth) return kErrListing;
                dirs.push_back(localDir + "/" + local);
                pending.emplace_back(path, localDir + "/" + local, depth + 1);
            } else {
                std::optional<std::uint64_t> size;
                if (jsonv::member(e, "size").is_number())
                    size = std::min<std::uint64_t>(jsonv::unsignedInteger(e, "size"), INT64_MAX);
                files.push_back({path, localDir, local, size, jsonv::integer(e, "mtime")});
                totalBytes = std::min<std::uint64_t>(totalBytes + size.value_or(0), INT64_MAX);
            }
            return 0;
        });
        if (r) return failed(r);
        if (c.cancelled()) return cancelled();
    }
    p.totalFiles = static_cast<std::int64_t>(files.size());
    p.totalBytes = totalBytes;
    p.failedFiles = 0;
    for (const auto& d : dirs)
        if (::mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) return failed(writeError(errno));

    // A few files at a time, each on a kept-alive connection of its own, so that the round trips of small
    // files overlap. A file the device will not give is counted and the others still come; a fault of the
    // link or of the local disk ends the task.
    PartRecords records(c, true);
    std::atomic<std::size_t> next{0};
    std::atomic<std::int64_t> accounted{0};  // bytes of the files done and of those under way
    std::atomic<std::int64_t> done{0};
    std::atomic<int> taskError{0}, fileError{0};
    auto account = [&](std::int64_t d) {
        const std::int64_t now = accounted += d;
        p.completedBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, now));
    };
    auto worker = [&] {
        DeviceLink link(c.ep.ip, c.ep.webPort, c.limits(), t.cancel);
        auto first = [](std::atomic<int>& slot, int err) {
            int none = 0;
            slot.compare_exchange_strong(none, err);
        };
        for (;;) {
            if (c.cancelled() || taskError.load()) return;
            const std::size_t i = next.fetch_add(1);
            if (i >= files.size()) return;
            const Item& f = files[i];
            const std::string final = f.localDir + "/" + f.name;
            struct stat fs {};
            if (::lstat(final.c_str(), &fs) == 0) {  // done in an earlier run
                account(S_ISREG(fs.st_mode) ? static_cast<std::int64_t>(fs.st_size) : 0);
                p.completedFiles = ++done;
                continue;
            }
            const std::string part = f.localDir + "/" + partName(f.name);
            int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd < 0) return first(taskError, writeError(errno));
            struct stat ps {};
            ::fstat(fd, &ps);
            std::uint64_t have = static_cast<std::uint64_t>(ps.st_size), total = 0;
            Validators rec = records.get(part);
            // Held bytes of unknown origin, or the listing says the device file changed since they came.
            if (have > 0 && (rec.empty() || (rec.listed && (!f.size || rec.listedSize != *f.size || rec.listedMtime != f.mtime)))) {
                if (::ftruncate(fd, 0) != 0) {
                    ::close(fd);
                    return first(taskError, writeError(errno));
                }
                have = 0;
            }
            if (have == 0) {
                rec = Validators{};
                rec.listed = f.size.has_value();
                rec.listedSize = f.size.value_or(0);
                rec.listedMtime = f.mtime;
                records.put(part, rec);
            }
            account(static_cast<std::int64_t>(have));
            FetchPlan plan{&rec, [&] { records.put(part, rec); }, f.size};
            int r = fetchFile(c, link, f.devicePath, fd, have, total, [&](std::int64_t d) {
                account(d);
                if (d > 0) p.moved += static_cast<std::uint64_t>(d);
            }, plan);
            ::close(fd);
            if (r == 0 && renameNoReplace(part, final) != 0) r = writeError(errno);
            if (r == 0) {
                records.drop(part);
                p.completedFiles = ++done;
                continue;
            }
            if (r == kCancelledCode) return;
            if (r == kErrNoSource || r == kErrRefused || r == kErrBrokenReply) {
                ::unlink(part.c_str());
                records.drop(part);
                account(-static_cast<std::int64_t>(have));
                ++p.failedFiles;
                first(fileError, r);
                continue;
            }
            return first(taskError, r);
        }
    };
    const std::size_t links = std::min<std::size_t>(kFolderLinks, std::max<std::size_t>(1, files.size()));
    std::vector<std::thread> pool;
    for (std::size_t i = 1; i < links; ++i) pool.emplace_back(worker);
    worker();
    for (auto& th : pool) th.join();
    // Ended: no partial file stays, except where the task may go on (stopped, or the device out of reach).
    // A stop that came after the last file is in leaves the folder complete.
    const int err = taskError.load();
    const bool stopped = c.cancelled() && done.load() < static_cast<std::int64_t>(files.size());
    const bool mayGoOn = stopped ? !c.deleted() : err == kErrUnreachable || err == kErrTimeout;
    if (!mayGoOn || (!err && !stopped)) {
        for (const auto& part : records.parts()) {
            ::unlink(part.c_str());
            records.drop(part);
        }
    }
    if (stopped) return cancelled();
    if (err) return failed(err);
    if (int ferr = fileError.load()) return failed(ferr);
    const auto base = static_cast<std::uint64_t>(std::max<std::int64_t>(0, accounted.load()));
    if (base > p.totalBytes) p.totalBytes = base;
    return completed();
}

// ---- uploads ----

JobResult runUploadFile(JobContext& c) {
    Task& t = c.task;
    Progress& p = *t.progress;
    p.totalFiles = 1;
    if (!c.mayOpen(t.src)) return failed(kErrNoAccess);
    Permission permission{c, t.src};
    int fd = ::open(t.src.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(kErrSourceUnreadable);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed(kErrSourceUnreadable);
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    p.totalBytes = size;
    if (c.ep.transferPort == 0) {
        ::close(fd);
        return failed(kErrUnreachable);
    }
    PortClient pc(c);
    int r = 0;
    if (t.remotePath.empty()) {
        PortClient::Stat dir;
        r = pc.stat(t.des, dir);
        if (!r && (!dir.exists || !dir.isDir)) r = kErrNoDestination;
        const std::string name = platform::safeFileName(t.name, "upload");
        for (int n = 0; !r && n < 10000 && t.remotePath.empty(); ++n) {
            const std::string cand = joinDevice(t.des, nameVariant(name, n));
            PortClient::Stat there;
            r = pc.stat(cand, there);
            if (!r && !there.exists) c.remember(&Task::remotePath, cand);
        }
        if (!r && t.remotePath.empty()) r = kErrRefused;
    }
    if (!r)
        r = uploadOne(c, pc, fd, size, t.remotePath, [&](std::uint64_t at) { p.completedBytes = at; },
                      [&](std::uint64_t n) { p.moved += n; });
    ::close(fd);
    if (r == kCancelledCode && !t.remotePath.empty() && c.deleted()) removeUploadTemp(c, t.remotePath);
    if (r) return failed(r);
    p.completedFiles = 1;
    return completed();
}

void removeUploadLeftovers(JobContext& c) {
    const std::string& remote = c.task.isDir ? c.task.partPath : c.task.remotePath;
    if (!remote.empty() && c.ep.transferPort != 0) removeUploadTemp(c, remote);
}

JobResult runUploadFolder(JobContext& c) {
    namespace fs = std::filesystem;
    Task& t = c.task;
    Progress& p = *t.progress;
    if (!c.mayOpen(t.src)) return failed(kErrNoAccess);
    Permission permission{c, t.src};
    struct stat st {};
    if (::lstat(t.src.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return failed(kErrSourceUnreadable);
    struct Item {
        std::string rel;
        std::uint64_t size;
    };
    std::vector<std::string> dirs;
    std::vector<Item> files;
    std::uint64_t totalBytes = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(t.src, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const fs::file_status s = it->symlink_status(ec);
        if (ec) break;
        const std::string rel = fs::relative(it->path(), t.src, ec).generic_string();
        if (ec) break;
        if (fs::is_directory(s)) {
            dirs.push_back(rel);
        } else if (fs::is_regular_file(s)) {
            const std::uint64_t size = it->file_size(ec);
            files.push_back({rel, size});
            totalBytes += size;
        }
        if (dirs.size() + files.size() > kMaxEntries) return failed(kErrSourceUnreadable);
    }
    if (ec) return failed(kErrSourceUnreadable);
    p.totalFiles = static_cast<std::int64_t>(files.size());
    p.totalBytes = totalBytes;
    if (c.ep.transferPort == 0) return failed(kErrUnreachable);
    PortClient pc(c);
    int code = 0;
    if (t.remotePath.empty()) {
        PortClient::Stat dir;
        if (int r = pc.stat(t.des, dir)) return failed(r);
        if (!dir.exists || !dir.isDir) return failed(kErrNoDestination);
        const std::string name = platform::safeFileName(t.name, "folder");
        for (int n = 0; n < 10000 && t.remotePath.empty(); ++n) {
            const std::string cand = joinDevice(t.des, nameVariant(name, n));
            if (int r = pc.mkdir(cand, false, code)) return failed(r);
            if (code == 0) c.remember(&Task::remotePath, cand);
        }
        if (t.remotePath.empty()) return failed(kErrRefused);
    } else if (int r = pc.mkdir(t.remotePath, true, code)) {
        return failed(r);
    }
    for (const auto& d : dirs)
        if (int r = pc.mkdir(t.remotePath + "/" + d, true, code)) return failed(r);
    std::uint64_t base = 0;
    std::int64_t done = 0;
    for (const auto& f : files) {
        if (c.cancelled()) return cancelled();
        int fd = ::open((t.src + "/" + f.rel).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return failed(kErrSourceUnreadable);
        struct stat fst {};
        ::fstat(fd, &fst);
        const std::uint64_t size = static_cast<std::uint64_t>(fst.st_size);
        const std::string remote = t.remotePath + "/" + f.rel;
        c.remember(&Task::partPath, remote, true);  // the file under way, whose temporary file a delete removes
        int r = uploadOne(c, pc, fd, size, remote, [&](std::uint64_t at) { p.completedBytes = base + at; },
                          [&](std::uint64_t n) { p.moved += n; });
        ::close(fd);
        if (r == kCancelledCode && c.deleted()) removeUploadTemp(c, remote);
        if (r) return failed(r);
        base += size;
        p.completedBytes = base;
        p.completedFiles = ++done;
    }
    return completed();
}

}  // namespace zm::transfer::mw
