// The outcome of the file handed to mpv, for those who wait for it.
#include "playback/u_LoadWatcher.h"

void TLoadWatcher::Sent(uint64_t reply, const std::string &path)
{
    FReply = reply;
    FPath = path;
}

bool TLoadWatcher::Answered(uint64_t reply, bool ok, int64_t entry)
{
    if (reply != FReply)
        return false;
    FReply = 0;
    if (ok)
        FEntry = entry;
    return true;
}

void TLoadWatcher::Started(int64_t entry)
{
    if (Watches(entry))
        FStarted = true;
}

void TLoadWatcher::Finish(const std::string &error)
{
    FReply = 0;
    FEntry = -1;
    FPath.clear();
    FStarted = false;
    FOutcome = error;
    // A waiter may hand over the next load, which registers waiters of its own.
    auto waiters = std::move(FWaiters);
    FWaiters.clear();
    for (auto &done : waiters) {
        // Called from the event drain: nothing may reach the event loop.
        try {
            done(error);
        } catch (...) {
        }
    }
}

void TLoadWatcher::WhenLoaded(TDone done)
{
    if (!done)
        return;
    if (FReply == 0 && FEntry < 0)
        done(FOutcome);
    else
        FWaiters.push_back(std::move(done));
}
