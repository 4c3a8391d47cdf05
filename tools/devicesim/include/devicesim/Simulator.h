#pragma once
// The simulated cloud service and devices: a test peer and the demo back end, never part of the client.
//
// Everything listens on 127.0.0.1 only, on ephemeral ports unless told otherwise:
//  - the cloud (account, binding, device tokens, error-code list, capability list, update check, log upload,
//    the gateway "/gateway/api/v1/..." and "/gateway/api/v2/proxy" that forwards to a device, and the pages
//    "/mvos" (login page with "?isDeskAppLogin=1", desktop otherwise) and "/mvcloudh5");
//  - per device: a web port (HTTP API under "/zirivive/v1/...", files of its folder under "/zirivive<path>",
//    secret files at "/dorer/v1/efs/file", wallpaper upload at "/fixer/v1/tarnOS/uploadWallpaper", and the
//    WebSocket "/ws"), a transfer port and a control port.
// A device "off the local network" is advertised at 127.0.0.2, where nothing listens; the service settings
// written by writeServiceJson() map its tunnel identifier to 127.0.0.1 so the tunnel stand-in reaches the
// real ports.
//
// Replies: the cloud answers {"code", "msg", "data"}; a device answers {"error_code", "error_msg", "data"}.
//
// Threading: in Mode::OwnThread (the default) the servers run on a thread of their own with its own
// GMainContext, so a test that pumps the default context (where the client lives) still gets answers.
// In Mode::CallerContext they run on the thread-default main context of the thread that calls start();
// the test pumps it with g_main_context_iteration(). Every public member may be called from any thread.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zm::sim {

// The built-in service settings. The client compiles in the same defaults; writeServiceJson() writes these
// (or the ones given in Options) together with the simulator's origin and tunnel targets.
struct ServiceKeys {
    std::string appId = "zmkd7q2m9c4r1x8";                    // 15 lower-case letters and digits
    std::string appKey = "4f9a1c7e2b8d6035a9e1f4c7b2d80e63";  // 32 hex digits; salt of the signature
    std::string ssig = "Zm8Q2x";                              // 6 characters: the photo delete call
    std::string detailSsig = "Dk3Q7";                         // 5 characters: the device-detail call
    std::string fileSsig = "Fs9W2";                           // 5 characters: upgrade progress, file addresses
    std::string signPrefix = "zmsign";                        // 6 lower-case letters
    std::int64_t signModulus = 17;                            // round count = timestamp % modulus + 1
    std::string brandHost = "https://www.zumak.example";
};

// Fixture account (the simulator is created with it).
namespace fixture {
inline constexpr const char* kPhone = "13800000001";
inline constexpr const char* kPassword = "zumak123";
inline constexpr const char* kArea = "86";
inline constexpr const char* kEmail = "demo@zumak.example";
inline constexpr const char* kUserId = "100001";
inline constexpr const char* kNickName = "Demo User";
inline constexpr const char* kAccessToken = "sim-access-token-100001";

// Device on the local network: advertised at 127.0.0.1.
inline constexpr const char* kLocalDeviceId = "ZMSIM00000001";
inline constexpr const char* kLocalDeviceUuid = "SIMTUNNEL0001";
inline constexpr const char* kLocalDeviceName = "Zumak-Z2-0001";
inline constexpr const char* kLocalDeviceNickName = "Living room";
inline constexpr const char* kLocalDeviceMac = "AA:BB:CC:00:00:01";
inline constexpr const char* kLocalDeviceBc = "BC0001";
inline constexpr const char* kLocalDeviceToken = "sim-kid-0001";

// Device off the local network: advertised at 127.0.0.2, reachable only through the tunnel stand-in.
inline constexpr const char* kRemoteDeviceId = "ZMSIM00000002";
inline constexpr const char* kRemoteDeviceUuid = "SIMTUNNEL0002";
inline constexpr const char* kRemoteDeviceName = "Zumak-Z2-0002";
inline constexpr const char* kRemoteDeviceNickName = "Office";
inline constexpr const char* kRemoteDeviceMac = "AA:BB:CC:00:00:02";
inline constexpr const char* kRemoteDeviceBc = "BC0002";
inline constexpr const char* kRemoteDeviceToken = "sim-kid-0002";

inline constexpr const char* kDeviceType = "Z2";
inline constexpr const char* kFirmwareVersion = "1.2.3.4";
inline constexpr const char* kAdvertisedLocalIp = "127.0.0.1";
inline constexpr const char* kAdvertisedRemoteIp = "127.0.0.2";
// The user's space on every device; files of the device folder appear under it.
inline constexpr const char* kMySpacePath = "/mnt/sata1/user/100001";
}  // namespace fixture

