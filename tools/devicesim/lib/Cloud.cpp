// The simulated cloud service: account, binding, tokens, lists, update check, log upload, the gateway to the
// devices and the web pages.
#include "Internal.h"

#include <openssl/crypto.h>

#include <filesystem>

namespace zm::sim {

namespace {

// The trailing slash belongs to the prefix: cutting kV1Gateway.size() characters off
// "/gateway/api/v1/camera/list" leaves "camera/list", ready to be put behind "/zirivive/v1/".
const std::string kV1Gateway = "/gateway/api/v1/";
const std::string kV2Proxy = "/gateway/api/v2/proxy";
const std::string kFileDownload = "/gateway/file/download";
const std::string kAvatarPrefix = "/static/avatar/";

// Paths whose signature cloudApi checks in one place, over the request body as sent. The two
// feedback routes are left out because they call checkSigned themselves, one of them with a
// different signed text.
bool isSignedPath(const std::string& path) {
    return path == "/user/other/v1/latestErrCodeDetail" || path == "/user/v1/checkPhoneIsRegisted" ||
           path == "/fixer/v1/ota/latestVersion";
}

// Versions compare part by part as numbers; a missing part counts as 0.
int compareVersions(const std::string& a, const std::string& b) {
    // Splits at the dots and reads each piece as a decimal number, so "1.10.0" becomes {1, 10, 0}.
    // Characters other than digits are skipped within a piece: "3b2" counts as 32.
    auto parts = [](const std::string& v) {
        std::vector<long> out;
        std::size_t i = 0;
        // The bound includes v.size() so that an empty piece at the end still yields a part: ""
        // gives {0} and "1." gives {1, 0}. The loop normally ends at the break, once no further
        // dot is found.
        while (i <= v.size()) {
            auto dot = v.find('.', i);
            std::string p = v.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
            long n = 0;
            for (char c : p)
                if (c >= '0' && c <= '9') n = n * 10 + (c - '0');
            out.push_back(n);
            if (dot == std::string::npos) break;
            i = dot + 1;
        }
        return out;
    };
    auto pa = parts(a), pb = parts(b);
    // The first differing part decides: "1.9.3" against "1.10.0" compares 9 with 10 and returns
    // -1, where a text comparison would say the opposite. "1.2" and "1.2.0" are equal because the
    // shorter list is filled up with 0.
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// With no extra characters allowed and UTF-8 not allowed, everything outside the unreserved set is
// percent-encoded, including "/", "&" and "=": "/a b" becomes "%2Fa%20b". A path can therefore not
// break up the query it is placed in.
std::string escapeQueryValue(const std::string& v) {
    char* e = g_uri_escape_string(v.c_str(), nullptr, FALSE);
    // GLib hands over ownership of the escaped text, so it is copied into the string before
    // g_free.
    std::string out(e);
    g_free(e);
    return out;
}

}  // namespace

// Returns 0 when the request passes, otherwise the result code to answer with. `msg` is written
// only on failure, which lets callers use "if (int c = ...)" and pass both straight on to
// cloudReply.
int Simulator::Impl::checkAppId(const Request& req, std::string& msg) const {
    if (req.param("appId") != opt.keys.appId) {
        msg = "unknown appId";
        return code::kBadAppId;
    }
    return 0;
}

// Checks run in the order appId, timestamp, clock skew, signature, and the first failure decides
// the code. `signedText` replaces the body as the text the signature is computed over, for
// requests whose body is not what the client signed.
int Simulator::Impl::checkSigned(const Request& req, std::string& msg, std::optional<std::string> signedText) const {
    if (int c = checkAppId(req, msg)) return c;
    const std::string ts = req.param("timestamp");
    // Digits only and at most 18 of them: the largest accepted value, 999999999999999999, fits a
    // 64-bit integer, so std::stoll below cannot throw. It also rules out a negative timestamp,
    // from which the number of derivation rounds is computed.
    if (ts.empty() || ts.size() > 18 || ts.find_first_not_of("0123456789") != std::string::npos) {
        msg = "missing timestamp";
        return code::kBadAppId;
    }
    const std::int64_t timestamp = std::stoll(ts);
    // Zero turns the clock comparison off. With a skew of 300, a timestamp exactly 300 seconds
    // before or after the present second is still accepted and one 301 seconds away is not.
    if (opt.maxTimestampSkewSeconds > 0) {
        const std::int64_t now = g_get_real_time() / G_USEC_PER_SEC;
        if (timestamp < now - opt.maxTimestampSkewSeconds || timestamp > now + opt.maxTimestampSkewSeconds) {
            msg = "timestamp out of range";
            return code::kBadSign;
        }
    }
    const std::string got = req.header("x-api-sign");
    if (got.empty()) {
        msg = "missing signature";
        return code::kBadSign;
    }
    // The client signs the very text it sends; an empty dictionary is signed as "{}" but sends no body.
    std::vector<std::string> texts{signedText.value_or(req.body)};
    // Without a body both "" and "{}" are tried, and either signature is accepted. An explicit
    // `signedText` is the sole candidate, even when it is empty.
    if (!signedText && req.body.empty()) texts.push_back("{}");
    for (auto& t : texts) {
        const std::string want = Simulator::sign(opt.keys, t, timestamp);
        // The lengths must be compared first, because CRYPTO_memcmp reads want.size() bytes from
        // both buffers. An empty `want` means that the derivation failed and must never count as a
        // match.
        if (!want.empty() && want.size() == got.size() && CRYPTO_memcmp(want.data(), got.data(), want.size()) == 0)
            return 0;
    }
    msg = "signature mismatch";
    return code::kBadSign;
}

// Builds the record shown in the bind list. The address is the advertised one, so a remote device
// appears with an address where nothing listens, and "online" is 1 regardless of the device's
// state. accountBindList calls this while holding `mu`.
json Simulator::Impl::deviceInfo(const DeviceState& d) const {
    return json{{"deviceId", d.spec.deviceId},   {"deviceName", d.spec.name}, {"deviceNickName", d.spec.nickName},
                {"deviceType", d.spec.type},     {"mac", d.spec.mac},         {"uuid", d.spec.uuid},
                {"bc", d.spec.bc},               {"ip", d.advertisedIp()},    {"online", 1},
                {"fwVersion", fixture::kFirmwareVersion}};
}

// `fault` is the one already chosen for the cloud path, if there is one. For a forwarded request
// this works out the device route, logs it under the device and looks for a device fault, then
// leaves the actual answer to cloudApi.
void Simulator::Impl::cloudRespond(const Request& req, SoupServerMessage* msg, std::optional<Fault> fault) {
    // The device's own faults apply to a forwarded route; the forwarded request is logged for the device too.
    std::string deviceId = req.param("deviceId");
    std::string route;
    if (req.path == kV2Proxy) route = req.header("x-route");
    else if (req.path.rfind(kV1Gateway, 0) == 0 && req.path != kV1Gateway + "file/downloadUrls")
        route = "/zirivive/v1/" + req.path.substr(kV1Gateway.size());
    // An unknown device has no log entry or fault of its own; gatewayApi later answers such a
    // request with kNotFound.
    if (!route.empty() && deviceById(deviceId)) {
        Request fwd = req;
        fwd.path = route;
        fwd.query.clear();
        fwd.params.clear();
        // Logged before gatewayApi checks the tokens, so a request refused for a stale "kid" still
        // shows up in the device's log.
        record(deviceId, fwd, true);
        // A cloud fault takes precedence, and takeFault is then not called for the device at all.
        if (!fault) fault = takeFault(deviceId, route);
    }
    // The request is captured by copy, so the callback does not depend on the caller's object
    // still existing when the reply is built. It gets the original request, not `fwd`, since
    // gatewayApi derives the route again.
    respond(msg, fault, [this, req] { return cloudApi(req); });
}

// Checks the account token, then the device, then the "kid", and finally hands a rewritten request
// to deviceApi. Failures on the cloud's side use the cloud envelope, while a wrong "kid" is
// answered in the device envelope, as if the device itself had refused.
Reply Simulator::Impl::gatewayApi(const Request& req) {
    if (!accountTokenValid(req.param("accessToken"))) return cloudReply(code::kTokenExpired, "token expired", nullptr);
    DeviceState* d = deviceById(req.param("deviceId"));
    if (!d) return cloudReply(code::kNotFound, "no such device", nullptr);
    Request fwd = req;
    if (req.path == kV2Proxy) {
        fwd.path = req.header("x-route");
        if (fwd.path.empty() || fwd.path[0] != '/') return cloudReply(code::kBadParams, "missing x-route", nullptr);
        // The device's own services need the device token; "zprocd" is reached with an empty one.
        if (req.header("x-service") != "zprocd" && text(req.bodyJson(), "kid") != kidOf(*d))
            return deviceReply(code::kDeviceTokenInvalid, "invalid kid", nullptr);
    } else {
        fwd.path = "/zirivive/v1/" + req.path.substr(kV1Gateway.size());
        if (text(req.bodyJson(), "kid") != kidOf(*d))
            return deviceReply(code::kDeviceTokenInvalid, "invalid kid", nullptr);
    }
    // The query held the gateway's own parameters, such as the account token and device id. The
    // device sees just the route, headers and body.
    fwd.query.clear();
    fwd.params.clear();
    // The last argument marks the request as forwarded; cameraDeviceApi, for one, withholds its
    // live-view page from such requests.
    return deviceApi(*d, Listener::DeviceWeb, fwd, true);
}

// A chain of path tests in which the first match answers, so order matters: replacement data comes
// first, then pages, the shared signature check, the single routes, and last the broad gateway
// prefix. Routes take the account token either from "ak" in the body or from the "accessToken"
// parameter.
Reply Simulator::Impl::cloudApi(const Request& req) {
    const std::string& path = req.path;
    const json body = req.bodyJson();
    std::string msg;

    // Placed ahead of every token and signature check, so replacement data is returned even for a
    // request that would otherwise be refused.
    if (auto data = replyOverride(kCloud, path)) return cloudReply(0, "success", *data);

    // Pages.
    if (path == "/mvos" || path == "/mvos/" || path == "/mvos/index.html")
        return htmlReply(200, req.param("isDeskAppLogin") == "1" ? loginPageHtml(opt.keys.appId) : desktopPageHtml(opt.keys.appId));
    if (path.rfind("/mvcloudh5", 0) == 0) return htmlReply(200, documentPageHtml());
    if (path == "/mvos/photo.html") return htmlReply(200, photoBrowserPageHtml());
    if (path == "/mvos/updateApp") {
        std::string version;
        {
            // The lock covers just the copy of the version; the page is built from that copy after
            // the inner scope has released it.
            std::lock_guard lock(mu);
            version = latestVersion;
        }
        return htmlReply(200, updatePageHtml(version, origin() + "/download/zumak-" + version));
    }
    // Where the update page sends a person; the simulator publishes no program.
    if (path.rfind("/download/", 0) == 0)
        return htmlReply(200, "<!doctype html><html><body><p>The simulator has no program to download.</p></body></html>");
    // Stands in for the public site that the login page's internet probe asks.
    if (path == "/probe") return htmlReply(200, "<html><body>ok</body></html>");
    if (path.rfind(kAvatarPrefix, 0) == 0) {
        std::lock_guard lock(mu);
        auto it = avatars.find(path.substr(kAvatarPrefix.size()));
        if (it == avatars.end()) return cloudReply(code::kNotFound, "not found", nullptr);
        Reply r;
        r.contentType = "image/jpeg";
        r.body = it->second;
        return r;
    }

    if (isSignedPath(path)) {
        if (int c = checkSigned(req, msg)) return cloudReply(c, msg, nullptr);
    }

    // The login page's own sign-in.
    if (path == "/account/app/dorer/v1/login") {
        if (text(body, "phone") != fixture::kPhone || text(body, "password") != fixture::kPassword)
            return cloudReply(code::kBadParams, "wrong phone number or password", nullptr);
        std::lock_guard lock(mu);
        return cloudReply(0, "success",
                          {{"accessToken", accessToken}, {"userId", fixture::kUserId}, {"area", fixture::kArea},
                           {"phone", fixture::kPhone}, {"expire", 7 * 24 * 3600}});
    }

    auto accountOk = [&](const std::string& token) { return accountTokenValid(token); };
    auto expired = [] { return cloudReply(code::kTokenExpired, "token expired", nullptr); };

    if (path == "/account/app/dorer/v1/getUserInfo") {
        if (!accountOk(text(body, "ak"))) return expired();
        std::lock_guard lock(mu);
        return cloudReply(0, "success",
                          {{"area", fixture::kArea}, {"email", fixture::kEmail}, {"phone", fixture::kPhone},
                           {"userId", fixture::kUserId}, {"nickName", nickName}, {"userImage", userImage}});
    }
    if (path == "/account/app/dorer/v1/updateUserInfo") {
        if (!accountOk(text(body, "ak"))) return expired();
        std::lock_guard lock(mu);
        // A member that is absent leaves the stored value as it was, so a client may change the
        // name without sending the picture.
        if (body.contains("nickname")) nickName = text(body, "nickname");
        if (body.contains("uesrImage")) userImage = text(body, "uesrImage");
        return cloudReply(0, "success", json::object());
    }
    if (path == "/user/v1/upload") {
        if (!accountOk(req.param("accessToken"))) return expired();
        if (int c = checkAppId(req, msg)) return cloudReply(c, msg, nullptr);
        for (auto& part : parseMultipart(req)) {
            if (part.name != "file") continue;
            std::lock_guard lock(mu);
            // The counter is raised under the lock before use, so names start at "avatar-1.jpg"
            // and an earlier upload is not overwritten. The returned address leads back to the
            // avatar route above, which looks the name up in `avatars`.
            const std::string name = "avatar-" + std::to_string(++avatarCounter) + ".jpg";
            avatars[name] = part.data;
            return cloudReply(0, "success", {{"avatar", origin() + kAvatarPrefix + name}});
        }
        return cloudReply(code::kBadParams, "no file part", nullptr);
    }
    if (path == "/app/api/dorer/v3/devAccessTokenV2") {
        if (int c = checkAppId(req, msg)) return cloudReply(c, msg, nullptr);
        if (!accountOk(text(body, "ak"))) return expired();
        DeviceState* d = deviceById(text(body, "deviceId"));
        if (!d) return cloudReply(code::kNotFound, "no such device", nullptr);
        return cloudReply(0, "success", {{"kid", kidOf(*d)}, {"expire", 7200}});
    }
    if (path == "/app/api/dorer/v3/accountIsBind") {
        if (int c = checkAppId(req, msg)) return cloudReply(c, msg, nullptr);
        if (!accountOk(text(body, "ak"))) return expired();
        // This call has no result with code 0: "bound" and "not bound" are both reported through
        // their own codes. A device the simulator knows counts as bound to the fixture account.
        if (!deviceById(text(body, "deviceId"))) return cloudReply(code::kDeviceNotBound, "device not bound", json::object());
        return cloudReply(code::kDeviceBound, "device bound",
                          {{"area", fixture::kArea}, {"phone", fixture::kPhone}, {"email", fixture::kEmail}});
    }
    if (path == "/app/api/dorer/v2/accountBindList") {
        if (int c = checkAppId(req, msg)) return cloudReply(c, msg, nullptr);
        if (!accountOk(req.param("accessToken")) && !accountOk(text(body, "ak"))) return expired();
        std::lock_guard lock(mu);
        json list = json::array();
        // devices.at() throws for an unknown id, so each id in `deviceOrder` must have its entry
        // in `devices`. The list follows `deviceOrder`, not the order of the map.
        for (auto& id : deviceOrder) list.push_back(deviceInfo(*devices.at(id)));
        return cloudReply(0, "success", {{"devices", list}, {"total", list.size()}, {"page", 1}});
    }
    if (path == "/app/api/dorer/v3/devStatus") {
        if (!accountOk(req.param("accessToken"))) return expired();
        DeviceState* d = deviceById(text(body, "deviceId"));
        if (!d) return cloudReply(code::kNotFound, "no such device", nullptr);
        std::lock_guard lock(mu);
        return cloudReply(0, "success",
                          {{"disk_status", {{"status", d->diskStatus}, {"init_mode", d->diskInitMode}}},
                           {"ota_status",
                            {{"info", {{"version", "1.3.0.0"}, {"size", 104857600}, {"description", "Fixes and improvements"}}}}}});
    }
    if (path == "/ota/v1/device/queryProgress") {
        if (!accountOk(req.param("accessToken"))) return expired();
        if (text(body, "ssig") != opt.keys.fileSsig) return cloudReply(code::kBadSsig, "invalid ssig", nullptr);
        DeviceState* d = deviceById(text(body, "deviceId"));
        if (!d) return cloudReply(code::kNotFound, "no such device", nullptr);
        std::lock_guard lock(mu);
        return cloudReply(0, "success", {{"status", d->upgradeRunning}, {"progress", d->upgradeProgress}});
    }
    if (path == "/user/other/v1/latestErrCodeDetail") {
        std::lock_guard lock(mu);
        return cloudReply(0, "success", {{"error_list", errorList}});
    }
    if (path == "/user/other/v1/funclist") {
        // Capabilities go by device type: the first device of that type answers.
        std::lock_guard lock(mu);
        for (auto& id : deviceOrder) {
            auto& d = *devices.at(id);
            if (d.spec.type == req.param("deviceType")) return cloudReply(0, "success", {{"func", d.capabilities}});
        }
        return cloudReply(0, "success", {{"func", json::object()}});
    }
    if (path == "/user/v1/checkPhoneIsRegisted")
        return cloudReply(0, "success", {{"registered", text(body, "phone") == fixture::kPhone}});
    if (path == "/fixer/v1/ota/latestVersion") {
        std::lock_guard lock(mu);
        // With 1.10.0 as the latest version, a client sending 1.9.3 gets "status" 1, while 1.10.0
        // or 1.11 gets 0. An empty latest version means no update is offered.
        const bool newer = !latestVersion.empty() && compareVersions(text(body, "version"), latestVersion) < 0;
        if (!newer) return cloudReply(0, "success", {{"status", 0}});
        return cloudReply(0, "success",
                          {{"status", 1}, {"version", latestVersion}, {"force", 0},
                           {"description", "A newer version is available."},
                           {"url", origin() + "/mvos/#/updateApp"}});
    }
    if (path == "/service/UploadLogServlet") {
        // The multipart body is parsed before the lock is taken. Of each file only its name is
        // kept, and parts without a file name are ignored.
        auto parts = parseMultipart(req);
        std::lock_guard lock(mu);
        for (auto& p : parts)
            if (!p.fileName.empty()) uploadedLogs.push_back(p.fileName);
        return cloudReply(0, "success", json::object());
    }
    // Feedback: the attachment and log upload (signed over no parameters), the feedback itself (signed over
    // its body) and the log report of the gateway.
    if (path == "/fixer/v1/user-feedback/upload") {
        // The empty string is passed explicitly so that the signature is checked over an empty
        // text instead of the multipart body.
        if (int c = checkSigned(req, msg, std::string())) return cloudReply(c, msg, nullptr);
        for (auto& part : parseMultipart(req)) {
            if (part.name != "file" || part.fileName.empty()) continue;
            std::lock_guard lock(mu);
            return cloudReply(0, "success",
                              {{"ossPath", "feedback/" + std::to_string(++feedbackUploadCounter) + "/" + part.fileName}});
        }
        return cloudReply(code::kBadParams, "no file part", nullptr);
    }
    if (path == "/fixer/v1/user-feedback") {
        if (int c = checkSigned(req, msg)) return cloudReply(c, msg, nullptr);
        if (!body.is_object() || !body.contains("content") || !body["content"].is_string())
            return cloudReply(code::kBadParams, "no content", nullptr);
        return cloudReply(0, "success", json::object());
    }
    if (path == "/gateway/api/fixer/v1/setLogReport") {
        if (!accountOk(req.param("accessToken"))) return expired();
        DeviceState* d = deviceById(req.param("deviceId"));
        if (!d) return cloudReply(code::kNotFound, "no such device", nullptr);
        if (text(body, "kid") != kidOf(*d)) return cloudReply(code::kDeviceTokenInvalid, "invalid kid", nullptr);
        return cloudReply(0, "success", json::object());
    }
    // Must stay ahead of the kV1Gateway prefix test at the end, which would otherwise forward this
    // path to the device.
    if (path == kV1Gateway + "file/downloadUrls") {
        if (!accountOk(req.param("accessToken"))) return expired();
        DeviceState* d = deviceById(req.param("deviceId"));
        if (!d) return cloudReply(code::kNotFound, "no such device", nullptr);
        if (text(body, "kid") != kidOf(*d)) return cloudReply(code::kDeviceTokenInvalid, "invalid kid", nullptr);
        if (text(body, "ssig") != opt.keys.fileSsig) return cloudReply(code::kBadSsig, "invalid ssig", nullptr);
        json map = json::object();
        // Entries that are not strings are skipped, and a path given twice ends up as one member.
        // Both values in the address are escaped, so "/a&b" arrives at the download route as one
        // `path` parameter.
        if (body.contains("paths") && body["paths"].is_array())
            for (auto& p : body["paths"])
                if (p.is_string())
                    map[p.get<std::string>()] = origin() + kFileDownload + "?deviceId=" + escapeQueryValue(d->spec.deviceId) +
                                                 "&path=" + escapeQueryValue(p.get<std::string>());
        return cloudReply(0, "success", {{"pathMap", map}});
    }
    // An empty result means the path is not a photo route, and the chain goes on.
    if (auto photo = photoCloudApi(*this, req)) return *photo;
    if (path == kFileDownload) {
        DeviceState* d = deviceById(req.param("deviceId"));
        if (!d) return cloudReply(code::kNotFound, "no such device", nullptr);
        // The Range header is passed along so that fileReply can take it into account.
        return fileReply(localPathFor(d->filesDir, req.param("path")), req.header("range"));
    }
    if (path == "/ota/v1/device/deleteFileList") {
        if (!accountOk(req.param("accessToken"))) return expired();
        DeviceState* d = deviceById(req.param("deviceId"));
        if (!d) return cloudReply(code::kNotFound, "no such device", nullptr);
        if (text(body, "kid") != kidOf(*d)) return cloudReply(code::kDeviceTokenInvalid, "invalid kid", nullptr);
        // This route expects `ssig`, whereas the file address and upgrade progress calls expect
        // `fileSsig`.
        if (text(body, "ssig") != opt.keys.ssig) return cloudReply(code::kBadSsig, "invalid ssig", nullptr);
        if (body.contains("paths") && body["paths"].is_array())
            for (auto& p : body["paths"]) {
                if (!p.is_string()) continue;
                const std::string local = localPathFor(d->filesDir, p.get<std::string>());
                // remove_all deletes whole trees, so a path that maps to nothing or to the device
                // folder itself is passed over.
                if (local.empty() || local == d->filesDir) continue;
                std::error_code ec;
                // The error_code overload reports a failure instead of throwing. The code is not
                // looked at, so the reply is the same whether or not each file could be removed.
                std::filesystem::remove_all(local, ec);
            }
        return recycleStarted();
    }
    // Comes after the routes the cloud answers itself, because the prefix matches every remaining
    // path under "/gateway/api/v1/".
    if (path == kV2Proxy || path.rfind(kV1Gateway, 0) == 0) return gatewayApi(req);

    // An unknown path gets HTTP status 404 as well as kNotFound in the body; the missing-device
    // answers above set just the code.
    Reply r = cloudReply(code::kNotFound, "no such API", nullptr);
    r.status = 404;
    return r;
}

}  // namespace zm::sim
