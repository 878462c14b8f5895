// The machine's addresses on the local network, for telling where the remote can be opened.
#pragma once

#include <string>
#include <vector>

/// The IPv4 addresses of the interfaces that are up, loopback left out, in the order the system
/// lists them ("192.168.1.20"); empty when there are none or they cannot be read.
[[nodiscard]] std::vector<std::string> LanIPv4Addresses();

/// Where the phone remote is served on every host.
inline constexpr const char *RemotePath = "/remote/";

/// "http://<address>:<port><path>", an IPv6 address in brackets ("http://[fd00::5]:8080/remote/").
[[nodiscard]] std::string RemoteUrl(const std::string &address, int port,
                                    const std::string &path = RemotePath);

/// RemoteUrl(address, port) for each of LanIPv4Addresses().
[[nodiscard]] std::vector<std::string> RemoteAddresses(int port);

/// The index of the interface that holds `address` (IPv4 or IPv6 text); 0 when no interface
/// holds it or it is no address ("", "0.0.0.0" and "::" are held by none).
[[nodiscard]] unsigned InterfaceIndexOf(const std::string &address);
/// "http://127.0.0.1:<port>/remote/": the remote on this computer alone, which works also
/// without any LAN address.
[[nodiscard]] std::string LoopbackRemoteAddress(int port);