// Result codes the simulated services answer besides 0.
namespace code {
inline constexpr int kTokenExpired = 10001;        // unknown or missing account token
inline constexpr int kDeviceTokenInvalid = 10003;  // wrong "kid"
inline constexpr int kBadParams = 10005;           // a required member missing or malformed
inline constexpr int kBadAppId = 10007;            // missing or wrong "appId", or no "timestamp"
inline constexpr int kBadSign = 10008;             // missing or wrong "X-API-SIGN"
inline constexpr int kBadSsig = 10009;             // wrong "ssig"
inline constexpr int kNotFound = 10404;            // no such API path, file or device
inline constexpr int kDeviceBound = 28009;         // bind check: the device is bound (bindInfo = owner)
inline constexpr int kDeviceNotBound = 28011;      // bind check: the device is bound to nobody
inline constexpr int kTranscoderBusy = 60005;      // a transcoding session is already running
inline constexpr int kTranscodeFailed = 60006;     // the transcoder could not start
}  // namespace code

// Which server a fault, a log entry or a request belongs to: the cloud, or a device by its id.
inline constexpr const char* kCloud = "cloud";

enum class FaultKind {
    Delay,    // wait delayMs, then answer normally
    Hang,     // accept and never answer
    Http500,  // HTTP 500 with a short HTML body (or `body` when given)
    Html,     // HTTP 200, an HTML page
    NotJson,  // HTTP 200, content type JSON, a body that is not JSON
    Close,    // close the connection without an answer
    Custom,   // HTTP `status` with `contentType` and `body`
    // The full head (with the whole length) and the first `bytes` of the body, then the connection is closed
    // (CutBody) or kept open without another byte until the peer or the simulator closes it (StallBody).
    // On the transfer port's write route: the upload is cut after `bytes` of its body have been stored.
    CutBody,
    StallBody,
};

struct Fault {
    FaultKind kind = FaultKind::Delay;
    int delayMs = 0;  // also applies before any other kind
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    int times = -1;  // how many requests it hits, -1 for all
    std::int64_t bytes = 0;  // CutBody, StallBody

    static Fault delay(int ms) { return make(FaultKind::Delay, ms); }
    static Fault hang(int afterMs = 0) { return make(FaultKind::Hang, afterMs); }
    static Fault http500(int afterMs = 0) { return make(FaultKind::Http500, afterMs); }
    static Fault html(int afterMs = 0) { return make(FaultKind::Html, afterMs); }
    static Fault notJson(int afterMs = 0) { return make(FaultKind::NotJson, afterMs); }
    static Fault close(int afterMs = 0) { return make(FaultKind::Close, afterMs); }
    static Fault custom(int status, std::string body, std::string contentType = "application/json") {
        Fault f = make(FaultKind::Custom, 0);
        f.status = status;
        f.body = std::move(body);
        f.contentType = std::move(contentType);
        return f;
    }
    static Fault cutBody(std::int64_t afterBytes) { return partial(FaultKind::CutBody, afterBytes); }
    static Fault stallBody(std::int64_t afterBytes) { return partial(FaultKind::StallBody, afterBytes); }
    Fault withTimes(int n) const {
        Fault f = *this;
        f.times = n;
        return f;
    }

private:
    static Fault partial(FaultKind k, std::int64_t afterBytes) {
        Fault f = make(k, 0);
        f.bytes = afterBytes;
        return f;
    }
    static Fault make(FaultKind k, int ms) {
        Fault f;
        f.kind = k;
        f.delayMs = ms;
        return f;
    }
};

