// Another player on the local network, as the announcement layer finds it and the remote lists it.
#pragma once

#include <string>
#include <vector>

/// Another player on the network, as its announcement and the resolver tell it.
struct TPlayerSeen {
    std::string Name;                   ///< its instance name, "Living room"
    std::string HostName;               ///< "media-pc.local"
    std::vector<std::string> Addresses; ///< "192.168.1.20", "fd00::5", in the order resolved
    int Port = 0;
    std::string Version;                 ///< its TXT "version"; empty when it has none
    std::vector<std::string> RemoteUrls; ///< its remote at each address a browser can open
                                         ///< ("http://192.168.1.20:8080/remote/"; not fe80::)

    bool operator==(const TPlayerSeen &) const = default;
};
