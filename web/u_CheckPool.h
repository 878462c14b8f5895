// The few threads that check passwords, taking the waiting checks of the client addresses in
// turn, so that one address's burst cannot push the others back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/// The pool's limits; tests lower them.
struct TCheckLimits {
    /// Checks that run at once. An Argon2id check at the program's own cost takes 64 MiB while
    /// it runs, so this bounds the memory that guessing can take.
    static constexpr unsigned DefaultThreads = 2;
    /// Checks waiting in all (not yet running). At about 125 ms a check, two at a time, the last
    /// of them starts within about two seconds; a check past the bound is refused instead.
    static constexpr std::size_t DefaultMaxWaiting = 32;
    /// Checks waiting from one address. As many as the slow-down of guessing lets one address
    /// have at once (TAccessControl::MaxFailures), so that its 429 comes first.
    static constexpr std::size_t DefaultMaxWaitingPerAddress = 5;

    unsigned Threads = DefaultThreads;
    std::size_t MaxWaiting = DefaultMaxWaiting;
    std::size_t MaxWaitingPerAddress = DefaultMaxWaitingPerAddress;
};

/// What the pool has done so far and holds now.
struct TCheckStats {
    std::uint64_t Started = 0;  ///< jobs whose Run began
    std::uint64_t Finished = 0; ///< jobs whose Run returned
    std::uint64_t Skipped = 0;  ///< jobs given up before they began (their Drop ran instead)
    std::size_t Waiting = 0;    ///< jobs queued and not yet taken
    unsigned Running = 0;       ///< jobs taken from the queue and not yet done
    unsigned MostRunning = 0;   ///< the most taken at once as one began to run
};

class TCheckPool
{
public:
    /// One check. Run and Drop must not throw; each job gets exactly one of them.
    struct TJob {
        /// Carried out on one of the pool's threads.
        std::function<void()> Run;
        /// Called instead of Run: on a pool thread when GivenUp said so as the job's turn came,
        /// or on the thread that ends the pool for a job still waiting then.
        std::function<void()> Drop;
        /// Asked as the job's turn comes: true when it is no longer wanted (its answer was
        /// decided otherwise, as by a stop of the server).
        std::function<bool()> GivenUp;
    };

    enum class TAdded { Queued, AddressFull, PoolFull };

    /// Starts `limits.Threads` threads, which wait for jobs.
    explicit TCheckPool(TCheckLimits limits);
    /// Drops the waiting jobs (their Drop) and waits only for the running ones.
    ~TCheckPool();
    TCheckPool(const TCheckPool &) = delete;
    TCheckPool &operator=(const TCheckPool &) = delete;

    /// Queues `job` behind the waiting jobs of `address`. The pool's threads take the addresses
    /// in turn, the oldest job of each: an address that comes new waits for one job of each
    /// address ahead, however many those have. Refused (and `job` dropped without a call) when
    /// `address` has MaxWaitingPerAddress jobs waiting or the pool MaxWaiting. Thread-safe.
    [[nodiscard]] TAdded Add(const std::string &address, TJob job);

    [[nodiscard]] TCheckStats Stats() const;
    /// Waits until `done(Stats())` holds, or `timeout`; false on the timeout.
    [[nodiscard]] bool WaitUntil(const std::function<bool(const TCheckStats &)> &done,
                                 std::chrono::milliseconds timeout) const;
    /// While held, no job starts (the ones running go on). For tests, which fill the queue
    /// before any check runs and so know what waits where.
    void Hold(bool held);

private:
    void Serve();

    const TCheckLimits FLimits;
    mutable std::mutex FLock;
    /// Told of every change of the stats, of new jobs, of the hold and of the end.
    mutable std::condition_variable FChanged;
    std::map<std::string, std::deque<TJob>> FWaiting;
    /// The addresses with waiting jobs, in the order of their turns.
    std::deque<std::string> FTurns;
    TCheckStats FStats;
    bool FHeld = false;
    bool FEnding = false;
    std::vector<std::thread> FThreads;
};
