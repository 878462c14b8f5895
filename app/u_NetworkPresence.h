// This player on the local network: announced while the server is active, and the other players
// seen there, as the remote's interface reads them.
#pragma once

#include "web/u_ApiHandler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TAnnouncer;
struct TNetworkSettings;

/// Main thread only (it owns the announcer, which runs on the Qt event loop).
class TNetworkPresence : public IPlayersSeen
{
public:
    TNetworkPresence();
    /// Withdraws the announcement.
    ~TNetworkPresence() override;
    TNetworkPresence(const TNetworkPresence &) = delete;
    TNetworkPresence &operator=(const TNetworkPresence &) = delete;

    /// `changed` is called from the event loop whenever OwnName() or Players() may have changed.
    void SetChanged(std::function<void()> changed);
    /// The server listens on `port` (and `listenAddress`, empty: every interface): announces
    /// `name` there with this program's version unless `network` turns the announcement off.
    /// Without the Avahi daemon, one line on stderr; the program runs on.
    void Activate(const TNetworkSettings &network, const std::string &name, int port,
                  const std::string &listenAddress);
    /// The server stops: the announcement is withdrawn and the players seen forgotten.
    void Deactivate();

    /// The name announced now (Avahi's alternative after a collision), else the one last given.
    [[nodiscard]] std::string OwnName() const override;
    [[nodiscard]] std::vector<TPlayerSeen> Players() const override;
    [[nodiscard]] uint64_t PlayersVersion() const override { return FVersion; }

private:
    std::unique_ptr<TAnnouncer> FAnnouncer;
    std::function<void()> FChanged;
    std::string FName;
    uint64_t FVersion = 1;
};
