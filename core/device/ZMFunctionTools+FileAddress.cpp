// Device file addresses (local network, tunnel, or the cloud gateway), the URL builder of device calls with
// a query, and the texts of the client result codes that have one.
#include "core/ZMFunctionTools.h"

#include "core/ZMSDKTools.h"
#include "core/net/QueryValue.h"
#include "core/net/ZMHttpRequest.h"
#include "core/net/ZMHttpURL.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/engines/ZMTutkEngine.h"

#include <glib.h>

namespace {

using json = ZMFunctionTools::json;

// The search goes on behind the inserted text, so a replacement is not scanned again: "a+b+c" with
// "+" to "%2B" gives "a%2Bb%2Bc". `from` must not be empty, since an empty text is found at every
// position and the loop would not end.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// Percent-encoding with the characters a URL query may hold, "+" kept as it is. The shared query encoder
// writes "+" as "%2B"; a text without "%" of its own has no other "%2B" to mistake for it.
std::string encodeQueryAllowed(const std::string& text) {
    std::string out = ZMSDKTools::urlEncode(text);
    if (text.find('%') == std::string::npos) replaceAll(out, "%2B", "+");
    return out;
}

// A query item's name or value: as the base, and "&" (and "=" in a name) escaped too.
std::string encodeQueryItem(const std::string& text, bool isName) {
    // A bare "&" would end the item, so it is escaped in names and values alike. "=" matters only
    // in a name, as the first one separates name and value: the name "a=b" becomes "a%3Db", while
    // a value may keep its "=".
    std::string out = ZMSDKTools::urlEncode(text);
    replaceAll(out, "&", "%26");
    if (isName) replaceAll(out, "=", "%3D");
    return out;
}

// Strings are taken without the quotes that dump() would add, and booleans travel as 1 or 0, not
// as true or false. Null gives an empty value, so its item still appears as "name=".
std::string queryItemText(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    if (v.is_number_float()) return v.dump();
    if (v.is_null()) return "";
    return v.dump();  // an object or array travels as its JSON text
}

// 0: cloud gateway source for the direct types when the tunnel is not ready; else the gateway source of a type.
bool isDirectType(std::int64_t type) { return type == -1 || type == 0 || type == 3 || type == 5; }
// Called for types that are not direct: 2, 4 and 6 give source 1, others such as 1 give source 2.
// Source 0 is not produced here; it is passed directly when a direct type falls back to the
// gateway.
std::int64_t gatewaySourceType(std::int64_t type) { return type == 2 || type == 4 || type == 6 ? 1 : 2; }

// Builds one address per path without any request. The result is keyed by the original, unencoded
// path, so callers can look up what they asked for, and a path given twice yields one entry.
json directAddresses(const std::vector<std::string>& paths, bool isSecretFile, const std::string& host,
                     std::uint16_t port) {
    auto& dm = ZMFunctionTools::singleDeviceManager();
    const std::string hostPort = host + ":" + std::to_string(port);
    json map = json::object();
    for (const auto& path : paths) {
        std::optional<std::string> url;
        if (isSecretFile) {
            // A secret file goes through a service call, with its path as a query value next to
            // the device token. Other files are addressed by the URL path itself.
            url = ZMFunctionTools::urlWithbasePath("http://" + hostPort + "/dorer/v1/efs/file",
                                                   json{{"opt", "consume"},
                                                        {"user", dm.dorerAccountModel().phoneNumber},
                                                        {"path", path},
                                                        {"kid", dm.deviceToken()},
                                                        {"ssig", ZMHttpURL::fileSsig()}});
        } else {
            // The path is appended as it is, so it has to bring its own leading "/": "/a/b.jpg"
            // becomes "/zirivive/a/b.jpg?type=0".
            url = ZMFunctionTools::urlWithbasePath("http://" + hostPort + "/zirivive" + path, json{{"type", 0}});
        }
        // A path whose URL cannot be built is left out, so the map may hold fewer entries than
        // `paths`.
        if (url) map[path] = *url;
    }
    return map;
}

}  // namespace

std::optional<std::string> ZMFunctionTools::urlWithbasePath(const std::string& basePath, const json& queryParameters) {
    // Every "+" ends up as "%2B" below, so the shared encoder's own "+" rule changes nothing here.
    std::string encoded = ZMSDKTools::urlEncode(basePath);
    GError* err = nullptr;
    // Serves only as a validity check: no part is asked for, and the error object must be freed
    // before leaving.
    if (!g_uri_split(encoded.c_str(), G_URI_FLAGS_ENCODED, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, &err)) {
        g_clear_error(&err);
        return std::nullopt;
    }
    // "#" is always encoded above, so the base has no fragment; its query, if any, is dropped.
    if (auto q = encoded.find('?'); q != std::string::npos) encoded.resize(q);
    std::string query;
    if (queryParameters.is_object()) {
        // Names and values are encoded one by one before they are joined, so the "&" and "="
        // written here stay the only separators. Parameters that are no object add no items, and
        // the URL then ends in "?".
        for (auto it = queryParameters.begin(); it != queryParameters.end(); ++it) {
            if (!query.empty()) query += '&';
            query += encodeQueryItem(it.key(), true) + "=" + encodeQueryItem(queryItemText(it.value()), false);
        }
    }
    std::string url = encoded + "?" + query;
    // Many servers read a bare "+" in a query as a space, so a value "a+b" has to arrive as
    // "a%2Bb". This runs over the whole URL, path included.
    replaceAll(url, "+", "%2B");
    return url;
}

