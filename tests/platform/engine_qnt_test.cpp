// The peer-to-peer stand-in: its local server's port handling and access check, the middleware hook, the
// bounded local-network probe and the device search, against real loopback sockets.
#include "platform/Scheduler.h"
#include "platform/VirtualScheduler.h"
#include "platform/engines/TcpForwarder.h"
#include "platform/engines/ZMQNTEngine.h"
#include "support/TestSupport.h"
#include "EngineTestPeers.h"
#include "devicesim/Simulator.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <optional>
#include <vector>
#include <thread>

using namespace zm::test;

namespace {

class LocalServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = closedPort();
        ASSERT_EQ(engine.qntInitHttpServerWithPort(port, "/tmp", "/tmp", reader, [this](const std::string& l) {
            lines.push_back(l);
        }), 0);
    }
    std::string request(const std::string& method, const std::string& path, const std::string& extraHeaders,
                        const std::string& body = "") {
        std::string text = method + " " + path + " HTTP/1.1\r\n" + extraHeaders + "Connection: close\r\n";
        if (!body.empty()) text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        return httpExchange(port, text + "\r\n" + body);
    }
    std::string ours() const {
        return std::string("Host: 127.0.0.1:") + std::to_string(port) + "\r\n" + ZMQNTEngine::kRequestKeyHeader +
               ": " + ZMQNTEngine::requestKey() + "\r\n";
    }
    std::vector<std::string> lines;
    std::shared_ptr<MVQNTDataReader> reader = std::make_shared<MVQNTDataReader>();
    std::uint16_t port = 0;
    ZMQNTEngine engine;  // last: its stop logs while it goes
};

TEST_F(LocalServerTest, ATakenPortAnswersNonZeroAndStopFreesIt) {
    EXPECT_EQ(engine.serverPort(), port);
    ZMQNTEngine other;
    EXPECT_NE(other.qntInitHttpServerWithPort(port, "", "", nullptr, nullptr), 0);
    EXPECT_NE(engine.qntInitHttpServerWithPort(closedPort(), "", "", nullptr, nullptr), 0);  // one server at a time
    EXPECT_NE(other.qntInitHttpServerWithPort(0, "", "", nullptr, nullptr), 0);
    EXPECT_NE(other.qntInitHttpServerWithPort(70000, "", "", nullptr, nullptr), 0);

    engine.qntDestoryHttpServer();
    EXPECT_EQ(engine.serverPort(), 0);
    EXPECT_EQ(connectLoopback(port), -1);
    EXPECT_EQ(other.qntInitHttpServerWithPort(port, "", "", nullptr, nullptr), 0);
    other.qntDestoryHttpServer();
    engine.qntDestoryHttpServer();  // harmless twice
    EXPECT_FALSE(lines.empty());
}

// Only our own client is admitted: the key, no page origin, the numeric loopback host.
TEST_F(LocalServerTest, AdmitsOnlyRequestsWithTheKeyNoOriginAndTheLoopbackHost) {
    std::string key = std::string(ZMQNTEngine::kRequestKeyHeader) + ": " + ZMQNTEngine::requestKey() + "\r\n";
    std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    struct Case {
        const char* name;
        std::string headers;
        int status;
    } cases[] = {
        {"ours", host + key, 503},
        {"host without port", "Host: 127.0.0.1\r\n" + key, 503},
        {"no key", host, 403},
        {"wrong key", host + ZMQNTEngine::kRequestKeyHeader + ": 0123\r\n", 403},
        {"a page's origin", host + key + "Origin: http://127.0.0.1:8000\r\n", 403},
        {"a name for the host", "Host: localhost:" + std::to_string(port) + "\r\n" + key, 403},
        {"a rebound name", "Host: evil.example:" + std::to_string(port) + "\r\n" + key, 403},
        {"another port", "Host: 127.0.0.1:1\r\n" + key, 403},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer = request("POST", "/middleware/transfer/v1/task?opt=get_list", c.headers, "{}");
        EXPECT_EQ(statusOf(answer), c.status);
        auto j = nlohmann::json::parse(bodyOf(answer), nullptr, false);
        ASSERT_TRUE(j.is_object());
        EXPECT_NE(j.value("error_code", 0), 0);
    }
    EXPECT_EQ(statusOf(request("GET", "/other", ours())), 404);
    EXPECT_EQ(ZMQNTEngine::requestKey().size(), 32u);
}

