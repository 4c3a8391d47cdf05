#pragma once
// The EXIF thumbnail reader: one raw HTTP/1.0 range request for the first 51,201 bytes of a device JPEG,
// then the APP0/APP1 segments read strictly forward. Outside bytes are bounded everywhere: the response
// header must end within the work buffer, every offset must lie ahead of the read position and inside the
// range, every length inside what is left of it, and every socket wait has a time-out.
#include "media/runtime/RBFileModel.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zm::photo {

// A forward-only byte stream; read() returns fewer bytes than asked only at its end (or on an error).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual size_t read(std::uint8_t* buf, size_t n) = 0;
};

class MemorySource : public ByteSource {
public:
    MemorySource(const std::uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit MemorySource(const std::string& s) : MemorySource(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()) {}
    size_t read(std::uint8_t* buf, size_t n) override;

private:
    const std::uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// At most `limit` bytes of another source.
class LimitedSource : public ByteSource {
public:
    LimitedSource(ByteSource& inner, size_t limit) : inner_(inner), left_(limit) {}
    size_t read(std::uint8_t* buf, size_t n) override;
    size_t left() const { return left_; }

private:
    ByteSource& inner_;
    size_t left_;
};

// What the reader needs of a response header. Names are matched without regard to case.
struct RawHeader {
    std::string text;
    std::optional<std::int64_t> contentLength;
    std::optional<std::int64_t> rangeTotal;  // the number after "/" of "Content-Range: bytes a-b/total"
};

// Reads a response header one byte at a time up to and including "\r\n\r\n"; nothing when the stream ends
// first or the header does not end within `cap` bytes.
std::optional<RawHeader> scanRawHeader(ByteSource& in, size_t cap);
RawHeader parseRawHeader(const std::string& text);

// The request target of a device address: what follows the last occurrence of the port written in decimal.
// Nothing when the port does not occur, the target does not begin with "/" or holds a blank or a control
// character (it would change the request).
std::optional<std::string> rawTarget(const std::string& path, int port);

}  // namespace zm::photo

class RBJPEGThumbFileParser {
public:
    static constexpr size_t kWorkBufferSize = 65025;
    static constexpr size_t kThumbRangeBytes = 51201;

    // Socket waits (seconds): each connect, write and read, and the whole of one thumbnail read.
    static void setSocketTimeouts(double eachWait, double wholeRead);
    static double eachWaitTimeout();
    static double wholeReadTimeout();

    std::int32_t originImgRotation() const { return originImgRotation_; }
    std::int32_t thumbDataLength() const { return thumbDataLength_; }
    float originImgScaleValue() const { return originImgScaleValue_; }
    // Bytes the last network read took from its socket (header and body).
    size_t bytesRead() const { return bytesRead_; }
    // Width and height of the JFIF thumbnail when the last result is its pixel block (3 bytes a pixel, RGB);
    // both 0 when the result is an embedded JPEG.
    int pixelBlockWidth() const { return pixelBlockWidth_; }
    int pixelBlockHeight() const { return pixelBlockHeight_; }

    // The thumbnail read over the network (blocking): the embedded thumbnail or nothing.
    std::optional<std::string> JPEGThumbFileWithOriginFileModel(const RBFileModel& model);
    // The same read from a stream that starts with the file's first byte.
    std::optional<std::string> parseJpeg(zm::photo::ByteSource& in);
    // The APP1 segment after its marker: the embedded JPEG thumbnail or nothing.
    std::optional<std::string> pasterAPP1(zm::photo::ByteSource& in);
    static size_t safeRead(zm::photo::ByteSource& in, std::uint8_t* buffer, size_t size);

private:
    std::int32_t originImgRotation_ = 0;
    std::int32_t thumbDataLength_ = 0;
    float originImgScaleValue_ = 0;
    size_t bytesRead_ = 0;
    int pixelBlockWidth_ = 0;
    int pixelBlockHeight_ = 0;
};

namespace zm::photo {

// A connected IPv4 TCP socket with send and receive time-outs, or -1.
int connectRaw(const std::string& ip, int port, double timeoutSeconds);
// Reads from a socket; ends at EOF, an error, a wait longer than `eachWait` or the `deadline` (monotonic s).
class SocketSource : public ByteSource {
public:
    SocketSource(int fd, double deadline) : fd_(fd), deadline_(deadline) {}
    size_t read(std::uint8_t* buf, size_t n) override;
    bool timedOut() const { return timedOut_; }
    size_t total() const { return total_; }

private:
    size_t total_ = 0;
    int fd_;
    double deadline_;
    bool timedOut_ = false;
};
bool writeAll(int fd, const std::string& data, double deadline);
double monotonicSeconds();

}  // namespace zm::photo
