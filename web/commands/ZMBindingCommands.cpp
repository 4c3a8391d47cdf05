/*
 * Runs the binding and disk commands of both pages as HTTP calls and turns their answers into a
 * code and data. Disk commands go through one gateway address with the real route in the body,
 * while bind check and bind list have addresses of their own. Command 1004 combines up to three
 * calls (check, list, disk state) into one status number, and 1008 joins two answers. A step
 * starts only after the one before it has succeeded, and the first failure is what the page gets.
 */
#include "web/commands/ZMBindingCommands.h"

#include "core/JsonValues.h"
#include "core/ZMSDKTools.h"
#include "core/net/ZMHttpRequest.h"
#include "core/net/ZMHttpURL.h"
#include "web/hosts/ZMPageAddresses.h"

namespace {
using json = ZMBindingCommands::json;
constexpr std::int64_t kBound = 28009;
constexpr std::int64_t kNotBound = 28011;

std::string q(const std::string& v) { return ZMPageAddresses::queryValue(v); }

// A null pointer, absent data and a JSON null all become an empty object; other data passes
// unchanged, whatever its type.
json dataOrEmpty(const ZMResponseInfoPtr& info) {
    if (info && info->hasResponseData() && !info->responseData().is_null()) return info->responseData();
    return json::object();
}

void gateway(const std::string& accessToken, const std::string& deviceId, const std::string& route, json extra,
             ZMResponseBlock block) {
    json params{{"x-service", "zprocd"}, {"x-route", route}, {"kid", ""}};
    // Extras are laid over the fixed fields, so one with the same name wins: an extra "kid" would
    // replace the empty text.
    for (auto& [k, v] : extra.items()) params[k] = v;
    ZMHttpRequest::requestURL(ZMBindingCommands::gatewayURL(accessToken, deviceId), ZMHttpRequest::kPost, params, {},
                              std::move(block));
}

void bindList(const std::string& accessToken, ZMResponseBlock block) {
    ZMBindingCommands::bindListCall(accessToken, std::move(block));
}

// The first listed device with that id, or null.
json listedDevice(const ZMResponseInfoPtr& list, const std::string& deviceId) {
    // An id must be a JSON string to match. The type is tested before it is read, because reading
    // a number as text would throw; a device listed with id 7 is thus not found by "7".
    const json& devices = zm::jsonv::member(list->responseData(), "devices");
    if (devices.is_array())
        for (const auto& d : devices)
            if (d.is_object() && d.contains("deviceId") && d["deviceId"].is_string() && d["deviceId"].get<std::string>() == deviceId)
                return d;
    return nullptr;
}
}  // namespace

std::string ZMBindingCommands::gatewayURL(const std::string& accessToken, const std::string& deviceId) {
    return ZMHttpURL::proServersDomen() + "/gateway/api/v2/proxy?accessToken=" + q(accessToken) + "&deviceId=" + q(deviceId);
}

std::string ZMBindingCommands::bindCheckURL(std::int64_t timestamp) {
    return ZMHttpURL::proServersDomen() + "/app/api/dorer/v3/accountIsBind?appId=" + q(ZMHttpURL::appID()) +
           "&timestamp=" + std::to_string(timestamp);
}

std::string ZMBindingCommands::bindListURL(const std::string& accessToken) {
    // Asks for one page of at most 100 devices, and the lookups here search only that page.
    return ZMHttpURL::proServersDomen() + "/app/api/dorer/v2/accountBindList?appId=" + q(ZMHttpURL::appID()) +
           "&accessToken=" + q(accessToken) + "&page=1&limit=100";
}

void ZMBindingCommands::bindListCall(const std::string& accessToken, ZMResponseBlock block) {
    ZMHttpRequest::requestURL(bindListURL(accessToken), ZMHttpRequest::kPost, json{{"ak", accessToken}}, {}, std::move(block));
}

// For code 28011 `listed` does not matter: disk ready gives 1, not ready 2. For other codes an
// unlisted device gives 3, and a listed one 4 with the disk ready or 5 without.
int ZMBindingCommands::bindStatus(std::int64_t bindCode, bool listed, bool diskStatus) {
    if (bindCode == kNotBound) return diskStatus ? 1 : 2;
    if (!listed) return 3;
    return diskStatus ? 4 : 5;
}

void ZMBindingCommands::diskState(const std::string& deviceId, const std::string& accessToken, ZMResponseBlock block) {
    gateway(accessToken, deviceId, "/pcnas/disk/status", json::object(), std::move(block));
}