TEST_F(LocalServerTest, TheMiddlewareHookAnswersLaterFromAnyThread) {
    std::string seenBody, seenQuery, seenMethod;
    engine.setMiddlewareHandler([&](const ZMQNTEngine::Request& r, const std::shared_ptr<MVQNTDataReader>& rd,
                                    ZMQNTEngine::Responder respond) {
        seenBody = r.body;
        seenQuery = r.query;
        seenMethod = r.method;
        std::string ip = rd && rd->deviceIpBlock() ? rd->deviceIpBlock()() : "";
        std::thread([respond, ip] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            respond({200, "application/json", nlohmann::json{{"error_code", 0}, {"data", {{"ip", ip}}}}.dump()});
            respond({500, "text/plain", "second answer"});  // ignored
        }).detach();
    });
    reader->setDeviceIpBlock([] { return std::string("127.0.0.1"); });
    std::string answer = request("POST", "/middleware/transfer/v1/task?opt=add", ours(), R"({"task_type":1})");
    EXPECT_EQ(statusOf(answer), 200);
    EXPECT_EQ(nlohmann::json::parse(bodyOf(answer))["data"]["ip"], "127.0.0.1");
    EXPECT_EQ(seenBody, R"({"task_type":1})");
    EXPECT_EQ(seenQuery, "opt=add");
    EXPECT_EQ(seenMethod, "POST");

    // A request still waiting for its answer does not hold up the stop.
    engine.setMiddlewareHandler([](const ZMQNTEngine::Request&, const std::shared_ptr<MVQNTDataReader>&,
                                   ZMQNTEngine::Responder) {});
    int fd = connectLoopback(port);
    std::string text = "POST /middleware/transfer/v1/task?opt=get_list HTTP/1.1\r\n" + ours() + "Content-Length: 0\r\n\r\n";
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t0 = std::chrono::steady_clock::now();
    engine.qntDestoryHttpServer();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    ::close(fd);

    // A handler that throws is answered with an error, not a crash.
    ASSERT_EQ(engine.qntInitHttpServerWithPort(port, "", "", reader, nullptr), 0);
    engine.setMiddlewareHandler([](const ZMQNTEngine::Request&, const std::shared_ptr<MVQNTDataReader>&,
                                   ZMQNTEngine::Responder) { throw std::runtime_error("boom"); });
    EXPECT_EQ(statusOf(request("POST", "/middleware/x", ours(), "{}")), 500);
}

