/*
 * Carries HTTP/1.x exchanges with a device over one TCP connection that is kept open between
 * requests where possible. A caller sends a request, reads the head, then reads the body with that
 * head; only a body read to its end makes the connection reusable, otherwise the next send
 * reconnects. Incoming bytes pass through one buffer, whose unread part lies between begin_ and
 * end_ and is shared by the head and body readers. Socket waits end on readiness, a time limit or
 * the shared cancel flag, and failures come back as LinkError values.
 */
#include "transfer/middleware/DeviceLink.h"

#include "platform/TcpConnect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace zm::transfer::mw {

namespace {

using Clock = std::chrono::steady_clock;
// One MiB, allocated at the first successful connect and kept for later connections.
constexpr std::size_t kBufferSize = 1 << 20;
// 64 KiB, applied to a single line and also to the sum of a head's header lines.
constexpr std::size_t kMaxHeadBytes = 64 << 10;

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Accepts digits only: no sign, blank or "0x" prefix. Twenty characters is the length of the
// largest 64-bit decimal. On failure `out` keeps its old value. In base 16, "1f" gives 1 * 16 + 15
// = 31.
bool parseUnsigned(const std::string& s, std::uint64_t& out, int base = 10) {
    if (s.empty() || s.size() > 20) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // Tests before multiplying, since unsigned overflow would wrap silently. In base 10, with
        // v at 1844674407370955161, a next digit 5 still fits exactly and 6 is refused.
        if (v > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return false;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    out = v;
    return true;
}

}  // namespace

// The final return serves values outside the enumeration; with no default label, a compiler can
// warn about an enumerator left out.
const char* linkErrorText(LinkError e) {
    switch (e) {
    case LinkError::None: return "ok";
    case LinkError::Connect: return "cannot connect";
    case LinkError::Timeout: return "timed out";
    case LinkError::Cancelled: return "cancelled";
    case LinkError::Closed: return "connection closed early";
    case LinkError::Protocol: return "broken reply";
    case LinkError::Sink: return "local write failed";
    }
    return "error";
}

// The name must be given in lower case, as readHead stores it. A missing header and an empty one
// both give an empty text.
std::string HttpHead::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

// Returns -1 both for a missing header and for an unusable value; readBody looks at the header
// text to tell them apart.
long long HttpHead::contentLength() const {
    auto it = headers.find("content-length");
    if (it == headers.end()) return -1;
    std::uint64_t v = 0;
    if (!parseUnsigned(trim(it->second), v) || v > static_cast<std::uint64_t>(INT64_MAX)) return -1;
    return static_cast<long long>(v);
}

bool HttpHead::chunked() const { return lower(header("transfer-encoding")).find("chunked") != std::string::npos; }

DeviceLink::DeviceLink(std::string host, std::uint16_t port, LinkLimits limits, std::shared_ptr<std::atomic<bool>> cancel)
    : host_(std::move(host)), port_(port), limits_(limits), cancel_(std::move(cancel)) {
    // A null flag is replaced by a private one, so the rest of the class can dereference cancel_
    // without a check.
    if (!cancel_) cancel_ = std::make_shared<std::atomic<bool>>(false);
}

DeviceLink::~DeviceLink() { close(); }

// Drops unread bytes along with the socket, so nothing of an old reply can be read as part of the
// next. Calling it again is harmless.
void DeviceLink::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    reusable_ = false;
    begin_ = end_ = 0;
}

// Any earlier connection is closed first, even when the address is then refused. reusable_ stays
// false until a reply has been read whole.
LinkError DeviceLink::connect() {
    close();
    if (host_.empty() || port_ == 0) return LinkError::Connect;
    zm::platform::ConnectOptions options;
    options.timeoutSeconds = limits_.connectSeconds;
    options.cancel = cancel_.get();
    options.numericHost = true;
    zm::platform::ConnectOutcome outcome = zm::platform::ConnectOutcome::Failed;
    fd_ = zm::platform::connectTcpNonBlocking(host_, port_, options, &outcome);
    if (fd_ < 0)
        return outcome == zm::platform::ConnectOutcome::Cancelled ? LinkError::Cancelled
               : outcome == zm::platform::ConnectOutcome::TimedOut ? LinkError::Timeout
                                                                   : LinkError::Connect;
    // Turns off Nagle's algorithm, so a small request is not held back while earlier data awaits
    // acknowledgement.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (buf_.empty()) buf_.resize(kBufferSize);
    begin_ = end_ = 0;
    return LinkError::None;
}

// Each call starts a new idle period, so a long transfer may go on as long as data keeps moving.
// While a head is being read its deadline also applies: with an idle limit of 30 s and 5 s left
// for the head, the wait lasts at most 5 s.
LinkError DeviceLink::waitFor(short events) {
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits_.idleSeconds));
    if (headDeadline_ && *headDeadline_ < deadline) deadline = *headDeadline_;
    switch (zm::platform::waitReady(fd_, events, deadline, cancel_.get())) {
        case zm::platform::WaitOutcome::Ready: return LinkError::None;  // ready, or an error the next call reports
        case zm::platform::WaitOutcome::Cancelled: return LinkError::Cancelled;
        case zm::platform::WaitOutcome::TimedOut: return LinkError::Timeout;
        case zm::platform::WaitOutcome::Failed: break;
    }
    return LinkError::Closed;
}

