// The pool of password checks, fair between addresses; see u_CheckPool.h.
#include "web/u_CheckPool.h"

#include <algorithm>

// Runs queued jobs on a fixed set of threads, one address after another. Add files a job under its
// address in FWaiting and gives a new address a place in FTurns; Serve takes the front address's
// oldest job and either drops or runs it. FLock guards the queues, flags and stats, and is not
// held while a job's functions run.
TCheckPool::TCheckPool(TCheckLimits limits) : FLimits(limits)
{
    const unsigned threads = std::max(1u, FLimits.Threads);
    FThreads.reserve(threads);
    // A constructor that throws gets no destructor call, and destroying a joinable std::thread
    // ends the program, so the threads already started are told to end and joined here.
    try {
        for (unsigned i = 0; i < threads; ++i)
            FThreads.emplace_back([this] { Serve(); });
    } catch (...) {
        {
            std::lock_guard lock(FLock);
            FEnding = true;
        }
        FChanged.notify_all();
        for (std::thread &thread : FThreads)
            thread.join();
        throw;
    }
}

TCheckPool::~TCheckPool()
{
    // Taken out under the lock and dropped outside it, as Drop may take locks of its own.
    std::map<std::string, std::deque<TJob>> waiting;
    {
        std::lock_guard lock(FLock);
        FEnding = true;
        waiting.swap(FWaiting);
        FTurns.clear();
        FStats.Waiting = 0;
    }
    FChanged.notify_all();
    for (auto &[address, jobs] : waiting)
        for (TJob &job : jobs)
            job.Drop();
    for (std::thread &thread : FThreads)
        thread.join();
}

TCheckPool::TAdded TCheckPool::Add(const std::string &address, TJob job)
{
    {
        std::lock_guard lock(FLock);
        if (FStats.Waiting >= FLimits.MaxWaiting)
            return TAdded::PoolFull;
        auto found = FWaiting.find(address);
        if (found != FWaiting.end() && found->second.size() >= FLimits.MaxWaitingPerAddress)
            return TAdded::AddressFull;
        // An address is in FTurns exactly once while it has an entry in FWaiting; Serve relies on
        // this when it looks up the address without checking the result.
        if (found == FWaiting.end()) {
            found = FWaiting.emplace(address, std::deque<TJob>{}).first;
            FTurns.push_back(address);
        }
        found->second.push_back(std::move(job));
        ++FStats.Waiting;
    }
    // Serve and WaitUntil wait on the same condition, so waking a single thread could reach the
    // wrong one.
    FChanged.notify_all();
    return TAdded::Queued;
}

TCheckStats TCheckPool::Stats() const
{
    std::lock_guard lock(FLock);
    return FStats;
}

bool TCheckPool::WaitUntil(const std::function<bool(const TCheckStats &)> &done,
                           std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, timeout, [&] { return done(FStats); });
}

void TCheckPool::Hold(bool held)
{
    {
        std::lock_guard lock(FLock);
        FHeld = held;
    }
    FChanged.notify_all();
}

void TCheckPool::Serve()
{
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(FLock);
            FChanged.wait(lock, [this] { return FEnding || (!FHeld && !FTurns.empty()); });
            if (FEnding)
                return;
            // The address whose turn it is gives its oldest job and, if it has more, goes to the
            // back of the line.
            const std::string address = std::move(FTurns.front());
            FTurns.pop_front();
            auto found = FWaiting.find(address);
            job = std::move(found->second.front());
            found->second.pop_front();
            // With A holding three jobs and B one, and A first in line, the jobs are taken as A1,
            // B1, A2, A3.
            if (found->second.empty())
                FWaiting.erase(found);
            else
                FTurns.push_back(address);
            --FStats.Waiting;
            ++FStats.Running;
        }
        // Outside the pool's lock: GivenUp and Drop take the answer's and the access rules'
        // locks, and the access rules call Add under theirs.
        if (job.GivenUp && job.GivenUp()) {
            job.Drop();
            {
                std::lock_guard lock(FLock);
                --FStats.Running;
                ++FStats.Skipped;
            }
            FChanged.notify_all();
            continue;
        }
        {
            std::lock_guard lock(FLock);
            ++FStats.Started;
            // Running already counts this job, since it was raised when the job was taken.
            FStats.MostRunning = std::max(FStats.MostRunning, FStats.Running);
        }
        FChanged.notify_all();
        job.Run();
        {
            std::lock_guard lock(FLock);
            --FStats.Running;
            ++FStats.Finished;
        }
        FChanged.notify_all();
    }
}
