// The machine's local network addresses; see u_NetAddresses.h.
#include "base/u_NetAddresses.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>

std::vector<std::string> LanIPv4Addresses()
{
    std::vector<std::string> addresses;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    for (const ifaddrs *a = list; a; a = a->ifa_next) {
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

std::vector<std::string> RemoteAddresses(int port)
{
    std::vector<std::string> urls;
    for (const std::string &address : LanIPv4Addresses())
        urls.push_back("http://" + address + ":" + std::to_string(port) + "/remote/");
    return urls;
}

std::string LoopbackRemoteAddress(int port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/remote/";
}