// send may take only part of the data, so the loop advances by what was accepted. MSG_NOSIGNAL
// turns a write to a closed connection into an error instead of a SIGPIPE that would end the
// process.
LinkError DeviceLink::writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (LinkError e = waitFor(POLLOUT); e != LinkError::None) return e;
            continue;
        }
        return LinkError::Closed;
    }
    return LinkError::None;
}

LinkError DeviceLink::send(const std::string& head, const std::string& body) {
    // A kept-alive connection may have been closed by the peer while idle: reopen it before using it.
    if (fd_ >= 0 && reusable_ && begin_ == end_) {
        // Peeking leaves the byte in the socket. A result of 0 means the peer has closed, while
        // EAGAIN means the connection is open and quiet, which is the normal idle state.
        char c;
        ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) close();
    }
    // A connection whose last reply was not read to its end is replaced too, because the leftover
    // bytes would be taken for the start of the next reply.
    if (fd_ < 0 || !reusable_) {
        if (LinkError e = connect(); e != LinkError::None) return e;
    }
    reusable_ = false;  // until a reply has been read whole
    if (LinkError e = writeAll(head.data(), head.size()); e != LinkError::None) return e;
    return body.empty() ? LinkError::None : writeAll(body.data(), body.size());
}

// The head goes out first and has to announce `length` itself. sendfile advances the local `off`,
// so the descriptor's own file position does not move. `progress` gets the bytes of each step, not
// a running total.
LinkError DeviceLink::sendFile(const std::string& head, int fd, std::uint64_t offset, std::uint64_t length,
                               const std::function<void(std::uint64_t)>& progress) {
    if (LinkError e = send(head); e != LinkError::None) return e;
    off_t off = static_cast<off_t>(offset);
    std::uint64_t left = length;
    while (left > 0) {
        // Checked on each turn because a socket that stays writable never reaches waitFor, the
        // other place where cancelling is noticed.
        if (cancel_->load()) return LinkError::Cancelled;
        // The 8 MiB limit per call keeps cancelling and progress responsive; 20 MiB takes at least
        // three calls.
        ssize_t n = ::sendfile(fd_, fd, &off, static_cast<std::size_t>(std::min<std::uint64_t>(left, 8 << 20)));
        if (n > 0) {
            left -= static_cast<std::uint64_t>(n);
            if (progress) progress(static_cast<std::uint64_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (LinkError e = waitFor(POLLOUT); e != LinkError::None) return e;
            continue;
        }
        if (n == 0) return LinkError::Sink;  // the file is shorter than it was
        return LinkError::Closed;
    }
    return LinkError::None;
}

// Adds the bytes of one successful recv behind end_, so callers loop until they have enough. An
// empty buffer restarts at 0 and a used-up front is reclaimed by moving the unread bytes down;
// only a buffer full of unread bytes is an error.
LinkError DeviceLink::fill() {
    if (begin_ == end_) begin_ = end_ = 0;
    if (end_ == buf_.size()) {
        if (begin_ == 0) return LinkError::Protocol;
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    for (;;) {
        ssize_t n = ::recv(fd_, buf_.data() + end_, buf_.size() - end_, MSG_DONTWAIT);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            return LinkError::None;
        }
        if (n == 0) return LinkError::Closed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (LinkError e = waitFor(POLLIN); e != LinkError::None) return e;
            continue;
        }
        return LinkError::Closed;
    }
}

// Moves a partial line out of the buffer before refilling, so a line may span several reads. The
// carriage return is removed only once the newline is found, which also works when the two arrive
// in separate reads.
LinkError DeviceLink::readLine(std::string& line, std::size_t cap) {
    line.clear();
    for (;;) {
        const char* b = buf_.data() + begin_;
        const char* e = buf_.data() + end_;
        const char* nl = std::find(b, e, '\n');
        if (nl != e) {
            line.append(b, nl);
            begin_ += static_cast<std::size_t>(nl - b) + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line.size() > cap ? LinkError::Protocol : LinkError::None;
        }
        line.append(b, e);
        begin_ = end_;
        if (line.size() > cap) return LinkError::Protocol;
        if (LinkError err = fill(); err != LinkError::None) return err;
    }
}

