// The machine's addresses on the local network, for telling where the remote can be opened.
#pragma once

#include <string>
#include <vector>

/// The IPv4 addresses of the interfaces that are up, loopback left out, in the order the system
/// lists them ("192.168.1.20"); empty when there are none or they cannot be read.
[[nodiscard]] std::vector<std::string> LanIPv4Addresses();

/// "http://<address>:<port>/remote/" for each of LanIPv4Addresses().
[[nodiscard]] std::vector<std::string> RemoteAddresses(int port);

/// "http://127.0.0.1:<port>/remote/": the remote on this computer alone, which works also
/// without any LAN address.
[[nodiscard]] std::string LoopbackRemoteAddress(int port);
