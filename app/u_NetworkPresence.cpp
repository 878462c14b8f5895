// This player on the local network; see u_NetworkPresence.h.
#include "app/u_NetworkPresence.h"

#include "config/u_Settings.h"
#include "net/u_Announcer.h"

// Joins the announcer's two signals into the one FChanged callback, with Activate and Deactivate
// starting and stopping what sends them. The announcer is the context of both connections, so they
// end with it.
TNetworkPresence::TNetworkPresence() : FAnnouncer(std::make_unique<TAnnouncer>())
{
    // The announcer's signals are queued from its own event-loop turn, so a slot may use it.
    QObject::connect(FAnnouncer.get(), &TAnnouncer::PlayersChanged, FAnnouncer.get(), [this] {
        // Counted before the call, so that a callback reading PlayersVersion() gets the new
        // number: 2 after the first change.
        ++FVersion;
        if (FChanged)
            FChanged();
    });
    QObject::connect(FAnnouncer.get(), &TAnnouncer::Announced, FAnnouncer.get(), [this] {
        if (FChanged)
            FChanged();
    });
}

// Defaulted here, where TAnnouncer is complete, as unique_ptr needs it to be for deleting.
TNetworkPresence::~TNetworkPresence() = default;

void TNetworkPresence::SetChanged(std::function<void()> changed)
{
    FChanged = std::move(changed);
}

void TNetworkPresence::Activate(const TNetworkSettings &network, const std::string &name, int port,
                                const std::string &listenAddress)
{
    FName = name;
    if (network.Announce)
        FAnnouncer->Start(name, port, LUMBREL_VERSION, listenAddress);
    else
        FAnnouncer->Stop();
    // Called with announcing turned off too, since the new FName alone may change OwnName().
    if (FChanged)
        FChanged();
}

void TNetworkPresence::Deactivate()
{
    FAnnouncer->Stop();
}

std::string TNetworkPresence::OwnName() const
{
    return FAnnouncer->Name().empty() ? FName : FAnnouncer->Name();
}

std::vector<TPlayerSeen> TNetworkPresence::Players() const
{
    return FAnnouncer->Players();
}
