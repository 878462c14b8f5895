// DNS-SD through the Avahi client library, driven by Qt's event loop (TAvahiQtPoll): one client,
// one entry group holding both services, one browser and a resolver per service and interface.
#include "net/u_Announcer.h"

#include "base/u_NetAddresses.h"
#include "base/u_Text.h"
#include "net/u_AvahiQtPoll.h"

#include <QTimer>
#include <algorithm>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>
#include <utility>

namespace
{

// Deleters that let std::unique_ptr own Avahi's C handles. avahi_client_free also frees the
// groups, browsers and resolvers made from that client, so their own pointers must be reset before
// the client's, or they would be freed twice.
struct TClientFree {
    void operator()(AvahiClient *c) const { avahi_client_free(c); }
};
struct TGroupFree {
    void operator()(AvahiEntryGroup *g) const { avahi_entry_group_free(g); }
};
struct TBrowserFree {
    void operator()(AvahiServiceBrowser *b) const { avahi_service_browser_free(b); }
};
struct TResolverFree {
    void operator()(AvahiServiceResolver *r) const { avahi_service_resolver_free(r); }
};
// For strings that Avahi allocates: they go back through avahi_free, not delete.
struct TAvahiFree {
    void operator()(char *p) const { avahi_free(p); }
};

/// A failed client is replaced at once when the daemon went away (the new one waits for it on
/// the bus), otherwise (no bus, say) after this long, so that it does not spin.
constexpr int RetryMs = 3000;

/// One interface and protocol on which a service was seen, with its resolver kept open so that a
/// change of address, port or TXT comes in too.
struct TSighting {
    // Together with Protocol this identifies a sighting among those of one service name; Browsed
    // compares both to skip duplicates and to find the one to remove.
    AvahiIfIndex Interface = AVAHI_IF_UNSPEC;
    AvahiProtocol Protocol = AVAHI_PROTO_UNSPEC;
    std::unique_ptr<AvahiServiceResolver, TResolverFree> Resolver;
    // False until the resolver first answers and again after it fails; Publish passes over the
    // sighting meanwhile.
    bool Resolved = false;
    std::string HostName;
    std::string Address;
    int Port = 0;
    std::string Version;
    std::string Path;
};

// Returns an empty string both when the key is missing and when it has no value, so callers cannot
// tell the two apart.
std::string ValueOf(AvahiStringList *txt, const char *key)
{
    AvahiStringList *entry = avahi_string_list_find(txt, key);
    char *k = nullptr;
    char *v = nullptr;
    // On success the pair is allocated for the caller, hence the two owners below. The value's
    // size is not asked for, so a value holding a zero byte ends there.
    if (!entry || avahi_string_list_get_pair(entry, &k, &v, nullptr) != 0)
        return {};
    const std::unique_ptr<char, TAvahiFree> keyOwner(k);
    const std::unique_ptr<char, TAvahiFree> valueOwner(v);
    // An entry without "=" has a key but a null value, from which no std::string may be built.
    return v ? std::string(v) : std::string();
}

// A path from another host goes into a URL that pages show: only a plain absolute path is taken.
std::string UsablePath(const std::string &path)
{
    // A player that announces no path comes here with an empty string and gets the default as
    // well.
    if (path.empty() || path[0] != '/')
        return RemotePath;
    // Bytes above ASCII are refused whether char is signed or not: as negative values they fall
    // under the first test, as large ones under the second. "/a b" fails on its space.
    for (const char c : path)
        if (c <= ' ' || c > '~' || c == '"' || c == '<' || c == '>' || c == '\\')
            return RemotePath;
    return path;
}

// Copies the name one whole UTF-8 character at a time, so that the cut never splits one.
std::string ShortName(const std::string &name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = Utf8SequenceLength(name, i);
        // A length of 0 marks a byte that starts no valid character: it alone is dropped and the
        // scan resumes at the next byte.
        if (n == 0) {
            ++i;
            continue;
        }
        // With 39 bytes copied, a 2-byte character would make 41, over the limit of 40: the name
        // ends at 39 bytes, and a shorter character further on is not taken either.
        if (out.size() + n > TAnnouncer::MaxNameBytes)
            break;
        out.append(name, i, n);
        i += n;
    }
    // Also reached when every byte of the name was dropped as invalid.
    return out.empty() ? std::string("Lumbrel") : out;
}

