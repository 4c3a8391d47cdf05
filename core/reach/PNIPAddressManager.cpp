#include "core/reach/PNIPAddressManager.h"

#include "platform/NetInterfaces.h"

#include <arpa/inet.h>
#include <glib.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

std::mutex g_mutex;
PNIPAddressManager::GatewayProvider g_provider;
std::string g_routePath = "/proc/net/route";

std::string dotted(in_addr a) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    parts.push_back(cur);
    return parts;
}

std::string gatewayFallback() {
    auto gw = PNIPAddressManager::nextGetGatewayIPAddress();
    if (!gw) return "";
    auto parts = split(*gw, '.');
    if (parts.size() != 4) return "";
    return parts[0] + "." + parts[1] + "." + parts[2] + ".255";
}

}  // namespace

std::optional<std::string> PNIPAddressManager::getGatewayIPAddress() {
    {
        std::lock_guard lock(g_mutex);
        // The provider runs with g_mutex held, so it must not call nextGetGatewayIPAddress or the
        // setters.
        if (g_provider) return g_provider();
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fputs("socket failed\n", stderr);
        return std::nullopt;
    }
    char buffer[4000];
    ifconf ifc{};
    ifc.ifc_len = sizeof buffer;
    ifc.ifc_buf = buffer;
    if (::ioctl(fd, SIOCGIFCONF, &ifc) < 0) {
        std::fputs("ioctl error\n", stderr);
        ::close(fd);
        return gatewayFallback();
    }
    std::string previous;
    // Linux lists IPv4 entries of a fixed size.
    for (int off = 0; off + static_cast<int>(sizeof(ifreq)) <= ifc.ifc_len; off += sizeof(ifreq)) {
        ifreq entry;
        std::memcpy(&entry, buffer + off, sizeof entry);
        if (entry.ifr_addr.sa_family != AF_INET) continue;
        // A name that fills all IFNAMSIZ bytes may lack a terminating zero, hence the bounded
        // length.
        std::string name(entry.ifr_name, strnlen(entry.ifr_name, IFNAMSIZ));
        // An alias such as "eth0:1" counts as "eth0". Only neighbouring repeats are skipped, since
        // just the last name is kept.
        if (auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
        if (name == previous) continue;
        previous = name;
        ifreq q{};
        std::strncpy(q.ifr_name, name.c_str(), IFNAMSIZ - 1);
        if (::ioctl(fd, SIOCGIFFLAGS, &q) < 0) continue;
        // An interface without a broadcast address (loopback, point-to-point) has none to read.
        if (!(q.ifr_flags & IFF_UP) || !(q.ifr_flags & IFF_BROADCAST)) continue;
        // The flags and the broadcast address share a union in ifreq, so this call overwrites the
        // flags; they must be tested before it.
        if (::ioctl(fd, SIOCGIFBRDADDR, &q) < 0) continue;
        in_addr b = reinterpret_cast<sockaddr_in*>(&q.ifr_broadaddr)->sin_addr;
        std::string text = dotted(b);
        g_info("网关地址 : %s", text.c_str());
        ::close(fd);
        return text;
    }
    ::close(fd);
    return gatewayFallback();
}

std::optional<std::string> PNIPAddressManager::nextGetGatewayIPAddress() {
    std::string path;
    {
        std::lock_guard lock(g_mutex);
        // A copy of the path lets the file be read without the lock.
        path = g_routePath;
    }
    std::ifstream in(path);
    if (!in) return "192.168.0.1";
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, dest, gateway, flags;
        if (!(fields >> iface >> dest >> gateway >> flags)) continue;
        unsigned long d = 0, g = 0, f = 0;
        try {
            d = std::stoul(dest, nullptr, 16);
            g = std::stoul(gateway, nullptr, 16);
            f = std::stoul(flags, nullptr, 16);
        } catch (...) {
            continue;
        }
        // Only a default route that goes through a gateway counts; the first one in the table
        // wins, whatever its metric.
        if (!(f & RTF_GATEWAY) || d != 0) continue;
        // On a little-endian machine the field "0101A8C0" is stored as the bytes C0 A8 01 01,
        // which reads 192.168.1.1.
        in_addr a{};
        a.s_addr = static_cast<in_addr_t>(g);  // the table holds addresses in network order
        std::string text = dotted(a);
        g_info("\naddress%s", text.c_str());
        return text;
    }
    return std::nullopt;
}

std::string PNIPAddressManager::localIP() {
    auto name = zm::platform::primaryInterfaceName();
    if (!name) return "127.0.0.1";
    // A primary interface without an IPv4 address also ends in the loopback address.
    return zm::platform::ipv4Address(*name).value_or("127.0.0.1");
}

void PNIPAddressManager::setGatewayProviderForTesting(GatewayProvider provider) {
    std::lock_guard lock(g_mutex);
    g_provider = std::move(provider);
}

void PNIPAddressManager::setRouteTablePathForTesting(const std::string& path) {
    std::lock_guard lock(g_mutex);
    g_routePath = path.empty() ? "/proc/net/route" : path;
}
