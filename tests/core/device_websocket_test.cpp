// The device WebSocket against the simulated device's "/ws": connect and greeting, messages to the pages,
// the ping, drops and reconnects on the virtual clock, a close that cancels a pending reconnect, and the
// messages a page must never be hurt by (binary, huge, invalid UTF-8, not JSON).
#include "DeviceTestFixture.h"
#include "core/device/MVWebSocketManage.h"
#include "platform/NotificationCenter.h"
#include "platform/EngineTestPeers.h"
#include "support/WebSocketHandshake.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <regex>

using namespace zm::test;

namespace {

// The manager is reached through shareManager(), so its state carries over from one test to the
// next; TearDown therefore closes the connection and puts the status back to 0. Two clocks are at
// work: pumpUntil waits in real seconds for socket traffic, while the ping and the reconnect delay
// move when a test advances the virtual clock.
class WebSocketTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        token = zm::platform::NotificationCenter::defaultCenter().addObserver(
            MVReceiveWebsocketMessageNotification, [this](const zm::platform::Notification& n) { received.push_back(n.object); });
        std::filesystem::remove(ZMFunctionTools::appLogPath() + "/DataTransmit.txt");
    }
    void TearDown() override {
        ws().closeWebsocket();
        // Set after the close, so that whatever status the close leaves behind is overwritten; a
        // later test expects to start from 0.
        ws().setSocketStatus(0);
        zm::platform::NotificationCenter::defaultCenter().removeObserver(token);
        DeviceTest::TearDown();
    }
    MVWebSocketManage& ws() { return MVWebSocketManage::shareManager(); }
    bool connections(const std::string& deviceId, int n) {
        return zm::platform::pumpUntil([&] { return sim().webSocketCount(deviceId) == n; }, 5);
    }
    bool greeted(const std::string& deviceId, size_t count) {
        return zm::platform::pumpUntil([&] { return sim().webSocketMessages(deviceId).size() >= count; }, 5);
    }
    std::string transmitLog() { return readFileText(ZMFunctionTools::appLogPath() + "/DataTransmit.txt"); }

    zm::platform::NotificationCenter::Token token = 0;
    // Kept as std::any because a text message arrives as std::string and a binary one as a vector
    // of bytes.
    std::vector<std::any> received;
};

TEST_F(WebSocketTest, ConnectsGreetsOnceAndPassesMessagesToThePages) {
    auto d = useDevice(false, true);
    ws().connectWebsocket();
    EXPECT_EQ(ws().urlString(), "ws://127.0.0.1:" + std::to_string(d.webPort) + "/ws");
    ASSERT_TRUE(connections(d.deviceId, 1));
    ws().connectWebsocket();  // a client exists: no second connection
    ASSERT_TRUE(greeted(d.deviceId, 1));
    EXPECT_EQ(sim().webSocketCount(d.deviceId), 1);
    // The device's answer to the greeting arrives as a message.
    EXPECT_TRUE(zm::platform::pumpUntil([&] { return ws().socketStatus() == 4; }, 5));

    auto hello = json::parse(sim().webSocketMessages(d.deviceId).at(0));
    EXPECT_EQ(hello["type"], 1);
    EXPECT_EQ(hello["kid"], fx::kLocalDeviceToken);
    EXPECT_TRUE(std::regex_match(hello["name"].get<std::string>(), std::regex("[A-Za-z0-9]{16}")));
    EXPECT_EQ(hello["streamId"].get<std::string>().size(), 36u);
    EXPECT_TRUE(hello["timestamp"].is_number_integer());
    // g_get_real_time() counts microseconds; divided by 1000 it gives the milliseconds the
    // greeting uses, and the tolerance of 60000 is one minute.
    EXPECT_NEAR(hello["timestamp"].get<double>(), g_get_real_time() / 1000.0, 60000);

    // The greeting's answer and every pushed text reach the pages as they came, JSON or not.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return !received.empty(); }, 5));
    // Drops the answer to the greeting, which would otherwise end the first wait below before the
    // pushed text came.
    received.clear();
    for (const std::string& text : {std::string(R"({"type":7,"event":"disk"})"), std::string("plain words, not JSON"),
                                    std::string("{\"unterminated\": ")}) {
        ASSERT_EQ(sim().pushWebSocketMessage(d.deviceId, text), 1);
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return !received.empty(); }, 5));
        // The pointer form of any_cast yields null on a wrong type, so the test stops here instead
        // of throwing on the next line.
        ASSERT_NE(std::any_cast<std::string>(&received.back()), nullptr);
        EXPECT_EQ(std::any_cast<std::string>(received.back()), text);
        received.clear();
    }
    EXPECT_EQ(ws().socketStatus(), 4);
    // A page's message reaches the device.
    EXPECT_TRUE(ws().send(json{{"type", "ping"}}));
    ASSERT_TRUE(greeted(d.deviceId, 2));
    EXPECT_EQ(json::parse(sim().webSocketMessages(d.deviceId).at(1))["type"], "ping");
}

