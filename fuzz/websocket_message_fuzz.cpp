// The device WebSocket: a loopback peer completes the upgrade and then sends the input as raw frames; the
// client's handler must fail, close or deliver, and never crash or hang. With the first byte odd, the input is
// wrapped in one well-formed text or binary frame so that the message handler sees arbitrary payloads too.
#include "FuzzPeer.h"
#include "FuzzSupport.h"
#include "core/device/MVWebSocketManage.h"
#include "platform/NotificationCenter.h"
#include "support/WebSocketHandshake.h"

#include <mutex>

namespace {

std::mutex framesMutex;
std::string frames;

void answer(int fd, const std::string& head) {
    std::string f;
    {
        std::lock_guard lock(framesMutex);
        f = frames;
    }
    zm::fuzz::Peer::sendAll(fd, zm::test::webSocketUpgradeAnswer(head) + f);
}

std::string oneFrame(bool binary, std::string_view payload) {
    std::string f(1, static_cast<char>(0x80 | (binary ? 2 : 1)));
    if (payload.size() < 126) {
        f += static_cast<char>(payload.size());
    } else if (payload.size() < 65536) {
        f += static_cast<char>(126);
        f += static_cast<char>(payload.size() >> 8);
        f += static_cast<char>(payload.size() & 0xff);
    } else {
        f += static_cast<char>(127);
        for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> (8 * i)) & 0xff);
    }
    return f + std::string(payload) + std::string("\x88\x02\x03\xe8", 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    zm::fuzz::home();
    static zm::fuzz::Peer peer(answer);
    static MVWebSocketManage manager;
    static unsigned messages = 0;
    static auto token = zm::platform::NotificationCenter::defaultCenter().addObserver(
        MVReceiveWebsocketMessageNotification, [](const auto&) { ++messages; });
    (void)token;
    if (size == 0) return 0;
    std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    {
        std::lock_guard lock(framesMutex);
        frames = data[0] & 1 ? oneFrame(data[0] & 2, payload) : std::string(payload);
    }
    const unsigned before = peer.served();
    manager.open("ws://127.0.0.1:" + std::to_string(peer.port()) + "/ws");
    zm::fuzz::runMainUntil(
        [&] {
            auto s = manager.socketStatus();
            return peer.served() != before && (s == 1 || s == 2 || s == 3);
        },
        20);
    auto s = manager.socketStatus();
    if (s != 1 && s != 2 && s != 3) __builtin_trap();  // the end of the connection was never reported
    manager.closeWebsocket();
    manager.setSocketStatus(0);
    return 0;
}
