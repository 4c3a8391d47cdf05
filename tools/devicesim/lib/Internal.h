#pragma once
// Shared pieces of the simulator's implementation.
#include "devicesim/Simulator.h"

#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zm::sim {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// One answer before it is written to the message.
struct Reply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // A body served without copying (a mapped file); replaces `body` when set.
    std::shared_ptr<GBytes> bytes;
    // All of it although a range was asked (the server would otherwise cut the range out itself).
    bool ignoreRange = false;
};

// One request as the handlers see it.
struct Request {
    std::string method;
    std::string path;   // percent-decoded once by the HTTP server
    std::string query;  // raw
    std::map<std::string, std::string> params;   // decoded query
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    std::string contentType;  // of the request, without parameters
    // The raw request headers, for multipart parsing.
    SoupMessageHeaders* rawHeaders = nullptr;

    json bodyJson() const;  // null when the body is not a JSON object
    std::string header(const std::string& lowerName) const;
    std::string param(const std::string& name) const;
};

// A member of a request body as text: strings as they are, numbers written out, anything else "".
std::string text(const json& body, const char* key);

// Envelopes.
Reply cloudReply(int code, const std::string& msg, const json& data);
Reply deviceReply(int code, const std::string& msg, const json& data);
Reply htmlReply(int status, const std::string& html);

// Paths on the device and in its folder.
// The local file for a device path inside `root`: device paths under the user's space (or relative ones) map
// into the folder; "..", NUL and paths outside the space give "".
std::string localPathFor(const std::string& root, const std::string& devicePath);
// Answers a file with Range support (one range "bytes=a-b", "bytes=a-" or "bytes=-n"), its ETag and
// Last-Modified; `ifRange` (the If-Range header) keeps the range only while it names the file as it is.
Reply fileReply(const std::string& localPath, const std::string& rangeHeader, const std::string& ifRange = "");
std::string mimeTypeForName(const std::string& name);
void writeReply(SoupServerMessage* msg, const Reply& r);
// A fault's path pattern: exact, or a prefix when it ends in "*".
bool matches(const std::string& pattern, const std::string& path);
// The entries of a local folder as a device lists them ("name", "path", "size", "mtime", "is_dir",
// "is_favorites"), sorted by name; `devicePath` is the folder's device path.
json listFolderEntries(const std::string& localDir, const std::string& devicePath);

// Multipart form: the parts of a request body by name; the file part's file name in `fileName`.
struct FormPart {
    std::string name;
    std::string fileName;
    std::string contentType;
    std::string data;
};
std::vector<FormPart> parseMultipart(const Request& req);

struct DeviceState {
    Simulator::Impl* impl = nullptr;
    DeviceSpec spec;
    std::string filesDir;
    bool ownsDir = false;
    SoupServer* web = nullptr;
    SoupServer* transfer = nullptr;
    SoupServer* control = nullptr;
    int webPort = 0;
    int transferPort = 0;
    int controlPort = 0;
    json capabilities;
    bool upgradeRunning = false;
    int upgradeProgress = 100;
    int diskStatus = 0;
    int diskInitMode = 0;
    bool defaultDiskSet = true;
    std::string defaultDiskRoot = "/mnt/sata1";
    std::vector<SoupWebsocketConnection*> sockets;
    std::vector<std::string> wsMessages;
    std::vector<std::string> wallpapers;
    int uploadCounter = 0;
    Simulator::ContainerLog containerLog;
    std::shared_ptr<GBytes> containerLogBody;  // mapped, made for containerLog.length on first use
    std::shared_ptr<struct MediaState> media;  // transcoding sessions and the player setting
    std::set<std::string> removedCameras;
    std::string advertisedIp() const {
        return spec.onLocalNetwork ? fixture::kAdvertisedLocalIp : fixture::kAdvertisedRemoteIp;
    }
};

// A container log body of `length` bytes of Simulator::containerLogByte, without holding it in memory.
std::shared_ptr<GBytes> mappedContainerLog(std::int64_t length);

// Which listener a request reached.
enum class Listener { Cloud, DeviceWeb, DeviceTransfer, DeviceControl };

struct HandlerTag;

struct Simulator::Impl {
    explicit Impl(Options o) : opt(std::move(o)) {}

    Options opt;
    mutable std::recursive_mutex mu;

    GMainContext* ctx = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    bool running = false;

    SoupServer* cloud = nullptr;
    int cloudPort = 0;

    std::map<std::string, std::unique_ptr<DeviceState>> devices;
    std::vector<std::string> deviceOrder;
    std::vector<std::unique_ptr<HandlerTag>> tags;