TEST_F(WebSocketTest, ThroughTheTunnelItConnectsToTheMappedWebPort) {
    auto d = useTunnel();
    ws().connectWebsocket();
    EXPECT_EQ(ws().urlString(), "ws://127.0.0.1:" + std::to_string(engine->mappingNgixPort()) + "/ws");
    ASSERT_TRUE(connections(d.deviceId, 1));
    ASSERT_TRUE(greeted(d.deviceId, 1));
    EXPECT_EQ(json::parse(sim().webSocketMessages(d.deviceId).at(0))["kid"], fx::kRemoteDeviceToken);
}

TEST_F(WebSocketTest, PingsEveryFiveSecondsWhileOpen) {
    auto d = useDevice(false, true);
    // Timers that are already pending are counted first, so the checks below see just what the
    // socket adds.
    size_t before = clock.scheduler().pendingCount();
    ws().connectWebsocket();
    ASSERT_TRUE(connections(d.deviceId, 1));
    EXPECT_TRUE(ws().hasHeartbeatTimer());
    EXPECT_EQ(clock.scheduler().pendingCount(), before + 1);
    for (int i = 0; i < 3; ++i) {
        // Each step runs the ping that is due. The count returns to before + 1 because one timer
        // fires and one takes its place; a second ping timer would show as before + 2.
        clock.advance(5.0);
        EXPECT_TRUE(ws().hasHeartbeatTimer());  // re-armed, one at a time
        EXPECT_EQ(clock.scheduler().pendingCount(), before + 1);
    }
    // The pings kept the connection; it still carries messages.
    EXPECT_EQ(sim().webSocketCount(d.deviceId), 1);
    ws().closeWebsocket();
    EXPECT_FALSE(ws().hasHeartbeatTimer());
    EXPECT_EQ(clock.scheduler().pendingCount(), before);
}

TEST_F(WebSocketTest, DropsReconnectTwoSecondsLaterUnlessClosedWithoutAReason) {
    // The status tells the endings apart: 1 for a failure, 2 for a close with a reason, 3 for a
    // close without one. The last one gives up the client and schedules nothing.
    struct Case {
        zm::sim::WsDrop how;
        std::int64_t status;
        bool reconnects;
    } cases[] = {{zm::sim::WsDrop::CloseWithReason, 2, true},
                 {zm::sim::WsDrop::Abort, 1, true},
                 {zm::sim::WsDrop::CloseNoReason, 3, false}};
    auto d = useDevice(false, true);
    for (auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Empties the request list so that the connection below is request number 1 and a
        // reconnect is number 2.
        sim().clearRequests();
        ws().connectWebsocket();
        ASSERT_TRUE(connections(d.deviceId, 1));
        // Waiting for 4 makes sure that the status awaited after the drop is a new value and not
        // one left from the case before.
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return ws().socketStatus() == 4; }, 5));
        sim().dropWebSockets(d.deviceId, c.how);
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return ws().socketStatus() == c.status; }, 5));
        EXPECT_EQ(ws().hasPendingReconnect(), c.reconnects);
        EXPECT_EQ(ws().webSocket() != nullptr, c.reconnects);  // without a reason the client is dropped
        // 1.99 s is just short of the delay, and the further 0.01 s brings it to 2.00, so the two
        // steps pin the reconnect to that moment.
        clock.advance(1.99);
        EXPECT_EQ(sim().requestsTo(d.deviceId, "/ws").size(), 1u);
        clock.advance(0.01);
        if (c.reconnects) {
            ASSERT_TRUE(zm::platform::pumpUntil([&] { return sim().requestsTo(d.deviceId, "/ws").size() == 2; }, 5));
            ASSERT_TRUE(connections(d.deviceId, 1));
            ASSERT_TRUE(zm::platform::pumpUntil([&] { return ws().socketStatus() == 4; }, 5));  // greeted again
        } else {
            clock.advance(5);
            EXPECT_EQ(sim().requestsTo(d.deviceId, "/ws").size(), 1u);
            EXPECT_FALSE(ws().hasHeartbeatTimer());
        }
        ws().closeWebsocket();
        // The next case waits for a count of 1, which a socket still lingering from this one would
        // satisfy too early.
        ASSERT_TRUE(connections(d.deviceId, 0));
    }
    EXPECT_NE(transmitLog().find("1webSocket:"), std::string::npos);
}

