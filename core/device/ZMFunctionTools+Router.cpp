// The device access router: the address and port to use now for a device port, the tunnel readiness wait,
// requests to the device and the pages' relay and address query. The route is read from the session at each
// step; the router keeps no state of its own. Main thread only.
#include "core/ZMFunctionTools.h"

#include "core/ZMSDKTools.h"
#include "core/net/ServiceSettings.h"
#include "core/net/ZMHttpRequest.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/Scheduler.h"
#include "platform/engines/ZMQNTEngine.h"
#include "platform/engines/ZMTutkEngine.h"

#include <glib.h>

#include <climits>

namespace {

using json = ZMFunctionTools::json;

constexpr double kPollInterval = 0.5;
constexpr int kLastPoll = 11;
constexpr double kMappingSettle = 1.0;

constexpr std::int64_t kTunnelOpening = -30001;
constexpr std::int64_t kUnusableRelay = -10006;

// The tunnel stand-in finds its targets in the service settings the rest of the client reads.
const bool kTunnelTargetsFromSettings = [] {
    ZMTutkEngine::setTargetResolver([](const std::string& uuid) -> std::optional<std::string> {
        auto settings = zm::net::ServiceSettings::current();
        auto it = settings->tunnelTargets.find(uuid);
        if (it == settings->tunnelTargets.end() || it->second.empty()) return std::nullopt;
        return it->second;
    });
    return true;
}();

// Leading decimal digits, as a number reading of a text does it: "8081" 8081, " 12x" 12, "x" 0.
int intValue(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && g_ascii_isspace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && g_ascii_isdigit(text[i]); ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > INT_MAX) return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -v : v);
}

// A port as decimal text; an unknown port (0) is no port.
std::string portText(std::uint16_t port) { return port ? std::to_string(port) : std::string(); }

std::string tunnelOpeningText() {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("tunnel_opening");
}

bool tunnelReady() {
    auto engine = ZMTutkEngine::currentTunnelEngine();
    return engine &&
           engine->tunnelModelWithP2PUUID(ZMFunctionTools::singleDeviceManager().currentConnectDevice().device_tutk_uuid);
}

std::string headerText(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return v.dump();
}

bool isHttpScheme(const std::string& scheme) {
    return g_ascii_strcasecmp(scheme.c_str(), "http") == 0 || g_ascii_strcasecmp(scheme.c_str(), "https") == 0;
}

// Runs `work` on the route known now: at once on the local network; through the tunnel once it is ready;
// again from the top when the device turned up on the local network during the wait; else -30001.
void withRoute(std::function<void()> work, ZMFunctionTools::CommandReplyBlock reply) {
    auto& dm = ZMFunctionTools::singleDeviceManager();
    if (dm.isLocalAreaDevice()) {
        work();
        return;
    }
    ZMFunctionTools::shareFunctionTools()._listenTunnelServerIsReadyWithTimeCount(
        0, [work = std::move(work), reply = std::move(reply)](bool ready) {
            if (ready) {
                work();
            } else if (ZMFunctionTools::singleDeviceManager().isLocalAreaDevice()) {
                withRoute(work, reply);
            } else {
                reply(kTunnelOpening, nullptr, tunnelOpeningText());
            }
        });
}

}  // namespace

void ZMFunctionTools::realIpAndPortFromPort(const std::string& port,
                                            std::function<void(const std::string&, const std::string&)> complateB) {
    if (!complateB) complateB = [](const std::string&, const std::string&) {};
    auto& dm = singleDeviceManager();
    auto engine = ZMTutkEngine::currentTunnelEngine();
    if (dm.isLocalAreaDevice()) {
        std::string p = port == "80" ? portText(engine ? engine->deviceNgixPort() : 0) : port;
        complateB(dm.currentConnectDevice().ip, p);
        return;
    }
    const std::string ip = "127.0.0.1";
    if (!engine) {
        complateB("", "");
        return;
    }
    const int n = intValue(port);
    if (n == 80 || (n != 0 && n == engine->deviceNgixPort())) {
        complateB(ip, portText(engine->mappingNgixPort()));
        return;
    }
    if (n != 0 && n == engine->deviceTransmitPort()) {
        complateB(ip, portText(engine->mappingTransmitPort()));
        return;
    }
    if (n > 0 && n <= 65535) {
        auto dic = engine->mappingPortsDic();
        if (auto it = dic.find(static_cast<std::uint16_t>(n)); it != dic.end()) {
            complateB(ip, portText(it->second));
            return;
        }
    }
    if (!engine->addMappingPortWithP2PUUID(dm.currentConnectDevice().device_tutk_uuid, n)) {
        complateB("", "");
        return;
    }
    // Read at once; the new listener is given a moment before it is handed out.
    auto dic = engine->mappingPortsDic();
    auto it = dic.find(static_cast<std::uint16_t>(n));
    std::string local = it != dic.end() ? portText(it->second) : std::string();
    zm::platform::postDelayed(kMappingSettle, [complateB, ip, local] {
        if (local.empty())
            complateB("", "");
        else
            complateB(ip, local);
    });
}

