// The history on a real database: identity, coalescing under a burst, Flush, Clear, the lists.
#include "HistorySupport.h"
#include "support/HangGuard.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <vector>

namespace
{

using THistory = THistoryTest;

// The inner block ends the first history before the second one is made, so what Lookup finds here
// can't come from the first object's memory: it must have gone through the database.
TEST_F(THistory, PlayIsRememberedAcrossARestart)
{
    const TFileIdentity film = FileAt("/films/a.mkv");
    {
        auto history = Make();
        history->Record(PlayOf(film, 754.5, 5400));
        // No Flush: the destructor writes what is queued.
    }
    auto history = Make();
    const auto progress = history->Lookup(film);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->File, film);
    EXPECT_DOUBLE_EQ(progress->ResumePoint, 754.5);
    // 754.5 of 5400 seconds is about 14%: past the first minute and not past 90%, so the play
    // gives a resume point and no watched mark.
    EXPECT_DOUBLE_EQ(progress->Duration, 5400);
    EXPECT_FALSE(progress->Watched);
    EXPECT_TRUE(progress->LastPlayed.has_value());
    EXPECT_EQ(history->Problem(), "");
    EXPECT_TRUE(history->HasMemory());
}

// One question to a row stored with size 1000 and time 42. Resumes tells whether a file of this
// size and time still counts as the same file.
struct TIdentityCase {
    std::int64_t Size;
    std::int64_t MTimeNs;
    bool Resumes;
};

TEST_F(THistory, ReplacedFileDoesNotResume)
{
    auto history = Make();
    history->Record(PlayOf(FileAt("/films/a.mkv", 1000, 42), 600));
    // Record only queues the play, and the row is written on another thread. Flush waits for that,
    // at most for HangGuard, and a false result ends the test here instead of letting the lookups
    // below fail for the wrong reason.
    ASSERT_TRUE(history->Flush(HangGuard));
    const TIdentityCase cases[] = {
        {1000, 42, true},
        {1001, 42, false}, // another size
        {1000, 43, false}, // another modification time
        {999, 41, false},
    };
    // The last case is both smaller and older than the stored file and must miss as well: size and
    // time have to be equal, not merely no newer.
    for (const TIdentityCase &c : cases) {
        const auto progress = history->Lookup(FileAt("/films/a.mkv", c.Size, c.MTimeNs));
        EXPECT_EQ(progress.has_value(), c.Resumes) << c.Size << " bytes, time " << c.MTimeNs;
    }
}

// The path is the same but size and time differ, so the second play must replace the first file's
// row and take nothing over from it. 3500 of 3600 seconds is about 97%, which marks the old file
// as watched; that mark must not pass to the new one.
TEST_F(THistory, ReplacedFileStartsAfreshWhenPlayed)
{
    auto history = Make();
    const TFileIdentity old = FileAt("/films/a.mkv", 1000, 42);
    const TFileIdentity replaced = FileAt("/films/a.mkv", 2000, 99);
    history->Record(PlayOf(old, 3500, 3600)); // watched
    history->Record(PlayOf(replaced, 30, 1800));
    ASSERT_TRUE(history->Flush(HangGuard));
    EXPECT_FALSE(history->Lookup(old));
    const auto progress = history->Lookup(replaced);
    ASSERT_TRUE(progress);
    EXPECT_FALSE(progress->Watched);
    // 30 seconds lie within the first minute, which leaves no resume point. The row is there all
    // the same, with the new file's duration.
    EXPECT_DOUBLE_EQ(progress->ResumePoint, 0);
    EXPECT_DOUBLE_EQ(progress->Duration, 1800);
}

// The first play ends at about 97% and sets the mark, the second at 25% and leaves a resume point.
// Watched outlives the second play, while FinishedLastPlay follows the latest one, so the two
// differ afterwards.
TEST_F(THistory, WatchedFileKeepsItsMarkWhenPlayedAgain)
{
    auto history = Make();
    const TFileIdentity film = FileAt("/films/a.mkv");
    history->Record(PlayOf(film, 3500, 3600));
    history->Record(PlayOf(film, 900, 3600));
    ASSERT_TRUE(history->Flush(HangGuard));
    const auto progress = history->Lookup(film);
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->Watched);
    EXPECT_FALSE(progress->FinishedLastPlay);
    EXPECT_DOUBLE_EQ(progress->ResumePoint, 900);
}

