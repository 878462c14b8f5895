// Password guessing against the real server and real libsodium: guessers on loopback addresses of
// their own (127.0.0.2 on) never starve the owner, each address gets its five checks and no more,
// checks run two at a time, and a stop does not wait for the checks queued.
#include "AccessSite.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

const std::string Password = "the owner's password";

std::string Credentials(std::string_view password)
{
    return "Authorization: " + BasicCredentials("me", password) + "\r\n";
}

/// The loopback address 127.0.0.`2 + i`: the i-th guesser's.
std::string Guesser(int i)
{
    return "127.0.0." + std::to_string(2 + i);
}

/// Requests sent at once, each on a connection and a thread of its own; their answers are kept
/// as they come.
class TClients
{
public:
    explicit TClients(const TAccessSite &site) : FSite(site) {}
    ~TClients() { Join(); }
    TClients(const TClients &) = delete;
    TClients &operator=(const TClients &) = delete;

    void Send(std::string from, std::string headers)
    {
        FThreads.emplace_back([this, from = std::move(from), headers = std::move(headers)] {
            THttpReply reply;
            try {
                reply = FSite.Request("/", headers, from.c_str());
            } catch (...) {
                // Status 0: refused or cut off, which the counts show.
            }
            {
                std::lock_guard lock(FLock);
                FReplies.push_back(std::move(reply));
            }
            FArrived.notify_all();
        });
    }

    /// Waits until `count` answers have come; false after the hang guard.
    bool WaitForAnswers(std::size_t count)
    {
        std::unique_lock lock(FLock);
        return FArrived.wait_for(lock, HangGuard, [&] { return FReplies.size() >= count; });
    }

    void Join()
    {
        for (std::thread &thread : FThreads)
            thread.join();
        FThreads.clear();
    }

    /// How many answers of each status came.
    std::map<int, int> Statuses() const
    {
        std::lock_guard lock(FLock);
        std::map<int, int> counts;
        for (const THttpReply &reply : FReplies)
            ++counts[reply.Status];
        return counts;
    }

    std::vector<THttpReply> Replies() const
    {
        std::lock_guard lock(FLock);
        return FReplies;
    }

private:
    const TAccessSite &FSite;
    mutable std::mutex FLock;
    std::condition_variable FArrived;
    std::vector<THttpReply> FReplies;
    std::vector<std::thread> FThreads;
};

/// Waits until `waiting` checks wait in the pool.
bool WaitForWaiting(const TCheckPool &pool, std::size_t waiting)
{
    return pool.WaitUntil([&](const TCheckStats &s) { return s.Waiting == waiting; }, HangGuard);
}

TCheckLimits RoomyQueue()
{
    TCheckLimits checks;
    checks.MaxWaiting = 1000;
    return checks;
}

TEST(Guessing, OwnerIsAnsweredWhileTwentyAddressesGuess)
{
    TAccessSettings access;
    access.PasswordHash = QuickHash(Password);
    TAccessSite site(access, RoomyQueue());
    TCheckPool &pool = site.Checks();
    constexpr int Guessers = 20;
    constexpr int GuessesEach = TAccessControl::MaxFailures;
    std::map<int, int> owner;
    TClients guesses(site);
    ServeEventsWhile([&] {
        ASSERT_EQ(site.Request("/", Credentials(Password)).Status, 200);
        // The checks are held back: every guess is in flight while the owner asks.
        pool.Hold(true);
        for (int i = 0; i < Guessers; ++i)
            for (int g = 0; g < GuessesEach; ++g)
                guesses.Send(Guesser(i), Credentials("guess " + std::to_string(g)));
        const bool allQueued = WaitForWaiting(pool, Guessers * GuessesEach);
        if (allQueued)
            for (int i = 0; i < 40; ++i)
                ++owner[site.Request("/", Credentials(Password)).Status];
        pool.Hold(false);
        ASSERT_TRUE(allQueued);
        ASSERT_TRUE(guesses.WaitForAnswers(Guessers * GuessesEach));
    });
    EXPECT_EQ(owner, (std::map<int, int>{{200, 40}}));
    EXPECT_EQ(guesses.Statuses(), (std::map<int, int>{{401, Guessers * GuessesEach}}));
    // The owner's first request was checked, and none after it.
    EXPECT_EQ(pool.Stats().Started, 1u + Guessers * GuessesEach);
}