void ZMFunctionTools::_listenTunnelServerIsReadyWithTimeCount(int timeCount, std::function<void(bool)> andComplateB) {
    if (!andComplateB) return;
    if (timeCount <= 0) {
        if (tunnelReady()) {
            andComplateB(true);
            return;
        }
    } else if (timeCount < kLastPoll) {
        // These polls look only for the device turning up on the local network.
        if (singleDeviceManager().isLocalAreaDevice()) {
            andComplateB(false);
            return;
        }
    } else {
        andComplateB(tunnelReady());
        return;
    }
    const int next = (timeCount <= 0 ? 0 : timeCount) + 1;
    zm::platform::postDelayed(kPollInterval, [next, andComplateB = std::move(andComplateB)] {
        ZMFunctionTools::shareFunctionTools()._listenTunnelServerIsReadyWithTimeCount(next, andComplateB);
    });
}

void ZMFunctionTools::_sendRequestToDeviceWithPath(const std::string& path, const json& params, unsigned requestType,
                                                   const std::map<std::string, std::string>& headers, bool needEncode,
                                                   CommandReplyBlock responseBlock) {
    if (!responseBlock) responseBlock = [](std::int64_t, const json&, const std::string&) {};
    const std::string url = needEncode ? ZMSDKTools::urlEncode(path) : path;
    // A body is only ever an object or an array; anything else sends none.
    ZMHttpRequest::Params body = params.is_object() || params.is_array() ? ZMHttpRequest::Params(params)
                                                                         : ZMHttpRequest::Params(json::object());
    ZMHttpRequest::requestURL(url, requestType, body, headers, [responseBlock](const ZMResponseInfoPtr& info) {
        const std::int64_t code = info->responseCode();
        if (code != 0) writeHttpResponseToDownloadDir(info->responseFullMsg().value_or(""));
        std::string message;
        if (auto text = errMsgFromMyRequestErrorCode(code))
            message = *text;
        else if (info->responseMessage())
            message = *info->responseMessage();
        responseBlock(code, info->responseData(), message);
    });
}

void ZMFunctionTools::replayRequestWithProtocol(const std::string& protocol, const std::string& devicePort,
                                                const std::string& relatePath, const json& params,
                                                const std::string& method, const json& query, const json& headers,
                                                CommandReplyBlock responseBlock) {
    if (!responseBlock) responseBlock = [](std::int64_t, const json&, const std::string&) {};
    // A page may relay only web requests to a path of the device, never to another scheme or host.
    if (!isHttpScheme(protocol) || relatePath.empty() || relatePath.front() != '/') {
        responseBlock(kUnusableRelay, nullptr, shareFunctionTools().localizedStringFromKeyString("unknow_error"));
        return;
    }
    auto send = [=] {
        shareFunctionTools().realIpAndPortFromPort(devicePort, [=](const std::string& ip, const std::string& port) {
            if (ip.empty() || port.empty()) {
                responseBlock(kTunnelOpening, nullptr, tunnelOpeningText());
                return;
            }
            const std::string base = protocol + "://" + ip + ":" + port + relatePath;
            const std::string url =
                urlWithbasePath(base, query.is_object() ? query : json::object()).value_or(std::string());
            unsigned code;
            if (method == "GET")
                code = ZMHttpRequest::kGet;
            else if (method == "POST")
                code = ZMHttpRequest::kPost;
            else {
                responseBlock(kUnusableRelay, nullptr, shareFunctionTools().localizedStringFromKeyString("unknow_error"));
                return;
            }
            std::map<std::string, std::string> fields;
            if (headers.is_object())
                for (auto it = headers.begin(); it != headers.end(); ++it) fields[it.key()] = headerText(it.value());
            // The page's escapes are escaped once more here, as the device expects.
            shareFunctionTools()._sendRequestToDeviceWithPath(url, params, code, fields, true, responseBlock);
        });
    };
    withRoute(send, responseBlock);
}

void ZMFunctionTools::accessIpAndPortFromPort(const std::string& port, CommandReplyBlock responseBlock) {
    if (!responseBlock) responseBlock = [](std::int64_t, const json&, const std::string&) {};
    withRoute(
        [port, responseBlock] {
            shareFunctionTools().realIpAndPortFromPort(port, [responseBlock](const std::string& ip, const std::string& p) {
                if (ip.empty() || p.empty())
                    responseBlock(kTunnelOpening, nullptr, tunnelOpeningText());
                else
                    responseBlock(0, json{{"ip", ip}, {"port", p}}, "");
            });
        },
        responseBlock);
}

void ZMFunctionTools::acquireLocalDeviceWithResponseBlock(CommandReplyBlock responseBlock) {
    if (!responseBlock) responseBlock = [](std::int64_t, const json&, const std::string&) {};
    ZMQNTEngine::singleQNTEngine().qntAcquireLocalAreaDevicesWithComplateB([responseBlock](const json& devices) {
        g_message("local devices: %s", devices.dump().c_str());
        responseBlock(0, devices.is_array() ? devices : json::array(), "");
    });
}