TEST_F(WebSocketTest, ACloseCancelsAPendingReconnect) {
    auto d = useDevice(false, true);
    ws().connectWebsocket();
    ASSERT_TRUE(connections(d.deviceId, 1));
    sim().dropWebSockets(d.deviceId, zm::sim::WsDrop::CloseWithReason);
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return ws().hasPendingReconnect(); }, 5));
    ws().closeWebsocket();
    EXPECT_FALSE(ws().hasPendingReconnect());
    clock.advance(10);
    // The predicate is never true, so this pumps for the full 0.1 s and gives a stray connection
    // time to reach the device.
    zm::platform::pumpUntil([] { return false; }, 0.1);
    EXPECT_EQ(sim().webSocketCount(d.deviceId), 0);
    EXPECT_EQ(sim().requestsTo(d.deviceId, "/ws").size(), 1u);
}

TEST_F(WebSocketTest, FailuresKeepOnePendingReconnectAndRetryWithoutLimit) {
    useDevice(false, true);
    size_t before = clock.scheduler().pendingCount();
    ws().open("ws://127.0.0.1:" + std::to_string(closedPort()) + "/ws");
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return ws().socketStatus() == 1; }, 5));
    EXPECT_TRUE(ws().hasPendingReconnect());
    ws().reconnect();  // a second failure within the 2 s
    // The sum leaves room for one reconnect; had reconnect() added a timer beside the pending one,
    // the count would be before + 3.
    EXPECT_EQ(clock.scheduler().pendingCount(), before + 2);  // the ping and one reconnect
    for (int i = 0; i < 3; ++i) {
        // The status is still 1 from the last failure; clearing it makes the wait below see the
        // new attempt fail.
        ws().setSocketStatus(0);
        clock.advance(2.0);
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return ws().socketStatus() == 1; }, 5));
        EXPECT_TRUE(ws().hasPendingReconnect());
    }
}

TEST_F(WebSocketTest, SendingWithoutAConnectionAnswersNoAndLogsWithoutTheToken) {
    useDevice(false, true);
    EXPECT_EQ(ws().socketStatus(), 0);
    EXPECT_FALSE(ws().send(std::string("hello")));
    std::string log = transmitLog();
    EXPECT_NE(log.find("websocket消息发送失败:(0)-0x0-hello"), std::string::npos) << log;
    EXPECT_FALSE(ws().send(json{{"kid", fx::kLocalDeviceToken}, {"type", 1}}));
    log = transmitLog();
    EXPECT_EQ(log.find(fx::kLocalDeviceToken), std::string::npos) << log;
    // None of these is 4, the status of a greeted connection. Each send is refused, and the last
    // check shows that a refused send leaves the status as it was.
    for (std::int64_t status : {1, 2, 3, 9}) {
        ws().setSocketStatus(status);
        EXPECT_FALSE(ws().send(std::string("x")));
    }
    EXPECT_EQ(ws().socketStatus(), 9);
}

TEST(RandomString, HasTheLengthAndAlphabet) {
    for (unsigned n : {0u, 1u, 16u, 200u}) {
        std::string s = MVWebSocketManage::randomStringWithLength(n);
        EXPECT_EQ(s.size(), n);
        EXPECT_TRUE(std::regex_match(s, std::regex("[A-Za-z0-9]*")));
    }
    EXPECT_NE(MVWebSocketManage::randomStringWithLength(16), MVWebSocketManage::randomStringWithLength(16));
}

