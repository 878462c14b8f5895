// The check pool's own rules, with jobs that record themselves: the addresses take turns, the
// bounds refuse, a job given up is dropped, and the end drops what still waits.
#include "support/HangGuard.h"
#include "web/u_CheckPool.h"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace
{

/// The jobs' record: which address each job that ran or was dropped came from.
struct TRecord {
    // Both recording callbacks take this, since a pool may run jobs on several threads. The tests
    // read the lists without it, but only once the pool has finished its jobs or is gone.
    std::mutex Lock;
    std::vector<std::string> Ran;
    std::vector<std::string> Dropped;

    // The three callables are, in order, the run, the drop and the question whether the job is
    // given up. The first two capture `this`, so a record must outlive its pool and is declared
    // before it.
    TCheckPool::TJob Job(const std::string &address, bool givenUp = false)
    {
        return {[this, address] {
                    std::lock_guard lock(Lock);
                    Ran.push_back(address);
                },
                [this, address] {
                    std::lock_guard lock(Lock);
                    Dropped.push_back(address);
                },
                [givenUp] { return givenUp; }};
    }
};

// `jobs` counts the queued jobs, not the refused ones. An empty queue alone is not enough: the
// last job may still be running, so finished and skipped must also add up.
bool WaitForDone(const TCheckPool &pool, std::uint64_t jobs)
{
    return pool.WaitUntil(
        [jobs](const TCheckStats &s) { return s.Waiting == 0 && s.Finished + s.Skipped == jobs; },
        HangGuard);
}

TEST(CheckPool, AddressesTakeTurnsWhateverTheirBursts)
{
    TRecord record;
    TCheckLimits limits;
    limits.Threads = 1;
    limits.MaxWaiting = 100;
    limits.MaxWaitingPerAddress = 10;
    TCheckPool pool(limits);
    // Held until all nine are queued; otherwise the first job could run before its rivals arrive.
    pool.Hold(true);
    const std::vector<std::string> added = {"a", "a", "a", "a", "b", "c", "c", "a", "d"};
    for (const std::string &address : added)
        ASSERT_EQ(pool.Add(address, record.Job(address)), TCheckPool::TAdded::Queued);
    pool.Hold(false);
    ASSERT_TRUE(WaitForDone(pool, added.size()));
    // Waiting are five of a, one of b, two of c and one of d. The first round gives a, b, c, d,
    // the second a, c, and a's last three follow.
    EXPECT_EQ(record.Ran, (std::vector<std::string>{"a", "b", "c", "d", "a", "c", "a", "a", "a"}));
    EXPECT_EQ(pool.Stats().MostRunning, 1u);
}

TEST(CheckPool, BoundsRefuseBeforeAnythingIsQueued)
{
    TRecord record;
    TCheckLimits limits;
    limits.MaxWaiting = 4;
    limits.MaxWaitingPerAddress = 2;
    TCheckPool pool(limits);
    pool.Hold(true);
    // The third a meets its address's bound of 2. Then b and c bring the total to 4, so d and the
    // second b meet the pool's bound, though b has only one waiting.
    const std::pair<const char *, TCheckPool::TAdded> cases[] = {
        {"a", TCheckPool::TAdded::Queued},      {"a", TCheckPool::TAdded::Queued},
        {"a", TCheckPool::TAdded::AddressFull}, {"b", TCheckPool::TAdded::Queued},
        {"c", TCheckPool::TAdded::Queued},      {"d", TCheckPool::TAdded::PoolFull},
        {"b", TCheckPool::TAdded::PoolFull},
    };
    for (const auto &[address, expected] : cases)
        EXPECT_EQ(pool.Add(address, record.Job(address)), expected) << address;
    EXPECT_EQ(pool.Stats().Waiting, 4u);
    pool.Hold(false);
    ASSERT_TRUE(WaitForDone(pool, 4));
    EXPECT_EQ(record.Ran.size(), 4u);
    // A refused job is not dropped either: neither of its recording callbacks is called.
    EXPECT_EQ(record.Dropped, std::vector<std::string>{});
}

TEST(CheckPool, JobGivenUpIsDroppedNotRun)
{
    TRecord record;
    TCheckPool pool({});
    pool.Hold(true);
    ASSERT_EQ(pool.Add("a", record.Job("a", true)), TCheckPool::TAdded::Queued);
    ASSERT_EQ(pool.Add("b", record.Job("b")), TCheckPool::TAdded::Queued);
    pool.Hold(false);
    ASSERT_TRUE(WaitForDone(pool, 2));
    EXPECT_EQ(record.Ran, std::vector<std::string>{"b"});
    EXPECT_EQ(record.Dropped, std::vector<std::string>{"a"});
    EXPECT_EQ(pool.Stats().Skipped, 1u);
}

TEST(CheckPool, EndDropsTheWaitingJobsEvenWhileHeld)
{
    // The inner scope ends the pool while the record is still there to take the drops.
    TRecord record;
    {
        TCheckPool pool({});
        pool.Hold(true);
        for (const char *address : {"a", "b", "a"})
            ASSERT_EQ(pool.Add(address, record.Job(address)), TCheckPool::TAdded::Queued);
    }
    EXPECT_EQ(record.Ran, std::vector<std::string>{});
    EXPECT_EQ(record.Dropped.size(), 3u);
}

} // namespace
