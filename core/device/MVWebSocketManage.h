#pragma once
// The one device WebSocket of the process: connects to the device's web port directly or through the tunnel,
// greets the device, pings every 5 s, reconnects 2 s after a failure or a close with a reason, sends the pages'
// messages and posts every received message as MVReceiveWebsocketMessageNotification. Main thread only.
#include "core/device/WebSocketClient.h"
#include "platform/Scheduler.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Posted on the default notification centre for every received message; the object is the message
// (std::string for text, std::vector<std::uint8_t> for binary).
inline constexpr const char* MVReceiveWebsocketMessageNotification = "MVReceiveWebsocketMessageNotification";

class MVWebSocketManage : public zm::device::WebSocketDelegate {
public:
    using json = nlohmann::ordered_json;

    static MVWebSocketManage& shareManager();

    MVWebSocketManage() = default;
    ~MVWebSocketManage() override;
    MVWebSocketManage(const MVWebSocketManage&) = delete;
    MVWebSocketManage& operator=(const MVWebSocketManage&) = delete;

    // 0 opened, 1 failed, 2 closed with a reason, 3 closed without one, 4 a message arrived.
    std::int64_t socketStatus() const { return socketStatus_; }
    void setSocketStatus(std::int64_t v) { socketStatus_ = v; }
    const std::shared_ptr<zm::device::WebSocketClient>& webSocket() const { return webSocket_; }
    const std::string& urlString() const { return urlString_; }
    bool hasHeartbeatTimer() const { return heartbeatTimer_.pending(); }
    bool hasPendingReconnect() const { return reconnectTimer_.pending(); }

    // Connects unless a client exists: the device's address and web port on the local network, else the
    // tunnel's local web port.
    void connectWebsocket();
    // A non-empty address replaces urlString; a new client opens it.
    void open(const std::optional<std::string>& address);
    // Stops the ping, cancels a pending reconnect, closes and drops the client.
    void closeWebsocket();
    bool send(const std::string& text);
    bool send(const json& dictionary);
    void sendHeartbeat();
    void reconnect();
    static std::string randomStringWithLength(unsigned length);

    // Client callbacks.
    void webSocketDidOpen(zm::device::WebSocketClient& webSocket) override;
    void webSocketDidFailWithError(zm::device::WebSocketClient& webSocket, const std::string& error) override;
    void webSocketDidReceiveMessage(zm::device::WebSocketClient& webSocket, const std::any& message) override;
    void webSocketDidCloseWithCode(zm::device::WebSocketClient& webSocket, int code, const std::string& reason,
                                   bool wasClean) override;
    void webSocketDidReceivePong(zm::device::WebSocketClient& webSocket) override;

    static constexpr double kHeartbeatInterval = 5.0;
    static constexpr double kReconnectDelay = 2.0;

private:
    void armHeartbeat();
    bool isCurrent(const zm::device::WebSocketClient& webSocket) const { return webSocket_.get() == &webSocket; }

    std::int64_t socketStatus_ = 0;
    std::shared_ptr<zm::device::WebSocketClient> webSocket_;
    std::string urlString_;
    zm::platform::TimerHandle heartbeatTimer_;
    zm::platform::TimerHandle reconnectTimer_;
};
