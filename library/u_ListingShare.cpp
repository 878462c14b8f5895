// Listings scanned on threads of their own, shared while they are built and kept while their
// folders are unchanged; see u_ListingShare.h.
#include "library/u_ListingShare.h"

#include "base/u_Text.h"
#include "config/u_Settings.h"

#include <algorithm>
#include <malloc.h>

TListingShare::TListingShare(unsigned threads, TListingCache::TLimits limits) : FCache(limits)
{
    // Answers of large folders are blocks of many megabytes, freed on the server's threads once
    // sent. glibc raises its threshold for mapping a block of its own after each such block is
    // freed, so that the next ones come from the heap and stay resident after their free. A
    // fixed threshold keeps every block from 1 MiB up mapped, and handed back when freed.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        FThreads.emplace_back([this, sweeps = i == 0] { Work(sweeps); });
}

TListingShare::~TListingShare()
{
    {
        const std::lock_guard lock(FLock);
        FStopping = true;
    }
    FEnd.request_stop();
    FWake.notify_all();
    for (std::thread &t : FThreads)
        t.join();
}

std::string TListingShare::FolderKey(int32_t dirIndex, const std::string &relPath,
                                     const TSettings &settings)
{
    const TVideoDirectory &dir = settings.Dirs(dirIndex);
    // The index too: the entries carry it.
    std::string key = std::to_string(dirIndex) + '\0' + WithTrailingSlash(dir.Dir) + relPath;
    key += '\0';
    key += dir.Descend ? '1' : '0';
    for (const std::string &type : settings.FileTypes) {
        key += '\0';
        key += AsciiLowerCase(type);
    }
    return key;
}

void TListingShare::SetScanObserver(std::function<void(const std::string &, bool)> observer)
{
    const std::lock_guard lock(FLock);
    FObserver = std::move(observer);
}

std::size_t TListingShare::Queued(const std::string &client) const
{
    const std::lock_guard lock(FLock);
    const auto it = FClients.find(client);
    return it == FClients.end() ? 0 : it->second.Jobs.size();
}

std::size_t TListingShare::Sharing(int32_t dirIndex, const std::string &relPath,
                                   const TSettings &settings) const
{
    const std::string folder = FolderKey(dirIndex, relPath, settings) + '\0';
    const std::lock_guard lock(FLock);
    std::size_t waiting = 0;
    for (const auto &[key, flight] : FFlights)
        if (key.compare(0, folder.size(), folder) == 0 && flight->Joinable())
            waiting += flight->Waiters.size();
    return waiting;
}

void TListingShare::Submit(const std::string &client, int32_t dirIndex, std::string relPath,
                           const TSettings &settings, std::size_t readmeLimit, TDone done,
                           std::function<bool()> wanted, std::stop_token stop)
{
    std::string key = FolderKey(dirIndex, relPath, settings) + '\0' + std::to_string(readmeLimit);
    {
        const std::lock_guard lock(FLock);
        if (const auto flight = FFlights.find(key);
            flight != FFlights.end() && flight->second->Joinable()) {
            flight->second->Waiters.push_back(std::move(done));
            return;
        }
        TClient &c = FClients[client];
        c.Jobs.push_back({std::move(key), dirIndex, std::move(relPath), &settings, readmeLimit,
                          std::move(done), std::move(wanted), std::move(stop)});
        if (c.Running || c.Jobs.size() > 1)
            return; // its turn comes when its running scan ends, or it is in line already
        FReady.push_back(client);
    }
    FWake.notify_one();
}