// No exception may cross back into Avahi's C code.
template <class F> void Guarded(F &&body) noexcept
{
    // What `body` had done before it threw stays done: the error is only written out, and the
    // event loop goes on.
    try {
        body();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "lumbrel: DNS-SD: %s\n", e.what());
    } catch (...) {
        std::fputs("lumbrel: DNS-SD: unexpected error\n", stderr);
    }
}

void Report(const char *what, int error)
{
    std::fprintf(stderr, "lumbrel: DNS-SD: %s: %s\n", what, avahi_strerror(error));
}

} // namespace

// Start makes a client through Connect; its state changes arrive in ClientState, which on RUNNING
// registers the services and starts the browser. The browser's events add and remove sightings in
// Browsed, their resolvers fill them in through Resolved, and Publish turns them into FPlayers.
// The static On... functions are the C callbacks: they get `this` back from the user pointer and
// run the matching method inside Guarded.
class TAnnouncer::TImpl
{
public:
    explicit TImpl(TAnnouncer &owner) : FOwner(owner)
    {
        // Each failure asks for one new attempt; a failed attempt starts the timer again itself.
        FReconnect.setSingleShot(true);
        QObject::connect(&FReconnect, &QTimer::timeout, [this] { Guarded([this] { Connect(); }); });
    }
    // Frees the Avahi objects without Publish, so no signal is posted to an owner that is being
    // destroyed.
    ~TImpl() { DropClient(); }
    TImpl(const TImpl &) = delete;
    TImpl &operator=(const TImpl &) = delete;

    void Start(const std::string &name, int port, const std::string &version,
               const std::string &listenAddress)
    {
        // Checked before Stop(), so a bad port throws and leaves a running announcement as it was.
        if (port < 1 || port > 65535)
            throw std::invalid_argument("DNS-SD: port out of range: " + std::to_string(port));
        Stop();
        // Set before Connect(): avahi_client_new may call ClientState at once, and Register and
        // Browse do nothing while this is false.
        FStarted = true;
        FName = ShortName(name);
        FPort = static_cast<std::uint16_t>(port);
        FVersion = version;
        // Index 0 means that no interface holds the address; the services then go out on all of
        // them.
        const unsigned index = InterfaceIndexOf(listenAddress);
        FInterface = index == 0 ? AVAHI_IF_UNSPEC : static_cast<AvahiIfIndex>(index);
        Connect();
    }

    void Stop()
    {
        if (!FStarted)
            return;
        FStarted = false;
        // A retry still pending would otherwise make a new client after the stop.
        FReconnect.stop();
        DropClient();
        FName.clear();
        FToldMissing = false;
        // The sightings are gone by now, so this empties FPlayers and posts the signal if there
        // were any.
        Publish();
    }

    bool FStarted = false;
    std::string FName;
    // The list as last published; Publish compares the new one with it to decide whether to
    // signal.
    std::vector<TPlayerSeen> FPlayers;

private:
    // Replaces whatever client there is. It runs from Start or from the timer, not from a client
    // callback, so the old client may be freed here.
    void Connect()
    {
        DropClient();
        int error = 0;
        // Avahi calls OnClient from inside avahi_client_new already, with the new client.
        AvahiClient *client =
            avahi_client_new(FPoll.Api(), AVAHI_CLIENT_NO_FAIL, OnClient, this, &error);
        // With AVAHI_CLIENT_NO_FAIL a missing daemon is no error here but the state
        // AVAHI_CLIENT_CONNECTING; null is left for other failures, such as an unreachable system
        // bus.
        if (!client) {
            DropChildren();
            TellMissing(error);
            FReconnect.start(RetryMs);
            return;
        }
        // Callbacks made during avahi_client_new ran while FClient was still empty, which is why
        // the handlers use the client they are passed and not this member.
        FClient.reset(client);
    }

    // The group, browser and resolvers belong to the client: they go first.
    void DropChildren()
    {
        FSightings.clear();
        FBrowser.reset();
        FGroup.reset();
    }
    void DropClient()
    {
        DropChildren();
        FClient.reset();
    }

    // Errors that amount to "no daemon" share one line, written once until FToldMissing is cleared
    // by a running client or by Stop. Other errors are reported each time.
    void TellMissing(int error)
    {
        if (error != AVAHI_OK && error != AVAHI_ERR_NO_DAEMON && error != AVAHI_ERR_DISCONNECTED &&
            error != AVAHI_ERR_DBUS_ERROR) {
            Report("the Avahi client failed", error);
            return;
        }
        if (FToldMissing)
            return;
        FToldMissing = true;
        std::fputs(NoDaemonLine, stderr);
    }