// No value means that the client has no text of its own for the code, and callers then fall back
// to the message of the reply. A new client code needs a case here to get a localized text.
std::optional<std::string> ZMFunctionTools::errMsgFromMyRequestErrorCode(std::int64_t code) {
    const char* key = nullptr;
    switch (code) {
        case -10001: key = "network_timeout"; break;
        case -10002: key = "network_error"; break;
        case -10004:
        case -50001: key = "unknow_error"; break;
        case -40001: key = ""; break;
        default: return std::nullopt;
    }
    return shareFunctionTools().localizedStringFromKeyString(key);
}

void ZMFunctionTools::acquireFileHttpPathsWithOriginPaths(const std::vector<std::string>& paths, std::int64_t type,
                                                          bool isSecretFile,
                                                          std::function<void(const json& map)> completion) {
    if (!completion) completion = [](const json&) {};
    // Types that are not direct go to the gateway even when the device is on the local network.
    if (!isDirectType(type)) {
        _acquireFileHttpPathWithOriginPaths(paths, gatewaySourceType(type), std::move(completion));
        return;
    }
    auto& dm = singleDeviceManager();
    // Checked before the wait, since a local device is reached at its own address and port and
    // needs no tunnel.
    if (dm.isLocalAreaDevice()) {
        auto engine = ZMTutkEngine::currentTunnelEngine();
        completion(directAddresses(paths, isSecretFile, dm.currentConnectDevice().ip,
                                   engine ? engine->deviceNgixPort() : 0));
        return;
    }
    // Count 0 tests the tunnel at once; otherwise polls follow every 0.5 s up to number 11, so the
    // answer may take about 5.5 s. The paths are captured by value to outlive this call.
    shareFunctionTools()._listenTunnelServerIsReadyWithTimeCount(
        0, [paths, isSecretFile, completion = std::move(completion)](bool ready) {
            // The engine is fetched again because it may have changed during the wait. A false
            // result also comes when the device turned up on the local network meanwhile; this
            // request then still uses the gateway, with source 0.
            auto engine = ZMTutkEngine::currentTunnelEngine();
            if (!ready || !engine) {
                _acquireFileHttpPathWithOriginPaths(paths, 0, completion);
                return;
            }
            // The tunnel listens on this computer, so the loopback address goes with the mapped
            // port, not with the port on the device.
            completion(directAddresses(paths, isSecretFile, "127.0.0.1", engine->mappingNgixPort()));
        });
}

void ZMFunctionTools::_acquireFileHttpPathWithOriginPaths(const std::vector<std::string>& paths,
                                                          std::int64_t requestSourceType,
                                                          std::function<void(const json& map)> responseBlock) {
    if (!responseBlock) responseBlock = [](const json&) {};
    auto& dm = singleDeviceManager();
    // Token and id are escaped by queryValue(), as a "&" or "+" in them would otherwise change the
    // query.
    const std::string url = ZMHttpURL::proServersDomen() + "/gateway/api/v1/file/downloadUrls?accessToken=" +
                            zm::net::queryValue(dm.accessToken()) +
                            "&deviceId=" + zm::net::queryValue(dm.currentConnectDevice().device_id);
    json body{{"paths", paths}, {"kid", dm.deviceToken()}, {"ssig", ZMHttpURL::fileSsig()}};
    ZMHttpRequest::requestURL(url, ZMHttpRequest::kPost, body, {},
                              [requestSourceType, responseBlock](const ZMResponseInfoPtr& info) {
                                  json map = json::object();
                                  // A failure is reported as an empty map, so the caller cannot
                                  // tell it from a reply without addresses; the full reply is
                                  // written out for diagnosis.
                                  if (info->responseCode() != 0) {
                                      writeHttpResponseToDownloadDir(info->responseFullMsg().value_or(""));
                                      responseBlock(map);
                                      return;
                                  }
                                  const json& data = info->responseData();
                                  auto pm = data.is_object() ? data.find("pathMap") : data.end();
                                  if (data.is_object() && pm != data.end() && pm->is_object()) {
                                      for (auto it = pm->begin(); it != pm->end(); ++it) {
                                          // An entry that is no string is skipped, and the others
                                          // are still delivered.
                                          if (!it.value().is_string()) continue;
                                          std::string address = it.value().get<std::string>();
                                          // An address that holds a "%" counts as encoded already;
                                          // encoding it again would turn "%20" into "%2520".
                                          if (address.find('%') == std::string::npos)
                                              address = encodeQueryAllowed(address);
                                          // Joined with "&", which relies on the address having a
                                          // query already: "f?a=b" with source 1 becomes
                                          // "f?a=b&type=1".
                                          map[it.key()] = address + "&type=" + std::to_string(requestSourceType);
                                      }
                                  }
                                  responseBlock(map);
                              });
}
