// Listings kept while their folders are unchanged; see u_ListingCache.h.
#include "library/u_ListingCache.h"

#include "base/u_FileSystem.h"

#include <cerrno>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
/// Everything that can change what a listing shows: entries come, go, are renamed, grow or get
/// new times (the newest first order), and the folder itself is removed or moved.
constexpr uint32_t WatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                   IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_ONLYDIR;
} // namespace

TListingCache::TListingCache(TLimits limits)
    : FLimits(limits), FInotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
}

TListingCache::~TListingCache()
{
    if (FInotify >= 0)
        ::close(FInotify); // its watches go with it
}

TListingCache::TTicket::TTicket(TTicket &&other) noexcept
    : FCache(other.FCache), FWatch(other.FWatch), FChanges(other.FChanges), FEpoch(other.FEpoch)
{
    other.FCache = nullptr;
}

TListingCache::TTicket &TListingCache::TTicket::operator=(TTicket &&other) noexcept
{
    if (this != &other) {
        if (FCache)
            FCache->Release(*this);
        FCache = other.FCache;
        FWatch = other.FWatch;
        FChanges = other.FChanges;
        FEpoch = other.FEpoch;
        other.FCache = nullptr;
    }
    return *this;
}

TListingCache::TTicket::~TTicket()
{
    if (FCache)
        FCache->Release(*this);
}

TListingCache::TTicket TListingCache::Watch(int dirFd)
{
    TTicket ticket;
    if (FInotify < 0 || IsNetworkFileSystem(dirFd))
        return ticket;
    // Through the descriptor's own name the watch is on the very folder being scanned, whatever
    // its path names by now.
    const std::string self = "/proc/self/fd/" + std::to_string(dirFd);
    const std::lock_guard lock(FLock);
    // Events queued before the watch was (re)taken are no news for this scan.
    DrainLocked();
    const int watch = ::inotify_add_watch(FInotify, self.c_str(), WatchedEvents);
    if (watch < 0)
        return ticket; // no watches left, or no /proc
    TWatch &w = FWatches[watch];
    if (w.Gone) // a number the kernel gave again after the old watch ended
        w = TWatch{};
    ++w.Holds;
    ticket.FCache = this;
    ticket.FWatch = watch;
    ticket.FChanges = w.Changes;
    ticket.FEpoch = FEpoch;
    return ticket;
}

bool TListingCache::Keep(const std::string &key, TTicket ticket, const TList &list)
{
    if (!ticket.Valid() || !list || !list->ChangesShowInFolder())
        return false;
    const std::size_t entries = static_cast<std::size_t>(list->FileCount()) +
                                static_cast<std::size_t>(list->SubDirCount()) +
                                static_cast<std::size_t>(list->SubtitleCount()) +
                                list->ReadmeText.size() / ReadmeBytesPerEntry;
    if (entries > FLimits.Entries || FLimits.Lists == 0)
        return false;
    const std::lock_guard lock(FLock);
    DrainLocked();
    const auto w = FWatches.find(ticket.FWatch);
    if (w == FWatches.end() || w->second.Gone || w->second.Changes != ticket.FChanges ||
        ticket.FEpoch != FEpoch)
        return false; // changed while it was scanned
    if (const auto old = FKept.find(key); old != FKept.end())
        EraseLocked(old);
    while (!FOrder.empty() &&
           (FEntries + entries > FLimits.Entries || FKept.size() >= FLimits.Lists))
        EraseLocked(FKept.find(FOrder.back()));
    FOrder.push_front(key);
    FKept.emplace(key, TKept{list, ticket.FWatch, entries, TClock::now(), FOrder.begin()});
    FEntries += entries;
    w->second.Keys.insert(key);
    ++w->second.Holds;
    return true;
}

