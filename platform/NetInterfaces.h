#pragma once
// Network interface queries: the primary interface (the one of the default route), its hardware and IPv4
// addresses, and the default gateway.
#include <optional>
#include <string>

namespace zm::platform {

// Name of the interface of the IPv4 default route, else of the first interface that is up, not loopback and
// has an IPv4 address; nullopt when there is none.
std::optional<std::string> primaryInterfaceName();
// Twelve upper-case hex digits without separators; nullopt when the interface has no hardware address.
std::optional<std::string> hardwareAddress(const std::string& interfaceName);
// Dotted IPv4 address of the interface (the last one listed when it has several).
std::optional<std::string> ipv4Address(const std::string& interfaceName);
// Dotted IPv4 address of the default gateway.
std::optional<std::string> defaultGateway();

}  // namespace zm::platform