// A hostile local client: raw bytes on a socket, and what the server does with them within a bound.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) : fd_(connectLoopback(port)) {}
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& bytes) { return sendAll(fd_, bytes); }
    // Everything until the server closes, or nullopt when it keeps the connection open for `seconds`.
    std::optional<std::string> untilClosed(double seconds) {
        std::string out;
        if (!readToEnd(fd_, out, seconds)) return std::nullopt;
        return out;
    }
    void endSending() { ::shutdown(fd_, SHUT_WR); }
    int fd() const { return fd_; }
    void close() {
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class BoundedServerTest : public LocalServerTest {
protected:
    void SetUp() override {
        ZMQNTEngine::ServerLimits limits;
        limits.maxBodyBytes = 64 * 1024;
        limits.headerTimeout = 0.3;
        limits.bodyTimeout = 0.3;
        limits.idleTimeout = 1;
        limits.maxConnections = 4;
        engine.setServerLimits(limits);
        LocalServerTest::SetUp();
    }
    std::string head(const std::string& extra) const {
        return "POST /middleware/transfer/v1/task?opt=add HTTP/1.1\r\n" + extra + "Connection: close\r\n";
    }
};

// The key, the origin and the host are checked on the head: a refused request is answered without waiting
// for a body that may never end.
TEST_F(BoundedServerTest, RefusesBeforeReadingTheBody) {
    std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    struct Case {
        const char* name;
        std::string headers;
        int status;
    } cases[] = {
        {"no key, 2 GiB announced", head(host) + "Content-Length: 2147483648\r\n", 403},
        {"no key, endless chunks", head(host) + "Transfer-Encoding: chunked\r\n", 403},
        {"a page's origin", head(ours() + "Origin: http://127.0.0.1\r\n") + "Content-Length: 100000000\r\n", 403},
        {"ours, over the body bound", head(ours()) + "Content-Length: 100000000\r\n", 413},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        ASSERT_TRUE(client.send(c.headers + "\r\n"));
        ASSERT_TRUE(client.send(std::string(16 * 1024, 'x')));  // a first piece only
        auto answer = client.untilClosed(3);
        ASSERT_TRUE(answer) << "the server waited for the body";
        EXPECT_EQ(statusOf(*answer), c.status);
        auto j = nlohmann::json::parse(bodyOf(*answer), nullptr, false);
        ASSERT_TRUE(j.is_object());
        EXPECT_EQ(j.value("error_code", 0), c.status);
    }
    // The middleware sees nothing of them, and a chunked body that outgrows the bound is cut off too.
    bool reached = false;
    engine.setMiddlewareHandler([&](const ZMQNTEngine::Request&, const std::shared_ptr<MVQNTDataReader>&,
                                    ZMQNTEngine::Responder respond) {
        reached = true;
        respond({200, "application/json", "{}"});
    });
    RawClient chunked(port);
    ASSERT_TRUE(chunked.send(head(ours()) + "Transfer-Encoding: chunked\r\n\r\n"));
    std::string chunk = "4000\r\n" + std::string(0x4000, 'y') + "\r\n";
    for (int i = 0; i < 8; ++i) chunked.send(chunk);
    auto answer = chunked.untilClosed(3);
    ASSERT_TRUE(answer);
    EXPECT_EQ(statusOf(*answer), 413);
    EXPECT_FALSE(reached);
    // A body within the bound still arrives whole.
    std::string body = nlohmann::json{{"items", std::string(40 * 1024, 'z')}}.dump();
    EXPECT_EQ(statusOf(request("POST", "/middleware/transfer/v1/task?opt=add", ours(), body)), 200);
    EXPECT_TRUE(reached);
}

TEST_F(BoundedServerTest, RefusesDoubledHeadersAndAbsoluteTargets) {
    std::string key = std::string(ZMQNTEngine::kRequestKeyHeader) + ": " + ZMQNTEngine::requestKey() + "\r\n";
    std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    std::string path = "/middleware/transfer/v1/task?opt=get_list";
    std::string body = "Content-Length: 2\r\n\r\n{}";
    struct Case {
        const char* name;
        std::string target;
        std::string rest;
        int status;
    } cases[] = {
        {"two hosts, ours last", path, "Host: evil.example\r\n" + host + key + body, 400},
        {"two hosts, ours first", path, host + "Host: evil.example\r\n" + key + body, 400},
        {"two keys, ours last", path, host + ZMQNTEngine::kRequestKeyHeader + ": 0123\r\n" + key + body, 403},
        {"two keys, ours first", path, host + key + ZMQNTEngine::kRequestKeyHeader + ": 0123\r\n" + body, 403},
        {"an absolute target elsewhere", "http://evil.example" + path, host + key + body, 400},
        {"an absolute target here", "http://127.0.0.1:" + std::to_string(port) + path, host + key + body, 400},
        {"two lengths", path, host + key + "Content-Length: 2\r\n" + body, 400},
        {"ours", path, host + key + body, 503},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusOf(httpExchange(port, "POST " + c.target + " HTTP/1.1\r\nConnection: close\r\n" + c.rest)),
                  c.status);
    }
}

TEST_F(BoundedServerTest, ClosesSlowAndIdleConnections) {
    struct Case {
        const char* name;
        std::string sent;
    } cases[] = {
        {"nothing at all", ""},
        {"half a request line", "POST /middleware/tra"},
        {"a head that never ends", head(ours())},
        {"a body that never comes", head(ours()) + "Content-Length: 1000\r\n\r\n{\"a\":"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        ASSERT_TRUE(client.connected());
        if (!c.sent.empty()) ASSERT_TRUE(client.send(c.sent));
        EXPECT_TRUE(client.untilClosed(3)) << "still open";
    }
    // Trickling a byte at a time does not keep a head alive past its bound.
    RawClient trickle(port);
    std::string text = head(ours());
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < text.size() && trickle.send(text.substr(i, 1)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(3)) break;
    }
    EXPECT_TRUE(trickle.untilClosed(3));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_EQ(statusOf(request("GET", "/other", ours())), 404);  // and the server still serves
}

