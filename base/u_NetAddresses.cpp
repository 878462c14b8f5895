// The machine's local network addresses; see u_NetAddresses.h.
#include "base/u_NetAddresses.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>

// Reads the system's interface list and builds the addresses at which the remote can be opened.
// RemoteAddresses passes what LanIPv4Addresses finds through RemoteUrl, while InterfaceIndexOf
// goes the other way, from an address's text to the interface holding it. Nothing is cached, so
// each lookup sees the interfaces as they are then. A list that cannot be read gives an empty
// result or 0, not an exception.
std::vector<std::string> LanIPv4Addresses()
{
    std::vector<std::string> addresses;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    for (const ifaddrs *a = list; a; a = a->ifa_next) {
        // An interface may be listed without an address, so the null test has to come before the
        // family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP) ||
            (a->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto *in = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            continue;
        // An interface with several names for one address lists it once.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.emplace_back(text);
    }
    return addresses;
}

std::string RemoteUrl(const std::string &address, int port, const std::string &path)
{
    // Only IPv6 text has a colon; unbracketed, its last group would run into the port.
    const bool v6 = address.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port) + path;
}

std::vector<std::string> RemoteAddresses(int port)
{
    std::vector<std::string> urls;
    for (const std::string &address : LanIPv4Addresses())
        urls.push_back(RemoteUrl(address, port));
    return urls;
}

unsigned InterfaceIndexOf(const std::string &address)
{
    in_addr v4{};
    in6_addr v6{};
    // Compared in binary, so any spelling matches: "fd00:0::5" finds an interface holding fd00::5.
    const bool isV4 = ::inet_pton(AF_INET, address.c_str(), &v4) == 1;
    if (!isV4 && ::inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return 0;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return 0;
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    for (const ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr)
            continue;
        const bool match =
            isV4 ? a->ifa_addr->sa_family == AF_INET &&
                       reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr ==
                           v4.s_addr
                 : a->ifa_addr->sa_family == AF_INET6 &&
                       std::memcmp(&reinterpret_cast<const sockaddr_in6 *>(a->ifa_addr)->sin6_addr,
                                   &v6, sizeof v6) == 0;
        if (match)
            return ::if_nametoindex(a->ifa_name);
    }
    return 0;
}

std::string LoopbackRemoteAddress(int port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/remote/";
}
