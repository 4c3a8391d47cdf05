#pragma once
// Shared set-up of the transfer client suites: a recording middleware served by the peer-to-peer engine's
// real local server (answers chosen by the test, or held until the test releases them), the simulated cloud
// and devices, and the transfer module started on ports the test chose.
#include "core/DeviceTestFixture.h"
#include "core/device/MVWebSocketManage.h"
#include "platform/IdleInhibitor.h"
#include "platform/Queues.h"
#include "platform/engines/ZMQNTEngine.h"
#include "support/Loopback.h"
#include "transfer/ZMDataTranmitManager.h"
#include "transfer/ZMNetWorkTransmitManager.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include <poll.h>

namespace zm::test {

struct MiddlewareCall {
    std::string opt;
    std::string body;
    std::map<std::string, std::string> headers;
    json object() const { return body.empty() ? json() : json::parse(body, nullptr, false); }
};

// A middleware that records every admitted request and answers {"error_code": 0, "error_msg": "", "data": {}}
// unless told otherwise. With hold set, answers wait until release().
class RecordingMiddleware {
public:
    ZMQNTEngine::MiddlewareHandler handler() {
        return [this](const ZMQNTEngine::Request& req, const std::shared_ptr<MVQNTDataReader>&,
                      ZMQNTEngine::Responder respond) {
            MiddlewareCall call{optOf(req.query), req.body, req.headers};
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
            std::string body = replyFor(call.opt);
            if (hold_) {
                held_.push_back([respond, body] { respond({200, "application/json", body}); });
                return;
            }
            respond({200, "application/json", body});
        };
    }

    // The whole envelope answered for an operation.
    void setReply(const std::string& opt, const json& envelope) {
        std::lock_guard lock(mutex_);
        replies_[opt] = {envelope.dump()};
    }
    // Answers in turn, the last one kept.
    void setReplies(const std::string& opt, const std::vector<json>& envelopes) {
        std::lock_guard lock(mutex_);
        auto& q = replies_[opt];
        q.clear();
        for (const auto& e : envelopes) q.push_back(e.dump());
    }
    void setRawReply(const std::string& opt, const std::string& body) {
        std::lock_guard lock(mutex_);
        replies_[opt] = {body};
    }
    void setHold(bool hold) {
        std::lock_guard lock(mutex_);
        hold_ = hold;
    }
    size_t heldCount() {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    // Answers the oldest held request.
    void releaseOne() {
        std::function<void()> f;
        {
            std::lock_guard lock(mutex_);
            if (held_.empty()) return;
            f = std::move(held_.front());
            held_.pop_front();
        }
        f();
    }
    std::vector<MiddlewareCall> calls(const std::string& opt = "") {
        std::lock_guard lock(mutex_);
        std::vector<MiddlewareCall> out;
        for (const auto& c : calls_)
            if (opt.empty() || c.opt == opt) out.push_back(c);
        return out;
    }
    size_t count(const std::string& opt) { return calls(opt).size(); }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        replies_.clear();
        held_.clear();
        hold_ = false;
    }

    static json ok(json data = json::object()) { return json{{"error_code", 0}, {"error_msg", ""}, {"data", data}}; }
    static json fail(int code, const std::string& msg = "failed") {
        return json{{"error_code", code}, {"error_msg", msg}, {"data", json::object()}};
    }

private:
    static std::string optOf(const std::string& query) {
        const std::string key = "opt=";
        auto at = query.find(key);
        if (at == std::string::npos) return "";
        auto end = query.find('&', at);
        return query.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    }
    std::string replyFor(const std::string& opt) {
        auto it = replies_.find(opt);
        if (it == replies_.end() || it->second.empty()) return ok().dump();
        std::string body = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
        return body;
    }

    std::mutex mutex_;
    std::vector<MiddlewareCall> calls_;
    std::map<std::string, std::deque<std::string>> replies_;
    bool hold_ = false;
    std::deque<std::function<void()>> held_;
};

// A first port of twelve consecutive loopback ports that are free now. Taken below the range the system
// hands out for ephemeral ports (where the simulator and every other test listen), and spread by process,
// so that test programs running side by side do not meet in it.
inline std::int32_t freePortRun(int length = ZMNetWorkTransmitManager::kPortAttempts) {
    static unsigned next = static_cast<unsigned>(::getpid()) * 7919u;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int base = 20000 + static_cast<int>((next += 131) % 12000);
        bool free = true;
        for (int i = 0; i < length && free; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(base + i));
            // Probed as PortHolder binds (without SO_REUSEADDR), so a port still in TIME_WAIT from an
            // earlier server is passed over rather than handed to a holder that cannot take it.
            free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
        }
        if (free) return base;
    }
    return 0;
}

// A socket that holds one loopback port for its life: bound, and listening only when asked (a port that is
// bound but not listening refuses connections).
class PortHolder {
public:
    explicit PortHolder(int port, bool listening = false) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listening && ::listen(fd_, 1) != 0)) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~PortHolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool holds() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Another program listening on a loopback port: records every byte it receives, and answers each request
// head as a middleware that accepted it would ({"error_code": 0}), so that a request reaching it would look
// like a success.
class RecordingListener {
public:
    explicit RecordingListener(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~RecordingListener() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool listening() const { return fd_ >= 0; }
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    int connections() const { return connections_; }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            ++connections_;
            serve(c);
            ::close(c);
        }
    }
    void serve(int c) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!stop_ && std::chrono::steady_clock::now() < until && got.find("\r\n\r\n") == std::string::npos) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            received_ += got;
        }
        const std::string body = R"({"error_code":0,"error_msg":"","data":{}})";
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

