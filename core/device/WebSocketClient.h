#pragma once
// A WebSocket client on libsoup, on the default main context: open, close, send text, send a ping, and a
// delegate told on the main thread when the connection opens, fails, receives, closes or gets a pong.
#include <any>
#include <cstdint>
#include <memory>
#include <string>

namespace zm::device {

class WebSocketClient;

class WebSocketDelegate {
public:
    virtual ~WebSocketDelegate() = default;
    virtual void webSocketDidOpen(WebSocketClient& webSocket) = 0;
    // The connection could not be made, or ended without a close frame or with a protocol error.
    virtual void webSocketDidFailWithError(WebSocketClient& webSocket, const std::string& error) = 0;
    // A text message as std::string, a binary one as std::vector<std::uint8_t>.
    virtual void webSocketDidReceiveMessage(WebSocketClient& webSocket, const std::any& message) = 0;
    virtual void webSocketDidCloseWithCode(WebSocketClient& webSocket, int code, const std::string& reason,
                                           bool wasClean) = 0;
    virtual void webSocketDidReceivePong(WebSocketClient& webSocket) = 0;
};

class WebSocketClient : public std::enable_shared_from_this<WebSocketClient> {
public:
    enum class ReadyState { Connecting, Open, Closing, Closed };

    static std::shared_ptr<WebSocketClient> initWithURLRequest(const std::string& url);
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Not owned; nullptr detaches (no callback follows).
    void setDelegate(WebSocketDelegate* delegate) { delegate_ = delegate; }
    WebSocketDelegate* delegate() const { return delegate_; }

    void open();
    void close();
    ReadyState readyState() const { return state_; }
    const std::string& url() const { return url_; }
    // False, with the reason, when the connection is not open or the text is not UTF-8.
    bool sendString(const std::string& text, std::string* error = nullptr);
    bool sendPing();
    // Largest message accepted; a larger one ends the connection with a failure.
    static constexpr std::uint64_t kMaxIncomingPayload = 1024 * 1024;

    struct Impl;

private:
    explicit WebSocketClient(std::string url);
    std::string url_;
    ReadyState state_ = ReadyState::Connecting;
    WebSocketDelegate* delegate_ = nullptr;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zm::device