TEST_F(THistory, BurstForOneFileWritesOnlyTheLast)
{
    auto history = Make();
    ASSERT_TRUE(
        history->Flush(HangGuard)); // the database is open: the burst below is all that is written
    const TFileIdentity film = FileAt("/films/a.mkv");
    {
        // While the hold lives, the writer leaves the queue alone, so all 10000 reports meet there
        // and merge. It has to end with this block, before the Flush whose work is counted below.
        const TPlayHistory::THold hold = history->Hold();
        // The positions run from 61 to 2560.75 seconds: past the first minute and below 90% of
        // 7200, which is 6480. Each report therefore gives a resume point, and the last one can be
        // told from the others.
        for (int i = 0; i < 10000; ++i)
            history->Record(PlayOf(film, 61 + i * 0.25, 7200));
    }
    ASSERT_TRUE(history->Flush(HangGuard));
    const THistoryStats stats = history->Stats();
    EXPECT_EQ(stats.Transactions, 1u);
    EXPECT_EQ(stats.RowsWritten, 1u);
    const auto progress = history->Lookup(film);
    ASSERT_TRUE(progress);
    // 61 + 2499.75 = 2560.75. Steps of a quarter second are exact in binary, so no rounding blurs
    // which report was kept.
    EXPECT_DOUBLE_EQ(progress->ResumePoint, 61 + 9999 * 0.25);
}

TEST_F(THistory, BurstWhileTheWriterRunsKeepsTheLast)
{
    auto history = Make();
    const TFileIdentity film = FileAt("/films/a.mkv");
    const TFileIdentity other = FileAt("/films/b.mkv");
    // Two threads report at once; whatever the writer takes meanwhile, the last report stays.
    std::thread second([&] {
        for (int i = 0; i < 10000; ++i)
            history->Record(PlayOf(other, 100 + i, 20000));
    });
    // No hold here: the writer may take a report at any moment between two others. The positions
    // end at 100 + 9999 = 10099, below 90% of 20000, so the last report is a resume point and not
    // a watched mark.
    for (int i = 0; i < 10000; ++i)
        history->Record(PlayOf(film, 100 + i, 20000));
    // Flush covers what is queued when it is called, so the other thread must have made its last
    // report before that.
    second.join();
    ASSERT_TRUE(history->Flush(HangGuard));
    ASSERT_TRUE(history->Lookup(film));
    ASSERT_TRUE(history->Lookup(other));
    EXPECT_DOUBLE_EQ(history->Lookup(film)->ResumePoint, 10099);
    EXPECT_DOUBLE_EQ(history->Lookup(other)->ResumePoint, 10099);
    const THistoryStats stats = history->Stats();
    // How many reports merge depends on timing, so only bounds can be checked: 2 times 10000
    // reports give at most 20000 rows, and a transaction that wrote no row would break the second
    // bound.
    EXPECT_LE(stats.RowsWritten, 20000u);
    EXPECT_LE(stats.Transactions, stats.RowsWritten);
}

// The hold makes the three changes meet in the queue, where merging could go wrong in two ways.
// Keeping only the last play would lose the mark, and applying the mark after that play would wipe
// the resume point of 200.
TEST_F(THistory, ChangesOfOneFileKeepTheirOrderAcrossAMark)
{
    auto history = Make();
    const TFileIdentity film = FileAt("/films/a.mkv");
    {
        const TPlayHistory::THold hold = history->Hold();
        history->Record(PlayOf(film, 100));
        history->MarkWatched(film, true);   // clears the resume point
        history->Record(PlayOf(film, 200)); // a play after the mark has one again
    }
    ASSERT_TRUE(history->Flush(HangGuard));
    const auto progress = history->Lookup(film);
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->Watched);
    EXPECT_DOUBLE_EQ(progress->ResumePoint, 200);
}

TEST_F(THistory, FlushReturnsWithEverythingQueuedOnDisk)
{
    auto history = Make();
    const TPlayHistory::THold hold = history->Hold(); // Flush writes all the same
    for (int i = 0; i < 50; ++i)
        history->Record(PlayOf(FileAt("/films/" + std::to_string(i) + ".mkv"), 300));
    ASSERT_TRUE(history->Flush(HangGuard));
    // 50 different paths can't merge, so each needs its own row. The count is asked of the
    // database file, not of the history, which could answer from memory.
    EXPECT_EQ(RowsOnDisk(DbFile), 50);
    // The hold is still alive, so this second round shows that a Flush under a hold doesn't work
    // only once.
    history->Record(PlayOf(FileAt("/films/late.mkv"), 300));
    ASSERT_TRUE(history->Flush(HangGuard));
    EXPECT_EQ(RowsOnDisk(DbFile), 51);
}

