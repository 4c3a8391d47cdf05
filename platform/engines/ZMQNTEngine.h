#pragma once
// Stand-in for the peer-to-peer engine: a SoupServer on 127.0.0.1 (on a thread and main context of its own)
// that hosts the transfer middleware, a bounded local-network probe and a device search.
// The server accepts a request only when it carries the key header of that server, no "Origin" header and the
// "Host" 127.0.0.1, so that other local programs and browser pages cannot reach the middleware; the check
// runs on the request head, before any body is read. The key is made anew whenever a server starts.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Posted by the engine when a transfer file is complete.
inline constexpr const char* MVQNTUploadDownloadFileDidComplateNotificationKey =
    "MVQNTUploadDownloadFileDidComplateNotificationKey";

// The engine asks through these blocks for the device endpoint, the token and access to local paths.
class MVQNTDataReader {
public:
    using TextBlock = std::function<std::string()>;
    using PortBlock = std::function<std::uint16_t()>;
    using PathBlock = std::function<bool(const std::string& localPath)>;

    void setDeviceIpBlock(TextBlock b) { set(deviceIpBlock_, std::move(b)); }
    void setDevicePortBlock(PortBlock b) { set(devicePortBlock_, std::move(b)); }
    void setDeviceTokenBlock(TextBlock b) { set(deviceTokenBlock_, std::move(b)); }
    void setOpenPermission(PathBlock b) { set(openPermission_, std::move(b)); }
    void setPausePermission(PathBlock b) { set(pausePermission_, std::move(b)); }
    void setClosePermission(PathBlock b) { set(closePermission_, std::move(b)); }
    // Asked for the folder a download writes into; without it the open permission decides.
    void setWritePermission(PathBlock b) { set(writePermission_, std::move(b)); }

    TextBlock deviceIpBlock() const { return get(deviceIpBlock_); }
    PortBlock devicePortBlock() const { return get(devicePortBlock_); }
    TextBlock deviceTokenBlock() const { return get(deviceTokenBlock_); }
    PathBlock openPermission() const { return get(openPermission_); }
    PathBlock pausePermission() const { return get(pausePermission_); }
    PathBlock closePermission() const { return get(closePermission_); }
    PathBlock writePermission() const { return get(writePermission_); }

private:
    template <class T>
    void set(T& slot, T v) {
        std::lock_guard lock(mutex_);
        slot = std::move(v);
    }
    template <class T>
    T get(const T& slot) const {
        std::lock_guard lock(mutex_);
        return slot;
    }
    mutable std::mutex mutex_;
    TextBlock deviceIpBlock_, deviceTokenBlock_;
    PortBlock devicePortBlock_;
    PathBlock openPermission_, pausePermission_, closePermission_, writePermission_;
};

class ZMQNTEngine {
public:
    using json = nlohmann::ordered_json;
    using LogBlock = std::function<void(const std::string&)>;

    // One request to the local server, already admitted by the access check.
    struct Request {
        std::string method;
        std::string path;
        std::string query;                           // raw, without "?"
        std::map<std::string, std::string> headers;  // names lower-cased
        std::string body;
    };
    struct Reply {
        unsigned status = 200;
        std::string contentType = "application/json";
        std::string body;
    };
    // Serves the paths under "/middleware/". Runs on the server's thread; `respond` may be called later and
    // from any thread, once. Replaces the built-in answer (an error) while installed.
    using Responder = std::function<void(Reply)>;
    using MiddlewareHandler = std::function<void(const Request&, const std::shared_ptr<MVQNTDataReader>&, Responder)>;

    static ZMQNTEngine& singleQNTEngine();

    // A separate engine (tests); production code uses the process's engine.
    ZMQNTEngine();
    ~ZMQNTEngine();
    ZMQNTEngine(const ZMQNTEngine&) = delete;
    ZMQNTEngine& operator=(const ZMQNTEngine&) = delete;

    // 0: the server listens on 127.0.0.1 at `port`; any other value: it does not (the port is taken, or a
    // server is already running). Log texts go to `logBlock`.
    int qntInitHttpServerWithPort(int port, const std::string& dbPath, const std::string& qntLogPath,
                                  std::shared_ptr<MVQNTDataReader> dataReader, LogBlock logBlock);
    // Stops the server and frees its port; harmless without one.
    void qntDestoryHttpServer();
    // The port the server listens on, 0 when none.
    int serverPort() const;

    // Whether the device answers HTTP at that address and web port: at most connectTimeout to connect and
    // answerTimeout to receive a status line. Blocks the caller.
    bool isLocalAreaWithDevice(const std::string& ip, std::uint16_t port);
    void setLocalAreaProbeTimeouts(double connectSeconds, double answerSeconds);
    double probeConnectTimeout() const;
    double probeAnswerTimeout() const;

    // Delivers the devices found to the block on the main context; no discovery protocol exists, so the list is
    // always empty.
    void qntAcquireLocalAreaDevicesWithComplateB(std::function<void(const json& devices)> block);

    void setMiddlewareHandler(MiddlewareHandler handler);

    // Bounds of the local server against slow, idle, large or many requests; read when the server starts.
    struct ServerLimits {
        // Connections that have sent a keyed head; beyond it, new connections wait in the backlog.
        size_t maxConnections = 32;
        // Connections that have not: beyond it, the oldest of them is closed for a new one, so that idle
        // connections of other programs cannot keep ours waiting.
        size_t maxUnkeyedConnections = 256;
        std::uint64_t maxBodyBytes = 16u << 20;  // a larger request body is refused unread
        double headerTimeout = 1;                // from the connection to the end of its first, keyed head
        double keyedHeaderTimeout = 10;          // for the next head on a connection that sent a keyed one
        double bodyTimeout = 60;                 // from the end of the head to the end of the body
        double idleTimeout = 30;                 // longest wait for the peer to send or take bytes
    };
    void setServerLimits(const ServerLimits& limits);
    ServerLimits serverLimits() const;

    // The access check over a request as received: its request-target and its headers in order. 0 admits
    // it; otherwise the status of the refusal (400 for a target that is not a path or a doubled "Host",
    // 403 for a key other than `key` or a doubled one, an "Origin" or a host other than 127.0.0.1 at `port`,
    // 413 for a declared body over `maxBodyBytes`). An empty `key` admits nothing.
    using HeaderList = std::vector<std::pair<std::string, std::string>>;
    static unsigned checkRequest(std::string_view target, const HeaderList& headers, int port,
                                 std::uint64_t maxBodyBytes, std::string_view key);

    // The header that admits a request.
    static constexpr const char* kRequestKeyHeader = "X-Zumak-Local-Key";
    // Its value for the server of this process that listens on 127.0.0.1 at `port`; empty when no server of
    // ours listens there, so that nothing carrying it goes to a port another program holds.
    static std::string requestKey(int port);
    // The value for the server of this process that started last and still runs; empty when none runs.
    static std::string requestKey();

    struct Server;
    // The installed middleware handler (the server's thread reads it for each request).
    std::shared_ptr<MiddlewareHandler> middlewareHandlerForServer() const;

private:
    static void teardown(Server& s);

    mutable std::mutex mutex_;
    std::shared_ptr<Server> server_;
    std::shared_ptr<MiddlewareHandler> handler_;
    ServerLimits limits_;
    double connectTimeout_ = 1.5;
    double answerTimeout_ = 1.5;
};
