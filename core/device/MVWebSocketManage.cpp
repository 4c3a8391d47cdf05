/*
 * Runs the device connection as a cycle of client callbacks and timers. connectWebsocket builds
 * the address, open puts a new client in webSocket_, and that client's callbacks set
 * socketStatus_, which send reads to decide whether a message may go out. A failure, or a close
 * with a reason, leads through reconnect back to open with the stored address; a close without a
 * reason ends the cycle in closeWebsocket. Callbacks from a client that is no longer webSocket_
 * are ignored.
 */
#include "core/device/MVWebSocketManage.h"

#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/NotificationCenter.h"
#include "platform/engines/ZMTutkEngine.h"

#include <glib.h>

#include <cinttypes>
#include <cstdio>
#include <random>

namespace {

// Tokens never reach a log line: every occurrence of the session's tokens in a logged text is hidden.
std::string withoutTokens(std::string text) {
    auto& dm = ZMFunctionTools::singleDeviceManager();
    for (const std::string& token : {dm.deviceToken(), dm.accessToken()}) {
        // An empty token would match at every position, and the loop below would insert masks
        // without end.
        if (token.empty()) continue;
        // The search resumes behind the three mask characters: with token "abc", "x=abc&y=abc" is
        // masked at 2 and searched again from 5.
        for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 3))
            text.replace(at, token.size(), "***");
    }
    return text;
}

std::string describeMessage(const std::any& message) {
    // The pointer form of any_cast answers null for another type instead of throwing, so an
    // unexpected payload ends as an empty text.
    if (const auto* text = std::any_cast<std::string>(&message)) return *text;
    if (const auto* data = std::any_cast<std::vector<std::uint8_t>>(&message))
        return "<" + std::to_string(data->size()) + " bytes>";
    return "";
}

}  // namespace

MVWebSocketManage& MVWebSocketManage::shareManager() {
    static MVWebSocketManage* shared = new MVWebSocketManage();  // lives until exit
    return *shared;
}

MVWebSocketManage::~MVWebSocketManage() {
    // Both timer callbacks capture this, and the client, which others may share through
    // webSocket(), holds a bare delegate pointer; these ties must be cut before the object goes.
    heartbeatTimer_.cancel();
    reconnectTimer_.cancel();
    if (webSocket_) webSocket_->setDelegate(nullptr);
}

void MVWebSocketManage::connectWebsocket() {
    // A failed client waiting for its reconnect also counts as existing; closeWebsocket has to
    // drop it before this connects anew.
    if (webSocket_) return;
    auto& dm = ZMFunctionTools::singleDeviceManager();
    auto engine = ZMTutkEngine::currentTunnelEngine();
    std::string url;
    if (dm.isLocalAreaDevice())
        url = "ws://" + dm.currentConnectDevice().ip + ":" + std::to_string(engine ? engine->deviceNgixPort() : 0) + "/ws";
    else
        url = "ws://127.0.0.1:" + std::to_string(engine ? engine->mappingNgixPort() : 0) + "/ws";
    open(url);
}

void MVWebSocketManage::open(const std::optional<std::string>& address) {
    // nullopt or an empty text keeps the last address, which is how reconnect reopens it.
    if (address && !address->empty()) urlString_ = *address;
    if (webSocket_) {
        // The client it replaces is closed quietly.
        webSocket_->setDelegate(nullptr);
        webSocket_->close();
    }
    webSocket_ = zm::device::WebSocketClient::initWithURLRequest(urlString_);
    webSocket_->setDelegate(this);
    webSocket_->open();
    // A heartbeat already running is kept across reconnects, so there is one chain of timers
    // rather than one per client.
    if (!heartbeatTimer_.pending()) armHeartbeat();
}

void MVWebSocketManage::armHeartbeat() {
    heartbeatTimer_ = zm::platform::postDelayed(kHeartbeatInterval, [this] {
        armHeartbeat();
        sendHeartbeat();
    });
}

void MVWebSocketManage::closeWebsocket() {
    heartbeatTimer_.cancel();
    heartbeatTimer_ = {};
    // A reconnect still waiting would open a connection nobody wants any more.
    reconnectTimer_.cancel();
    reconnectTimer_ = {};
    if (webSocket_) {
        webSocket_->setDelegate(nullptr);
        webSocket_->close();
        webSocket_.reset();
    }
}

