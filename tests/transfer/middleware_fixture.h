/*
 * Drives the middleware through plain HTTP requests and checks what it leaves on disk. Each test
 * gets a new root folder, then startServer builds the middleware from options(), installs it in
 * the engine and opens a port. A test names its device with initLocal or initTunnel, adds tasks
 * through call, and polls their rows until a state is reached. Time-outs and writeLayer are copied
 * when options() runs, so changing them needs a server restart; webPortOverride is read at each
 * port lookup.
 */
#pragma once
// The transfer middleware in a local server of its own, against the simulated cloud and devices over real
// sockets: requests go through the engine's admission check, files land in a temporary folder.
#include "core/DeviceTestFixture.h"
#include "platform/engines/ZMQNTEngine.h"
#include "support/Loopback.h"
#include "transfer/middleware/MiddlewareCore.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

namespace zm::test {

namespace fs = std::filesystem;

// A status of 0 means that no HTTP status line was read, for instance because the connection
// failed.
struct MwReply {
    int status = 0;
    std::string body;
    // Exceptions are off: a body that isn't JSON gives a discarded value, for which is_object() is
    // false.
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
    int code() const {
        auto j = json();
        // -99999 marks a reply without an error_code, so it can't pass for the success value 0.
        return j.is_object() && j.contains("error_code") ? j["error_code"].get<int>() : -99999;
    }
};

// One raw HTTP exchange with a loopback server; `headers` replaces the default ones (the local server's
// admission headers) when given.
inline MwReply rawRequest(const std::string& method, int port, const std::string& target, const std::string& body,
                          const std::optional<std::string>& headers = std::nullopt) {
    MwReply r;
    int fd = connectLoopback(static_cast<std::uint16_t>(port));
    if (fd < 0) return r;
    // Bounds each recv to 10 seconds. When it runs out the read loop ends, and what has arrived so
    // far is still parsed.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The given headers are inserted as they are, so each of their lines must end with CRLF.
    // "Connection: close" is needed because the read loop below goes on until the server closes.
    std::string head = method + " " + target + " HTTP/1.1\r\n" +
                       headers.value_or("Host: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                                        ZMQNTEngine::kRequestKeyHeader + ": " + ZMQNTEngine::requestKey() + "\r\n") +
                       "Content-Type: application/json;charset=UTF-8\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n";
    std::string out = head + body;
    // send may take only part of the data, so the rest is sent from the new offset. After an error
    // the reply is still read, since a server may answer before it has taken the whole body.
    for (std::size_t off = 0; off < out.size();) {
        ssize_t n = ::send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
    std::string in;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The prefix "HTTP/1.1 " has 9 characters, so the number starts at offset 9 and atoi stops at
    // the blank after it.
    if (in.rfind("HTTP/1.1 ", 0) == 0) r.status = std::atoi(in.c_str() + 9);
    auto end = in.find("\r\n\r\n");
    if (end != std::string::npos) r.body = in.substr(end + 4);
    // A chunked reply: take the JSON object out of it.
    auto b = r.body.find('{');
    auto e = r.body.rfind('}');
    // Chunk sizes stand around the object, as in "1a", the JSON, then "0", so the text from the
    // first to the last brace is kept. A body that is already a bare object stays as it is.
    if (b != std::string::npos && e != std::string::npos && (b > 0 || e + 1 < r.body.size())) r.body = r.body.substr(b, e - b + 1);
    return r;
}

inline MwReply rawPost(int port, const std::string& target, const std::string& body,
                       const std::optional<std::string>& headers = std::nullopt) {
    return rawRequest("POST", port, target, body, headers);
}

// A file that can't be opened reads as an empty string, so a test that must tell missing from
// empty needs a check of its own.
inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // when the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Bytes that differ at every offset, so that a misplaced range shows.
inline std::string patterned(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        // The arithmetic wraps at 32 bits and the top byte is used, because the low bits of such a
        // generator repeat quickly. Seed 0 starts x at 1, the first step gives 1015568748, and the
        // first byte is 60. The same seed gives the same bytes again.
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// A folder that can't be read gives an empty list rather than an exception. The names are sorted
// because directory order is not defined, and tests compare whole lists.
inline std::vector<std::string> listNames(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// GoogleTest makes a new object for each test, so changed time-outs and overrides fall back to
// their defaults by themselves.
class MiddlewareTest : public ::testing::Test {
protected:
    using json = nlohmann::json;

    void SetUp() override {
        // Faults live in the simulator and not in this object, so those of an earlier test are
        // cleared here.
        sim().clearFaults();
        root = makeTemp("zumak-mw-");
        dataFolder = root + "/data";
        downloads = root + "/Downloads";
        fs::create_directories(dataFolder);
        fs::create_directories(downloads);
        reader = std::make_shared<MVQNTDataReader>();
        startServer();
    }
    void TearDown() override {
        // The server and the middleware stop first, because they still use the tunnel and the
        // folders removed below.
        stopServer();
        if (tunnel) tunnel->stopNormalTunnel();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    static std::string makeTemp(const char* prefix) {
        std::string t = fs::temp_directory_path().string() + "/" + prefix + "XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs the writable buffer of t. A
        // failure gives an empty string.
        char* d = ::mkdtemp(t.data());
        return d ? std::string(d) : std::string();
    }

    zm::sim::Simulator& sim() { return simulator(); }

    // Virtual, so that a derived fixture can change the options. The functions set here hold this
    // object's pointer, so the middleware must be shut down before the fixture goes away.
    virtual transfer::MiddlewareOptions options() {
        transfer::MiddlewareOptions o;
        o.dataFolder = dataFolder;
        o.log = [this](const std::string& line) {
            // Lines may come from the middleware's threads while the test reads them.
            std::lock_guard lock(logMu);
            logLines.push_back(line);
        };
        o.webPortFor = [this](const std::string& ip, std::uint16_t transferPort) -> std::uint16_t {
            // 0 means no override, and the port is then looked up in the regular way.
            if (webPortOverride) return webPortOverride;
            return transfer::tunnelAwareWebPort(ip, transferPort);
        };
        o.cloudOrigin = [this] { return sim().cloudOrigin(); };
        o.accessToken = [] { return std::string(fx::kAccessToken); };
        o.writeLayer = writeLayer;
        o.completed = onCompleted;
        o.connectTimeoutSeconds = 2;
        o.idleTimeoutSeconds = idleSeconds;
        o.headTimeoutSeconds = headSeconds;
        return o;
    }

    void startServer() {
        middleware = transfer::makeTransferMiddleware(options());
        // The middleware is installed before the port opens, so the first request already finds
        // it.
        transfer::installTransferMiddleware(engine, middleware);
        // Another process can take a port between closedPort and the bind, so a failed start is
        // tried again with a new port, up to 20 times.
        for (int attempt = 0; attempt < 20; ++attempt) {
            port = closedPort();
            if (engine.qntInitHttpServerWithPort(port, dataFolder, "", reader, nullptr) == 0) return;
        }
        ADD_FAILURE() << "no port for the local server";
    }
    // The HTTP server goes first, so no request reaches a middleware that is shutting down. The
    // null check lets a test stop the server early and TearDown stop it again.
    void stopServer() {
        engine.qntDestoryHttpServer();
        if (middleware) middleware->shutdown();
        middleware.reset();
    }
    // A restart of the process's side: the same data folder, a new middleware.
    void restartServer() {
        stopServer();
        startServer();
    }

    // A null body is sent as an empty one, not as the text "null".
    MwReply post(const std::string& op, const json& body) { return post(op, body.is_null() ? std::string() : body.dump()); }
    MwReply post(const std::string& op, const std::string& body) {
        return rawPost(port, "/middleware/transfer/v1/task?opt=" + op, body);
    }
    // Expects HTTP 200 and error_code 0, and returns only the data part. An operation that is
    // meant to fail has to go through post instead.
    json call(const std::string& op, const json& body = json::object()) {
        MwReply r = post(op, body);
        EXPECT_EQ(r.status, 200) << op << ": " << r.body;
        json j = r.json();
        EXPECT_TRUE(j.is_object()) << r.body;
        EXPECT_EQ(j.value("error_code", -1), 0) << op << ": " << r.body;
        return j.is_object() ? j.value("data", json::object()) : json::object();
    }

    // The device endpoint: the local device on its own address, or the remote one through the tunnel.
    void initLocal() {
        auto d = sim().localDevice();
        // The engine learns the device's ports before init, because the endpoint's web port is
        // settled during init.
        tunnelEngine()->setDeviceNgixPort(static_cast<std::uint16_t>(d.webPort));
        tunnelEngine()->setDeviceTransmitPort(static_cast<std::uint16_t>(d.transferPort));
        call("init", {{"user_id", fx::kUserId}, {"device_id", d.deviceId}, {"platform", 2}, {"ip", d.advertisedIp},
                      {"port", d.transferPort}, {"kid", fx::kLocalDeviceToken}, {"strategy", 2}});
    }
    void initTunnel() {
        auto d = sim().remoteDevice();
        tunnel = tunnelEngine();
        tunnel->setDeviceNgixPort(static_cast<std::uint16_t>(d.webPort));
        tunnel->setDeviceTransmitPort(static_cast<std::uint16_t>(d.transferPort));
        tunnel->startNormalTunnelWithP2PUUID(fx::kRemoteDeviceUuid, true);
        // The tunnel comes up asynchronously, so events are pumped for up to 5 seconds. A failed
        // ASSERT leaves only this function; the calling test goes on.
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return tunnel->tunnelModelWithP2PUUID(fx::kRemoteDeviceUuid) != nullptr; }, 5));
        ASSERT_NE(tunnel->mappingTransmitPort(), 0);
        // The middleware is given the loopback address and the mapped port, so to it the remote
        // device looks like a local one.
        call("init", {{"user_id", fx::kUserId}, {"device_id", d.deviceId}, {"platform", 2}, {"ip", "127.0.0.1"},
                      {"port", tunnel->mappingTransmitPort()}, {"kid", fx::kRemoteDeviceToken}, {"strategy", 2}});
    }
    void nameDevice(const std::string& deviceId) { call("set_device_info", {{"user_id", fx::kUserId}, {"device_id", deviceId}}); }

    // The result is empty when the reply holds no task_ids, so taking [0] relies on the add being
    // accepted.
    std::vector<std::int64_t> add(int type, const std::string& des, const json& items) {
        json data = call("add", {{"task_type", type}, {"des_path", des}, {"task_list", items}});
        std::vector<std::int64_t> ids;
        for (auto& id : data.value("task_ids", json::array())) ids.push_back(id.get<std::int64_t>());
        return ids;
    }
    json rows(const json& query = json::object()) { return call("get_list", query).value("task_list", json::array()); }
    json row(std::int64_t id) {
        for (auto& r : rows())
            if (r["id"] == id) return r;
        // A null value stands for an id that isn't in the list; waitRow keeps polling on it.
        return json();
    }
    // Waits until the task's row satisfies `done`; the last row seen.
    json waitRow(std::int64_t id, const std::function<bool(const json&)>& done, double seconds = 20) {
        json last;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            last = row(id);
            if (!last.is_null() && done(last)) return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        ADD_FAILURE() << "task " << id << " did not get there: " << last.dump();
        return last;
    }
    json waitStatus(std::int64_t id, int status, double seconds = 20) {
        return waitRow(id, [status](const json& r) { return r["status"] == status; }, seconds);
    }
    json waitFinished(std::int64_t id, double seconds = 20) {
        // Both end states count, 4 for failed and 5 for done, so the caller has to check which one
        // it got.
        return waitRow(id, [](const json& r) { return r["status"].get<int>() >= 4; }, seconds);
    }

    // A folder of its own on the device for each use: "/mw-<pid>-<n>" under the user's space.
    std::string deviceDir(bool remote = false) {
        static int counter = 0;
        // The counter separates uses within one process and the process id separates test
        // processes, as in "/mw-4242-1". The result starts with a slash and fits behind both
        // deviceFiles() and space().
        const std::string rel = "/mw-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        fs::create_directories(deviceFiles(remote) + rel);
        return rel;
    }
    // The folder on this machine that holds the simulated device's files, for preparing them
    // directly. space() gives the path by which the middleware asks for the same file.
    std::string deviceFiles(bool remote = false) { return remote ? sim().remoteDevice().filesDir : sim().localDevice().filesDir; }
    static std::string space(const std::string& rel) { return std::string(fx::kMySpacePath) + rel; }
    std::vector<std::string> logs() {
        std::lock_guard lock(logMu);
        return logLines;
    }

    std::string root, dataFolder, downloads;
    ZMQNTEngine engine;
    std::shared_ptr<MVQNTDataReader> reader;
    std::shared_ptr<transfer::TransferMiddleware> middleware;
    // Stays null unless initTunnel ran, which tells TearDown whether there is a tunnel to stop.
    std::shared_ptr<ZMTutkEngine> tunnel;
    int port = 0;
    std::uint16_t webPortOverride = 0;
    double idleSeconds = 3;
    double headSeconds = 60;
    std::function<ssize_t(int, const void*, std::size_t, off_t)> writeLayer;
    std::function<void(std::int64_t)> onCompleted;
    std::mutex logMu;
    std::vector<std::string> logLines;
};

}  // namespace zm::test
