/*
 * Fetches the start of a remote JPEG over a plain socket and cuts out the thumbnail embedded in
 * it, so the whole picture need not be loaded. The request asks for a byte range; the reply header
 * is scanned byte by byte, and the body goes to parseJpeg through a source that ends at the range.
 * The thumbnail is either a JFIF block of RGB pixels or a small JPEG inside the EXIF data. Sources
 * only move forward, so the EXIF parts must lie in the order in which they are read. Rotation,
 * side ratio and block size are left in the parser's members.
 */
#include "photo/RBJPEGThumbFileParser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <vector>

namespace zm::photo {

// Gives fewer bytes than asked for near the end and 0 at the end, which readers take as the end of
// the stream. at_ never passes size_, so the subtraction cannot wrap.
size_t MemorySource::read(std::uint8_t* buf, size_t n) {
    size_t k = std::min(n, size_ - at_);
    if (k) std::memcpy(buf, data_ + at_, k);
    at_ += k;
    return k;
}

size_t LimitedSource::read(std::uint8_t* buf, size_t n) {
    size_t k = std::min(n, left_);
    if (!k) return 0;
    size_t got = inner_.read(buf, k);
    // Only bytes really delivered are charged, so a short read does not use up the allowance. Once
    // it is spent, the source looks ended even if the inner one has more.
    left_ -= got;
    return got;
}

namespace {

std::string lower(std::string s) {
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF, which plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The decimal number at the start of `s` (after blanks); nothing when there is none or it overflows.
std::optional<std::int64_t> leadingNumber(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    std::int64_t v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        // Stops while v * 10 + 9 still fits, so the next line cannot overflow.
        if (v > (INT64_MAX - 9) / 10) return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

}  // namespace

// Keeps the whole text and picks out two fields; other lines, the status line among them, are
// passed over. If a field comes twice, the later line decides.
RawHeader parseRawHeader(const std::string& text) {
    RawHeader h;
    h.text = text;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 2;
        std::string l = lower(line);
        if (l.rfind("content-range:", 0) == 0 && l.find("bytes") != std::string::npos) {
            // The total stands after the slash: "bytes 0-51200/3145728" gives 3145728, while an
            // unknown total written as "*" gives nothing.
            auto slash = line.rfind('/');
            if (slash != std::string::npos) h.rangeTotal = leadingNumber(line.substr(slash + 1));
        } else if (l.rfind("content-length:", 0) == 0) {
            // 15 is the length of "content-length:"; leadingNumber skips the blanks after it.
            h.contentLength = leadingNumber(line.substr(15));
        }
    }
    return h;
}

std::optional<RawHeader> scanRawHeader(ByteSource& in, size_t cap) {
    std::string text;
    std::uint8_t c;
    while (text.size() < cap) {
        // Reads one byte at a time so that it stops right after the blank line. A larger read
        // would swallow the start of the body, which the caller parses from the same source.
        if (in.read(&c, 1) != 1) return std::nullopt;
        text.push_back(static_cast<char>(c));
        if (text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0) return parseRawHeader(text);
    }
    return std::nullopt;
}

// Takes the part of the path after the port number: port 8080 and "host:8080/a/b.jpg" give
// "/a/b.jpg". Nothing is returned unless that part begins with a slash.
std::optional<std::string> rawTarget(const std::string& path, int port) {
    if (port <= 0) return std::nullopt;
    const std::string p = std::to_string(port);
    auto at = path.rfind(p);
    if (at == std::string::npos) return std::nullopt;
    std::string target = path.substr(at + p.size());
    if (target.empty() || target[0] != '/') return std::nullopt;
    // The target goes into the request line unchanged, where a blank or a line break would end it
    // early. Such characters must already be percent-encoded in the path.
    for (unsigned char c : target)
        if (c <= ' ' || c == 0x7f) return std::nullopt;
    return target;
}

// Uses the steady clock, so a change of the system time cannot stretch or cut a deadline.
// Deadlines passed to the functions below must come from this clock.
double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

// Waits for the socket; false on time-out or error.
bool waitFor(int fd, short events, double eachWait, double deadline, bool* timedOut) {
    // The wait is the shorter of the single-wait limit and the time left to the deadline. A
    // deadline already passed counts as a time-out without polling.
    double left = std::min(eachWait, deadline - monotonicSeconds());
    if (left <= 0) {
        *timedOut = true;
        return false;
    }
    pollfd p{fd, events, 0};
    int r;
    do {
        // The added millisecond keeps a small remainder from becoming a zero wait: 0.0004 s gives
        // 0 + 1 = 1 ms.
        r = ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
    } while (r < 0 && errno == EINTR);
    if (r == 0) *timedOut = true;
    // A socket error or hang-up also makes poll return above 0; the recv, send or getsockopt that
    // follows reports it.
    return r > 0;
}

}  // namespace

// Takes a numeric IPv4 address only; host names are not looked up. The descriptor returned is
// non-blocking, hence the wait before each transfer, and the caller must close it. Failures give
// -1 with nothing left open.
int connectRaw(const std::string& ip, int port, double timeoutSeconds) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (r != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    if (r != 0) {
        bool timedOut = false;
        int err = 0;
        socklen_t len = sizeof err;
        // A connect in progress ends when the socket becomes writable, but that happens on failure
        // too, so SO_ERROR decides.
        if (!waitFor(fd, POLLOUT, timeoutSeconds, monotonicSeconds() + timeoutSeconds, &timedOut) ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Tries to fill the buffer and returns less only after a time-out, an error or a close by the
// peer. Bytes already received are still returned and counted in total_.
size_t SocketSource::read(std::uint8_t* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        if (!waitFor(fd_, POLLIN, RBJPEGThumbFileParser::eachWaitTimeout(), deadline_, &timedOut_)) break;
        ssize_t r = ::recv(fd_, buf + got, n - got, 0);
        // An interrupted or empty read goes back to waitFor, so the deadline still bounds the
        // loop.
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    total_ += got;
    return got;
}

bool writeAll(int fd, const std::string& data, double deadline) {
    size_t sent = 0;
    bool timedOut = false;
    while (sent < data.size()) {
        if (!waitFor(fd, POLLOUT, RBJPEGThumbFileParser::eachWaitTimeout(), deadline, &timedOut)) return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the process.
        ssize_t r = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) return false;
        sent += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace zm::photo

using namespace zm::photo;

namespace {
// Limits in seconds shared by all parsers, atomic so that they can be changed while another thread
// reads. They are stored one after the other, so a reader may briefly see one new and one old
// value.
std::atomic<double> g_eachWait{5.0};
std::atomic<double> g_wholeRead{15.0};

// Reads numbers in the byte order named by the TIFF header: bytes 01 02 are 0x0102 when be is true
// and 0x0201 otherwise. The top byte is widened to unsigned first, since shifting it as an int
// could reach the sign bit.
struct Order {
    bool be;
    std::uint16_t u16(const std::uint8_t* p) const { return be ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]; }
    std::uint32_t u32(const std::uint8_t* p) const {
        return be ? (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]
                  : (std::uint32_t(p[3]) << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
    }
};

// Reads and drops n bytes; false when the stream ends first.
bool skip(ByteSource& in, std::uint64_t n) {
    // The source cannot jump, so skipped bytes are read into a scratch buffer and dropped.
    std::uint8_t buf[4096];
    while (n > 0) {
        size_t k = static_cast<size_t>(std::min<std::uint64_t>(n, sizeof buf));
        if (RBJPEGThumbFileParser::safeRead(in, buf, k) != k) return false;
        n -= k;
    }
    return true;
}

// Moves the position forward to an offset; an offset behind it (or past the range) ends the parse.
bool seekTo(ByteSource& in, std::uint64_t& pos, std::uint64_t offset) {
    // Offsets and pos count from the start of the TIFF header. With pos 200, an offset of 5000
    // skips 4800 bytes, while 150 lies behind and fails.
    if (offset < pos || offset > RBJPEGThumbFileParser::kThumbRangeBytes) return false;
    if (!skip(in, offset - pos)) return false;
    pos = offset;
    return true;
}

// One 12-byte directory entry, already in host byte order. Depending on type and count, value is
// the number itself or an offset to it.
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
    std::uint16_t value16;  // the first two bytes of the value field, where a SHORT lies
};

bool readEntry(ByteSource& in, const Order& o, Entry& e) {
    std::uint8_t b[12];
    if (RBJPEGThumbFileParser::safeRead(in, b, 12) != 12) return false;
    e.tag = o.u16(b);
    e.type = o.u16(b + 2);
    e.count = o.u32(b + 4);
    e.value = o.u32(b + 8);
    // A SHORT fills only the first two bytes of the field. In big-endian order 6 is stored as 00
    // 06 00 00, so value would be 0x00060000 while value16 is 6.
    e.value16 = o.u16(b + 8);
    return true;
}

}  // namespace

void RBJPEGThumbFileParser::setSocketTimeouts(double eachWait, double wholeRead) {
    g_eachWait = eachWait;
    g_wholeRead = wholeRead;
}
double RBJPEGThumbFileParser::eachWaitTimeout() { return g_eachWait.load(); }
double RBJPEGThumbFileParser::wholeReadTimeout() { return g_wholeRead.load(); }

// Repeats short reads until the buffer is full or the source gives 0. Callers compare the result
// with the size asked for to notice a stream that ended early.
size_t RBJPEGThumbFileParser::safeRead(ByteSource& in, std::uint8_t* buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        size_t r = in.read(buffer + got, size - got);
        if (r == 0) break;
        got += r;
    }
    return got;
}

// Starts right after the FF E1 marker and walks IFD0, the Exif directory, IFD1 and then the
// thumbnail. pos must grow with each read, or later offsets would be skipped to wrongly.
std::optional<std::string> RBJPEGThumbFileParser::pasterAPP1(ByteSource& in) {
    std::uint8_t b[8];
    // Segment length (not used) and the identifier.
    if (safeRead(in, b, 8) != 8) return std::nullopt;
    if (std::memcmp(b + 2, "Exif\0", 5) != 0) return std::nullopt;
    if (safeRead(in, b, 8) != 8) return std::nullopt;
    // Anything other than "MM" is read as little-endian.
    Order o{b[0] == 'M' && b[1] == 'M'};
    std::uint64_t ifd0 = o.u32(b + 4);
    // The 8 header bytes are already consumed, so a directory cannot begin before offset 8.
    if (ifd0 < 8) return std::nullopt;
    std::uint64_t pos = 8;
    if (!seekTo(in, pos, ifd0)) return std::nullopt;

    std::uint8_t c[4];
    if (safeRead(in, c, 2) != 2) return std::nullopt;
    pos += 2;
    unsigned count = o.u16(c);
    originImgRotation_ = 0;
    std::uint64_t exifIfd = 0;
    int orientation = 0;
    Entry e{};
    for (unsigned i = 0; i < count; ++i) {
        if (!readEntry(in, o, e)) return std::nullopt;
        pos += 12;
        if (e.tag == 0x8769) exifIfd = e.value;
        else if (e.tag == 0x0112) orientation = e.type == 3 ? e.value16 : static_cast<int>(e.value & 0xffff);
    }
    // The plain turns become degrees, 6 giving -90 and 8 giving 90. Other values, such as the
    // mirrored 2, stay as the raw number, and 0 means there was no tag.
    switch (orientation) {
        case 1: originImgRotation_ = 0; break;
        case 3: originImgRotation_ = 180; break;
        case 6: originImgRotation_ = -90; break;
        case 8: originImgRotation_ = 90; break;
        default: originImgRotation_ = orientation; break;
    }
    if (safeRead(in, c, 4) != 4) return std::nullopt;
    pos += 4;
    // The four bytes after the last entry point to the next directory, which describes the
    // thumbnail; 0 means there is none.
    std::uint64_t ifd1 = o.u32(c);
    if (ifd1 == 0) return std::nullopt;

    // Read before IFD1 because the source cannot go back. A file that stores this directory after
    // IFD1 fails at the later seek and yields no thumbnail.
    if (exifIfd != 0) {
        if (!seekTo(in, pos, exifIfd)) return std::nullopt;
        if (safeRead(in, c, 2) != 2) return std::nullopt;
        pos += 2;
        unsigned n = o.u16(c);
        std::uint32_t w = 0, h = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (!readEntry(in, o, e)) return std::nullopt;
            pos += 12;
            // Picture sides may be stored as LONG (type 4) or SHORT, so the type chooses the field
            // to read.
            std::uint32_t v = e.type == 4 ? e.value : e.value16;
            if (e.tag == 0xA002) w = v;
            else if (e.tag == 0xA003) h = v;
        }
        // Shorter side over longer side, so 4000 x 3000 and 3000 x 4000 both give 0.75. A missing
        // or zero side leaves the value as it was and avoids a division by zero.
        if (w && h) originImgScaleValue_ = static_cast<float>(static_cast<double>(std::min(w, h)) / std::max(w, h));
    }

    if (!seekTo(in, pos, ifd1)) return std::nullopt;
    if (safeRead(in, c, 2) != 2) return std::nullopt;
    pos += 2;
    unsigned n = o.u16(c);
    if (n == 0) return std::nullopt;
    std::uint64_t thumbAt = 0, thumbLen = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (!readEntry(in, o, e)) return std::nullopt;
        pos += 12;
        // These tags hold the offset and the length of the thumbnail; both must be present and not
        // 0.
        if (e.tag == 0x0201) thumbAt = e.value;
        else if (e.tag == 0x0202) thumbLen = e.value;
    }
    if (thumbAt == 0 || thumbLen == 0) return std::nullopt;
    if (!seekTo(in, pos, thumbAt)) return std::nullopt;
    // The thumbnail must lie inside the range too; the sum cannot wrap in 64 bits.
    if (thumbAt + thumbLen > kThumbRangeBytes || thumbLen > kWorkBufferSize) return std::nullopt;
    std::string block(static_cast<size_t>(thumbLen), '\0');
    if (safeRead(in, reinterpret_cast<std::uint8_t*>(block.data()), block.size()) != block.size()) return std::nullopt;
    // The block must begin with the JPEG start marker. A one-byte block fails here as well, since
    // index 1 then reads the string's closing zero.
    if (static_cast<unsigned char>(block[0]) != 0xFF || static_cast<unsigned char>(block[1]) != 0xD8) return std::nullopt;
    thumbDataLength_ = static_cast<std::int32_t>(thumbLen);
    return block;
}

// Accepts an EXIF segment right after the start marker, or a JFIF segment first. A pixel thumbnail
// in the JFIF segment wins; without one, the next segment must be EXIF.
std::optional<std::string> RBJPEGThumbFileParser::parseJpeg(ByteSource& in) {
    // The block's size speaks only of this read's result; a reused parser must not keep the last one's.
    pixelBlockWidth_ = pixelBlockHeight_ = 0;
    std::uint8_t m[2];
    if (safeRead(in, m, 2) != 2 || m[0] != 0xFF || m[1] != 0xD8) return std::nullopt;
    if (safeRead(in, m, 2) != 2) return std::nullopt;
    if (m[0] == 0xFF && m[1] == 0xE0) {
        std::uint8_t l[2];
        if (safeRead(in, l, 2) != 2) return std::nullopt;
        // The segment length includes its own two bytes, so the payload is len - 2 and a length
        // below 2 is invalid.
        size_t len = (l[0] << 8) | l[1];
        if (len < 2 || len - 2 > kWorkBufferSize) return std::nullopt;
        std::vector<std::uint8_t> payload(len - 2);
        if (safeRead(in, payload.data(), payload.size()) != payload.size()) return std::nullopt;
        // No payload holds no "JFIF" either (and an empty vector has no bytes to scan).
        if (payload.empty()) return std::nullopt;
        // strnlen stops at the payload's end, so an identifier without a closing zero is not read
        // beyond the buffer.
        std::string ident(reinterpret_cast<const char*>(payload.data()),
                          strnlen(reinterpret_cast<const char*>(payload.data()), payload.size()));
        if (ident != "JFIF" && ident != "jfif") return std::nullopt;
        // Bytes 12 and 13 are the thumbnail's width and height, and its pixels start at 14. With
        // the two length bytes that makes 16 of overhead: 10 x 8 pixels need 240 bytes, so len
        // must be 256.
        if (payload.size() >= 14 && payload[12] != 0 && payload[13] != 0) {
            // The pixel block is width x height RGB triples: any other length is not a thumbnail.
            if (len < 16 || len - 16 != 3u * payload[12] * payload[13]) return std::nullopt;
            thumbDataLength_ = static_cast<std::int32_t>(len - 16);
            pixelBlockWidth_ = payload[12];
            pixelBlockHeight_ = payload[13];
            return std::string(reinterpret_cast<const char*>(payload.data()) + 14, len - 16);
        }
        if (safeRead(in, m, 2) != 2) return std::nullopt;
        if (m[0] == 0xFF && m[1] == 0xE1) return pasterAPP1(in);
        return std::nullopt;
    }
    if (m[0] == 0xFF && m[1] == 0xE1) return pasterAPP1(in);
    return std::nullopt;
}

std::optional<std::string> RBJPEGThumbFileParser::JPEGThumbFileWithOriginFileModel(const RBFileModel& model) {
    if (model.ipAddress.empty() || model.portValue == 0) return std::nullopt;
    auto target = rawTarget(model.path, model.portValue);
    if (!target) return std::nullopt;
    // The deadline is set before connecting, so a slow connect shortens the time left for the
    // request and the reply.
    double deadline = monotonicSeconds() + wholeReadTimeout();
    int fd = connectRaw(model.ipAddress, model.portValue, eachWaitTimeout());
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    // HTTP/1.0 with a closing connection keeps the reply simple: no chunked body, and the end of
    // the stream is the end of the data.
    const std::string req = "GET " + *target + " HTTP/1.0\r\nConnection:close\r\nRange:bytes=0-51200\r\n\r\n";
    if (writeAll(fd, req, deadline)) {
        SocketSource sock(fd, deadline);
        auto header = scanRawHeader(sock, kWorkBufferSize);
        // A missing length is accepted and only an explicit 0 is refused. The status code is not
        // examined; a body that is not a JPEG fails at its first two bytes.
        if (header && !(header->contentLength && *header->contentLength == 0)) {
            // A peer that ignores the range still gets read no further than the range.
            LimitedSource body(sock, kThumbRangeBytes);
            out = parseJpeg(body);
        }
        // Counts header and body together, also when no thumbnail was found. It must be read while
        // sock exists.
        bytesRead_ = sock.total();
    }
    ::close(fd);
    return out;
}
