// The player's announcement on the local network over DNS-SD (through the Avahi daemon), and the
// other players that announce themselves there.
#pragma once

#include "base/u_PlayerSeen.h"

#include <QObject>
#include <QString>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

/// Publishes, while started, two services on the given port:
///   `_http._tcp`    "Lumbrel on <name>", TXT path=/remote/  (for web browsers and people), and
///   `_lumbrel._tcp` "<name>", TXT version=<version> path=/remote/  (for other players);
/// and browses `_lumbrel._tcp`, keeping the other players it resolves (its own two services left
/// out). The names differ because each list is read by someone else: a list of web services
/// needs to say what this one is, a list of players does not.
///
/// A name taken on the network (or on this host) is replaced by Avahi's alternative
/// ("Alpha" -> "Alpha #2"), both services together. Without the Avahi daemon (or the system bus)
/// it writes NoDaemonLine to standard error, once until the daemon is reached (or the next Start),
/// and goes on; it announces once the daemon is there, and again after the daemon restarts.
///
/// Threads: make, use and destroy it on one thread that runs a Qt event loop (the main thread).
/// Avahi reaches it only through that loop, and its signals are emitted from there too, queued,
/// never from within a call into this object: a slot may call Stop() or destroy it.
class TAnnouncer : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *HttpType = "_http._tcp";
    static constexpr const char *PlayerType = "_lumbrel._tcp";
    /// "Lumbrel on " before the name of the `_http._tcp` service.
    static constexpr const char *HttpNamePrefix = "Lumbrel on ";
    /// A longer name is cut (at a character's end) so that, with the prefix and Avahi's " #n" of
    /// an alternative, it stays within DNS-SD's 63 bytes.
    static constexpr std::size_t MaxNameBytes = 40;
    /// The line written once when there is no daemon to announce through.
    static constexpr const char *NoDaemonLine =
        "lumbrel: no DNS-SD announcement: the Avahi daemon is not running\n";

    explicit TAnnouncer(QObject *parent = nullptr);
    /// Withdraws the announcement.
    ~TAnnouncer() override;
    TAnnouncer(const TAnnouncer &) = delete;
    TAnnouncer &operator=(const TAnnouncer &) = delete;

    /// Announces `name` (empty: "Lumbrel"; invalid UTF-8 dropped, cut to MaxNameBytes) on `port`
    /// with `version`, and starts browsing. With `listenAddress` held by one of this host's
    /// interfaces the services are published on that interface only, else on all. Called while
    /// started, it starts anew with these values. Throws std::invalid_argument for a port outside
    /// 1 to 65535.
    void Start(const std::string &name, int port, const std::string &version,
               const std::string &listenAddress = {});
    /// Withdraws both services, stops browsing and forgets the players (PlayersChanged when
    /// there were any). Nothing happens when not started.
    void Stop();

    [[nodiscard]] bool Started() const;
    /// The name the `_lumbrel._tcp` service is published under now: Start's name, or its
    /// alternative after a collision. Empty when stopped.
    [[nodiscard]] const std::string &Name() const;
    /// The other players seen, ordered by name; empty when stopped or without the daemon.
    [[nodiscard]] const std::vector<TPlayerSeen> &Players() const;

signals:
    /// Players() changed: one came, went, or its address, port or version changed. Several
    /// changes in one turn of the event loop come as one signal.
    void PlayersChanged();
    /// Both services are established on the network under `name` (after every (re)announcement,
    /// so also after a rename or a daemon restart).
    void Announced(const QString &name);

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};