// Keyed connections beyond their bound wait in the backlog until others end; they are not served side by side.
TEST_F(BoundedServerTest, CapsTheKeyedConnectionsItServes) {
    ZMQNTEngine::ServerLimits limits = engine.serverLimits();
    limits.bodyTimeout = 30;  // only the bound decides here
    engine.qntDestoryHttpServer();
    engine.setServerLimits(limits);
    ASSERT_EQ(engine.qntInitHttpServerWithPort(port, "", "", reader, nullptr), 0);
    std::vector<std::unique_ptr<RawClient>> held;
    // Keyed heads whose bodies are still coming.
    const std::string keyed = "POST /middleware/x HTTP/1.1\r\n" + ours() + "Content-Length: 100\r\n\r\n{";
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(held.back()->connected());
        held.back()->send(keyed);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RawClient waiting(port);
    ASSERT_TRUE(waiting.send("GET /other HTTP/1.1\r\n" + ours() + "Connection: close\r\n\r\n"));
    EXPECT_FALSE(waiting.untilClosed(0.3)) << "served beyond the bound";
    for (auto& c : held) c->close();
    auto answer = waiting.untilClosed(3);
    ASSERT_TRUE(answer);
    EXPECT_EQ(statusOf(*answer), 404);
}

// Connections that have not shown the key make room for new ones: the oldest is closed.
TEST_F(BoundedServerTest, TheOldestConnectionWithoutTheKeyMakesRoom) {
    ZMQNTEngine::ServerLimits limits = engine.serverLimits();
    limits.headerTimeout = 30;  // only the room decides here
    limits.maxUnkeyedConnections = 3;
    engine.qntDestoryHttpServer();
    engine.setServerLimits(limits);
    ASSERT_EQ(engine.qntInitHttpServerWithPort(port, "", "", reader, nullptr), 0);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(idle.back()->connected());
        idle.back()->send(i == 1 ? "GET /other HTTP/1.1\r\n" : "");  // a head left open, or nothing
        std::this_thread::sleep_for(std::chrono::milliseconds(30));     // in this order
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(statusOf(request("GET", "/other", ours())), 404);
    EXPECT_TRUE(idle[0]->untilClosed(2)) << "the oldest stayed";
    EXPECT_FALSE(idle[2]->untilClosed(0.2)) << "a newer one went first";
}

// Without the key, a connection has about a second to send its head.
TEST_F(LocalServerTest, AConnectionWithoutTheKeyHasASecondForItsHead) {
    auto t0 = std::chrono::steady_clock::now();
    RawClient silent(port), partial(port);
    ASSERT_TRUE(partial.send("POST /middleware/transfer/v1/task?opt=get_list HTTP/1.1\r\n" + ours()));
    EXPECT_TRUE(silent.untilClosed(3)) << "a silent connection stayed";
    EXPECT_TRUE(partial.untilClosed(3)) << "an unfinished head stayed";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));

    // A keyed head in time is served.
    EXPECT_EQ(statusOf(request("GET", "/other", ours())), 404);
}

// Thousands of idle connections of another program, some with half a head: a keyed request still meets a
// one-second deadline, from its connect to its answer.
TEST(LocalServerUnderLoad, AKeyedRequestIsAnsweredWithinASecondWhileThousandsOfIdleConnectionsAreOpen) {
    constexpr int kIdle = 2000;
    DescriptorRoom room(kIdle * 2 + 512);
    if (!room.enough()) GTEST_SKIP() << "the descriptor limit cannot be raised far enough";
    ZMQNTEngine engine;
    engine.setMiddlewareHandler([](const ZMQNTEngine::Request&, const std::shared_ptr<MVQNTDataReader>&,
                                   ZMQNTEngine::Responder respond) { respond({200, "application/json", "{\"error_code\":0}"}); });
    const std::uint16_t port = closedPort();
    ASSERT_EQ(engine.qntInitHttpServerWithPort(port, "", "", nullptr, nullptr), 0);
    auto idle = openIdleConnections(port, kIdle, 10);
    ASSERT_EQ(idle.size(), static_cast<size_t>(kIdle)) << "the listener's queue took too few";
    for (size_t i = 0; i < idle.size(); i += 40) ::send(idle[i], "POST /middleware/", 17, MSG_NOSIGNAL);

    const std::string request = "POST /middleware/transfer/v1/task?opt=get_list HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) + "\r\n" + ZMQNTEngine::kRequestKeyHeader + ": " +
                                ZMQNTEngine::requestKey(port) + "\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    auto left = [&] { return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count(); };
    int fd = connectLoopback(port, 1);
    ASSERT_GE(fd, 0) << "no connection within the deadline";
    ASSERT_TRUE(sendAll(fd, request));
    std::string answer;
    const bool ended = left() > 0 && readToEnd(fd, answer, left());
    ::close(fd);
    EXPECT_TRUE(ended) << "not answered within a second";
    EXPECT_EQ(statusOf(answer), 200);
    for (int c : idle) ::close(c);
}

