#pragma once
// Fixed facts of the cloud service that are build settings: the origin, the application identifier and key,
// the "ssig" values, the signature prefix and modulus, the brand host and the tunnel stand-in's targets.
// Compiled-in defaults, each replaced by the same key of $XDG_CONFIG_HOME/Morvanti/service.json when present.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace zm::net {

struct ServiceSettings {
    std::string origin;      // "origin": scheme and host, no trailing "/"
    std::string appId;       // "appId"
    std::string appKey;      // "appKey": salt of the signature; never sent
    std::string ssig;        // "ssig"
    std::string detailSsig;  // "detailSsig": the device-detail call
    std::string fileSsig;    // "fileSsig": the upgrade-status and file-address calls
    std::string signPrefix;  // "signPrefix"
    std::int64_t signModulus = 1;  // "signModulus", at least 1
    std::string brandHost;   // "brandHost"
    std::string probeUrl;    // "probeUrl": the public address the login page's internet probe asks
    std::string signInSitePrefix;  // "signInSitePrefix": outside sign-in site opened in the browser; "" none
    std::map<std::string, std::string> tunnelTargets;  // "tunnelTargets": tunnel identifier -> host

    static ServiceSettings defaults();
    // The defaults overlaid by the keys of the file at `path` that have the right type; a missing or
    // unreadable file leaves the defaults.
    static ServiceSettings loadFromFile(const std::string& path);
    // $XDG_CONFIG_HOME/Morvanti/service.json
    static std::string filePath();

    // The settings in force, read from filePath() on first use. Safe from any thread.
    static std::shared_ptr<const ServiceSettings> current();
    // Reads the file again (tests and the demo write it before they start the client).
    static void reload();
};

}  // namespace zm::net