LinkError DeviceLink::readHead(HttpHead& head) {
    if (fd_ < 0) return LinkError::Closed;
    headDeadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits_.headSeconds));
    // Clears the deadline on every way out; otherwise it would go on limiting the waits of the
    // body that follows.
    struct EndHead {
        std::optional<Clock::time_point>& d;
        ~EndHead() { d.reset(); }
    } endHead{headDeadline_};
    for (;;) {
        head = HttpHead{};
        std::string line;
        std::size_t total = 0;
        if (LinkError e = readLine(line, kMaxHeadBytes); e != LinkError::None) return e;
        // "HTTP/1.1 200" is exactly 12 characters with the status at index 9, so the length test
        // keeps the substr below in range.
        if (line.rfind("HTTP/1.", 0) != 0 || line.size() < 12) return LinkError::Protocol;
        std::uint64_t status = 0;
        if (!parseUnsigned(line.substr(9, 3), status) || status < 100 || status > 999) return LinkError::Protocol;
        head.status = static_cast<int>(status);
        for (;;) {
            if (LinkError e = readLine(line, kMaxHeadBytes); e != LinkError::None) return e;
            total += line.size();
            if (total > kMaxHeadBytes) return LinkError::Protocol;
            if (line.empty()) break;
            auto colon = line.find(':');
            if (colon == std::string::npos) return LinkError::Protocol;
            // When a header is repeated, the last value replaces the earlier one.
            head.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        }
        // A 100 reply is only interim, so the loop reads the next head into a fresh object. The
        // deadline is not restarted and covers them all.
        if (head.status != 100) return LinkError::None;
    }
}

// The sink gets pointers straight into the buffer, valid only during the call because the next
// fill may overwrite them. Bytes beyond `n` stay buffered for the next reader.
LinkError DeviceLink::takeBody(std::uint64_t n, const std::function<bool(const char*, std::size_t)>& sink) {
    while (n > 0) {
        if (begin_ == end_) {
            if (LinkError e = fill(); e != LinkError::None) return e;
        }
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - begin_));
        if (!sink(buf_.data() + begin_, take)) return LinkError::Sink;
        begin_ += take;
        n -= take;
    }
    return LinkError::None;
}

// The body's end is found in this order: no body at all, chunked, declared length, then the close
// of the connection. `noBody` is for replies whose head may announce a body that is not sent, as
// with HEAD. An early return on an error leaves reusable_ false.
LinkError DeviceLink::readBody(const HttpHead& head, bool noBody,
                               const std::function<bool(const char*, std::size_t)>& sink) {
    // Without a Connection header the connection counts as kept alive.
    const bool keepAlive = lower(head.header("connection")).find("close") == std::string::npos;
    if (noBody || head.status == 204 || head.status == 304 || (head.status >= 100 && head.status < 200)) {
        reusable_ = keepAlive;
        return LinkError::None;
    }
    if (head.chunked()) {
        std::string line;
        for (;;) {
            if (LinkError e = readLine(line, 1024); e != LinkError::None) return e;
            // A chunk extension after ';' is cut off: "1a;x=y" leaves "1a", which is 26 bytes.
            std::string size = trim(line.substr(0, line.find(';')));
            std::uint64_t n = 0;
            if (!parseUnsigned(size, n, 16)) return LinkError::Protocol;
            if (n == 0) break;
            if (LinkError e = takeBody(n, sink); e != LinkError::None) return e;
            // The line break after the chunk's data reads as an empty line; anything else means
            // the size and the data disagree.
            if (LinkError e = readLine(line, 2); e != LinkError::None) return e;
            if (!line.empty()) return LinkError::Protocol;
        }
        do {  // trailers
            if (LinkError e = readLine(line, kMaxHeadBytes); e != LinkError::None) return e;
        } while (!line.empty());
        reusable_ = keepAlive;
        return LinkError::None;
    }
    const long long length = head.contentLength();
    if (length >= 0) {
        if (!head.header("content-length").empty() && length < 0) return LinkError::Protocol;
        if (LinkError e = takeBody(static_cast<std::uint64_t>(length), sink); e != LinkError::None) return e;
        // Bytes beyond the declared length mean the peer lied: the connection cannot carry another reply.
        reusable_ = keepAlive && begin_ == end_;
        return LinkError::None;
    }
    // A length that is present but unusable, such as "12x", is refused rather than treated as a
    // body without a length.
    if (!head.header("content-length").empty()) return LinkError::Protocol;
    // No length: the body ends when the peer closes.
    for (;;) {
        // Bytes that arrived together with the head are handed over before waiting for more.
        if (begin_ < end_) {
            if (!sink(buf_.data() + begin_, end_ - begin_)) return LinkError::Sink;
            begin_ = end_;
        }
        LinkError e = fill();
        if (e == LinkError::Closed) break;
        if (e != LinkError::None) return e;
    }
    close();
    return LinkError::None;
}

// A piece that would pass `cap` is not appended at all. The `over` flag separates this case from
// other failures, since readBody reports a refusing sink as Sink. After a failure `out` may hold
// part of the body.
LinkError DeviceLink::readBodyText(const HttpHead& head, std::string& out, std::size_t cap) {
    out.clear();
    bool over = false;
    LinkError e = readBody(head, false, [&](const char* d, std::size_t n) {
        if (out.size() + n > cap) {
            over = true;
            return false;
        }
        out.append(d, n);
        return true;
    });
    if (over) {
        close();
        return LinkError::Protocol;
    }
    return e;
}

// Works byte by byte, so each byte of a UTF-8 character gets its own escape: "é" becomes "%C3%A9"
// and a blank "%20". With keepSlash a whole path can be encoded without losing its separators. The
// reservation covers the worst case of three characters per byte.
std::string percentEncode(const std::string& text, bool keepSlash) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace zm::transfer::mw
