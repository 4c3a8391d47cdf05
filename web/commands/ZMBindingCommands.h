#pragma once
// The account-binding and disk commands that the login and desktop pages share (request type 0): bind
// status (1004), disk list (1005), default-disk state (1006), setting it (1007) and the device information
// with its tunnel identifier (1008). Each asks the cloud; the page gives the device and the account token.
#include "core/net/ZMResponseInfo.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>

class ZMBindingCommands {
public:
    using json = nlohmann::ordered_json;
    using Reply = std::function<void(std::int64_t code, const json& data)>;

    static bool handles(std::int64_t cmd) { return cmd >= 1004 && cmd <= 1008; }
    // Runs one command; `loginPage` selects the login page's one difference (a failed bind list in 1004
    // answers with that list's data).
    static void run(std::int64_t cmd, const json& requestInfo, bool loginPage, Reply reply);

    // The account's bind list.
    static void bindListCall(const std::string& accessToken, ZMResponseBlock block);
    // The disk-state query.
    static void diskState(const std::string& deviceId, const std::string& accessToken, ZMResponseBlock block);

    // Addresses, with the query values encoded.
    static std::string gatewayURL(const std::string& accessToken, const std::string& deviceId);
    static std::string bindCheckURL(std::int64_t timestamp);
    static std::string bindListURL(const std::string& accessToken);
    // The bind status of the answers: 28011 with the disk state, or 28009 with whether the device is listed.
    static int bindStatus(std::int64_t bindCode, bool listed, bool diskStatus);
};
