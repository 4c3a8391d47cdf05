// The device's real-time transcoding sessions: supported resolutions, start, playlist address, heart beat,
// progress and stop.
#include "core/ZMFunctionTools.h"
#include "core/net/QueryValue.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/engines/ZMTutkEngine.h"

namespace {

using json = ZMFunctionTools::json;

// First argument of the reply when no route gives a base address; it goes out with a null body and
// the localized "tunnel_opening" text.
constexpr std::int64_t kTunnelOpening = -30001;
constexpr const char* kVideoPath = "/zirivive/v1/media/video/";

// The port comes from the tunnel engine even on the local network. With no engine the address is
// still built, with port 0, so callers get a string in every case and must check the route
// themselves.
std::string localBase() {
    auto& dm = ZMFunctionTools::singleDeviceManager();
    auto engine = ZMTutkEngine::currentTunnelEngine();
    return "http://" + dm.currentConnectDevice().ip + ":" + std::to_string(engine ? engine->deviceNgixPort() : 0);
}

// The tunnel ends on this machine, so the host is loopback and only the mapped port tells where
// requests go. Callers check first that an engine exists, because without one the port is 0.
std::string tunnelBase() {
    auto engine = ZMTutkEngine::currentTunnelEngine();
    return "http://127.0.0.1:" + std::to_string(engine ? engine->mappingNgixPort() : 0);
}

// Runs `send` with the base address of the route known now; -30001 without sending when there is none.
void withBase(std::function<void(const std::string& base)> send, ZMFunctionTools::CommandReplyBlock reply) {
    auto& tools = ZMFunctionTools::shareFunctionTools();
    if (ZMFunctionTools::singleDeviceManager().isLocalAreaDevice()) {
        send(localBase());
        return;
    }
    // Both callbacks move into the lambda, which owns them however long the wait for the tunnel
    // lasts. The address is built only after the wait, when the mapped port is asked for.
    tools._listenTunnelServerIsReadyWithTimeCount(0, [send = std::move(send), reply = std::move(reply)](bool ready) {
        if (ready && ZMTutkEngine::currentTunnelEngine()) {
            send(tunnelBase());
        } else if (ZMFunctionTools::singleDeviceManager().isLocalAreaDevice()) {
            // The device turned up on the local network during the wait. Running the function
            // again takes the local branch, or waits for the tunnel once more if the route has
            // changed back by then.
            withBase(send, reply);
        } else {
            reply(kTunnelOpening, nullptr,
                  ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("tunnel_opening"));
        }
    });
}

// Gives an empty callback a body that does nothing, so that later code can call the reply without
// testing it. It has to run before the reply is captured by a lambda.
ZMFunctionTools::CommandReplyBlock orNoop(ZMFunctionTools::CommandReplyBlock b) {
    return b ? b : [](std::int64_t, const json&, const std::string&) {};
}

// For calls whose values are still raw JSON: the URL builder turns them into the query once
// withBase has supplied the base address. The same reply serves both the request and the case
// without a route.
void getWithQuery(const std::string& endpoint, json query, ZMFunctionTools::CommandReplyBlock reply) {
    reply = orNoop(std::move(reply));
    withBase(
        [endpoint, query, reply](const std::string& base) {
            // When no URL can be built, the request is still handed over with an empty path, so
            // the outcome is reported through the same reply.
            auto url = ZMFunctionTools::urlWithbasePath(base + kVideoPath + endpoint, query);
            ZMFunctionTools::shareFunctionTools()._sendRequestToDeviceWithPath(url.value_or(""), json::object(), 1, {},
                                                                                false, reply);
        },
        reply);
}

// The session calls: each value is encoded on its own, so an odd identifier cannot add query items.
std::string sessionQuery(const std::string& sessionId) {
    // The text begins with "?", so a caller adds further items with a leading "&", as the progress
    // call does with "&seg=".
    return "?kid=" + zm::net::queryValue(ZMFunctionTools::singleDeviceManager().deviceToken()) +
           "&sessionid=" + zm::net::queryValue(sessionId);
}

// Like getWithQuery, but the query is finished text and is appended unchanged. Whoever builds it
// must have encoded the values, and the device token in it is the one read before any wait for the
// tunnel.
void getSession(const std::string& endpoint, const std::string& query, ZMFunctionTools::CommandReplyBlock reply) {
    reply = orNoop(std::move(reply));
    withBase(
        [endpoint, query, reply](const std::string& base) {
            ZMFunctionTools::shareFunctionTools()._sendRequestToDeviceWithPath(base + kVideoPath + endpoint + query,
                                                                                json::object(), 1, {}, false, reply);
        },
        reply);
}

}  // namespace

void ZMFunctionTools::acquireMovieSupportResolutionWithDiskFilePath(const std::string& diskFilePath,
                                                                    CommandReplyBlock responseBlock) {
    getWithQuery("m3u8Video", json{{"kid", singleDeviceManager().deviceToken()}, {"path", diskFilePath}},
                 std::move(responseBlock));
}

void ZMFunctionTools::startRealTimeTransformWithFilePath(const std::string& filePath, std::uint64_t pixelType,
                                                         std::int64_t offset, std::int64_t tsDuration,
                                                         CommandReplyBlock responseBlock) {
    // The values are passed on without a range check here; the token is read now, not when the
    // request is sent.
    getWithQuery("m3u8Start",
                 json{{"kid", singleDeviceManager().deviceToken()},
                      {"path", filePath},
                      {"profile", pixelType},
                      {"offset", offset},
                      {"seg_duration", tsDuration}},
                 std::move(responseBlock));
}

// Returns an address and sends nothing. Unlike the other session calls it cannot wait for the
// tunnel: away from the local network it gives nothing unless the normal tunnel is already open.
std::optional<std::string> ZMFunctionTools::acquireFileM3u8FilePathWithSessionId(const std::string& sessionId) {
    auto& dm = singleDeviceManager();
    std::string base;
    if (dm.isLocalAreaDevice()) {
        base = localBase();
    } else {
        auto engine = ZMTutkEngine::currentTunnelEngine();
        if (!engine || !engine->isOpenNormalTunnel()) return std::nullopt;
        base = tunnelBase();
    }
    return base + kVideoPath + "m3u8List" + sessionQuery(sessionId);
}

void ZMFunctionTools::realTimeTransformHeartBeatWithSessionId(const std::string& sessionId,
                                                              CommandReplyBlock responseBlock) {
    getSession("m3u8HB", sessionQuery(sessionId), std::move(responseBlock));
}

void ZMFunctionTools::stopRealTimeTransformWithSessionId(const std::string& sessionId, CommandReplyBlock responseBlock) {
    getSession("m3u8Stop", sessionQuery(sessionId), std::move(responseBlock));
}

void ZMFunctionTools::acquireRealTimeTransformProgressWithSessionId(const std::string& sessionId, std::int64_t offset,
                                                                    CommandReplyBlock responseBlock) {
    // The number becomes digits with at most a minus sign, so it needs no encoding: offset 12 adds
    // "&seg=12".
    getSession("m3u8Progress", sessionQuery(sessionId) + "&seg=" + std::to_string(offset), std::move(responseBlock));
}
