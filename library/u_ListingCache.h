// Listings kept while their folders are unchanged. Each kept folder has an inotify watch, put in
// place while the folder is open and before its first entry is read: a change that the scan may
// have missed is one that the watch reports, and a listing is dropped at its folder's first event.
#pragma once

#include "library/u_FileListClasses.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class TListingCache
{
public:
    using TList = std::shared_ptr<const TFileEntryList>;
    using TClock = std::chrono::steady_clock;

    struct TLimits {
        /// Entries (files, folders and subtitles) of all kept listings together, each readme
        /// counting as one entry per ReadmeBytesPerEntry bytes of it.
        std::size_t Entries = 200000;
        /// Listings kept, each with a watch of its own folder.
        std::size_t Lists = 256;
        /// A listing not asked for this long is dropped by DropIdle.
        std::chrono::seconds Idle{120};
    };

    static constexpr std::size_t ReadmeBytesPerEntry = 256;

    /// Without inotify (no more instances for the user), nothing is ever kept.
    explicit TListingCache(TLimits limits);
    TListingCache() : TListingCache(TLimits{}) {}
    ~TListingCache();
    TListingCache(const TListingCache &) = delete;
    TListingCache &operator=(const TListingCache &) = delete;

    /// A scan's hold on its folder's watch; what Keep needs to know that nothing changed since.
    class TTicket
    {
    public:
        TTicket() = default;
        TTicket(TTicket &&other) noexcept;
        TTicket &operator=(TTicket &&other) noexcept;
        ~TTicket();
        /// False when the folder cannot be watched: its listing is not kept.
        [[nodiscard]] bool Valid() const { return FCache != nullptr; }

    private:
        friend class TListingCache;
        TListingCache *FCache = nullptr;
        int FWatch = -1;
        uint64_t FChanges = 0;
        uint64_t FEpoch = 0;
    };

    /// Watches the open folder `dirFd` (TFileEntryList's `opened`). A folder on a file system
    /// that others may change unseen (IsNetworkFileSystem) gets no watch, nor does one when the
    /// user's watches are used up: its ticket is not Valid.
    [[nodiscard]] TTicket Watch(int dirFd);
    /// Keeps `list` under `key` when the ticket's watch saw no change since it was taken, the
    /// list's changes all show in its folder, and it fits the limits (the least recently asked
    /// for go to make room). True when it was kept.
    bool Keep(const std::string &key, TTicket ticket, const TList &list);
    /// The listing kept under `key`, when its folder has not changed since and `folderPath`
    /// still names the folder that was listed; null otherwise.
    [[nodiscard]] TList Find(const std::string &key, const std::string &folderPath);
    /// Drops the listings not asked for since `now` - Idle; the entries they held.
    std::size_t DropIdle(TClock::time_point now);
    void Clear();

    /// Entries that the kept listings hold, their readmes counted as Limits.Entries counts them.
    [[nodiscard]] std::size_t Entries() const;
    [[nodiscard]] std::size_t Lists() const;
    /// Watches held, by kept listings and by scans under way.
    [[nodiscard]] std::size_t Watches() const;

private:
    struct TWatch {
        uint64_t Changes = 0;
        /// Tickets and kept listings that hold it; the watch goes with the last.
        unsigned Holds = 0;
        /// The kernel ended it (the folder went, its file system was unmounted).
        bool Gone = false;
        std::set<std::string> Keys;
    };
    struct TKept {
        TList List;
        int Watch = -1;
        std::size_t Entries = 0;
        TClock::time_point Used;
        std::list<std::string>::iterator Order;
    };

    /// Reads the events queued so far; a listing whose folder had one is dropped.
    void DrainLocked();
    void ChangedLocked(int watch);
    void ReleaseLocked(int watch);
    void EraseLocked(std::map<std::string, TKept>::iterator kept);
    void Release(const TTicket &ticket);

    const TLimits FLimits;
    int FInotify = -1;
    mutable std::mutex FLock;
    /// Moves at an event queue overflow: every ticket taken before then is stale.
    uint64_t FEpoch = 0;
    std::map<int, TWatch> FWatches;
    std::map<std::string, TKept> FKept;
    /// Keys, the most recently asked for first.
    std::list<std::string> FOrder;
    std::size_t FEntries = 0;
};
