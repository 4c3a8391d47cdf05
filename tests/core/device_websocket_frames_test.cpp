// The WebSocket client against a raw peer that breaks the framing right after the upgrade: once the failure
// is reported, nothing more reaches the delegate.
#include "core/device/WebSocketClient.h"
#include "platform/VirtualScheduler.h"
#include "support/Loopback.h"
#include "support/WebSocketHandshake.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct Recorder : zm::device::WebSocketDelegate {
    std::vector<std::string> events;
    void webSocketDidOpen(zm::device::WebSocketClient&) override { events.push_back("open"); }
    void webSocketDidFailWithError(zm::device::WebSocketClient&, const std::string&) override { events.push_back("fail"); }
    void webSocketDidReceiveMessage(zm::device::WebSocketClient&, const std::any&) override { events.push_back("message"); }
    void webSocketDidCloseWithCode(zm::device::WebSocketClient&, int, const std::string&, bool) override {
        events.push_back("close");
    }
    void webSocketDidReceivePong(zm::device::WebSocketClient&) override { events.push_back("pong"); }
    bool ended() const {
        for (auto& e : events)
            if (e == "fail" || e == "close") return true;
        return false;
    }
};

// Sends the upgrade and then `frames` on the first connection, and keeps it until the client goes.
void servePeer(int listenFd, std::string frames) {
    int c = ::accept(listenFd, nullptr, nullptr);
    if (c < 0) return;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
    }
    std::string out = zm::test::webSocketUpgradeAnswer(head) + frames;
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    ::shutdown(c, SHUT_WR);
    pollfd p{c, POLLIN, 0};
    while (::poll(&p, 1, 3000) > 0 && ::recv(c, buf, sizeof buf, 0) > 0) {
    }
    ::close(c);
}

TEST(WebSocketFraming, NothingIsDeliveredAfterAProtocolError) {
    struct Case {
        const char* name;
        std::string frames;
    } cases[] = {
        // A continuation that starts nothing, then a whole text frame.
        {"a stray continuation", std::string("\x00\x00\x81\x00", 4)},
        // A fragmented text interrupted by another text frame, then a valid one.
        {"an interrupted fragment", std::string("\x01\x01" "a" "\x81\x01" "b" "\x81\x01" "c", 9)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint16_t port = 0;
        int fd = zm::test::listenLoopback(1, &port);
        ASSERT_GE(fd, 0);
        std::thread peer(servePeer, fd, c.frames);
        Recorder recorder;
        auto ws = zm::device::WebSocketClient::initWithURLRequest("ws://127.0.0.1:" + std::to_string(port) + "/ws");
        ws->setDelegate(&recorder);
        ws->open();
        EXPECT_TRUE(zm::platform::pumpUntil([&] { return recorder.ended(); }, 10));
        zm::platform::pumpUntil([] { return false; }, 0.3);  // anything still queued shows up now
        ws->setDelegate(nullptr);
        ws->close();
        ws.reset();
        peer.join();
        ::close(fd);
        ASSERT_FALSE(recorder.events.empty());
        EXPECT_EQ(recorder.events.front(), "open");
        auto end = std::find_if(recorder.events.begin(), recorder.events.end(),
                                [](const std::string& e) { return e == "fail" || e == "close"; });
        ASSERT_NE(end, recorder.events.end());
        EXPECT_EQ(end + 1, recorder.events.end()) << "events after the end: " << recorder.events.back();
    }
}

}  // namespace
