#include "web/hosts/ZMPageAddresses.h"

#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "core/net/ServiceSettings.h"
#include "core/net/ZMHttpURL.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/Xdg.h"
#include "web/localweb/ZMLocalWebServer.h"

#include <glib.h>

#include <regex>

namespace {
std::string q(const std::string& v) { return ZMPageAddresses::queryValue(v); }
// The port is read at each call, so an address kept from an earlier server run may name a
// different port.
std::string localServer() { return "http://127.0.0.1:" + std::to_string(ZMLocalWebServer::runningPort()); }
}  // namespace

// Starts with "?", so it must follow an address that has no query of its own yet.
std::string ZMPageAddresses::sessionQuery() {
    auto& dm = ZMFunctionTools::singleDeviceManager();
    ZMDeviceInfo device = dm.currentConnectDevice();
    ZMDorerAccountModel account = dm.dorerAccountModel();
    return "?kid=" + q(dm.deviceToken()) + "&ak=" + q(dm.accessToken()) + "&deviceId=" + q(device.device_id) +
           "&userId=" + q(account.userId) + "&userName=" + q(account.phoneNumber) + "&deviceType=" + q(device.device_type) +
           "&isDeskApp=1&isMacOS=1";
}

std::string ZMPageAddresses::queryValue(const std::string& v) {
    // Everything but the unreserved characters, so that a value cannot end its member or add one.
    char* e = g_uri_escape_string(v.c_str(), nullptr, FALSE);
    // GLib returns a new string, or null on failure, which becomes "". As an example, "a&b=c"
    // comes out as "a%26b%3Dc" and stays one value.
    std::string out = e ? e : "";
    g_free(e);
    return out;
}

std::string ZMPageAddresses::loginAddress() { return ZMHttpURL::webDomainWithType(0) + "?isDeskAppLogin=1"; }
std::string ZMPageAddresses::desktopAddress() { return ZMHttpURL::webDomainWithType(1) + sessionQuery(); }
std::string ZMPageAddresses::photoAddress() { return ZMHttpURL::webDomainWithType(2) + sessionQuery(); }
std::string ZMPageAddresses::updateAddress() { return ZMHttpURL::webDomainWithType(3); }

std::string ZMPageAddresses::cameraAddress(const std::string& ip, const std::string& port) {
    // The query stands behind "#", so it belongs to the fragment: the page's script can read it,
    // but the browser doesn't send it in the HTTP request.
    return "http://" + ip + ":" + port + "/mvos/#/realtime-monitor" + sessionQuery();
}

std::string ZMPageAddresses::localDesktopAddress() { return localServer() + sessionQuery(); }
std::string ZMPageAddresses::localNewDesktopAddress() { return localServer() + "/mvos/#/desktop" + sessionQuery(); }
std::string ZMPageAddresses::localLoginAddress() { return localServer() + "/mvos/index.html?isDeskAppLogin=1"; }

std::string ZMPageAddresses::offlineAddress() {
    char* uri = g_filename_to_uri(zm::platform::resourcePath("web/none.html").c_str(), nullptr, nullptr);
    if (!uri) return {};
    std::string base = uri;
    g_free(uri);
    auto& tools = ZMFunctionTools::shareFunctionTools();
    nlohmann::ordered_json params{{"title", tools.localizedStringFromKeyString("app_name")},
                                  {"tip", tools.localizedStringFromKeyString("web_none_network_tip")},
                                  {"tray", tools.localizedStringFromKeyString("btn_retry")},
                                  {"exist", tools.localizedStringFromKeyString("exist_client")}};
    return ZMFunctionTools::urlWithbasePath(base, params).value_or("");
}

std::string ZMPageAddresses::withoutTokens(const std::string& address) {
    // "?kid=abc&ak=xyz&deviceId=7" becomes "?kid=&ak=&deviceId=7". The leading ? or & keeps names
    // that merely end in "ak" from matching. A value runs up to the next & or #, and queryValue
    // encodes both, so no rest of a token stays behind.
    static const std::regex tokens("([?&](kid|ak)=)[^&#]*");
    return std::regex_replace(address, tokens, "$1");
}

std::string ZMPageAddresses::probeAddress() { return zm::net::ServiceSettings::current()->probeUrl; }
