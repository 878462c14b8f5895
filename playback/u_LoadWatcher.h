// Follows the file that SetURL handed to mpv until it has opened or failed, and tells those who
// wait for it (WhenLoaded).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// Main thread only.
class TLoadWatcher
{
public:
    using TDone = std::function<void(const std::string &error)>;

    /// The load of `path` went to mpv under reply `reply`.
    void Sent(uint64_t reply, const std::string &path);
    /// mpv's reply `reply` to a load: whether it is the watched one; when it is and `ok`, the
    /// watched file is mpv's entry `entry` from now on.
    bool Answered(uint64_t reply, bool ok, int64_t entry);
    /// Whether mpv's entry `entry` is the watched file.
    [[nodiscard]] bool Watches(int64_t entry) const { return FEntry >= 0 && entry == FEntry; }
    /// mpv started entry `entry`.
    void Started(int64_t entry);
    /// mpv started the watched file, which has not opened yet.
    [[nodiscard]] bool StartedWatched() const { return FStarted; }
    [[nodiscard]] const std::string &Path() const { return FPath; }

    /// The watched file has opened (empty `error`) or not, or nobody waits any more: tells the
    /// waiters, once, and keeps the outcome for later questions. A waiter may hand over the next
    /// load; nothing a waiter throws comes out.
    void Finish(const std::string &error);
    /// Runs `done` with the outcome once known; at once when nothing is watched.
    void WhenLoaded(TDone done);

private:
    /// The reply of the watched load (0 once it came), then its entry (-1: none).
    uint64_t FReply = 0;
    int64_t FEntry = -1;
    std::string FPath;
    bool FStarted = false;
    std::vector<TDone> FWaiters;
    /// How the last file handed over went, once known: empty when it opened or was replaced.
    std::string FOutcome;
};
