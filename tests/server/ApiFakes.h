// Stand-ins for what the remote's interface asks of the main window: the full screen it toggles
// and the players it has seen, as a test sets them.
#pragma once

#include "web/u_ApiHandler.h"

#include <cstdint>
#include <string>
#include <vector>

class TFakeScreen : public IFullScreen
{
public:
    bool On = false;
    [[nodiscard]] bool FullScreen() const override { return On; }
    void SetFullScreen(bool on) override { On = on; }
};

/// The players "seen", as a test sets them.
class TFakePlayersSeen : public IPlayersSeen
{
public:
    std::string Name;
    std::vector<TPlayerSeen> Seen;
    uint64_t Version = 0;
    [[nodiscard]] std::string OwnName() const override { return Name; }
    [[nodiscard]] std::vector<TPlayerSeen> Players() const override { return Seen; }
    [[nodiscard]] uint64_t PlayersVersion() const override { return Version; }
};
