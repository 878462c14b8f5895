// What the player knows of the item in mpv's hands from its own commands and mpv's events:
// opening, loaded, ended, and the seek mpv has not carried out yet.
#pragma once

#include <cstdint>
#include <string>

/// Main thread only. mpv's reports lag behind the commands sent; this says which of them still
/// hold.
class TItemState
{
public:
    /// A command that makes mpv open playlist item `index` is about to go: from now on the
    /// player is not idle, until mpv has started the item or refused.
    void StartRequested(int index);
    /// ...and went under reply `reply` (0: mpv did not take it).
    void StartSent(uint64_t reply) { FStartingReply = reply; }
    /// A command that leaves mpv with nothing loaded is about to go: whatever mpv still reports
    /// is older.
    void Unloading();
    /// A seek went under reply `reply`.
    void SeekSent(uint64_t reply);
    /// mpv's reply `reply` (ok or not) came.
    void Replied(uint64_t reply, bool ok);

    // mpv's events about its items.
    void Started(const std::string &path);
    void Loaded();
    void Ended();
    /// Playback is ready after a load or a seek.
    void Restarted();

    /// Nothing is loaded, given whether mpv says it is idle.
    [[nodiscard]] bool Idle(bool mpvIdle) const;
    /// Between mpv's announcement that the item is loaded and its start or end.
    [[nodiscard]] bool IsLoaded() const { return FLoaded; }
    /// An item was asked for and mpv has not started it yet; its playlist index.
    [[nodiscard]] bool Starting() const { return FStarting; }
    [[nodiscard]] int StartingIndex() const { return FStartingIndex; }
    /// Starts, loads and ends of items seen so far: a reply about an older item is stale.
    [[nodiscard]] uint64_t Events() const { return FEvents; }
    /// The path of the item mpv started as the player sent it; empty when unknown.
    [[nodiscard]] const std::string &Path() const { return FPath; }
    /// A seek sent has not been carried out: positions mpv reports may be from before it.
    [[nodiscard]] bool SeekPending() const { return FSeekReply != 0; }
    /// Play at the end has asked for the start; mpv still says "at the end" until it is there.
    [[nodiscard]] bool LeavingEnd() const { return FLeavingEnd; }
    void SetLeavingEnd(bool value) { FLeavingEnd = value; }

private:
    /// The last seek sent (its reply id, and whether the reply came) until mpv has carried it
    /// out; 0: none.
    uint64_t FSeekReply = 0;
    bool FSeekAnswered = false;
    bool FLeavingEnd = false;
    /// The start command's reply id until the reply, then 0.
    bool FStarting = false;
    uint64_t FStartingReply = 0;
    int FStartingIndex = -1;
    bool FUnloaded = false;
    /// Between mpv's start and end of an item.
    bool FActive = false;
    std::string FPath;
    bool FLoaded = false;
    uint64_t FEvents = 0;
};