// A raw peer that completes the WebSocket handshake and then sends the given frames as they are.
class RawWebSocketPeer {
public:
    // The socket listens before the thread starts, so port() is valid as soon as the constructor
    // returns and a client can connect even if accept has not been reached. The thread starts in
    // the body, when all the members it reads have been built.
    explicit RawWebSocketPeer(std::vector<std::string> frames) : frames_(std::move(frames)) {
        fd_ = zm::test::listenLoopback(4, &port_);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting down the listening socket wakes an accept that is still waiting for a client. With
    // a client connected, the join waits until serve() sees it leave, so the client has to be
    // closed before the peer goes out of scope.
    ~RawWebSocketPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string req;
        char buf[4096];
        while (req.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, static_cast<size_t>(n));
        }
        std::string answer = zm::test::webSocketUpgradeAnswer(req);
        ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        for (auto& f : frames_) ::send(c, f.data(), f.size(), MSG_NOSIGNAL);
        // Hold the connection until the client ends it.
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
        ::close(c);
    }
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<std::string> frames_;
    std::thread thread_;
};

// Builds one unmasked frame, as a server sends it, with the final bit (0x80) set so that it is a
// whole message. Opcode 0x2 with the bytes 00 01 ff becomes 82 03 00 01 ff.
std::string frame(unsigned char opcode, const std::string& payload) {
    std::string f;
    f.push_back(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
        f.push_back(static_cast<char>(payload.size()));
    } else {
        f.push_back(127);
        // Marker 127 announces a length of eight bytes, highest first. The cast to 64 bits keeps
        // the shift by 56 valid where size_t is narrower.
        for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> (8 * i)) & 0xff));
    }
    return f + payload;
}

TEST_F(WebSocketTest, BinaryMessagesPassAsDataAndBrokenOnesEndTheConnectionWithAReconnect) {
    useDevice(false, true);
    {
        RawWebSocketPeer peer({frame(0x2, std::string("\x00\x01\xff", 3))});
        ws().open("ws://127.0.0.1:" + std::to_string(peer.port()) + "/ws");
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return !received.empty(); }, 5));
        auto* data = std::any_cast<std::vector<std::uint8_t>>(&received.back());
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(*data, (std::vector<std::uint8_t>{0x00, 0x01, 0xff}));
        EXPECT_EQ(ws().socketStatus(), 4);
        ws().closeWebsocket();
    }
    // In the first text c3 opens a two-byte character but 28 cannot continue it. The second is one
    // byte longer than the client's limit, the smallest size that must be refused.
    struct Case {
        const char* name;
        std::string frame;
    } broken[] = {
        {"invalid UTF-8 text", frame(0x1, "\xc3\x28 broken")},
        {"a message over the size limit", frame(0x1, std::string(zm::device::WebSocketClient::kMaxIncomingPayload + 1, 'a'))},
    };
    for (auto& c : broken) {
        SCOPED_TRACE(c.name);
        received.clear();
        ws().setSocketStatus(0);
        RawWebSocketPeer peer({c.frame});
        ws().open("ws://127.0.0.1:" + std::to_string(peer.port()) + "/ws");
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return ws().socketStatus() == 1; }, 5));
        EXPECT_TRUE(received.empty());
        EXPECT_TRUE(ws().hasPendingReconnect());
        // Cancels the reconnect and lets the peer's thread end, which its destructor waits for.
        ws().closeWebsocket();
    }
}

TEST_F(WebSocketTest, AnAbnormalCloseReconnectsAndANormalOneWithoutAReasonDoesNot) {
    useDevice(false, true);
    // A close frame starts with its code in two bytes, highest first: 03 ee is 3 * 256 + 238 =
    // 1006, 03 e8 is 1000 and 03 e9 is 1001. What follows is the reason. The code 1006 is treated
    // as a failure, status 1, even though it came in a frame.
    struct Case {
        const char* name;
        std::string frame;
        std::int64_t status;
        bool reconnects;
    } cases[] = {
        {"1006 abnormal", frame(0x8, std::string("\x03\xee", 2)), 1, true},
        {"1000 without a reason", frame(0x8, std::string("\x03\xe8", 2)), 3, false},
        {"1001 with a reason", frame(0x8, std::string("\x03\xe9", 2) + "going away"), 2, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ws().setSocketStatus(0);
        RawWebSocketPeer peer({c.frame});
        ws().open("ws://127.0.0.1:" + std::to_string(peer.port()) + "/ws");
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return ws().socketStatus() == c.status; }, 15)) << ws().socketStatus();
        EXPECT_EQ(ws().hasPendingReconnect(), c.reconnects);
        ws().closeWebsocket();
    }
}

