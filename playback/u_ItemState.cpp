// The item in mpv's hands, from the commands sent and mpv's events.
#include "playback/u_ItemState.h"

void TItemState::StartRequested(int index)
{
    FUnloaded = false;
    FStarting = true;
    FStartingIndex = index;
}

void TItemState::Unloading()
{
    FUnloaded = true;
    FStarting = false;
    FStartingReply = 0;
    FLoaded = false;
}

void TItemState::SeekSent(uint64_t reply)
{
    FSeekReply = reply;
    FSeekAnswered = false;
}

void TItemState::Replied(uint64_t reply, bool ok)
{
    if (reply == FSeekReply) {
        FSeekAnswered = ok;
        if (!ok)
            FSeekReply = 0;
    }
    if (reply == FStartingReply) {
        FStartingReply = 0;
        if (!ok)
            FStarting = false;
    }
}

void TItemState::Started(const std::string &path)
{
    FLoaded = false;
    FActive = true;
    ++FEvents;
    FSeekReply = 0;
    FLeavingEnd = false;
    // Replies come before what they start: once the reply is in, this is the item.
    if (FStarting && FStartingReply == 0)
        FStarting = false;
    FPath = path;
}

void TItemState::Loaded()
{
    FLoaded = true;
    ++FEvents;
}

void TItemState::Ended()
{
    FLoaded = false;
    FActive = false;
    ++FEvents;
    FSeekReply = 0;
    FLeavingEnd = false;
}

void TItemState::Restarted()
{
    // Restarts come after the replies of the seeks they carry out.
    if (FSeekAnswered)
        FSeekReply = 0;
    FLeavingEnd = false;
}

bool TItemState::Idle(bool mpvIdle) const
{
    if (FStarting)
        return false;
    return FUnloaded || (!FActive && mpvIdle);
}