TEST(Guessing, SixteenParallelGuessesFromOneAddressGetFiveChecks)
{
    TAccessSettings access;
    access.PasswordHash = QuickHash(Password);
    TAccessSite site(access, RoomyQueue());
    TCheckPool &pool = site.Checks();
    constexpr int Parallel = 16;
    constexpr int Checked = TAccessControl::MaxFailures;
    TClients guesses(site);
    ServeEventsWhile([&] {
        pool.Hold(true);
        for (int g = 0; g < Parallel; ++g)
            guesses.Send("127.0.0.5", Credentials("guess " + std::to_string(g)));
        // The guesses past the five are answered while the five wait for their checks.
        const bool refused = guesses.WaitForAnswers(Parallel - Checked);
        const TCheckStats held = pool.Stats();
        pool.Hold(false);
        ASSERT_TRUE(refused);
        EXPECT_EQ(held.Waiting, static_cast<std::size_t>(Checked));
        ASSERT_TRUE(guesses.WaitForAnswers(Parallel));
    });
    EXPECT_EQ(guesses.Statuses(), (std::map<int, int>{{401, Checked}, {429, Parallel - Checked}}));
    EXPECT_EQ(pool.Stats().Started, static_cast<std::uint64_t>(Checked));
    for (const THttpReply &reply : guesses.Replies())
        if (reply.Status == 429) {
            EXPECT_EQ(reply.Header("Retry-After"), "60");
        }
}

TEST(Guessing, RightPasswordFromOneAddressPassesWhileAnotherIsThrottled)
{
    struct TCase {
        const char *Name;
        bool FailuresChecked; ///< B's guesses have been checked; else they wait for it
    };
    const TCase cases[] = {{"B's wrong guesses checked", true},
                           {"B's guesses waiting for their checks", false}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TAccessSettings access;
        access.PasswordHash = QuickHash(Password);
        TAccessSite site(access);
        TCheckPool &pool = site.Checks();
        TClients b(site);
        THttpReply bRight;
        THttpReply aRight;
        ServeEventsWhile([&] {
            pool.Hold(!c.FailuresChecked);
            for (int g = 0; g < TAccessControl::MaxFailures; ++g)
                b.Send("127.0.0.3", Credentials("guess " + std::to_string(g)));
            ASSERT_TRUE(c.FailuresChecked ? b.WaitForAnswers(TAccessControl::MaxFailures)
                                          : WaitForWaiting(pool, TAccessControl::MaxFailures));
            // B is refused even its right password; A, its own address, is not held up.
            bRight = site.Request("/", Credentials(Password), "127.0.0.3");
            TClients a(site);
            a.Send("127.0.0.2", Credentials(Password));
            if (!c.FailuresChecked) {
                ASSERT_TRUE(WaitForWaiting(pool, TAccessControl::MaxFailures + 1));
            }
            pool.Hold(false);
            ASSERT_TRUE(a.WaitForAnswers(1));
            aRight = a.Replies().at(0);
            ASSERT_TRUE(b.WaitForAnswers(TAccessControl::MaxFailures));
        });
        EXPECT_EQ(bRight.Status, 429);
        EXPECT_EQ(aRight.Status, 200);
        EXPECT_EQ(b.Statuses(), (std::map<int, int>{{401, TAccessControl::MaxFailures}}));
        EXPECT_EQ(pool.Stats().Started, TAccessControl::MaxFailures + 1u);
    }
}