// Fills the descriptor table (lowered to a few more than are in use) with connections that queue up for the
// server, frees them, and answers whether a request is served afterwards. Runs in a child process.
int requestAfterRunningOutOfDescriptors(std::uint16_t port, const std::string& headers) {
    size_t queued;
    {
        LowDescriptorLimit low(16);
        auto clients = connectUntilRefused(port, 64, 0.2);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server meets the limit
        queued = clients.size();
        for (int fd : clients) ::close(fd);
    }
    std::string answer = httpExchange(port, "GET /other HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n");
    if (queued < 8) return 2;
    return statusOf(answer) == 404 ? 0 : 1;
}

// Running out of descriptors stops accepting only for a moment.
TEST_F(LocalServerTest, AcceptsAgainAfterRunningOutOfDescriptors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(requestAfterRunningOutOfDescriptors(port, ours())), ::testing::ExitedWithCode(0), "");
}

TEST(LocalServerCheck, JudgesTheHeadAlone) {
    const std::string key = "0123456789abcdef0123456789abcdef";
    const std::string keyName = ZMQNTEngine::kRequestKeyHeader;
    using H = ZMQNTEngine::HeaderList;
    struct Case {
        const char* name;
        std::string target;
        H headers;
        unsigned status;
    } cases[] = {
        {"ours", "/m", {{"host", "127.0.0.1:9"}, {"x-zumak-local-key", key}}, 0},
        {"at the bound", "/m", {{"Host", "127.0.0.1"}, {keyName, key}, {"Content-Length", "1000"}}, 0},
        {"over the bound", "/m", {{"Host", "127.0.0.1"}, {keyName, key}, {"Content-Length", "1001"}}, 413},
        {"a length past any number", "/m", {{"Host", "127.0.0.1"}, {keyName, key}, {"Content-Length", "99999999999999999999999"}}, 400},
        {"a negative length", "/m", {{"Host", "127.0.0.1"}, {keyName, key}, {"Content-Length", "-1"}}, 400},
        {"no target", "", {{"Host", "127.0.0.1"}, {keyName, key}}, 400},
        {"an asterisk", "*", {{"Host", "127.0.0.1"}, {keyName, key}}, 400},
        {"a longer key", "/m", {{"Host", "127.0.0.1"}, {keyName, key + "0"}}, 403},
        {"no host", "/m", {{keyName, key}}, 403},
    };
    for (auto& c : cases) EXPECT_EQ(ZMQNTEngine::checkRequest(c.target, c.headers, 9, 1000, key), c.status) << c.name;
    // Without a server of ours there is no key, and nothing is admitted, whatever the request carries.
    for (auto& c : cases)
        EXPECT_NE(ZMQNTEngine::checkRequest(c.target, c.headers, 9, 1000, ""), 0u) << c.name;
}

