// Avahi's watches as QSocketNotifiers and its timeouts as single-shot QTimers.
#include "net/u_AvahiQtPoll.h"

#include <QSocketNotifier>
#include <algorithm>
#include <avahi-common/timeval.h>

// Avahi calls the static functions through the table of pointers the constructor fills; the two
// that create objects find their TAvahiQtPoll through api->userdata, the two that free them
// through the stored Poll pointer. A socket event goes from its notifier through Dispatch to the
// watch's callback, a timer event straight to the timeout's callback. FWatches and FTimeouts own
// the objects, while Avahi holds plain pointers to them. Freeing moves an object to a retired
// list, which the zero-interval FReaper empties from the event loop, so a callback may free the
// very object it was called for.
struct AvahiWatch {
    TAvahiQtPoll *Poll = nullptr;
    int Fd = -1;
    AvahiWatchCallback Callback = nullptr;
    void *UserData = nullptr;
    // What the callback being run was told; Avahi asks for it with watch_get_events.
    AvahiWatchEvent Happened = static_cast<AvahiWatchEvent>(0);
    std::unique_ptr<QSocketNotifier> Read;
    std::unique_ptr<QSocketNotifier> Write;
};

struct AvahiTimeout {
    TAvahiQtPoll *Poll = nullptr;
    AvahiTimeoutCallback Callback = nullptr;
    void *UserData = nullptr;
    QTimer Timer;
};

namespace
{

// Sets both directions from the mask, so one missing from `events` is switched off: AVAHI_WATCH_IN
// alone enables Read and disables Write.
void Enable(AvahiWatch &watch, AvahiWatchEvent events)
{
    watch.Read->setEnabled((events & AVAHI_WATCH_IN) != 0);
    watch.Write->setEnabled((events & AVAHI_WATCH_OUT) != 0);
}

void Dispatch(AvahiWatch *watch, AvahiWatchEvent event)
{
    // A freed watch waits for the reaper with no callback, should Qt still deliver its event.
    if (!watch->Callback)
        return;
    // Set before the call, so that watch_get_events asked from inside the callback returns this
    // event.
    watch->Happened = event;
    // The callback may free the watch: nothing of it is touched after the call.
    watch->Callback(watch, watch->Fd, event, watch->UserData);
}

// Avahi's times are absolute, on gettimeofday's clock; a QTimer takes an interval.
void Arm(AvahiTimeout &timeout, const struct timeval *tv)
{
    // No time means a timeout that exists but does not run, until an update brings a time.
    if (!tv) {
        timeout.Timer.stop();
        return;
    }
    // avahi_age is now minus `tv`, negative for a time still to come, so the negation gives the
    // microseconds left.
    const AvahiUsec left = -avahi_age(tv);
    // Rounded up so that the timer is not set short: 1500 us left gives 2 ms. A time already past
    // gives 0, which fires from the event loop, not from inside this call.
    const AvahiUsec ms = left <= 0 ? 0 : (left + 999) / 1000;
    // The cap of 86,400,000 ms keeps the cast within int. Starting a running timer restarts it, so
    // an update replaces the earlier time.
    timeout.Timer.start(static_cast<int>(std::min<AvahiUsec>(ms, 24LL * 3600 * 1000)));
}

template <class T> std::unique_ptr<T> Take(std::vector<std::unique_ptr<T>> &from, T *item)
{
    const auto it = std::find_if(from.begin(), from.end(),
                                 [item](const std::unique_ptr<T> &p) { return p.get() == item; });
    if (it == from.end())
        return nullptr;
    // Moved out before the erase, which would otherwise destroy the object with its slot.
    std::unique_ptr<T> taken = std::move(*it);
    from.erase(it);
    return taken;
}

} // namespace