// Records what a client tells its delegate, in order.
class RecordingDelegate : public zm::device::WebSocketDelegate {
public:
    std::vector<std::string> events;
    void webSocketDidOpen(zm::device::WebSocketClient&) override { events.push_back("open"); }
    void webSocketDidFailWithError(zm::device::WebSocketClient&, const std::string&) override { events.push_back("fail"); }
    void webSocketDidReceiveMessage(zm::device::WebSocketClient&, const std::any&) override { events.push_back("message"); }
    void webSocketDidCloseWithCode(zm::device::WebSocketClient&, int, const std::string&, bool) override {
        events.push_back("close");
    }
    void webSocketDidReceivePong(zm::device::WebSocketClient&) override { events.push_back("pong"); }
};

TEST_F(WebSocketTest, NothingIsDeliveredAfterAProtocolErrorIsReported) {
    // The second case is a continuation frame (opcode 0) with no message open, followed by an
    // empty whole text; its explicit length keeps the zero bytes from cutting it short. In the
    // third, 01 01 a starts a text without the final bit, 81 01 b begins another before the first
    // is finished, and 81 01 c would be valid alone.
    struct Case {
        const char* name;
        std::string frames;  // sent in one write, so that what follows the fault arrives in the same read
    } cases[] = {
        {"a broken text, then a text, a binary and a pong",
         frame(0x1, "\xc3\x28 broken") + frame(0x1, "after") + frame(0x2, "bin") + frame(0xA, "")},
        {"a continuation that starts nothing, then a whole text", std::string("\x00\x00\x81\x00", 4)},
        {"a fragmented text interrupted by another text, then a valid one",
         std::string("\x01\x01" "a" "\x81\x01" "b" "\x81\x01" "c", 9)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawWebSocketPeer peer({c.frames});
        auto client = zm::device::WebSocketClient::initWithURLRequest("ws://127.0.0.1:" + std::to_string(peer.port()) + "/ws");
        RecordingDelegate d;
        client->setDelegate(&d);
        client->open();
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return std::count(d.events.begin(), d.events.end(), "fail") > 0; }, 5));
        zm::platform::pumpUntil([] { return false; }, 0.2);  // anything still queued shows up now
        EXPECT_EQ(d.events, (std::vector<std::string>{"open", "fail"}));
        EXPECT_EQ(client->readyState(), zm::device::WebSocketClient::ReadyState::Closed);
        // The delegate is declared after the client and so destroyed before it; detaching leaves
        // the client no pointer to a dead object.
        client->setDelegate(nullptr);
    }
}

TEST_F(WebSocketTest, TheTransferLogShowsNeitherTheDeviceNorTheAccessToken) {
    useDevice(false, true);
    auto& dm = ZMFunctionTools::singleDeviceManager();
    const std::string access = "ACCESS-9f3b2c7d11";
    dm.setAccessToken(access);
    // Failed sends and a failed connection write the text they carried.
    ws().setSocketStatus(0);
    EXPECT_FALSE(ws().send(json{{"kid", fx::kLocalDeviceToken}, {"accessToken", access}, {"type", 1}}));
    // Here both tokens stand in running text, where no JSON key marks them as secrets.
    EXPECT_FALSE(ws().send(std::string("token ") + access + " and " + fx::kLocalDeviceToken));
    ws().open("ws://127.0.0.1:" + std::to_string(zm::test::closedPort()) + "/ws?accessToken=" + access);
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return ws().socketStatus() == 1; }, 5));
    ws().closeWebsocket();
    const std::string log = transmitLog();
    // Without this check an empty log would pass the two below.
    EXPECT_NE(log.find("webSocket"), std::string::npos) << log;
    EXPECT_EQ(log.find(access), std::string::npos) << log;
    EXPECT_EQ(log.find(fx::kLocalDeviceToken), std::string::npos) << log;
}

}  // namespace
