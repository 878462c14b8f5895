// Avahi's event loop interface over Qt's: the Avahi client's sockets and timers become
// QSocketNotifiers and QTimers, so every Avahi callback runs on the thread of Qt's event loop.
#pragma once

#include <QTimer>
#include <avahi-common/watch.h>
#include <memory>
#include <vector>

/// One AvahiPoll whose watches and timeouts live in the event loop of the thread that made it.
/// Make it, use it and destroy it on that thread, after every Avahi object that uses it is freed.
/// Avahi's callbacks (those of the watches and timeouts, so those of the client, its entry groups,
/// browsers and resolvers) then run on that thread, from its event loop, never from a call into
/// Avahi's poll interface itself.
class TAvahiQtPoll
{
public:
    TAvahiQtPoll();
    ~TAvahiQtPoll();
    TAvahiQtPoll(const TAvahiQtPoll &) = delete;
    TAvahiQtPoll &operator=(const TAvahiQtPoll &) = delete;

    /// The interface to hand to avahi_client_new; valid while this object lives.
    [[nodiscard]] const AvahiPoll *Api() const { return &FApi; }

private:
    static AvahiWatch *WatchNew(const AvahiPoll *api, int fd, AvahiWatchEvent events,
                                AvahiWatchCallback callback, void *userdata);
    static void WatchUpdate(AvahiWatch *watch, AvahiWatchEvent events);
    static AvahiWatchEvent WatchGetEvents(AvahiWatch *watch);
    static void WatchFree(AvahiWatch *watch);
    static AvahiTimeout *TimeoutNew(const AvahiPoll *api, const struct timeval *tv,
                                    AvahiTimeoutCallback callback, void *userdata);
    static void TimeoutUpdate(AvahiTimeout *timeout, const struct timeval *tv);
    static void TimeoutFree(AvahiTimeout *timeout);

    AvahiPoll FApi{};
    std::vector<std::unique_ptr<AvahiWatch>> FWatches;
    std::vector<std::unique_ptr<AvahiTimeout>> FTimeouts;
    // Avahi frees a watch or timeout from inside its own callback, while Qt is still delivering
    // the notifier's or timer's event: freed ones wait here until the event loop is back.
    std::vector<std::unique_ptr<AvahiWatch>> FRetiredWatches;
    std::vector<std::unique_ptr<AvahiTimeout>> FRetiredTimeouts;
    QTimer FReaper;
};
