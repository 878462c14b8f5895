// Listings scanned on threads of their own, shared while they are built and kept while their
// folders are unchanged: requests for a folder whose scan is running wait for that scan instead
// of starting their own, a folder listed before is answered from its kept listing until it
// changes, and one client has one request at a time on the scanning threads.
#pragma once

#include "library/u_FileListClasses.h"
#include "library/u_ListingCache.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

class TSettings;

/// A folder's files may grow, be replaced or renamed without the folder's own times telling, and
/// knowing that they did not would cost the very stat calls that the scan makes: a listing is
/// kept only under the watch of TListingCache, which reports such changes (settings.KeepListings).
class TListingShare
{
public:
    using TList = std::shared_ptr<const TFileEntryList>;
    /// How a scan ended: the listing, or (List null) the message of the error that ended it, or
    /// Stopped when a stop ended it before it was whole.
    struct TResult {
        TList List;
        std::string Error;
        bool Stopped = false;
    };
    /// Gets the scan's result. Called once, on a scanning thread; it must not throw.
    using TDone = std::function<void(const TResult &result)>;

    /// Starts `threads` scanning threads (at least one); listings are kept within `limits`.
    explicit TListingShare(unsigned threads = DefaultThreads,
                           TListingCache::TLimits limits = TListingCache::TLimits{});
    /// Stops the scans running and waits for them (their requests get Stopped); requests still
    /// waiting are dropped without a call.
    ~TListingShare();
    TListingShare(const TListingShare &) = delete;
    TListingShare &operator=(const TListingShare &) = delete;

    static constexpr unsigned DefaultThreads = 2;
    /// After a listing of this many entries or more, once its answers are written, the heap's
    /// free memory is handed back to the system.
    static constexpr int TrimAfterEntries = 10000;

    /// Lists `relPath` of served directory `dirIndex` (as TFileEntryList does) on a scanning
    /// thread and calls `done` there; returns at once. When a scan of that folder is running,
    /// `done` gets its result; when the folder's listing is kept and the folder unchanged,
    /// `done` gets it without a scan. Otherwise the request waits until `client` has no scan
    /// running (clients take turns), so one client never holds more than one scanning thread.
    /// `wanted` is asked before the scan starts: false drops the request without a call (an
    /// answer that nobody waits for any more). `settings` must outlive the call of `done`.
    /// A request of `stop` (the server's run) ends the scan that the request started, and every
    /// request that waits for it gets Stopped; a scan being stopped is never joined: a request
    /// that comes then waits for its turn and a scan of its own.
    void Submit(const std::string &client, int32_t dirIndex, std::string relPath,
                const TSettings &settings, std::size_t readmeLimit, TDone done,
                std::function<bool()> wanted = {}, std::stop_token stop = {});

    /// Scans made since the share was made, whole or stopped.
    [[nodiscard]] uint64_t Scans() const { return FScans.load(); }
    /// Scans that a stop ended before they were whole.
    [[nodiscard]] uint64_t StoppedScans() const { return FStoppedScans.load(); }
    /// Requests answered with a kept listing.
    [[nodiscard]] uint64_t KeptAnswers() const { return FKeptAnswers.load(); }
    /// The kept listings.
    [[nodiscard]] TListingCache &Kept() { return FCache; }
    /// How often the listings not asked for a while are dropped.
    static constexpr std::chrono::seconds DropEvery{30};
    /// Directory entries read by the scans so far, whole or stopped.
    [[nodiscard]] uint64_t EntriesRead() const { return FEntriesRead.load(); }
    /// Requests of `client` waiting for their turn.
    [[nodiscard]] std::size_t Queued(const std::string &client) const;
    /// Requests waiting for the running scan of `relPath` in served directory `dirIndex`, besides
    /// the one that started it; 0 when no such scan runs, or only one being stopped.
    [[nodiscard]] std::size_t Sharing(int32_t dirIndex, const std::string &relPath,
                                      const TSettings &settings) const;
    /// Called on the scanning thread as each scan starts (true) and ends (false), with the
    /// listed folder's RelPath; for tests, which hold a scan to see what waits for it.
    void SetScanObserver(std::function<void(const std::string &relPath, bool started)> observer);

private:
    struct TJob {
        std::string Key;
        int32_t DirIndex = 0;
        std::string RelPath;
        const TSettings *Settings = nullptr;
        std::size_t ReadmeLimit = 0;
        TDone Done;
        std::function<bool()> Wanted;
        std::stop_token Stop;
    };
    /// One running scan: the requests that wait for it, and its own stop, which the request
    /// that started it and the share's end both request.
    struct TFlight {
        explicit TFlight(std::stop_token origin) : Origin(std::move(origin)) {}
        /// False once a stop ended it or is about to: no request joins it then.
        [[nodiscard]] bool Joinable() const
        {
            return !Stop.stop_requested() && !Origin.stop_requested();
        }
        std::vector<TDone> Waiters;
        std::stop_source Stop;
        std::stop_token Origin; ///< the stop of the request that started it
    };
    /// A client's requests, waiting for its turn.
    struct TClient {
        std::deque<TJob> Jobs;
        bool Running = false;
    };

    /// The folder part of a request's key: what its listing depends on.
    [[nodiscard]] static std::string FolderKey(int32_t dirIndex, const std::string &relPath,
                                               const TSettings &settings);
    /// `sweeps`: this thread also drops the kept listings not asked for a while.
    void Work(bool sweeps);
    /// Scans for `job` and hands the result to it and to those who wait for `flight`.
    void Run(TJob &job, const std::shared_ptr<TFlight> &flight);

    mutable std::mutex FLock;
    std::condition_variable FWake;
    bool FStopping = false;
    /// Requested as the share ends: the running scans give up.
    std::stop_source FEnd;
    /// The running scans by their keys. A stopped one may be replaced by a new scan of the same
    /// key while it ends; it then holds its flight alone.
    std::map<std::string, std::shared_ptr<TFlight>> FFlights;
    std::map<std::string, TClient> FClients;
    /// The clients with requests waiting and no scan running, in turn.
    std::deque<std::string> FReady;
    std::function<void(const std::string &, bool)> FObserver;
    std::atomic<uint64_t> FScans{0};
    std::atomic<uint64_t> FStoppedScans{0};
    std::atomic<uint64_t> FEntriesRead{0};
    std::atomic<uint64_t> FKeptAnswers{0};
    TListingCache FCache;
    std::vector<std::thread> FThreads;
};
