#pragma once
// Address queries behind the reachability watch: a gateway-derived text that changes when the computer moves
// to another network, the default gateway, and the local address.
#include <functional>
#include <optional>
#include <string>

class PNIPAddressManager {
public:
    PNIPAddressManager() = delete;

    // The broadcast address of the first interface that is up and has one; else the default gateway's first
    // three parts followed by ".255"; else "". nullopt when no socket can be opened.
    static std::optional<std::string> getGatewayIPAddress();
    // The IPv4 default route's gateway; nullopt when there is none; "192.168.0.1" when the table cannot be read.
    static std::optional<std::string> nextGetGatewayIPAddress();
    // IPv4 address of the primary interface, "127.0.0.1" when there is none.
    static std::string localIP();

    // Tests replace what the system reports (a computer's networks cannot be switched in a test run).
    using GatewayProvider = std::function<std::optional<std::string>()>;
    static void setGatewayProviderForTesting(GatewayProvider provider);
    // The routing table text that nextGetGatewayIPAddress reads ("/proc/net/route").
    static void setRouteTablePathForTesting(const std::string& path);
};