TListingCache::TList TListingCache::Find(const std::string &key, const std::string &folderPath)
{
    TList list;
    {
        const std::lock_guard lock(FLock);
        DrainLocked();
        const auto kept = FKept.find(key);
        if (kept == FKept.end())
            return nullptr;
        list = kept->second.List;
    }
    // The path may name another folder by now (it, or a folder above it, was renamed or
    // replaced, or something was mounted on it), which the watch on the old one does not tell.
    struct stat st {
    };
    const bool same = ::stat(folderPath.c_str(), &st) == 0 &&
                      static_cast<uint64_t>(st.st_dev) == list->FolderDevice() &&
                      static_cast<uint64_t>(st.st_ino) == list->FolderInode();
    const std::lock_guard lock(FLock);
    DrainLocked(); // a change while the path was looked at
    const auto kept = FKept.find(key);
    if (kept == FKept.end() || kept->second.List != list)
        return nullptr;
    if (!same) {
        EraseLocked(kept);
        return nullptr;
    }
    kept->second.Used = TClock::now();
    FOrder.splice(FOrder.begin(), FOrder, kept->second.Order);
    return list;
}

std::size_t TListingCache::DropIdle(TClock::time_point now)
{
    const std::lock_guard lock(FLock);
    DrainLocked();
    std::size_t dropped = 0;
    while (!FOrder.empty()) {
        const auto oldest = FKept.find(FOrder.back());
        if (now - oldest->second.Used < FLimits.Idle)
            break;
        dropped += oldest->second.Entries;
        EraseLocked(oldest);
    }
    return dropped;
}

void TListingCache::Clear()
{
    const std::lock_guard lock(FLock);
    while (!FKept.empty())
        EraseLocked(FKept.begin());
}

std::size_t TListingCache::Entries() const
{
    const std::lock_guard lock(FLock);
    return FEntries;
}

std::size_t TListingCache::Lists() const
{
    const std::lock_guard lock(FLock);
    return FKept.size();
}

std::size_t TListingCache::Watches() const
{
    const std::lock_guard lock(FLock);
    std::size_t watches = 0;
    for (const auto &[watch, w] : FWatches)
        watches += w.Gone ? 0 : 1;
    return watches;
}

void TListingCache::DrainLocked()
{
    if (FInotify < 0)
        return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(FInotify, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // EAGAIN: nothing more queued
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: nothing kept can be trusted, nor any scan under way.
                ++FEpoch;
                while (!FKept.empty())
                    EraseLocked(FKept.begin());
                continue;
            }
            ChangedLocked(event->wd);
            if (event->mask & IN_IGNORED)
                if (const auto w = FWatches.find(event->wd); w != FWatches.end())
                    w->second.Gone = true;
        }
    }
}

void TListingCache::ChangedLocked(int watch)
{
    const auto w = FWatches.find(watch);
    if (w == FWatches.end())
        return; // one removed already
    ++w->second.Changes;
    // EraseLocked takes the key out of Keys, and may end the watch when it held it last.
    const std::vector<std::string> keys(w->second.Keys.begin(), w->second.Keys.end());
    for (const std::string &key : keys)
        if (const auto kept = FKept.find(key); kept != FKept.end())
            EraseLocked(kept);
}

void TListingCache::EraseLocked(std::map<std::string, TKept>::iterator kept)
{
    const int watch = kept->second.Watch;
    FEntries -= kept->second.Entries;
    FOrder.erase(kept->second.Order);
    if (const auto w = FWatches.find(watch); w != FWatches.end())
        w->second.Keys.erase(kept->first);
    FKept.erase(kept);
    ReleaseLocked(watch);
}

void TListingCache::ReleaseLocked(int watch)
{
    const auto w = FWatches.find(watch);
    if (w == FWatches.end() || --w->second.Holds > 0)
        return;
    if (!w->second.Gone)
        ::inotify_rm_watch(FInotify, watch);
    FWatches.erase(w);
}

void TListingCache::Release(const TTicket &ticket)
{
    const std::lock_guard lock(FLock);
    ReleaseLocked(ticket.FWatch);
}
