#pragma once
// HTTP/1.1 over one plain TCP connection to the device, for the bulk bytes of transfers: bodies go straight
// between the socket and a file, never whole into memory. Every wait is bounded (connect time-out, idle
// time-out) and watches a cancel flag.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zm::transfer::mw {

enum class LinkError {
    None,
    Connect,    // cannot connect
    Timeout,    // no byte within the idle time-out (or the connect time-out)
    Cancelled,  // the cancel flag was raised
    Closed,     // the peer closed before the reply or its body was complete
    Protocol,   // not HTTP, a header too large, a broken chunk, a length that cannot be read
    Sink,       // the body's consumer refused (a local write failed)
};

const char* linkErrorText(LinkError e);

struct LinkLimits {
    double connectSeconds = 10;
    double idleSeconds = 30;
    // The whole reply head, however slowly its bytes trickle in; the body has only the idle bound.
    double headSeconds = 60;
};

struct HttpHead {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names; repeated names keep the last
    std::string header(const std::string& lowerName) const;
    // Content-Length, or -1 when absent or unreadable.
    long long contentLength() const;
    bool chunked() const;
};

class DeviceLink {
public:
    DeviceLink(std::string host, std::uint16_t port, LinkLimits limits, std::shared_ptr<std::atomic<bool>> cancel);
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    bool connected() const { return fd_ >= 0; }
    void close();

    // Sends `head` (the request line and headers, ending in an empty line) and `body`; connects first when
    // needed. A kept-alive connection that the peer closed meanwhile is reopened once.
    LinkError send(const std::string& head, const std::string& body = std::string());
    // Sends `length` bytes of the file `fd` from `offset` after `head` (an upload body).
    LinkError sendFile(const std::string& head, int fd, std::uint64_t offset, std::uint64_t length,
                       const std::function<void(std::uint64_t)>& progress);
    // Reads the reply head (a 100 Continue is skipped).
    LinkError readHead(HttpHead& head);
    // Reads the body of `head` and hands each piece to `sink` (false stops with Sink). Without a length the
    // body runs until the peer closes. `noBody`: a reply to HEAD, or a status without a body.
    LinkError readBody(const HttpHead& head, bool noBody, const std::function<bool(const char*, std::size_t)>& sink);
    // The whole body into text, at most `cap` bytes (more is a Protocol error).
    LinkError readBodyText(const HttpHead& head, std::string& out, std::size_t cap = 4 << 20);

private:
    LinkError connect();
    LinkError waitFor(short events);
    LinkError writeAll(const char* data, std::size_t size);
    // Reads more bytes into the buffer; Closed at the end of the stream.
    LinkError fill();
    LinkError readLine(std::string& line, std::size_t cap);
    LinkError takeBody(std::uint64_t n, const std::function<bool(const char*, std::size_t)>& sink);

    std::string host_;
    std::uint16_t port_;
    LinkLimits limits_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    // While a head is read: the moment it must be complete by.
    std::optional<std::chrono::steady_clock::time_point> headDeadline_;
    int fd_ = -1;
    bool reusable_ = false;
    std::vector<char> buf_;
    std::size_t begin_ = 0, end_ = 0;  // unread bytes in buf_
};

// "a%20b" for URL paths and query values; `keepSlash` keeps "/" as it is.
std::string percentEncode(const std::string& text, bool keepSlash);

}  // namespace zm::transfer::mw