// Callers ask handles() first, since a number without a case here returns with no reply.
// `loginPage` changes one thing only: the data sent when the bind list of command 1004 fails. The
// callbacks capture copies, as they may run after this function has returned.
void ZMBindingCommands::run(std::int64_t cmd, const json& info, bool loginPage, Reply reply) {
    const std::string deviceId = zm::jsonv::text(info, "deviceId");
    const std::string token = zm::jsonv::text(info, "accessToken");
    auto passThrough = [reply](const ZMResponseInfoPtr& r) { reply(r->responseCode(), dataOrEmpty(r)); };
    switch (cmd) {
    case 1004: {
        json params{{"ak", token},
                    {"userId", zm::jsonv::text(info, "userId")},
                    {"deviceId", deviceId},
                    {"deviceType", zm::jsonv::text(info, "deviceType")},
                    {"bindType", 1}};
        ZMHttpRequest::requestURL(
            bindCheckURL(ZMHttpURL::currentTimestamp()), ZMHttpRequest::kPost, params, {},
            [=](const ZMResponseInfoPtr& check) {
                const std::int64_t code = check->responseCode();
                // The last step of both the bound and the unbound path. A null `bindInfo` leaves
                // that field out of the reply.
                auto withDisk = [=](bool listed, json bindInfo) {
                    diskState(deviceId, token, [=](const ZMResponseInfoPtr& disk) {
                        // Without a disk state no status can be worked out, so the disk call's
                        // code goes back with empty data.
                        if (disk->responseCode() != 0) {
                            reply(disk->responseCode(), json::object());
                            return;
                        }
                        // Only a JSON true counts as ready; 1, "true" or a missing field reads as
                        // false.
                        bool status = zm::jsonv::member(disk->responseData(), "status") == json(true);
                        json data{{"bindStatus", bindStatus(code, listed, status)}};
                        if (!bindInfo.is_null()) data["bindInfo"] = bindInfo;
                        reply(0, data);
                    });
                };
                // An unbound device skips the bind list. With code 28011 and disk status true the
                // page gets code 0 and bindStatus 1, without bindInfo.
                if (code == kNotBound) {
                    withDisk(false, nullptr);
                    return;
                }
                // The check reports its result through its code, so even 0 ends here: the page
                // then gets code 0 and data without a bindStatus.
                if (code != kBound) {
                    reply(code, json::object());
                    return;
                }
                const json& d = check->responseData();
                json bindInfo{{"area", zm::jsonv::text(d, "area")},
                              {"phone", zm::jsonv::text(d, "phone")},
                              {"email", zm::jsonv::text(d, "email")}};
                bindList(token, [=](const ZMResponseInfoPtr& list) {
                    if (list->responseCode() != 0) {
                        // The login page also gets the data of the failed list, the desktop page
                        // an empty object.
                        reply(list->responseCode(), loginPage ? dataOrEmpty(list) : json::object());
                        return;
                    }
                    if (listedDevice(list, deviceId).is_null()) {
                        // The same 3 that bindStatus gives for an unlisted device, sent directly
                        // because the disk state would not change it.
                        reply(0, json{{"bindStatus", 3}, {"bindInfo", bindInfo}});
                        return;
                    }
                    withDisk(true, bindInfo);
                });
            });
        return;
    }
    case 1005:
        gateway(token, deviceId, "/pcnas/disk/list", json::object(), passThrough);
        return;
    case 1006:
        diskState(deviceId, token, passThrough);
        return;
    case 1007: {
        // The key is spelled as the page sends it. The label keeps its JSON type; only null or a
        // missing one becomes an empty text.
        const json& label = zm::jsonv::member(info, "diskLable");
        gateway(token, deviceId, "/pcnas/disk/update", json{{"diskRoot", label.is_null() ? json("") : label}}, passThrough);
        return;
    }
    case 1008:
        gateway(token, deviceId, "/pcnas/info", json::object(), [=](const ZMResponseInfoPtr& information) {
            if (information->responseCode() != 0) {
                reply(information->responseCode(), dataOrEmpty(information));
                return;
            }
            // Anything but an object is replaced, because setting "uuid" on an array or a text
            // below would throw.
            json data = information->responseData().is_object() ? information->responseData() : json::object();
            // Mutable, because the captured copy of `data` gets the uuid before it is sent.
            bindList(token, [=](const ZMResponseInfoPtr& list) mutable {
                if (list->responseCode() != 0) {
                    reply(list->responseCode(), dataOrEmpty(list));
                    return;
                }
                json device = listedDevice(list, deviceId);
                // A device that is not listed is no error here: the reply has code 0 and an empty
                // uuid.
                data["uuid"] = device.is_null() ? std::string() : zm::jsonv::text(device, "uuid");
                reply(0, data);
            });
        });
        return;
    default:
        return;
    }
}