// Clear has a place in the order of changes. File a is already on disk, b is queued before the
// Clear and c after it, so only c may remain. Dropping the whole queue would lose c, and emptying
// only the table would let b through.
TEST_F(THistory, ClearForgetsWhatWasWrittenAndWhatWasQueued)
{
    auto history = Make();
    history->Record(PlayOf(FileAt("/films/a.mkv"), 300));
    ASSERT_TRUE(history->Flush(HangGuard));
    {
        const TPlayHistory::THold hold = history->Hold();
        history->Record(PlayOf(FileAt("/films/b.mkv"), 300));
        history->Clear();
        history->Record(PlayOf(FileAt("/films/c.mkv"), 300));
    }
    ASSERT_TRUE(history->Flush(HangGuard));
    EXPECT_FALSE(history->Lookup(FileAt("/films/a.mkv")));
    EXPECT_FALSE(history->Lookup(FileAt("/films/b.mkv")));
    EXPECT_TRUE(history->Lookup(FileAt("/films/c.mkv")));
    EXPECT_EQ(RowsOnDisk(DbFile), 1);
}

// One mark set or cleared by hand, with what the row must hold afterwards. ResumePoint is 300 only
// where a play left one and the mark was cleared, since setting the mark removes the resume point
// and clearing it leaves the point alone.
struct TMarkCase {
    const char *Name;
    bool Played; // a play at 300 s first
    bool Watched;
    double ResumePoint;
};

TEST_F(THistory, MarkSetAndClearedByHand)
{
    auto history = Make();
    const TMarkCase cases[] = {
        {"played, marked watched", true, true, 0},
        {"played, mark cleared", true, false, 300},
        {"never played, marked watched", false, true, 0},
        {"never played, mark cleared", false, false, 0},
    };
    for (const TMarkCase &c : cases) {
        const TFileIdentity file = FileAt(std::string("/marks/") + c.Name + ".mkv");
        if (c.Played)
            history->Record(PlayOf(file, 300));
        history->MarkWatched(file, c.Watched);
    }
    ASSERT_TRUE(history->Flush(HangGuard));
    for (const TMarkCase &c : cases) {
        const auto progress = history->Lookup(FileAt(std::string("/marks/") + c.Name + ".mkv"));
        // A mark makes a row even for a file that was never played, and clearing a mark that was
        // never set does so too. Such a row has no LastPlayed, which is how it differs from a
        // played one.
        ASSERT_TRUE(progress) << c.Name;
        EXPECT_EQ(progress->Watched, c.Watched) << c.Name;
        EXPECT_DOUBLE_EQ(progress->ResumePoint, c.ResumePoint) << c.Name;
        EXPECT_EQ(progress->LastPlayed.has_value(), c.Played) << c.Name;
    }
    // Unmarking a watched file leaves it to start from the beginning.
    const TFileIdentity film = FileAt("/marks/again.mkv");
    // 3590 of 3600 seconds counts as watched and stores no resume point, so there is none to bring
    // back when the mark is cleared.
    history->Record(PlayOf(film, 3590, 3600));
    history->MarkWatched(film, false);
    ASSERT_TRUE(history->Flush(HangGuard));
    ASSERT_TRUE(history->Lookup(film));
    EXPECT_FALSE(history->Lookup(film)->Watched);
    EXPECT_DOUBLE_EQ(history->Lookup(film)->ResumePoint, 0);
}