// Stands where the simulator advertises a device that is off the local network (127.0.0.2 and the device's
// web port): accepts and closes every connection without an HTTP answer, so the local probe says no, and
// counts the probes.
class OffNetworkProbeCounter {
public:
    explicit OffNetworkProbeCounter(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, zm::sim::fixture::kAdvertisedRemoteIp, &a.sin_addr);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.2:" << port;
            return;
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                ++count_;
                ::close(c);
            }
        });
    }
    ~OffNetworkProbeCounter() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int count() const { return count_; }
    void reset() { count_ = 0; }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    std::thread thread_;
};

// Records what the module asks of the application's windows.
struct WindowsRecorder : zm::transfer::AppWindows {
    std::atomic<bool> movie{false}, camera{false};
    std::atomic<int> cameraClosed{0};
    bool hasMovieWindow() const override { return movie; }
    bool hadShowCameraWindow() const override { return camera; }
    void cameraHasDelelted() override { ++cameraClosed; }
};

// Records the keep-awake assertions taken and released.
struct WakeRecorder {
    std::atomic<int> taken{0}, released{0};
    WakeRecorder() {
        zm::platform::setIdleInhibitBackend(
            [this](const std::string&) { return static_cast<std::uint32_t>(++taken); },
            [this](std::uint32_t) {
                ++released;
                return true;
            });
    }
    ~WakeRecorder() {
        ZMFunctionTools::destoryComputerKeepWakeAssertionID();
        zm::platform::setIdleInhibitBackend(nullptr, nullptr);
    }
};

class TransferModuleTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        module().setMiddlewareInstaller([this](ZMQNTEngine& e) { e.setMiddlewareHandler(middleware.handler()); });
        module().setNetworkStatusProvider([this] { return networkStatus.load(); });
        firstPort = freePortRun();
        ASSERT_NE(firstPort, 0);
        module().setFirstPort(firstPort);
        windows = std::make_shared<WindowsRecorder>();
        zm::transfer::registerAppWindows(windows);
        MVWebSocketManage::shareManager().closeWebsocket();
    }
    void TearDown() override {
        destroy();
        MVWebSocketManage::shareManager().closeWebsocket();
        module().setNetworkStatusProvider(nullptr);
        module().setFirstPort(ZMNetWorkTransmitManager::kFirstPort);
        zm::transfer::registerAppWindows(nullptr);
        qnt().setMiddlewareHandler(nullptr);
        dm().setIsLocalAreaDevice(false);
        DeviceTest::TearDown();
    }

    static ZMNetWorkTransmitManager& module() { return ZMNetWorkTransmitManager::shareNetWorkTransmitManager(); }
    static ZMQNTEngine& qnt() { return ZMQNTEngine::singleQNTEngine(); }

    // Starts the module and waits for its block and the work the start queued; the port the block got.
    std::int32_t start() {
        std::atomic<int> calls{0};
        std::atomic<std::int32_t> port{0};
        module().startTransmitModuleWithComplateBlock([&](std::int32_t p) {
            port = p;
            ++calls;
        });
        EXPECT_TRUE(zm::platform::pumpUntil([&] { return calls.load() > 0; }, 10)) << "start block";
        settle();
        EXPECT_EQ(calls.load(), 1);
        return port;
    }
    // Destroys the module; how often the block ran.
    int destroy() {
        std::atomic<int> calls{0};
        module().destoryTransmitModuleWithComplate([&] { ++calls; });
        zm::platform::pumpUntil([&] { return calls.load() > 0; }, 10);
        settle();
        return calls;
    }
    // Waits until the work queued on the module's queue so far has run and the main thread has caught up.
    void settle() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        module().operationQueue().async([done] { *done = true; });
        EXPECT_TRUE(zm::platform::pumpUntil([&] { return done->load(); }, 15)) << "module queue";
        zm::platform::drainMainContext();
    }
    // One check, run now.
    void check() {
        module().checkTransmitPipe();
        settle();
    }
    // Probes the device answered since the last clearRequests() (or, off the local network, since the
    // counter's reset).
    size_t probes(const std::string& deviceId) {
        if (offNetwork && deviceId == fx::kRemoteDeviceId) return static_cast<size_t>(offNetwork->count());
        size_t n = 0;
        for (const auto& r : sim().requests(deviceId))
            if (r.method == "GET" && r.path == "/") ++n;
        return n;
    }
    std::string transmitLog() { return readFileText(ZMFunctionTools::appLogPath() + "/DataTransmit.txt"); }
    std::string tutkLog() { return readFileText(ZMFunctionTools::appLogPath() + "/TUTK.txt"); }
    bool webSocketOpen() { return MVWebSocketManage::shareManager().webSocket() != nullptr; }
    void openTunnel(const char* uuid) {
        engine->startNormalTunnelWithP2PUUID(uuid, true);
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return engine->isOpenNormalTunnel(); }, 5)) << "tunnel";
    }

    // Listens where the remote device is advertised, once a test asks for it.
    void countOffNetworkProbes() { offNetwork = std::make_unique<OffNetworkProbeCounter>(sim().remoteDevice().webPort); }

    RecordingMiddleware middleware;
    std::unique_ptr<OffNetworkProbeCounter> offNetwork;
    std::atomic<std::int64_t> networkStatus{3};
    std::int32_t firstPort = 0;
    std::shared_ptr<WindowsRecorder> windows;
};

}  // namespace zm::test