TAvahiQtPoll::TAvahiQtPoll()
{
    FApi.userdata = this;
    FApi.watch_new = WatchNew;
    FApi.watch_update = WatchUpdate;
    FApi.watch_get_events = WatchGetEvents;
    FApi.watch_free = WatchFree;
    FApi.timeout_new = TimeoutNew;
    FApi.timeout_update = TimeoutUpdate;
    FApi.timeout_free = TimeoutFree;
    FReaper.setSingleShot(true);
    FReaper.setInterval(0);
    // FReaper is a member, so the connection ends with it and `this` is valid whenever the lambda
    // runs.
    QObject::connect(&FReaper, &QTimer::timeout, [this] {
        FRetiredWatches.clear();
        FRetiredTimeouts.clear();
    });
}

TAvahiQtPoll::~TAvahiQtPoll() = default;

AvahiWatch *TAvahiQtPoll::WatchNew(const AvahiPoll *api, int fd, AvahiWatchEvent events,
                                   AvahiWatchCallback callback, void *userdata)
{
    auto *poll = static_cast<TAvahiQtPoll *>(api->userdata);
    auto watch = std::make_unique<AvahiWatch>();
    // Stays valid when FWatches grows or shrinks, as only the unique_ptrs move.
    AvahiWatch *raw = watch.get();
    raw->Poll = poll;
    raw->Fd = fd;
    raw->Callback = callback;
    raw->UserData = userdata;
    raw->Read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    raw->Write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    QObject::connect(raw->Read.get(), &QSocketNotifier::activated,
                     [raw] { Dispatch(raw, AVAHI_WATCH_IN); });
    QObject::connect(raw->Write.get(), &QSocketNotifier::activated,
                     [raw] { Dispatch(raw, AVAHI_WATCH_OUT); });
    // A new QSocketNotifier starts enabled, so this also switches off the directions Avahi did not
    // ask for.
    Enable(*raw, events);
    poll->FWatches.push_back(std::move(watch));
    return raw;
}

void TAvahiQtPoll::WatchUpdate(AvahiWatch *watch, AvahiWatchEvent events)
{
    Enable(*watch, events);
}

AvahiWatchEvent TAvahiQtPoll::WatchGetEvents(AvahiWatch *watch)
{
    return watch->Happened;
}

void TAvahiQtPoll::WatchFree(AvahiWatch *watch)
{
    TAvahiQtPoll *poll = watch->Poll;
    Enable(*watch, static_cast<AvahiWatchEvent>(0));
    watch->Callback = nullptr;
    // Take gives nullptr for a watch not in FWatches, and then nothing is retired.
    if (std::unique_ptr<AvahiWatch> taken = Take(poll->FWatches, watch)) {
        poll->FRetiredWatches.push_back(std::move(taken));
        poll->FReaper.start();
    }
}

AvahiTimeout *TAvahiQtPoll::TimeoutNew(const AvahiPoll *api, const struct timeval *tv,
                                       AvahiTimeoutCallback callback, void *userdata)
{
    auto *poll = static_cast<TAvahiQtPoll *>(api->userdata);
    auto timeout = std::make_unique<AvahiTimeout>();
    AvahiTimeout *raw = timeout.get();
    raw->Poll = poll;
    raw->Callback = callback;
    raw->UserData = userdata;
    raw->Timer.setSingleShot(true);
    QObject::connect(&raw->Timer, &QTimer::timeout, [raw] { raw->Callback(raw, raw->UserData); });
    Arm(*raw, tv);
    poll->FTimeouts.push_back(std::move(timeout));
    return raw;
}

void TAvahiQtPoll::TimeoutUpdate(AvahiTimeout *timeout, const struct timeval *tv)
{
    Arm(*timeout, tv);
}

void TAvahiQtPoll::TimeoutFree(AvahiTimeout *timeout)
{
    TAvahiQtPoll *poll = timeout->Poll;
    timeout->Timer.stop();
    if (std::unique_ptr<AvahiTimeout> taken = Take(poll->FTimeouts, timeout)) {
        poll->FRetiredTimeouts.push_back(std::move(taken));
        poll->FReaper.start();
    }
}