TEST_F(THistory, RecentListsStartedUnfinishedFilesNewestFirst)
{
    auto history = Make();
    history->Record(PlayOf(FileAt("/tv/1.mkv"), 600));
    history->Record(PlayOf(FileAt("/tv/2.mkv"), 600));
    history->Record(PlayOf(FileAt("/films/3.mkv"), 600));
    history->Record(PlayOf(FileAt("/tv/4.mkv"), 3500)); // finished
    history->Record(PlayOf(FileAt("/tv/5.mkv"), 30));   // barely started
    history->MarkWatched(FileAt("/tv/6.mkv"), false);   // never played
    ASSERT_TRUE(history->Flush(HangGuard));
    // Without this play the order would be that of the first round: 3, 2, 1. The new play must
    // move file 1 to the front instead of leaving it at its first place.
    history->Record(PlayOf(FileAt("/tv/1.mkv"), 700)); // played again: now the newest
    ASSERT_TRUE(history->Flush(HangGuard));
    // The limit cuts the list after it is sorted: 2 leaves the two newest, 0 leaves nothing, and
    // 10 gives the three files that qualify.
    const std::pair<int, std::vector<std::string>> cases[] = {
        {10, {"/tv/1.mkv", "/films/3.mkv", "/tv/2.mkv"}},
        {2, {"/tv/1.mkv", "/films/3.mkv"}},
        {0, {}},
    };
    for (const auto &[count, expected] : cases)
        EXPECT_EQ(Paths(history->Recent(count)), expected) << count;

    // Reports merged while queued count as played when the last of them came.
    {
        // File 2 is reported before and after file 3 while both wait. Its merged row must take the
        // time of the second report, which puts it ahead of 3; with the first report's time it
        // would come behind.
        const TPlayHistory::THold hold = history->Hold();
        history->Record(PlayOf(FileAt("/tv/2.mkv"), 800));
        history->Record(PlayOf(FileAt("/films/3.mkv"), 800));
        history->Record(PlayOf(FileAt("/tv/2.mkv"), 900));
    }
    ASSERT_TRUE(history->Flush(HangGuard));
    EXPECT_EQ(Paths(history->Recent(3)),
              (std::vector<std::string>{"/tv/2.mkv", "/films/3.mkv", "/tv/1.mkv"}));
}

// A folder counts by its latest play. In show1 both files are finished and e2 is the later. In
// show2 the latest play is unfinished, so the folder drops out although e1 was finished. The
// folders come newest first: show3, then show1.
TEST_F(THistory, UpNextNamesTheLastFinishedFileOfEachFolder)
{
    auto history = Make();
    history->Record(PlayOf(FileAt("/tv/show1/e1.mkv"), 3590, 3600));
    history->Record(PlayOf(FileAt("/tv/show1/e2.mkv"), 3590, 3600));
    history->Record(PlayOf(FileAt("/tv/show2/e1.mkv"), 3590, 3600));
    history->Record(PlayOf(FileAt("/tv/show2/e2.mkv"), 600, 3600)); // under way: not up next
    // Position and duration are both 0, so only the flag that the end was reached makes this a
    // finished play.
    history->Record(PlayOf(FileAt("/tv/show3/e1.mkv"), 0, 0, true));
    history->MarkWatched(FileAt("/tv/show4/e1.mkv"), true); // by hand: no play
    ASSERT_TRUE(history->Flush(HangGuard));
    EXPECT_EQ(Paths(history->UpNext(10)),
              (std::vector<std::string>{"/tv/show3/e1.mkv", "/tv/show1/e2.mkv"}));
    EXPECT_EQ(Paths(history->UpNext(1)), (std::vector<std::string>{"/tv/show3/e1.mkv"}));
    for (const TPlayProgress &row : history->UpNext(10))
        EXPECT_TRUE(row.FinishedLastPlay && row.Watched) << row.File.Path;
}

TEST_F(THistory, ProgressOfFolderHoldsExactlyThatFolder)
{
    auto history = Make();
    // The names crowd around /a/b: a folder below it, siblings that begin with the same letters,
    // and a file called b.mkv. The folders b% and b_ hold the wildcards of SQL's LIKE, so a search
    // by pattern would mix them up.
    const char *const files[] = {
        "/a/b/x.mkv",   "/a/b/y.mkv",  "/a/b/sub/z.mkv", "/a/bc/w.mkv", "/a/b.mkv",
        "/a/b c/v.mkv", "/a/b%/u.mkv", "/a/b_/t.mkv",    "/b/x.mkv",    "/root.mkv",
    };
    for (const char *file : files)
        history->Record(PlayOf(FileAt(file), 300));
    ASSERT_TRUE(history->Flush(HangGuard));
    // A doubled or final slash names the same folder, a relative path names none. /a gives only
    // b.mkv, as files in deeper folders don't belong to it.
    const std::pair<const char *, std::vector<std::string>> cases[] = {
        {"/a/b", {"/a/b/x.mkv", "/a/b/y.mkv"}},
        {"/a/b/", {"/a/b/x.mkv", "/a/b/y.mkv"}},
        {"/a//b", {"/a/b/x.mkv", "/a/b/y.mkv"}},
        {"/a/b/sub", {"/a/b/sub/z.mkv"}},
        {"/a/bc", {"/a/bc/w.mkv"}},
        {"/a", {"/a/b.mkv"}},
        {"/a/b%", {"/a/b%/u.mkv"}},
        {"/", {"/root.mkv"}},
        {"/nowhere", {}},
        {"a/b", {}},
    };
    for (const auto &[dir, expected] : cases)
        EXPECT_EQ(Paths(history->ProgressOfFolder(dir)), expected) << dir;
}