void TListingShare::Work(bool sweeps)
{
    std::unique_lock lock(FLock);
    auto nextDrop = std::chrono::steady_clock::now() + DropEvery;
    for (;;) {
        const auto ready = [this] { return FStopping || !FReady.empty(); };
        if (!sweeps) {
            FWake.wait(lock, ready);
        } else if (!FWake.wait_until(lock, nextDrop, ready)) {
            lock.unlock();
            // The kept listings' blocks go back to the system once nobody asks for them.
            if (FCache.DropIdle(std::chrono::steady_clock::now()) >= TrimAfterEntries)
                ::malloc_trim(0);
            lock.lock();
            nextDrop = std::chrono::steady_clock::now() + DropEvery;
            continue;
        }
        if (FStopping)
            return;
        const std::string client = std::move(FReady.front());
        FReady.pop_front();
        TClient &c = FClients[client];
        TJob job = std::move(c.Jobs.front());
        c.Jobs.pop_front();
        std::shared_ptr<TFlight> scan;
        if (const auto flight = FFlights.find(job.Key);
            flight != FFlights.end() && flight->second->Joinable()) {
            flight->second->Waiters.push_back(std::move(job.Done)); // begun by another client
        } else if (!job.Wanted || job.Wanted()) {
            scan = std::make_shared<TFlight>(job.Stop);
            FFlights[job.Key] = scan;
            c.Running = true;
        }
        if (scan) {
            lock.unlock();
            Run(job, scan);
            lock.lock();
        }
        // The client's next request takes its turn behind the clients waiting now.
        TClient &after = FClients[client];
        after.Running = false;
        if (after.Jobs.empty()) {
            FClients.erase(client);
        } else {
            FReady.push_back(client);
            FWake.notify_one();
        }
    }
}

void TListingShare::Run(TJob &job, const std::shared_ptr<TFlight> &flight)
{
    std::function<void(const std::string &, bool)> observer;
    {
        const std::lock_guard lock(FLock);
        observer = FObserver;
    }
    TResult result;
    bool kept = false;
    const bool keep = job.Settings->KeepListings;
    const std::string folderPath =
        WithTrailingSlash(job.Settings->Dirs(job.DirIndex).Dir) + job.RelPath;
    if (keep)
        result.List = FCache.Find(job.Key, folderPath);
    const bool scanned = !result.List;
    if (!scanned) {
        ++FKeptAnswers;
    } else {
        // The scan's own stop: the run of the request that started it ends, or the share does.
        const auto stopScan = [&flight] { flight->Stop.request_stop(); };
        const std::stop_callback byRequest(job.Stop, stopScan);
        const std::stop_callback byShare(FEnd.get_token(), stopScan);
        if (observer)
            observer(job.RelPath, true);
        TListingCache::TTicket ticket;
        std::function<void(int)> opened;
        if (keep)
            opened = [this, &ticket](int dirFd) { ticket = FCache.Watch(dirFd); };
        try {
            auto list =
                std::make_shared<TFileEntryList>(job.DirIndex, job.RelPath, *job.Settings,
                                                 job.ReadmeLimit, flight->Stop.get_token(), opened);
            FEntriesRead += list->Visited();
            result.List = std::move(list);
            kept = keep && FCache.Keep(job.Key, std::move(ticket), result.List);
        } catch (const TListingStopped &stopped) {
            FEntriesRead += stopped.Visited;
            ++FStoppedScans;
            result.Stopped = true;
        } catch (const std::exception &e) {
            result.Error = *e.what() ? e.what() : "The folder could not be listed";
        }
        ++FScans;
        if (observer)
            observer(job.RelPath, false);
    }
    std::vector<TDone> waiters;
    {
        const std::lock_guard lock(FLock);
        waiters = std::move(flight->Waiters);
        // A stopped scan may have been replaced by a new one of the same key meanwhile.
        if (const auto it = FFlights.find(job.Key); it != FFlights.end() && it->second == flight)
            FFlights.erase(it);
    }
    job.Done(result);
    for (const TDone &done : waiters)
        done(result);
    // A large listing leaves its many small blocks in the heap's free lists, where they would
    // stay as resident memory: give the free pages back once it is gone.
    // A kept one, or one answered from the kept listings, is not gone.
    const bool large = scanned && !kept && result.List &&
                       result.List->FileCount() + result.List->SubDirCount() >= TrimAfterEntries;
    waiters.clear();
    result.List.reset();
    if (large)
        ::malloc_trim(0);
}
