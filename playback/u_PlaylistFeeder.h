// Hands a playlist to mpv a hundred loads at a time, remembers which mpv entry is which item,
// and tells when every item of a playlist has failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

/// mpv refuses requests once its queue of replies is full, about a thousand: a long playlist
/// goes over while few of its loads await their reply. Main thread only.
class TPlaylistFeeder
{
public:
    /// A playlist item as it goes to mpv.
    struct TEntry {
        std::string Path;
        int Index = 0;
    };

    /// A new playlist, `items` in order: the first goes to mpv at once (the caller sends it),
    /// the rest wait for SendQueued. Forgets the entries of the last one.
    void Begin(const std::vector<std::string> &items);
    /// Not a playlist (or none any more): nothing waits to go, and no playlist outcome is told.
    void Reset();
    /// Forgets what mpv's entries were; a new media replaces them.
    void ForgetEntries() { FEntries.clear(); }
    /// The playlist is gone: nothing more goes, and no entry is known.
    void Clear();

    /// Hands `load` the waiting items while fewer than a hundred loads await their reply.
    void SendQueued(const std::function<void(const TEntry &)> &load);
    /// A load went to mpv; its reply came (`entry`: mpv's entry id, -1 when it failed).
    void LoadSent() { ++FLoadsInFlight; }
    void LoadAnswered(int64_t entry, const TEntry &item);

    /// The playlist was edited: each known item's index becomes `renumber(index)`, and an item
    /// for which that is -1 is forgotten.
    void Renumber(const std::function<int(int)> &renumber);
    /// Items still wait to go to mpv.
    [[nodiscard]] bool Feeding() const { return !FQueued.empty(); }

    /// The item of mpv's entry `entry`; nullptr when unknown.
    [[nodiscard]] const TEntry *Entry(int64_t entry) const;

    /// An item of the current media opened.
    void ItemOpened() { FItemOpened = true; }
    /// An item failed to open: the number of the playlist's items when none of them opened,
    /// once; else 0.
    [[nodiscard]] std::size_t ItemFailed();

private:
    std::unordered_map<int64_t, TEntry> FEntries;
    std::deque<TEntry> FQueued;
    std::size_t FLoadsInFlight = 0;
    /// Items of the playlist begun (0: none), and how they went so far.
    std::size_t FItems = 0;
    std::size_t FFailed = 0;
    bool FItemOpened = false;
};