TEST_F(THistory, ReadsRunOnManyThreadsBesideTheWriter)
{
    auto history = Make();
    history->Record(PlayOf(FileAt("/a/x.mkv"), 300));
    ASSERT_TRUE(history->Flush(HangGuard));
    std::vector<std::thread> readers;
    std::vector<int> found(4, 0);
    // Each thread gets its own copy of t, since the loop changes the variable, and adds only to
    // its own element of found. So the counters need no lock, and they are read after the joins.
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                found[t] += history->Lookup(FileAt("/a/x.mkv")).has_value();
        });
    for (int i = 0; i < 2000; ++i)
        history->Record(PlayOf(FileAt("/a/y" + std::to_string(i) + ".mkv"), 300));
    for (std::thread &reader : readers)
        reader.join();
    ASSERT_TRUE(history->Flush(HangGuard));
    // The row for x.mkv was on disk before the readers started, so all 200 lookups of each thread
    // must hit, whatever the writer is doing. One miss or refused read would show in the count.
    EXPECT_EQ(found, std::vector<int>(4, 200));
    EXPECT_EQ(history->ProgressOfFolder("/a").size(), 2001u);
}

// With remembering off, changes are accepted and dropped: Flush still succeeds, the lists are
// empty, and HasMemory is false without this being reported as a problem.
TEST_F(THistory, RememberOffWritesNothing)
{
    auto history = Make(false);
    history->Record(PlayOf(FileAt("/a/x.mkv"), 300));
    history->MarkWatched(FileAt("/a/y.mkv"), true);
    history->Clear();
    ASSERT_TRUE(history->Flush(HangGuard));
    EXPECT_FALSE(history->Lookup(FileAt("/a/x.mkv")));
    EXPECT_TRUE(history->ProgressOfFolder("/a").empty());
    EXPECT_FALSE(history->HasMemory());
    EXPECT_EQ(history->Problem(), "");
    EXPECT_EQ(history->Stats().RowsWritten, 0u);
    // The history is destroyed before the folder is examined, because its destructor may write
    // too. The folder must then be empty, without even a database file.
    history.reset();
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
}

} // namespace

TEST_F(THistory, AWriteLockHeldElsewhereDelaysAChangeButLosesNothing)
{
    THistoryOptions options{DbFile};
    // Short waits make the writer meet the lock and count a retry soon, and the huge number of
    // tries keeps it from giving up while the test holds the lock.
    options.BusyWait = std::chrono::milliseconds(20);
    options.BusyTries = std::numeric_limits<int>::max();
    TPlayHistory history(std::move(options));
    // Lets the history finish opening its database first, so the lock taken below stands in the
    // way of the change and not of the opening.
    history.Flush();
    // Another connection to the file (the search index's) holds the write lock.
    TSqliteDb other(DbFile, TSqliteDb::EMode::ReadWriteCreate);
    // IMMEDIATE takes SQLite's write lock at once; a plain BEGIN would take it only at the first
    // write, and nothing is written here.
    other.Execute("BEGIN IMMEDIATE");
    const TFileIdentity film = FileAt("/films/a.mkv");
    history.Record(PlayOf(film, 754.5, 5400));
    const auto deadline = std::chrono::steady_clock::now() + HangGuard;
    // Waits for proof that the writer ran into the lock. Committing earlier could let the write
    // pass unhindered, and the test would show nothing. The deadline keeps a writer that never
    // retries from hanging the test.
    while (history.Stats().BusyRetries == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(history.Stats().BusyRetries, 0u) << "the writer never met the lock";
    // The transaction changed nothing, so the commit merely gives the lock back. The next try of
    // the waiting writer can then succeed, and Flush waits for it.
    other.Execute("COMMIT");
    history.Flush();
    const auto progress = history.Lookup(film);
    ASSERT_TRUE(progress) << history.Problem();
    EXPECT_DOUBLE_EQ(progress->ResumePoint, 754.5);
    EXPECT_EQ(history.Problem(), "");
}