TEST(Guessing, ChecksAtTheProgramsOwnCostRunTwoAtATime)
{
    TAccessSettings access;
    access.PasswordHash = HashPassword(Password);
    TAccessSite site(access, RoomyQueue());
    TCheckPool &pool = site.Checks();
    constexpr int Guessers = 6;
    constexpr int GuessesEach = 2;
    TClients clients(site);
    ServeEventsWhile([&] {
        // Held until all wait, so that as many as the pool lets start at once.
        pool.Hold(true);
        for (int i = 0; i < Guessers; ++i)
            for (int g = 0; g < GuessesEach; ++g)
                clients.Send(Guesser(i), Credentials("guess " + std::to_string(g)));
        clients.Send("127.0.0.1", Credentials(Password));
        const bool allQueued = WaitForWaiting(pool, Guessers * GuessesEach + 1);
        pool.Hold(false);
        ASSERT_TRUE(allQueued);
        ASSERT_TRUE(clients.WaitForAnswers(Guessers * GuessesEach + 1));
    });
    EXPECT_EQ(clients.Statuses(), (std::map<int, int>{{200, 1}, {401, Guessers * GuessesEach}}));
    const TCheckStats stats = pool.Stats();
    EXPECT_EQ(stats.Started, Guessers * GuessesEach + 1u);
    EXPECT_GE(stats.MostRunning, 1u);
    EXPECT_LE(stats.MostRunning, 2u);
}

TEST(Guessing, ChecksThatCannotStartSoonAreRefusedWithRetryAfter)
{
    struct TCase {
        const char *Name;
        std::size_t MaxWaiting;
        std::size_t MaxWaitingPerAddress;
        std::vector<int> Guessers; ///< the guesser of each guess, in order
    };
    const TCase cases[] = {
        {"the whole queue is full", 3, 5, {0, 1, 2, 3}},
        {"the address's queue is full", 10, 2, {0, 0, 1, 0}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TAccessSettings access;
        access.PasswordHash = QuickHash(Password);
        TCheckLimits checks;
        checks.MaxWaiting = c.MaxWaiting;
        checks.MaxWaitingPerAddress = c.MaxWaitingPerAddress;
        TAccessSite site(access, checks);
        TCheckPool &pool = site.Checks();
        TClients queued(site);
        THttpReply refused;
        ServeEventsWhile([&] {
            pool.Hold(true);
            // One after the other, so that the last is the one past the bound.
            for (std::size_t i = 0; i + 1 < c.Guessers.size(); ++i) {
                queued.Send(Guesser(c.Guessers[i]), Credentials("guess " + std::to_string(i)));
                ASSERT_TRUE(WaitForWaiting(pool, i + 1));
            }
            refused = site.Request("/", Credentials(Password), Guesser(c.Guessers.back()).c_str());
            pool.Hold(false);
            ASSERT_TRUE(queued.WaitForAnswers(c.Guessers.size() - 1));
        });
        EXPECT_EQ(refused.Status, 503);
        EXPECT_EQ(refused.Header("Retry-After"), "2");
        EXPECT_EQ(queued.Statuses(),
                  (std::map<int, int>{{401, static_cast<int>(c.Guessers.size() - 1)}}));
        // Refused before any check: the right password gets in once the queue has room.
        EXPECT_EQ(site.Get("/", Credentials(Password), Guesser(c.Guessers.back()).c_str()).Status,
                  200);
    }
}

TEST(Guessing, StopAnswersTheQueuedChecksAndRunsNone)
{
    TAccessSettings access;
    access.PasswordHash = QuickHash(Password);
    TAccessSite site(access);
    TCheckPool &pool = site.Checks();
    constexpr int Guessers = 10;
    TClients guesses(site);
    ServeEventsWhile([&] {
        pool.Hold(true);
        for (int i = 0; i < Guessers; ++i)
            guesses.Send(Guesser(i), Credentials("guess"));
        ASSERT_TRUE(WaitForWaiting(pool, Guessers));
    });
    // The checks are still held: the stop returns without any of them.
    site.FServer.Stop();
    ASSERT_TRUE(guesses.WaitForAnswers(Guessers));
    EXPECT_EQ(guesses.Statuses(), (std::map<int, int>{{503, Guessers}}));
    pool.Hold(false);
    // Every job has had its turn once none waits and none runs.
    ASSERT_TRUE(pool.WaitUntil(
        [](const TCheckStats &s) { return s.Waiting == 0 && s.Running == 0; }, HangGuard));
    EXPECT_EQ(pool.Stats().Started, 0u);
    EXPECT_EQ(pool.Stats().Skipped, static_cast<std::uint64_t>(Guessers));
}

} // namespace
