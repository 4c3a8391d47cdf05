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
#include <nlohmann/json.hpp>

#include <chrono>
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