struct LoggedRequest {
    std::string server;  // kCloud or a device id
    std::string method;
    std::string path;
    std::string query;                          // raw query text, without "?"
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    bool viaGateway = false;  // a device request that the cloud gateway forwarded
    std::chrono::steady_clock::time_point at;
};

enum class WsDrop {
    CloseWithReason,  // close frame with code 1001 and a reason
    CloseNoReason,    // close frame with code 1000 and no reason
    Abort,            // the socket is closed without a close frame
};

struct DeviceSpec {
    std::string deviceId;
    std::string uuid;  // tunnel identifier
    std::string name;
    std::string nickName;
    std::string type = fixture::kDeviceType;
    std::string mac;
    std::string bc;
    std::string kid;  // device token handed out by the device-token call
    bool onLocalNetwork = true;
    bool inTunnelTargets = true;  // false: the tunnel stand-in never finds it
    std::string filesDir;         // served under the user's space; empty: a fresh temporary folder
    // The "func" member of the capability call; the default has "new_p2ptun" and "transcoder".
    nlohmann::json capabilities;
};

struct DeviceEndpoints {
    std::string deviceId;
    std::string advertisedIp;  // 127.0.0.1 on the local network, else 127.0.0.2
    int webPort = 0;           // on 127.0.0.1
    int transferPort = 0;      // on 127.0.0.1
    int controlPort = 0;       // on 127.0.0.1
    std::string filesDir;
};

class Simulator {
public:
    enum class Mode { OwnThread, CallerContext };

    struct Options {
        Mode mode = Mode::OwnThread;
        ServiceKeys keys;
        int cloudPort = 0;              // 0: ephemeral
        bool fixtureDevices = true;     // the two fixture devices, bound to the fixture account
        std::string filesDir;           // folder of the local fixture device (empty: temporary)
        std::string remoteFilesDir;     // folder of the remote fixture device (empty: temporary)
        std::string sampleMediaDir;     // movies and songs placed into temporary folders (devicesim/SampleMedia.h)
        int maxTimestampSkewSeconds = 0;  // 0: the signed calls' timestamp is not compared with the clock
        std::size_t maxLoggedRequests = 20000;  // the oldest entries go first beyond this
    };