bool MVWebSocketManage::send(const json& dictionary) {
    return send(ZMSDKTools::dicToJsonString(dictionary).value_or(dictionary.dump()));
}

bool MVWebSocketManage::send(const std::string& text) {
    const std::int64_t status = socketStatus_;
    switch (status) {
        case 0:
        case 4:
            // Status 0 is also the initial value, so the client may still be null here; a refusal
            // by sendString ends in the failure log below.
            if (webSocket_ && webSocket_->sendString(text)) return true;
            break;
        case 1: g_message("发送失败"); break;
        case 2: g_message("已经关闭1"); break;
        case 3: g_message("已经关闭"); break;
        default: break;
    }
    char identity[32];
    std::snprintf(identity, sizeof identity, "%p", static_cast<void*>(webSocket_.get()));
    if (!webSocket_) std::snprintf(identity, sizeof identity, "0x0");
    ZMFunctionTools::writeTransmitFileToDownloadDir("websocket消息发送失败:(" + std::to_string(status) + ")-" + identity +
                                                    "-" + withoutTokens(text));
    return false;
}

void MVWebSocketManage::sendHeartbeat() {
    if (webSocket_ && webSocket_->readyState() == zm::device::WebSocketClient::ReadyState::Open) webSocket_->sendPing();
}

void MVWebSocketManage::reconnect() {
    // Cancelling first leaves one reconnect pending, timed from the latest failure.
    reconnectTimer_.cancel();
    reconnectTimer_ = zm::platform::postDelayed(kReconnectDelay, [this] { open(std::nullopt); });
}

std::string MVWebSocketManage::randomStringWithLength(unsigned length) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static thread_local std::mt19937 gen{std::random_device{}()};
    // The bounds are inclusive: 62 characters plus the terminator make sizeof 63, so the last
    // index is 61 and the terminator is not picked.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kChars) - 2);
    std::string out;
    out.reserve(length);
    for (unsigned i = 0; i < length; ++i) out.push_back(kChars[pick(gen)]);
    return out;
}

void MVWebSocketManage::webSocketDidOpen(zm::device::WebSocketClient& webSocket) {
    if (!isCurrent(webSocket)) return;
    g_message("---Websocket Connected---连接成功");
    // Must precede the greeting: after a failure the status is still 1, and send would refuse.
    socketStatus_ = 0;
    json hello{{"kid", ZMFunctionTools::singleDeviceManager().deviceToken()},
               {"type", 1},
               {"timestamp", static_cast<std::int64_t>(g_get_real_time() / 1000)},
               {"streamId", ZMSDKTools::uuid()},
               {"name", randomStringWithLength(16)}};
    send(hello);
}

void MVWebSocketManage::webSocketDidFailWithError(zm::device::WebSocketClient& webSocket, const std::string& error) {
    if (!isCurrent(webSocket)) return;
    socketStatus_ = 1;
    ZMFunctionTools::writeTransmitFileToDownloadDir("1webSocket:" + withoutTokens(error));
    reconnect();
}

void MVWebSocketManage::webSocketDidReceiveMessage(zm::device::WebSocketClient& webSocket, const std::any& message) {
    if (!isCurrent(webSocket)) return;
    socketStatus_ = 4;
    g_message("---webSocket---didReceiveMessage:%s", describeMessage(message).c_str());
    zm::platform::NotificationCenter::defaultCenter().post(MVReceiveWebsocketMessageNotification, message);
}

void MVWebSocketManage::webSocketDidCloseWithCode(zm::device::WebSocketClient& webSocket, int code,
                                                  const std::string& reason, bool) {
    if (!isCurrent(webSocket)) return;
    g_message("Closed Reason:%s  code = %d", reason.c_str(), code);
    // The reason decides, not the code: 1000 with an empty reason gives status 3 and a full stop,
    // 1000 with "restart" gives status 2 and a reconnect.
    if (!reason.empty()) {
        socketStatus_ = 2;
        reconnect();
    } else {
        socketStatus_ = 3;
        // This drops the client inside its own callback; the "closed" handler holds a shared
        // pointer until it returns, so the object outlives the call.
        closeWebsocket();
    }
}

void MVWebSocketManage::webSocketDidReceivePong(zm::device::WebSocketClient&) {}