    static void OnClient(AvahiClient *client, AvahiClientState state, void *self)
    {
        Guarded([&] { static_cast<TImpl *>(self)->ClientState(client, state); });
    }
    void ClientState(AvahiClient *client, AvahiClientState state)
    {
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            // The daemon was reached, so losing it later is worth a new line.
            FToldMissing = false;
            // This state can come again for the same client, after the host name was settled anew:
            // Register then refills the group that was reset, and Browse keeps the browser it has.
            Register(client);
            Browse(client);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name is being settled: nothing may be announced under it until it runs.
            if (FGroup)
                avahi_entry_group_reset(FGroup.get());
            break;
        case AVAHI_CLIENT_CONNECTING:
            // The group, browser and resolvers are made afresh when the client gets to RUNNING.
            DropChildren();
            Publish();
            TellMissing(AVAHI_ERR_NO_DAEMON);
            break;
        case AVAHI_CLIENT_FAILURE: {
            const int error = avahi_client_errno(client);
            DropChildren();
            Publish();
            TellMissing(error);
            // The client cannot be freed from its own callback: the timer does it, then a new
            // one waits for the daemon to come back.
            FReconnect.start(error == AVAHI_ERR_DISCONNECTED ? 0 : RetryMs);
            break;
        }
        }
    }

    // Puts both services into the one group, so that they are committed, reset and renamed
    // together. Returns the first negative Avahi code; the group may then hold the first service
    // alone, so the caller must reset it before trying again.
    int AddServices()
    {
        // The TXT entries are passed as separate arguments ended by a null pointer.
        const std::string path = std::string("path=") + RemotePath;
        const std::string version = "version=" + FVersion;
        const std::string httpName = HttpNamePrefix + FName;
        int r = avahi_entry_group_add_service(
            FGroup.get(), FInterface, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
            httpName.c_str(), HttpType, nullptr, nullptr, FPort, path.c_str(), nullptr);
        if (r < 0)
            return r;
        r = avahi_entry_group_add_service(FGroup.get(), FInterface, AVAHI_PROTO_UNSPEC,
                                          static_cast<AvahiPublishFlags>(0), FName.c_str(),
                                          PlayerType, nullptr, nullptr, FPort, version.c_str(),
                                          path.c_str(), nullptr);
        return r;
    }

    // Works on the bare name, without the HTTP prefix, so both services get the same number even
    // if only one of them collided. Repeated calls count on: "Alpha #2" becomes "Alpha #3". The
    // name stays as it is when Avahi returns none.
    void Rename()
    {
        const std::unique_ptr<char, TAvahiFree> next(avahi_alternative_service_name(FName.c_str()));
        if (next)
            FName = next.get();
    }

    // Fills and commits the group if it is empty. Called when the client runs and after a
    // collision, so it must bear being called again.
    void Register(AvahiClient *client)
    {
        if (!FStarted)
            return;
        if (!FGroup) {
            FGroup.reset(avahi_entry_group_new(client, OnGroup, this));
            if (!FGroup) {
                Report("no entry group", avahi_client_errno(client));
                return;
            }
        }
        // The services are in the group already; adding them again would collide with themselves.
        if (!avahi_entry_group_is_empty(FGroup.get()))
            return;
        int r = AddServices();
        // A name held by another service of this host is refused at once, not probed.
        for (int tries = 0; r == AVAHI_ERR_COLLISION && tries < 100; ++tries) {
            // Removes what was added under the refused name, perhaps the first service only,
            // before both are added under the next one.
            avahi_entry_group_reset(FGroup.get());
            Rename();
            r = AddServices();
        }
        // Nothing is announced before the commit, and its success only means that the request was
        // taken: the outcome comes later in GroupState.
        if (r >= 0)
            r = avahi_entry_group_commit(FGroup.get());
        // Also reached when 100 renames did not help. The reset leaves the group empty, so a later
        // Register can try again.
        if (r < 0) {
            Report("the services could not be published", r);
            avahi_entry_group_reset(FGroup.get());
        }
    }

    static void OnGroup(AvahiEntryGroup *group, AvahiEntryGroupState state, void *self)
    {
        Guarded([&] { static_cast<TImpl *>(self)->GroupState(group, state); });
    }
    // Uses the group it is passed: Avahi may call back from inside avahi_entry_group_new, before
    // FGroup is set.
    void GroupState(AvahiEntryGroup *group, AvahiEntryGroupState state)
    {
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            PostAnnounced();
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Another host has one of the names: both services move to the next name together.
            // Avahi asks to reuse the group rather than make a new one.
            Rename();
            avahi_entry_group_reset(group);
            // The reset above made the group empty, so Register adds and commits both services
            // under the new name.
            Register(avahi_entry_group_get_client(group));
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            Report("the announcement failed",
                   avahi_client_errno(avahi_entry_group_get_client(group)));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }

    // Watches all interfaces, even when the services are published on one only. If the browser
    // cannot be made FBrowser stays null, and the next RUNNING state tries again.
    void Browse(AvahiClient *client)
    {
        if (!FStarted || FBrowser)
            return;
        FBrowser.reset(avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                 PlayerType, nullptr,
                                                 static_cast<AvahiLookupFlags>(0), OnBrowse, this));
        if (!FBrowser)
            Report("no browser", avahi_client_errno(client));
    }

    using TKey = std::pair<std::string, std::string>; // name, domain

    static void OnBrowse(AvahiServiceBrowser *browser, AvahiIfIndex interface,
                         AvahiProtocol protocol, AvahiBrowserEvent event, const char *name,
                         const char *type, const char *domain, AvahiLookupResultFlags flags,
                         void *self)
    {
        Guarded([&] {
            static_cast<TImpl *>(self)->Browsed(browser, interface, protocol, event, name, type,
                                                domain, flags);
        });
    }
    // A service is reported once per interface and protocol, so one player may have several
    // sightings under its name and domain.
    void Browsed(AvahiServiceBrowser *browser, AvahiIfIndex interface, AvahiProtocol protocol,
                 AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                 AvahiLookupResultFlags flags)
    {
        switch (event) {
        case AVAHI_BROWSER_NEW: {
            // This client's own services; the daemon marks them so.
            if (flags & AVAHI_LOOKUP_RESULT_OUR_OWN)
                return;
            // This makes an empty entry for a name not seen before; it is erased again below if no
            // resolver can be made.
            std::vector<TSighting> &seen = FSightings[TKey(name, domain)];
            for (const TSighting &s : seen)
                if (s.Interface == interface && s.Protocol == protocol)
                    return;
            TSighting sighting;
            sighting.Interface = interface;
            sighting.Protocol = protocol;
            sighting.Resolver.reset(avahi_service_resolver_new(
                avahi_service_browser_get_client(browser), interface, protocol, name, type, domain,
                AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0), OnResolve, this));
            if (!sighting.Resolver) {
                Report("no resolver",
                       avahi_client_errno(avahi_service_browser_get_client(browser)));
                if (seen.empty())
                    FSightings.erase(TKey(name, domain));
                return;
            }
            // Nothing is published yet: the sighting has no address until Resolved fills it in.
            seen.push_back(std::move(sighting));
            break;
        }
        case AVAHI_BROWSER_REMOVE: {
            const auto it = FSightings.find(TKey(name, domain));
            if (it == FSightings.end())
                return;
            // Erasing a sighting frees its resolver too, so no more answers come for it.
            std::erase_if(it->second, [&](const TSighting &s) {
                return s.Interface == interface && s.Protocol == protocol;
            });
            if (it->second.empty())
                FSightings.erase(it);
            Publish();
            break;
        }
        case AVAHI_BROWSER_FAILURE:
            Report("browsing failed",
                   avahi_client_errno(avahi_service_browser_get_client(browser)));
            break;
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
        case AVAHI_BROWSER_ALL_FOR_NOW:
            break;
        }
    }

    static void OnResolve(AvahiServiceResolver *resolver, AvahiIfIndex, AvahiProtocol,
                          AvahiResolverEvent event, const char *, const char *, const char *,
                          const char *hostName, const AvahiAddress *address, uint16_t port,
                          AvahiStringList *txt, AvahiLookupResultFlags, void *self)
    {
        Guarded([&] {
            static_cast<TImpl *>(self)->Resolved(resolver, event, hostName, address, port, txt);
        });
    }
    void Resolved(AvahiServiceResolver *resolver, AvahiResolverEvent event, const char *hostName,
                  const AvahiAddress *address, uint16_t port, AvahiStringList *txt)
    {
        // A sighting is found by its resolver's address, which stays the same when the vector
        // moves its elements. An answer that matches none is ignored.
        TSighting *sighting = nullptr;
        for (auto &[key, seen] : FSightings)
            for (TSighting &s : seen)
                if (s.Resolver.get() == resolver)
                    sighting = &s;
        if (!sighting)
            return;
        if (event == AVAHI_RESOLVER_FOUND && address) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(text, sizeof text, address);
            sighting->Resolved = true;
            sighting->HostName = hostName ? hostName : "";
            sighting->Address = text;
            sighting->Port = port;
            sighting->Version = ValueOf(txt, "version");
            sighting->Path = UsablePath(ValueOf(txt, "path"));
        } else {
            // It stays listed as seen but not shown until the resolver finds it again.
            sighting->Resolved = false;
        }
        Publish();
    }

    // Players() from the sightings; the signal when it differs.
    void Publish()
    {
        // The list is rebuilt whole each time. The map's order makes it sorted by name, then by
        // domain, so equal sightings give equal lists and the comparison below holds.
        std::vector<TPlayerSeen> players;
        for (const auto &[key, seen] : FSightings) {
            TPlayerSeen player;
            player.Name = key.first;
            for (const TSighting &s : seen) {
                if (!s.Resolved)
                    continue;
                // Port 0 means that no resolved sighting was taken yet: the first one gives the
                // host name, port and version, the later ones only add addresses and URLs.
                if (player.Port == 0) {
                    player.HostName = s.HostName;
                    player.Port = s.Port;
                    player.Version = s.Version;
                }
                // A player reached at one address through two interfaces gives two sightings but
                // one address and one URL.
                if (std::find(player.Addresses.begin(), player.Addresses.end(), s.Address) !=
                    player.Addresses.end())
                    continue;
                // A link-local address is listed here even though it gets no URL.
                player.Addresses.push_back(s.Address);
                // A browser cannot open a link-local IPv6 address without its zone.
                if (!SameText(s.Address.substr(0, 4), "fe80"))
                    player.RemoteUrls.push_back(RemoteUrl(s.Address, s.Port, s.Path));
            }
            // A player without a resolved sighting is left out until one answers.
            if (player.Port != 0)
                players.push_back(std::move(player));
        }
        if (players == FPlayers)
            return;
        FPlayers = std::move(players);
        // Three changes before the queued call runs update FPlayers three times but post one call;
        // the slots then read the newest list.
        if (FChangePosted)
            return;
        FChangePosted = true;
        QMetaObject::invokeMethod(
            &FOwner,
            [this] {
                // Cleared before the signal, so that a change made by a slot posts a new one.
                // Nothing of this object may be touched after the emit, as a slot may destroy it.
                FChangePosted = false;
                emit FOwner.PlayersChanged();
            },
            Qt::QueuedConnection);
    }

    void PostAnnounced()
    {
        // The name is copied now, so a rename before the queued call runs does not alter what was
        // announced. Qt drops the call if the owner is destroyed first.
        QMetaObject::invokeMethod(
            &FOwner, [this, name = QString::fromStdString(FName)] { emit FOwner.Announced(name); },
            Qt::QueuedConnection);
    }

    TAnnouncer &FOwner;
    // Before every Avahi object, so that it is destroyed after them.
    TAvahiQtPoll FPoll;
    std::uint16_t FPort = 0;
    std::string FVersion;
    AvahiIfIndex FInterface = AVAHI_IF_UNSPEC;
    bool FToldMissing = false;
    bool FChangePosted = false;
    QTimer FReconnect;
    // Members are destroyed in reverse order, so the client declared before its group, browser and
    // resolvers outlives them, as in DropChildren.
    std::unique_ptr<AvahiClient, TClientFree> FClient;
    std::unique_ptr<AvahiEntryGroup, TGroupFree> FGroup;
    std::unique_ptr<AvahiServiceBrowser, TBrowserFree> FBrowser;
    // An entry whose last sighting goes is erased, so the lists in it are not left empty.
    std::map<TKey, std::vector<TSighting>> FSightings;
};

TAnnouncer::TAnnouncer(QObject *parent) : QObject(parent), FImpl(std::make_unique<TImpl>(*this)) {}

// Defined here because the unique_ptr needs the complete TImpl to delete it.
TAnnouncer::~TAnnouncer() = default;

void TAnnouncer::Start(const std::string &name, int port, const std::string &version,
                       const std::string &listenAddress)
{
    FImpl->Start(name, port, version, listenAddress);
}

void TAnnouncer::Stop()
{
    FImpl->Stop();
}

bool TAnnouncer::Started() const
{
    return FImpl->FStarted;
}

// A reference to the live name: a collision or Stop() changes it, so copy it to keep it.
const std::string &TAnnouncer::Name() const
{
    return FImpl->FName;
}

// The list behind this reference is replaced as soon as the players change, before PlayersChanged
// is emitted; do not hold iterators into it across the event loop or a Stop().
const std::vector<TPlayerSeen> &TAnnouncer::Players() const
{
    return FImpl->FPlayers;
}