    Simulator();
    explicit Simulator(Options options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Binds every listener; false (and the reason) when one cannot be bound.
    bool start(std::string* error = nullptr);
    void stop();
    bool running() const;

    // "http://127.0.0.1:<port>"
    std::string cloudOrigin() const;
    int cloudPort() const;
    const ServiceKeys& keys() const;

    // The client's settings file: origin, the keys, and tunnelTargets {uuid: "127.0.0.1"} of every device
    // that is in the tunnel targets. Written atomically; false when it cannot be written.
    nlohmann::ordered_json serviceJson() const;
    bool writeServiceJson(const std::string& path) const;

    // Devices. Added devices are bound to the fixture account and start listening at once when running.
    bool addDevice(const DeviceSpec& spec, std::string* error = nullptr);
    // Switches a device off (its listeners close and its open connections are cut, held replies of any device
    // too) or on again, on the ports it had, as a device that goes away and comes back.
    bool setDeviceOnline(const std::string& deviceId, bool online, std::string* error = nullptr);
    std::vector<std::string> deviceIds() const;
    std::optional<DeviceEndpoints> device(const std::string& deviceId) const;
    DeviceEndpoints localDevice() const;   // the local fixture device
    DeviceEndpoints remoteDevice() const;  // the remote fixture device
    // The device record of the bind list (what the login page hands to the client as "deviceInfo").
    nlohmann::json deviceInfoJson(const std::string& deviceId) const;

    // Account and device tokens the services accept (a new value makes the old one stale, as when a token
    // expires). The device-token call hands out the device's current token.
    void setAccessToken(const std::string& token);
    std::string accessToken() const;
    void setDeviceToken(const std::string& deviceId, const std::string& kid);

    // Device state the calls report. The capability call names only a device type, so it answers the
    // capabilities of the first device of that type.
    void setCapabilities(const std::string& deviceId, const nlohmann::json& func);
    // Whether the device's default disk is set ("status" of the disk-state route "/pcnas/disk/status").
    void setDefaultDiskSet(const std::string& deviceId, bool set);
    void setUpgradeProgress(const std::string& deviceId, bool running, int progress);
    void setDiskStatus(const std::string& deviceId, int status, int initMode = 0);
    // The newest client version; the update check answers "status" 1 when the sent version is older.
    void setLatestAppVersion(const std::string& version);
    void setErrorList(const nlohmann::json& errorList);
    // A reply envelope for a cloud path or device path, replacing the built-in answer (data only).
    void setReplyData(const std::string& server, const std::string& path, const nlohmann::json& data);
    void clearReplyData(const std::string& server, const std::string& path);

    // Media: the player the device's media settings name ("type" 1: an external player at `player`), a
    // transcoder that answers every start with the busy code, and the sessions running now.
    void setMediaPlayer(const std::string& deviceId, int type, const std::string& player);
    void setTranscoderBusy(const std::string& deviceId, bool busy);
    // What the container log export answers: `length` bytes of containerLogByte() under the suggested name
    // `fileName` (none when empty) with `status`; a negative length keeps the short text log.
    struct ContainerLog {
        std::int64_t length = -1;
        std::string fileName;
        int status = 200;
    };
    void setContainerLog(const std::string& deviceId, const ContainerLog& log);
    static char containerLogByte(std::int64_t offset) { return static_cast<char>('a' + offset % 26); }
    int transcodeSessionCount(const std::string& deviceId) const;

    // Faults by server and path. The path matches exactly, or as a prefix when it ends in "*"; "*" alone
    // matches every path of that server. For gateway calls the device's faults apply to the forwarded route.
    // On a device's "/ws" a fault other than Delay acts before the upgrade, so the WebSocket handshake fails.
    void setFault(const std::string& server, const std::string& path, const Fault& fault);
    void clearFault(const std::string& server, const std::string& path);
    void clearFaults();

    // Request log, oldest first.
    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requests(const std::string& server) const;
    std::vector<LoggedRequest> requestsTo(const std::string& server, const std::string& path) const;
    void clearRequests();
    // The parts of a logged multipart/form-data request, in order (empty when it is none).
    struct FormField {
        std::string name;
        std::string fileName;
        std::string contentType;
        std::string data;
    };
    static std::vector<FormField> formFields(const LoggedRequest& request);
    // Waits until a logged request satisfies `pred`, pumping the calling thread's default context meanwhile
    // (so a client on that context keeps running). Returns it, or nothing after `timeout`.
    std::optional<LoggedRequest> waitForRequest(const std::function<bool(const LoggedRequest&)>& pred,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Device WebSocket "/ws". The device answers the client's hello ({"type": 1, "kid": ...}) with
    // {"type": 1, "code": 0 or kDeviceTokenInvalid, "msg", "streamId"}, answers a text {"type": "ping"} with
    // {"type": "pong"}, and answers protocol pings with pongs.
    int webSocketCount(const std::string& deviceId) const;
    // Sends `text` to every open connection of the device; the number of connections reached.
    int pushWebSocketMessage(const std::string& deviceId, const std::string& text);
    void dropWebSockets(const std::string& deviceId, WsDrop how = WsDrop::CloseWithReason);
    // Text messages the device received, oldest first.
    std::vector<std::string> webSocketMessages(const std::string& deviceId) const;

    // The "X-API-SIGN" value of a JSON text and a timestamp: PBKDF2-HMAC-SHA256 of prefix + json + key +
    // timestamp, salted with the key, timestamp % modulus + 1 rounds, 64 bytes; standard Base64 with "+" as "-"
    // and "/" as "_", "=" padding kept (88 characters). "" when the derivation fails.
    static std::string sign(const ServiceKeys& keys, const std::string& jsonText, std::int64_t timestamp);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zm::sim
