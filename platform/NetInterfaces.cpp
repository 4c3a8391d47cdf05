/*
 * Finds the machine's main network interface and its addresses from two Linux sources. The routing
 * table in /proc gives the gateway and the preferred interface name; the getifaddrs list gives
 * addresses and, without a default route, the interface name. Nothing is cached: each call reads
 * its source afresh, so two calls in a row can see different network states.
 */
#include "platform/NetInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace zm::platform {

namespace {
struct DefaultRoute {
    std::string interfaceName;
    std::string gateway;
};

// The first default route of /proc/net/route (destination 0, flags up).
std::optional<DefaultRoute> readDefaultRoute() {
    std::ifstream in("/proc/net/route");
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string iface, dest, gw, flags;
        // Only the first four columns are needed; a line with fewer is skipped.
        if (!(ss >> iface >> dest >> gw >> flags)) continue;
        if (dest != "00000000") continue;
        unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
        if (!(f & 0x1)) continue;  // RTF_UP
        // On a little-endian machine 0101A8C0 parses to 0x0101A8C0, which lies in memory as the
        // bytes C0 A8 01 01 and prints as 192.168.1.1.
        unsigned long g = std::strtoul(gw.c_str(), nullptr, 16);
        in_addr a{};
        a.s_addr = static_cast<in_addr_t>(g);  // the file holds the address in network order, as hex of the word
        char buf[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a, buf, sizeof buf);
        return DefaultRoute{iface, buf};
    }
    return std::nullopt;
}

template <typename F>
void forEachAddress(F&& f) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs can list an interface with a null address; filtering here lets the callbacks
        // read ifa_addr->sa_family unchecked.
        if (i->ifa_addr && i->ifa_name) f(*i);
    }
    freeifaddrs(list);
}
}  // namespace

std::optional<std::string> primaryInterfaceName() {
    if (auto r = readDefaultRoute()) return r->interfaceName;
    std::optional<std::string> found;
    forEachAddress([&](const ifaddrs& i) {
        // A callback cannot stop the walk, so once a name is found the remaining entries are
        // passed over and the first match stays.
        if (found || i.ifa_addr->sa_family != AF_INET) return;
        if ((i.ifa_flags & IFF_LOOPBACK) || !(i.ifa_flags & IFF_UP)) return;
        found = i.ifa_name;
    });
    return found;
}

std::optional<std::string> hardwareAddress(const std::string& interfaceName) {
    std::optional<std::string> mac;
    forEachAddress([&](const ifaddrs& i) {
        if (mac || interfaceName != i.ifa_name || i.ifa_addr->sa_family != AF_PACKET) return;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(i.ifa_addr);
        // Only a six-byte address fits the format below: twelve digits and the closing NUL fill
        // the 13 bytes of buf.
        if (ll->sll_halen != 6) return;
        char buf[13] = {};
        std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", ll->sll_addr[0], ll->sll_addr[1],
                      ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
        mac = buf;
    });
    return mac;
}

std::optional<std::string> ipv4Address(const std::string& interfaceName) {
    std::optional<std::string> ip;
    forEachAddress([&](const ifaddrs& i) {
        if (interfaceName != i.ifa_name || i.ifa_addr->sa_family != AF_INET) return;
        char buf[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(i.ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) ip = buf;
    });
    return ip;
}

std::optional<std::string> defaultGateway() {
    if (auto r = readDefaultRoute()) return r->gateway;
    return std::nullopt;
}

}  // namespace zm::platform
