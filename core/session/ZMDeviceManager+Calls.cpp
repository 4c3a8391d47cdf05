// The cloud and device-proxy calls of the session manager.
#include "core/JsonValues.h"
#include "core/net/QueryValue.h"
#include "core/net/ZMHttpRequest.h"
#include "core/net/ZMHttpURL.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/ImageHeader.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cmath>

namespace {

using json = nlohmann::ordered_json;
using zm::net::queryValue;

// Upper bound, in bytes, on the encoded picture that shrinkIconBytes aims for: 1 MiB. It is
// compared with the file size, not with a pixel count.
constexpr std::size_t kIconLimit = 1048576;

// Absent text becomes "", for calls that send their keys whether or not the caller gave a value.
std::string orEmpty(const std::optional<std::string>& s) { return s.value_or(""); }

// Completions without an access token answer at once, on the caller's thread.
bool answerWithoutToken(const std::string& token, const ZMResponseBlock& block) {
    // A true result means the caller must return without sending anything. On false the block is
    // untouched, so the caller can still move it into the request.
    if (!token.empty()) return false;
    if (block) block(ZMResponseInfo::unknowErrorResponse());
    return true;
}

// Calling an empty std::function throws, so a missing completion is replaced by one that does
// nothing. Reply handlers can then call it without a test.
ZMResponseBlock orNothing(ZMResponseBlock block) {
    if (block) return block;
    return [](const ZMResponseInfoPtr&) {};
}

// Shared route for calls whose credentials already stand in the URL or in the JSON body. The
// completion may be empty.
void post(const std::string& url, const json& params, ZMResponseBlock block) {
    ZMHttpRequest::requestURL(url, ZMHttpRequest::kPost, ZMHttpRequest::Params(params), {}, orNothing(std::move(block)));
}

// One timestamp serves both the signature and the query. Reading the clock twice could give two
// values, and the signature would then not match the time sent with it. Without params the
// signature is made over nullopt and the request carries default Params.
void signedCall(const std::string& path, unsigned method, const std::optional<json>& params, ZMResponseBlock block) {
    const std::int64_t ts = ZMHttpURL::currentTimestamp();
    const std::string sign = ZMHttpURL::signWithParams(params, ts);
    const std::string url = ZMHttpURL::proServersDomen() + path + ZMHttpURL::signedQuery(ts);
    ZMHttpRequest::proRequestURL(url, method, params ? ZMHttpRequest::Params(*params) : ZMHttpRequest::Params(), sign,
                                 {}, orNothing(std::move(block)));
}

// Writes the picture in the named format, with at most one encoder option. The option list is
// null-terminated, so a null key simply ends it and no option is passed. An empty vector means the
// encoding failed.
std::vector<std::uint8_t> encode(GdkPixbuf* pixbuf, const char* type, const char* key = nullptr,
                                 const char* value = nullptr) {
    gchar* buffer = nullptr;
    gsize size = 0;
    std::vector<std::uint8_t> out;
    if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, key, value, nullptr))
        out.assign(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
    // g_free accepts null, so a failed save needs no branch of its own.
    g_free(buffer);
    return out;
}