    std::map<std::pair<std::string, std::string>, Fault> faults;
    std::vector<LoggedRequest> log;
    std::map<std::pair<std::string, std::string>, json> replyData;
    std::set<GSource*> pendingSources;

    std::string accessToken = fixture::kAccessToken;
    std::string nickName = fixture::kNickName;
    std::string userImage;
    std::string latestVersion;
    json errorList;
    int avatarCounter = 0;
    std::map<std::string, std::string> avatars;  // name -> bytes
    std::vector<std::string> uploadedLogs;
    int feedbackUploadCounter = 0;

    // Lifecycle, on the simulator's context.
    bool startServers(std::string* error);
    void stopServers();
    // `samePorts`: listen on the ports the device had before (a device switched on again).
    bool startDevice(DeviceState& d, std::string* error, bool samePorts = false);
    void stopDevice(DeviceState& d);
    void runSync(const std::function<void()>& fn);

    // Request handling, on the simulator's context.
    void handle(Listener which, const std::string& server, SoupServerMessage* msg);
    void record(const std::string& server, const Request& req, bool viaGateway);
    std::optional<Fault> takeFault(const std::string& server, const std::string& path);
    void respond(SoupServerMessage* msg, std::optional<Fault> fault, std::function<Reply()> produce);
    std::optional<json> replyOverride(const std::string& server, const std::string& path);

    void cloudRespond(const Request& req, SoupServerMessage* msg, std::optional<Fault> fault);
    Reply cloudApi(const Request& req);
    Reply gatewayApi(const Request& req);
    Reply deviceApi(DeviceState& d, Listener which, const Request& req, bool viaGateway);
    Reply transferApi(DeviceState& d, const Request& req);
    // "/zirivive/v1/media/...": transcoding sessions and the media-player setting.
    Reply mediaApi(DeviceState& d, const Request& req, bool viaGateway);
    void onWebSocket(DeviceState& d, SoupServerMessage* msg, SoupWebsocketConnection* conn);
    // The transfer port's write route streams its body to the file (TransferPort.cpp).
    void onTransferWriteEarly(DeviceState& d, SoupServerMessage* msg);
    Reply transferPortApi(DeviceState& d, const Request& req, SoupServerMessage* msg);
    // Writes the head and the first `fault.bytes` of `reply` on the raw connection, then cuts or stalls it.
    void sendPartialBody(SoupServerMessage* msg, const Reply& reply, const Fault& fault);
    void stopRawWriters();
    std::mutex rawMu;
    std::vector<std::thread> rawWriters;
    std::vector<int> rawFds;

    DeviceState* deviceById(const std::string& id);
    std::string kidOf(const DeviceState& d) const {
        std::lock_guard lock(mu);
        return d.spec.kid;
    }
    bool accountTokenValid(const std::string& token) const {
        std::lock_guard lock(mu);
        return !token.empty() && token == accessToken;
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(cloudPort); }
    // Checks "appId", "timestamp" and "X-API-SIGN" of a signed call; 0 or the code to answer.
    // `signedText` is the text the signature covers when it is not the body.
    int checkSigned(const Request& req, std::string& msg, std::optional<std::string> signedText = std::nullopt) const;
    int checkAppId(const Request& req, std::string& msg) const;
    json deviceInfo(const DeviceState& d) const;
};

struct HandlerTag {
    Simulator::Impl* impl;
    Listener which;
    std::string server;
};

// Pictures (Photos.cpp): sample files, the gateway's picture sizes, the recycle task of a photo delete.
void addSamplePhotos(const std::string& dir);
std::optional<Reply> photoCloudApi(Simulator::Impl& impl, const Request& req);
Reply recycleStarted();

// Songs' cover pictures (Covers.cpp): the front cover of an ID3v2 tag (empty when none), and the picture the
// device gives for an audio file: the embedded one, else one drawn for it; nullopt for a file that is no song.
std::string embeddedPicture(const std::string& tagBytes);
std::optional<std::string> audioCoverPicture(const std::string& localPath);

std::string loginPageHtml(const std::string& appId);
std::string desktopPageHtml(const std::string& appId);
std::string documentPageHtml();
std::string photoBrowserPageHtml();
std::string cameraPageHtml();
std::string updatePageHtml(const std::string& latestVersion, const std::string& downloadUrl);

// Cameras (Cameras.cpp): the list, removal and the live-view page.
std::optional<Reply> cameraDeviceApi(Simulator::Impl& impl, DeviceState& d, Listener which, const Request& req,
                                     bool viaGateway);

}  // namespace zm::sim