TEST(LocalAreaProbe, AnswersOnlyForAnHttpPeerAndStaysWithinItsBounds) {
    ZMQNTEngine engine;
    EXPECT_DOUBLE_EQ(engine.probeConnectTimeout(), 1.5);
    EXPECT_DOUBLE_EQ(engine.probeAnswerTimeout(), 1.5);
    FarEnd device;
    EXPECT_TRUE(engine.isLocalAreaWithDevice("127.0.0.1", device.port()));
    EXPECT_EQ(device.requests(), 1);

    engine.setLocalAreaProbeTimeouts(0.2, 0.2);
    EXPECT_FALSE(engine.isLocalAreaWithDevice("127.0.0.1", closedPort()));
    EXPECT_FALSE(engine.isLocalAreaWithDevice("", device.port()));
    EXPECT_FALSE(engine.isLocalAreaWithDevice("127.0.0.1", 0));
    EXPECT_FALSE(engine.isLocalAreaWithDevice("not an address", device.port()));

    // Connects but never answers: given up after the answer bound.
    SilentListener silent;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(engine.isLocalAreaWithDevice("127.0.0.1", silent.port()));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(150));
    EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(LocalAreaProbe, TellsTheSimulatedDevicesApart) {
    zm::sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    ZMQNTEngine engine;
    auto local = sim.localDevice(), remote = sim.remoteDevice();
    EXPECT_TRUE(engine.isLocalAreaWithDevice(local.advertisedIp, static_cast<std::uint16_t>(local.webPort)));
    // Advertised where nothing listens: off the local network.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(engine.isLocalAreaWithDevice(remote.advertisedIp, static_cast<std::uint16_t>(remote.webPort)));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1600));
}

TEST(LocalAreaProbe, APeerThatDoesNotSpeakHttpIsNotADevice) {
    // Answers every connection with a line that is not an HTTP status line.
    std::uint16_t port = 0;
    int fd = zm::test::listenLoopback(4, &port);
    ASSERT_GE(fd, 0);
    std::thread peer([fd] {
        int c = ::accept(fd, nullptr, nullptr);
        const char junk[] = "SSH-2.0-something\r\n";
        ::send(c, junk, sizeof junk - 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(c);
    });
    ZMQNTEngine engine;
    engine.setLocalAreaProbeTimeouts(0.5, 0.5);
    EXPECT_FALSE(engine.isLocalAreaWithDevice("127.0.0.1", port));
    peer.join();
    ::close(fd);
}

TEST(DeviceSearch, AnswersAnEmptyListOnTheMainContext) {
    VirtualClock clock;
    bool called = false;
    bool onMain = false;
    nlohmann::ordered_json got;
    ZMQNTEngine::singleQNTEngine().qntAcquireLocalAreaDevicesWithComplateB([&](const nlohmann::ordered_json& d) {
        called = true;
        onMain = zm::platform::isMainThread();
        got = d;
    });
    EXPECT_FALSE(called);  // never synchronously
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return called; }, 2));
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(got.is_array());
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(&ZMQNTEngine::singleQNTEngine(), &ZMQNTEngine::singleQNTEngine());
}

}  // namespace

// Heads the fuzzer sent (NULs in a header name, NULs and no line end, a line that never ends), each followed
// by the end of the client's sending: answered or closed within the bounds. A timer signal interrupts every
// wait meanwhile, as libFuzzer's does; an interrupted wait once read as a connection kept open.
TEST_F(BoundedServerTest, HostileHeadsEndWithinTheirBoundsWhileSignalsInterruptTheWait) {
    struct sigaction quiet {}, old {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);  // no SA_RESTART: every wait under way is cut short
    ASSERT_EQ(::sigaction(SIGALRM, &quiet, &old), 0);
    itimerval every{{0, 1000}, {0, 1000}}, none{};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
    using namespace std::string_literals;  // texts that keep their NULs
    struct Case {
        std::string sent;
        bool ended;
    } cases[] = {
        {"\0"s, true},
        {"\0\x08Y\0\0\0\0\0KEY@@"s, true},
        {"PSOT /mid`lEware3transfer/v1/task?o\x01P\x01", true},
        {"GET /x HTTP/1.1\r\nHo\0st: 127.0.0.1\r\n\r\n"s, true},
        {"POST /middleware/x HTTP/1.1\r\n\0\0: 1\r\nContent-Length: 5\r\n\r\n"s, true},
        {head(ours()) + "X-\0\0: a\r\nContent-Length: 2\r\n\r\n{}"s, true},
        {"GET /x HTTP/1.1\r\nHo\0st: 127.0.0.1\r\n"s, false},  // closed at the head's deadline
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sent));
        RawClient client(port);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.sent));
        if (c.ended) client.endSending();
        EXPECT_TRUE(client.untilClosed(3)) << "kept open";
    }
    ::setitimer(ITIMER_REAL, &none, nullptr);
    ::sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(statusOf(request("GET", "/other", ours())), 404);
}