GdkPixbuf* decode(const std::vector<std::uint8_t>& bytes) {
    GdkPixbufLoader* loader = zm::platform::newCheckedLoader({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    if (!loader) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace

// ---- Helpers of the gateway forms ---------------------------------------------------------------------

std::string ZMDeviceManager::gatewayV1Url(const std::string& path, const std::string& deviceId) const {
    // The path goes in after a slash and unchanged, so it must come without a leading slash and be
    // ready for a URL. Only the token and the device id pass through queryValue.
    return ZMHttpURL::proServersDomen() + "/gateway/api/v1/" + path + "?accessToken=" + queryValue(accessToken()) +
           "&deviceId=" + queryValue(deviceId);
}

std::string ZMDeviceManager::proxyV2Url() const {
    // Takes the device from the session at the moment of the call, whereas gatewayV1Url is told
    // which device to address.
    return ZMHttpURL::proServersDomen() + "/gateway/api/v2/proxy?accessToken=" + queryValue(accessToken()) +
           "&deviceId=" + queryValue(currentConnectDevice().device_id);
}

ZMDeviceManager::json ZMDeviceManager::proxyParams(const std::string& service, const std::string& route) const {
    // All proxy calls share one URL, so the service and route in the body are what tell them
    // apart.
    return json{{"kid", deviceToken()}, {"x-service", service}, {"x-route", route}};
}

void ZMDeviceManager::sendProxy(const std::string& service, const std::string& route, json extra,
                                ZMResponseBlock block) {
    json params = proxyParams(service, route);
    // Extra keys are laid over the common ones, so an extra "kid" would replace the session's.
    // With an empty object the loop does nothing and only the three common keys are sent.
    for (auto& [k, v] : extra.items()) params[k] = v;
    post(proxyV2Url(), params, std::move(block));
}

// ---- Device calls -------------------------------------------------------------------------------------

void ZMDeviceManager::adminGetDeviceDetailInfoWithDeviceId(const std::string& deviceId, ZMResponseBlock complation) {
    json params{{"kid", deviceToken()}, {"ssig", ZMHttpURL::detailSsig()}};
    auto done = orNothing(std::move(complation));
    // Two requests in a row: the function list can only be asked for once the details have
    // supplied the firmware version. The completion runs once, at the end of whichever path is
    // taken.
    post(gatewayV1Url("device/dev/get_info", deviceId), params, [this, done](const ZMResponseInfoPtr& info) {
        // A failed or malformed reply goes back as it came, before the session is touched and
        // without the second request.
        if (info->responseCode() != 0 || !info->responseData().is_object()) {
            done(info);
            return;
        }
        ZMDeviceDetailInfo detail = ZMDeviceDetailInfo::initWithDetailData(info->responseData());
        info->setResponseRecord(detail);
        setCurrentConnectDetailDevice(detail);
        // The getter returns a copy, so the new address takes effect only when the whole record is
        // stored again.
        ZMDeviceInfo device = currentConnectDevice();
        device.ip = detail.wan_wired_ip;
        setCurrentConnectDevice(device);
        getDeviceFunctionListWithDeviceType(device.device_type, detail.versionCode,
                                            [this, done, info](const ZMResponseInfoPtr& functions) {
                                                const json& func = zm::jsonv::member(functions->responseData(), "func");
                                                // A failed function list leaves the stored one in
                                                // place and does not spoil the result: the caller
                                                // still gets the detail reply. Storing comes before
                                                // the completion, so the support checks already use
                                                // the new list when the completion runs.
                                                if (functions->responseCode() == 0 && func.is_object())
                                                    setDeviceSupportFunctionsDic(func);
                                                done(info);
                                            });
    });
}

// Finds the user's own space in one of three ways, depending on what the device supports, and
// stores it together with the secret space below it.
void ZMDeviceManager::getMySpacePathComplation(ZMResponseBlock complation) {
    enum class Variant { Storage, Spaces, SpaceList };
    // Chosen once and captured, so the reply is read in the shape that was asked for even if the
    // function list changes meanwhile. The storage form wins when both capabilities are present;
    // with no function list both checks are false and SpaceList is used.
    const Variant variant = supportStorageTool()    ? Variant::Storage
                            : supportProSpaceList() ? Variant::Spaces
                                                    : Variant::SpaceList;
    auto done = orNothing(std::move(complation));
    auto onReply = [this, variant, done](const ZMResponseInfoPtr& info) {
        if (info->responseCode() != 0) {
            done(info);
            return;
        }
        const json& data = info->responseData();
        std::string path;
        if (variant == Variant::Storage) {
            // The loop does not stop at a match, so the last system disk in the list decides. With
            // is_system_disk 0, 1, 1 the third entry's path is kept.
            const json& list = zm::jsonv::member(data, "storage_list");
            if (list.is_array())
                for (const auto& e : list)
                    if (zm::jsonv::integer(e, "is_system_disk") == 1) path = zm::jsonv::text(e, "path");
        } else if (variant == Variant::Spaces) {
            const json& partitions = zm::jsonv::member(zm::jsonv::member(data, "user"), "partitions");
            // Only the first partition counts. The emptiness test is needed because front() on an
            // empty array is undefined.
            if (partitions.is_array() && !partitions.empty()) path = zm::jsonv::text(partitions.front(), "path");
        } else {
            // A space qualifies only when it is neither public nor external, and as with the disks
            // the last match wins.
            const json& list = zm::jsonv::member(data, "space_list");
            if (list.is_array())
                for (const auto& e : list)
                    if (zm::jsonv::integer(e, "is_public") == 0 && zm::jsonv::integer(e, "is_external") == 0)
                        path = zm::jsonv::text(e, "path");
        }
        // Catches a missing list, a list without a match and a match without a path. The reply was
        // a success, but the caller gets an error and the stored paths stay as they were.
        if (path.empty()) {
            done(ZMResponseInfo::unknowErrorResponse());
            return;
        }
        setMySpacePath(path);
        // A space at "/a/b" gives the secret space "/a/b/.efs".
        setSecretSpacePath(path + "/.efs");
        // A new answer carries just the path text, so the caller sees the same result for all
        // three variants and not the differing service replies.
        auto answer = std::make_shared<ZMResponseInfo>();
        answer->setResponseCode(0);
        answer->setResponseData(path);
        done(answer);
    };
    switch (variant) {
        case Variant::Storage: sendProxy("vex-storage", "/zirivive/v1/storage/list", json::object(), onReply); break;
        case Variant::Spaces: sendProxy("vex-cloud", "/zirivive/v1/basic/file/spaces", json::object(), onReply); break;
        case Variant::SpaceList:
            // This form does not go through sendProxy, so it has to add the device token itself.
            post(gatewayV1Url("basic/file/get_space_list", currentConnectDevice().device_id),
                 json{{"kid", deviceToken()}}, onReply);
            break;
    }
}

void ZMDeviceManager::getDevicePortsInfoComplation(ZMResponseBlock complation) {
    sendProxy("vex-cloud", "/zirivive/v1/device/appInfo", json::object(), std::move(complation));
}

void ZMDeviceManager::acquirePhotoAlbumSetInfoWithResponseBlock(ZMResponseBlock responseBlock) {
    sendProxy("vex-cloud", "/zirivive/v1/photoAlbum/gallery/setting", json::object(), std::move(responseBlock));
}

void ZMDeviceManager::createPhotoAlbumWithPaths(const std::optional<std::vector<std::string>>& paths,
                                                ZMResponseBlock responseBlock) {
    // Starts as an explicit array so that absent or empty paths are sent as [] and not as null.
    json list = json::array();
    if (paths)
        for (const auto& p : *paths) list.push_back(p);
    sendProxy("vex-cloud", "/zirivive/v1/photoAlbum/gallery/batchCreate", json{{"path", list}}, std::move(responseBlock));
}

void ZMDeviceManager::getDeviceSpaceListComplation(ZMResponseBlock complation) {
    auto done = orNothing(std::move(complation));
    post(gatewayV1Url("device/disk/get_list", currentConnectDevice().device_id), json{{"kid", deviceToken()}},
         [done](const ZMResponseInfoPtr& info) {
             // The typed disk list is attached as the record of a successful reply; a failed one
             // is passed on without a record being set here.
             if (info->responseCode() == 0) info->setResponseRecord(ZMDiskInfo::mountedDisksFromData(info->responseData()));
             done(info);
         });
}

// Brings a folder path to one leading slash and no trailing one: "a/b/" becomes "/a/b". Absent
// gives "/", while empty text stays empty. A single trailing slash is removed, so "/a//" becomes
// "/a/".
std::string ZMDeviceManager::normalisedListPath(const std::optional<std::string>& path) {
    if (!path) return "/";
    std::string p = *path;
    // Has to come before back(), which is undefined on an empty string.
    if (p.empty()) return p;
    if (p.back() == '/') p.pop_back();
    // The emptiness test handles "/": the line above has just removed its only character, and the
    // slash is put back here.
    if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
    return p;
}

void ZMDeviceManager::dmNasGetFileListWithPath(const std::optional<std::string>& path, std::int32_t, std::int32_t startIndex,
                                               std::int32_t count, std::int64_t sortType, bool, ZMResponseBlock completion) {
    json params{{"kid", deviceToken()},
                {"path", normalisedListPath(path)},
                {"offset", startIndex},
                {"len", count},
                {"sort_type", sortType}};
    auto done = orNothing(std::move(completion));
    // The caller's start index and count travel as "offset" and "len", so a page of 50 after the
    // first 100 entries is offset 100, len 50.
    post(gatewayV1Url("basic/file/get_list", currentConnectDevice().device_id), params,
         [done](const ZMResponseInfoPtr& info) {
             if (info->responseCode() == 0 && info->responseData().is_object()) {
                 info->setResponseRecord(ZMFileListResponse::initWithListData(info->responseData()));
             } else {
                 // Runs for errors and also for a success whose data is not an object. The
                 // response code is not changed, so code 0 alone does not promise that a record is
                 // present.
                 info->clearResponseData();
             }
             done(info);
         });
}

void ZMDeviceManager::dmCreateFileWithFileInfo(const ZMFileInfo& fileInfo, ZMResponseBlock completion) {
    // Only the path of the record is used, and it is sent as given, without normalisedListPath.
    post(gatewayV1Url("basic/file/mkdir", currentConnectDevice().device_id),
         json{{"kid", deviceToken()}, {"path", fileInfo.path}}, std::move(completion));
}

// ---- Cloud calls --------------------------------------------------------------------------------------

void ZMDeviceManager::acquireDeviceAccountInfoWithUserId(const std::optional<std::string>& userId,
                                                         ZMResponseBlock responseBlock) {
    // Read once, so the token that was checked is the one that is sent even if another thread
    // replaces it in between.
    const std::string token = accessToken();
    if (answerWithoutToken(token, responseBlock)) return;
    json params{{"ak", token}};
    // An absent id is left out of the body entirely and not sent as empty text.
    if (userId) params["userId"] = *userId;
    post(ZMHttpURL::proServersDomen() + "/account/app/dorer/v1/getUserInfo", params, std::move(responseBlock));
}

void ZMDeviceManager::upDateDeviceAccountInfoWithNickName(const std::optional<std::string>& nickName,
                                                          const std::optional<std::string>& iconPath,
                                                          ZMResponseBlock responseBlock) {
    const std::string token = accessToken();
    if (answerWithoutToken(token, responseBlock)) return;
    json params{{"ak", token}};
    // Each value is added only when given, so the name or the picture can be updated without
    // mentioning the other.
    if (nickName) params["nickname"] = *nickName;
    if (iconPath) params["uesrImage"] = *iconPath;
    post(ZMHttpURL::proServersDomen() + "/account/app/dorer/v1/updateUserInfo", params, std::move(responseBlock));
}

// Re-encodes the picture and scales it down until it fits kIconLimit or no further progress is
// possible. The result can therefore still be over the limit, and bytes that can't be decoded come
// back unchanged.
std::vector<std::uint8_t> ZMDeviceManager::shrinkIconBytes(const std::vector<std::uint8_t>& icon) {
    // The picture travels in its lossless form when that is small enough.
    std::vector<std::uint8_t> current = icon;
    if (GdkPixbuf* original = decode(icon)) {
        // The lossless form can be larger than the compressed input, so a small file may exceed
        // the limit here and enter the loop. If this encoding fails, the input bytes are kept.
        auto tiff = encode(original, "tiff");
        if (!tiff.empty()) current = std::move(tiff);
        g_object_unref(original);
    }
    std::size_t lastSize = 0;
    // The comparison with the previous size ends the loop when a pass changes nothing; without it
    // a picture that can't shrink would loop forever. Starting from 0 lets the first pass run.
    while (current.size() > kIconLimit && current.size() != lastSize) {
        lastSize = current.size();
        GdkPixbuf* image = decode(current);
        if (!image) break;
        // The factor applies to both sides, so the area shrinks by its square, hence the root. At
        // 4 MiB it is sqrt(1/4) = 0.5, and 2000x1000 becomes 1000x500. Encoded size does not
        // follow area exactly, so the loop measures again.
        const double factor = std::sqrt(static_cast<double>(kIconLimit) / static_cast<double>(current.size()));
        // The cast rounds down, so a one-pixel side at factor 0.5 would become 0, which the scaler
        // does not accept.
        const int w = std::max(1, static_cast<int>(gdk_pixbuf_get_width(image) * factor));
        const int h = std::max(1, static_cast<int>(gdk_pixbuf_get_height(image) * factor));
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(image, w, h, GDK_INTERP_BILINEAR);
        // The scaled picture is a separate object, so the source can go now, before the null test,
        // and is released on both paths.
        g_object_unref(image);
        if (!scaled) break;
        auto jpeg = encode(scaled, "jpeg", "quality", "100");
        g_object_unref(scaled);
        // Leaving here keeps the bytes of the last successful step as the result.
        if (jpeg.empty()) break;
        current = std::move(jpeg);
    }
    return current;
}

void ZMDeviceManager::upDateDeviceAccountIconWithIcon(const std::vector<std::uint8_t>& icon,
                                                      ZMResponseBlock responseBlock) {
    const std::string token = accessToken();
    if (answerWithoutToken(token, responseBlock)) return;
    const std::string url = ZMHttpURL::proServersDomen() + "/user/v1/upload?accessToken=" + queryValue(token) +
                            "&appId=" + queryValue(ZMHttpURL::appID()) +
                            "&timestamp=" + std::to_string(ZMHttpURL::currentTimestamp());
    // The body is the picture itself, which is why the token travels in the query. Shrinking
    // happens on the caller's thread, before the request is made, and can take time for a large
    // picture.
    ZMHttpRequest::requestURL(url, ZMHttpRequest::kPost, ZMHttpRequest::Params(shrinkIconBytes(icon)), {},
                              orNothing(std::move(responseBlock)));
}

void ZMDeviceManager::acquireDeviceAccessToken(const std::optional<std::string>& deviceId,
                                               const std::optional<std::string>& deviceType,
                                               const std::optional<std::string>& uniqueKey,
                                               ZMResponseBlock responseBlock) {
    // There is no early answer for an empty access token here. Absent values become empty text, so
    // all four keys are always in the body.
    json params{{"ak", accessToken()},
                {"deviceId", orEmpty(deviceId)},
                {"deviceType", orEmpty(deviceType)},
                {"client_unique_key", orEmpty(uniqueKey)}};
    post(ZMHttpURL::proServersDomen() + "/app/api/dorer/v3/devAccessTokenV2" +
             ZMHttpURL::signedQuery(ZMHttpURL::currentTimestamp()),
         params, std::move(responseBlock));
}

void ZMDeviceManager::deviceBindDorerAccountStatuWithUserId(const std::optional<std::string>& userId,
                                                            const std::optional<std::string>& deviceId,
                                                            const std::optional<std::string>& deviceType, std::int64_t,
                                                            ZMResponseBlock responseBlock) {
    // As in acquireDeviceAccessToken, absent values are sent as empty text and no key is left out.
    json params{{"ak", accessToken()},
                {"userId", orEmpty(userId)},
                {"deviceId", orEmpty(deviceId)},
                {"deviceType", orEmpty(deviceType)},
                {"bindType", 1}};
    post(ZMHttpURL::proServersDomen() + "/app/api/dorer/v3/accountIsBind" +
             ZMHttpURL::signedQuery(ZMHttpURL::currentTimestamp()),
         params, std::move(responseBlock));
}

// Token and device id come from the caller and not from the session, so a device other than the
// current one can be asked about.
void ZMDeviceManager::getDeviceOtaStatusWithAccessToken(const std::string& token, const std::string& deviceId,
                                                        ZMResponseBlock andComplation) {
    auto done = orNothing(std::move(andComplation));
    post(ZMHttpURL::proServersDomen() + "/ota/v1/device/queryProgress?accessToken=" + queryValue(token),
         json{{"deviceId", deviceId}, {"ssig", ZMHttpURL::fileSsig()}}, [done](const ZMResponseInfoPtr& info) {
             const json& data = info->responseData();
             // Turns a successful reply into kUpgradeRunning while an upgrade is unfinished: a
             // true status with progress 99 is rewritten, with progress 100 it stays a success.
             // Callers can then tell by the code alone.
             if (info->responseCode() == 0 && zm::jsonv::truth(data, "status") &&
                 zm::jsonv::integer(data, "progress") <= 99)
                 info->setResponseCode(kUpgradeRunning);
             done(info);
         });
}

void ZMDeviceManager::getDeviceStatusWithDorerAccessToken(const std::string& token, const std::string& deviceId,
                                                          ZMResponseBlock complation) {
    auto done = orNothing(std::move(complation));
    // The upgrade question comes first because its answer can end the call. This relies on
    // kUpgradeRunning not being 0: a running upgrade then leaves through the same branch as an
    // error.
    getDeviceOtaStatusWithAccessToken(token, deviceId, [this, token, deviceId, done](const ZMResponseInfoPtr& ota) {
        if (ota->responseCode() != 0) {
            done(ota);
            return;
        }
        // Devices with a storage pool get a default status record without a further request. The
        // check reads the session's function list, so that list must belong to the device being
        // asked about.
        if (supportStorageTool()) {
            auto answer = std::make_shared<ZMResponseInfo>();
            answer->setResponseCode(0);
            answer->setResponseRecord(ZMDeviceStatusInfo{});
            done(answer);
            return;
        }
        post(ZMHttpURL::proServersDomen() + "/app/api/dorer/v3/devStatus?accessToken=" + queryValue(token),
             json{{"deviceId", deviceId}}, [this, done](const ZMResponseInfoPtr& info) {
                 if (info->responseCode() == 0)
                     info->setResponseRecord(ZMDeviceStatusInfo::initWithStatusData(info->responseData(), supportStorageTool()));
                 done(info);
             });
    });
}

void ZMDeviceManager::getLatestErrCodeDetailResponseBlock(ZMResponseBlock responseBlock) {
    signedCall("/user/other/v1/latestErrCodeDetail", ZMHttpRequest::kGet, std::nullopt, std::move(responseBlock));
}

void ZMDeviceManager::getDeviceFunctionListWithDeviceType(const std::string& deviceType,
                                                          const std::string& deviceFwVersion,
                                                          ZMResponseBlock responseBlock) {
    const std::string url = ZMHttpURL::proServersDomen() + "/user/other/v1/funclist?deviceType=" +
                            queryValue(deviceType) + "&version=" + queryValue(deviceFwVersion);
    // Only fetches the list. Storing its "func" object is left to the caller, as
    // adminGetDeviceDetailInfoWithDeviceId does.
    ZMHttpRequest::proRequestURL(url, ZMHttpRequest::kGet, {}, "", {}, orNothing(std::move(responseBlock)));
}

void ZMDeviceManager::judgePhoneNumberHaveRegisted(const std::optional<std::string>& phone,
                                                   const std::optional<std::string>& area,
                                                   ZMResponseBlock responseBlock) {
    std::string areaCode = orEmpty(area);
    // Removes every plus sign, so "+86" is sent as "86". This happens before signedCall, so the
    // signature covers the cleaned text.
    std::erase(areaCode, '+');
    signedCall("/user/v1/checkPhoneIsRegisted", ZMHttpRequest::kPost,
               json{{"areaCode", areaCode}, {"phone", orEmpty(phone)}}, std::move(responseBlock));
}

std::string ZMDeviceManager::updateCheckVersionText(const std::optional<std::string>& version) {
    if (!version) return "";
    std::size_t parts = 1;
    for (char c : *version)
        if (c == '.') ++parts;
    return parts < 4 ? *version + ".0" : *version;
}

void ZMDeviceManager::checkAppUpdateWithVersion(const std::optional<std::string>& version, std::int64_t,
                                                ZMResponseBlock completion) {
    signedCall("/fixer/v1/ota/latestVersion", ZMHttpRequest::kPost,
               json{{"productId", "MAC01"},
                    {"version", updateCheckVersionText(version)},
                    {"mac", "00:11:22:33:44:55"},
                    {"language", 1}},
               std::move(completion));
}

void ZMDeviceManager::sendAppLogWithPath(const std::string& path, const std::string& version,
                                         const std::string& descri, ZMResponseBlock responseBlock) {
    // Separates the parts of the form, so this text must not occur inside the fields or the file.
    const std::string boundary = "wfWiEWrgEFA9A78512weF7106A";
    std::string body;
    // A null value marks the field whose text is built in and filled in by the loop. The other
    // entries point at the caller's strings, which outlive the loop.
    const std::pair<const char*, const std::string*> fields[] = {
        {"productId", nullptr}, {"version", &version}, {"descrypt", &descri}};
    for (auto [name, value] : fields) {
        // The empty line ends the part's headers; without it the value would be read as another
        // header.
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
        body += value ? *value : std::string("DORER-Mac(Z.08)");
        body += "\r\n";
    }
    // Only the last path component is sent as the file name, not the local folders. GLib allocates
    // the result, so it is copied and freed.
    gchar* base = g_path_get_basename(path.c_str());
    std::string fileName = base ? base : "";
    g_free(base);
    std::string mime = "application/octet-stream";
    if (fileName.find('.') != std::string::npos) {
        // The type is guessed from the name alone, as no file data is passed. The guess is a
        // platform content type and still has to be turned into a MIME type, which can fail; the
        // generic type then stays.
        gchar* type = g_content_type_guess(fileName.c_str(), nullptr, 0, nullptr);
        if (gchar* m = type ? g_content_type_get_mime_type(type) : nullptr) {
            mime = m;
            g_free(m);
        }
        g_free(type);
    }
    gchar* contents = nullptr;
    gsize length = 0;
    std::string fileBytes;
    // An unreadable file does not stop the upload: the form is sent with an empty file part.
    // Assigning with the length keeps zero bytes inside the log.
    if (g_file_get_contents(path.c_str(), &contents, &length, nullptr)) fileBytes.assign(contents, length);
    g_free(contents);
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
            "\";Content-Type=" + mime + "\r\n\r\n";
    body += fileBytes;
    // The two dashes after the boundary close the form. The line break before it belongs to the
    // delimiter and not to the file.
    body += "\r\n--" + boundary + "--\r\n";
    // The length has to be taken here, with the body complete and before it is moved into the
    // request.
    ZMHttpRequest::Headers headers{{"Content-Type", "multipart/form-data; boundary=" + boundary},
                                   {"Content-Length", std::to_string(body.size())}};
    auto done = orNothing(std::move(responseBlock));
    ZMHttpRequest::requestWithBody(ZMHttpURL::proServersDomen() + "/service/UploadLogServlet", "POST", std::move(body),
                                   headers, 60.0, [done](unsigned status, const ZMResponseInfoPtr&) {
                                       auto answer = std::make_shared<ZMResponseInfo>();
                                       // Only the HTTP status decides, and the parsed reply is
                                       // ignored. Any status but 200, even 204, is reported as an
                                       // unknown error.
                                       answer->setResponseCode(status == 200 ? 0 : ZMResponseInfo::kUnknownError);
                                       done(answer);
                                   });
}
