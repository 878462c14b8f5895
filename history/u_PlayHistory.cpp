// The program's memory of what was played: the writer thread and the reads.
#include "history/u_PlayHistory.h"

#include "history/u_HistorySchema.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Queues plays, marks and clears from any thread and lets one writer thread put them into the
// database in batches, while reads run on the caller's thread over a pool of read connections. The
// writer opens the file, then sleeps until there is work, takes the whole queue under FMutex and
// writes it with the lock released. FQueued and FWritten count changes, so a flush waits until the
// second reaches the first as it stood at the call. FReadersMutex guards the reader pool, whose
// generation number keeps connections to a replaced file out of it.
constexpr const char *NotKept = "Play history not kept: ";

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool Exists(const std::string &name)
{
    struct stat st {
    };
    // lstat does not follow links, so a link that points nowhere still counts as taken.
    return ::lstat(name.c_str(), &st) == 0;
}

/// Why `fileName` cannot be a database whatever is in it ("" when it can be): something other
/// than a file in its place.
std::string InTheWay(const std::string &fileName)
{
    struct stat st {
    };
    // stat follows links, so a link to a regular file passes. When stat fails, as for a file not
    // made yet, the later open is left to succeed or give the reason.
    if (::stat(fileName.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    return S_ISDIR(st.st_mode) ? "a directory is in its place"
                               : "something other than a file is in its place";
}

/// Renames a broken database (and its log) out of the way; the new name, or "" when it could not
/// be moved.
std::string MoveAside(const std::string &fileName)
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    std::string aside = fileName + ".bad-" + stamp;
    // rename() silently replaces an existing file, so a free name is sought first: with S for the
    // time, x.bad-S, then x.bad-S-2, then x.bad-S-3.
    for (int n = 2; Exists(aside); ++n)
        aside = fileName + ".bad-" + stamp + "-" + std::to_string(n);
    if (std::rename(fileName.c_str(), aside.c_str()) != 0)
        return {};
    // The log belongs to the old file: left in place, it would be replayed into the new one.
    if (Exists(fileName + "-wal"))
        std::rename((fileName + "-wal").c_str(), (aside + "-wal").c_str());
    ::unlink((fileName + "-shm").c_str());
    return aside;
}

// Asks the same rule that THistoryStore::Record applies on writing, so queue and database agree on
// which plays are finished.
bool IsFinished(const TPlayRecord &play)
{
    return JudgePlay(play.Position, play.Duration, play.ReachedEnd).Watched;
}

/// A text for one line on standard error: SQLite's messages may hold line breaks.
std::string OneLine(std::string text)
{
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace

TPlayHistory::TPlayHistory(THistoryOptions options)
    : FFileName(options.Remember ? std::move(options.FileName) : std::string()),
      FEmptied(std::move(options.Emptied)), FBusyWait(options.BusyWait),
      FBusyTries(std::max(1, options.BusyTries))
{
    if (!options.Remember) {
        FState = EState::WithoutMemory;
        return;
    }
    // The open counts as the first change, so that Flush() also waits for it.
    FQueued = 1;
    try {
        // Started last, when the members it uses have their values. If the thread cannot be
        // started, FThread stays unjoinable and Flush() returns at once.
        FThread = std::thread([this] { Run(); });
    } catch (const std::exception &e) {
        FState = EState::WithoutMemory;
        FProblem = std::string(NotKept) + e.what();
    }
}

TPlayHistory::~TPlayHistory()
{
    {
        // The flag is set under the lock so that the writer cannot miss it between testing its
        // condition and going to sleep.
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FWake.notify_one();
    if (FThread.joinable())
        FThread.join();
}

void TPlayHistory::Queue(TChange change)
{
    try {
        std::unique_lock lock(FMutex);
        if (FState == EState::WithoutMemory)
            return;
        // Counts calls, not queue entries: a report merged into a queued one still raises the
        // number that a flush waits for.
        ++FQueued;
        switch (change.Kind) {
        case EChange::Play: {
            const std::string &path = change.Play.File.Path;
            auto at = FQueuedPlay.find(path);
            // A finished play is never overwritten: a later report must not take its mark away.
            if (at != FQueuedPlay.end() && IsFinished(at->second->Play)) {
                // Only the map entry goes; the finished play stays in the queue and the new report
                // gets an entry of its own. Both are written, and RecordSql keeps the watched mark
                // through the second if the file is unchanged.
                FQueuedPlay.erase(at);
                at = FQueuedPlay.end();
            }
            if (at != FQueuedPlay.end()) {
                // A later report replaces the queued one and moves to the end: the order of
                // writes, and so of stamps, stays the order of the last calls.
                at->second->Play = std::move(change.Play);
                // splice moves the list node itself, so the iterator held in FQueuedPlay stays
                // valid.
                FQueue.splice(FQueue.end(), FQueue, at->second);
            } else {
                FQueue.push_back(std::move(change));
                FQueuedPlay.emplace(FQueue.back().Play.File.Path, std::prev(FQueue.end()));
            }
            break;
        }
        case EChange::Mark:
            // A later play of this file, merged into one queued before the mark, still moves
            // behind it (above).
            FQueue.push_back(std::move(change));
            break;
        case EChange::Clear:
            // Earlier changes would be deleted by this one anyway. The map must be emptied too,
            // since its iterators point into the cleared list. A batch therefore holds at most one
            // clear, at its front.
            FQueue.clear();
            FQueuedPlay.clear();
            FQueue.push_back(std::move(change));
            break;
        }
        // Under a hold the writer would only go back to sleep; Release() wakes it later.
        const bool wake = FHolds == 0;
        lock.unlock();
        if (wake)
            FWake.notify_one();
    } catch (const std::exception &) {
        // Out of memory: the change is lost, as it would be without memory.
    }
}

void TPlayHistory::Record(const TPlayRecord &record)
{
    Queue({EChange::Play, record, false});
}

void TPlayHistory::MarkWatched(const TFileIdentity &file, bool watched)
{
    Queue({EChange::Mark, TPlayRecord{file, 0, 0, false}, watched});
}

void TPlayHistory::Clear()
{
    Queue({EChange::Clear, {}, false});
}

void TPlayHistory::Flush()
{
    (void)Flush(std::chrono::milliseconds::max());
}

bool TPlayHistory::Flush(std::chrono::milliseconds within)
{
    std::unique_lock lock(FMutex);
    if (!FThread.joinable())
        return true;
    // The open counts as 1, so after three changes the target is 4. Later calls raise FQueued but
    // do not prolong this wait.
    const std::uint64_t target = FQueued;
    FFlushWanted = std::max(FFlushWanted, target);
    FWake.notify_one();
    const auto done = [&] { return FWritten >= target; };
    // Adding the longest duration to the current time would overflow, so a wait without limit
    // takes its own path.
    if (within == std::chrono::milliseconds::max()) {
        FDone.wait(lock, done);
        return true;
    }
    return FDone.wait_for(lock, within, done);
}

TPlayHistory::THold::THold(THold &&other) noexcept : FHistory(other.FHistory)
{
    other.FHistory = nullptr;
}

TPlayHistory::THold::~THold()
{
    if (FHistory)
        FHistory->Release();
}

TPlayHistory::THold TPlayHistory::Hold()
{
    std::lock_guard lock(FMutex);
    // Holds are counted, so they may overlap; the writer stays back until the last is released.
    ++FHolds;
    return THold(this);
}

void TPlayHistory::Release()
{
    {
        std::lock_guard lock(FMutex);
        --FHolds;
    }
    FWake.notify_one();
}

void TPlayHistory::Run()
{
    Open();
    std::unique_lock lock(FMutex);
    // The open was change 1. Open() may already have set FWritten higher when it dropped the
    // queue, hence the max.
    FWritten = std::max<std::uint64_t>(FWritten, 1);
    FDone.notify_all();
    for (;;) {
        // Stopping overrides a hold, and so does a flush whose target is not yet written. An empty
        // queue ends the sleep only when stopping.
        FWake.wait(lock, [&] {
            return FStop || (!FQueue.empty() && (FHolds == 0 || FFlushWanted > FWritten));
        });
        if (FQueue.empty())
            break; // stopping, and all is written
        std::list<TChange> batch;
        batch.swap(FQueue);
        // After the swap the iterators point into `batch`, which a later report must not alter
        // while it is written without the lock.
        FQueuedPlay.clear();
        // Read under the same lock as the swap, so it covers just the changes taken; those
        // arriving during the write get higher numbers.
        const std::uint64_t upTo = FQueued;
        lock.unlock();
        Write(batch);
        lock.lock();
        FWritten = upTo;
        FDone.notify_all();
    }
}

void TPlayHistory::Open()
{
    std::string problem;
    bool open = false;
    try {
        open = OpenWriter(problem);
    } catch (const std::exception &e) {
        problem = std::string(NotKept) + e.what();
    }
    // OpenWriter can throw after it has made the store, for instance while reading the last stamp.
    if (!open)
        FStore.reset();
    std::lock_guard lock(FMutex);
    FState = open ? EState::Open : EState::WithoutMemory;
    FProblem = OneLine(problem);
    if (!open) {
        // What was queued while opening is dropped: it counts as done.
        FQueue.clear();
        FQueuedPlay.clear();
        FWritten = FQueued;
    }
}

bool TPlayHistory::OpenWriter(std::string &problem)
{
    if (FFileName.empty()) {
        problem = std::string(NotKept) + "no folder for it (neither $XDG_STATE_HOME nor $HOME)";
        return false;
    }
    // An obstacle such as a directory skips the first try to open and goes straight to being moved
    // aside.
    std::string reason = InTheWay(FFileName);
    if (reason.empty()) {
        try {
            FStore = std::make_unique<THistoryStore>(FFileName, THistoryStore::ERole::Writer);
            FStore->Db().SetBusyTimeout(static_cast<int>(FBusyWait.count()));
        } catch (const TSqliteError &e) {
            // Other failures leave the file where it is, as does a database of a newer program:
            // what it holds may still be good.
            if (!e.IsBrokenFile()) {
                problem = NotKept + FFileName + ": " + e.what();
                return false;
            }
            reason = e.what();
        } catch (const TNewerSchema &e) {
            problem = NotKept + FFileName + " was " + e.what();
            return false;
        }
    }
    if (!reason.empty()) {
        const std::string aside = MoveAside(FFileName);
        if (aside.empty()) {
            problem = NotKept + FFileName + " cannot be read (" + reason +
                      ") nor moved aside: " + std::strerror(errno);
            return false;
        }
        try {
            FStore = std::make_unique<THistoryStore>(FFileName, THistoryStore::ERole::Writer);
            FStore->Db().SetBusyTimeout(static_cast<int>(FBusyWait.count()));
        } catch (const std::exception &e) {
            problem = NotKept + FFileName + ": " + e.what() + " (the unreadable one is kept as " +
                      aside + ")";
            return false;
        }
        problem = "Play history: " + FFileName + " could not be read (" + reason + "); kept as " +
                  aside + " and begun anew";
        {
            // An open connection follows the renamed file and would go on reading the old rows.
            // Idle ones are dropped here; those in use carry the old generation and are dropped
            // when their read ends.
            std::lock_guard lock(FReadersMutex);
            FReaders.clear();
            ++FGeneration;
        }
        if (FEmptied)
            FEmptied();
    }
    // Stamps continue from the highest one stored, so they keep rising across restarts even if the
    // clock was set back.
    FLastStamp = FStore->LastStamp();
    return true;
}

void TPlayHistory::Write(const std::list<TChange> &batch)
{
    if (!FStore)
        return;
    std::size_t rows = 0;
    try {
        rows = WriteWhenFree(batch);
    } catch (const TSqliteError &e) {
        if (!e.IsBrokenFile()) {
            SetProblem("Play history: changes lost: " + std::string(e.what()));
            return;
        }
        // Broken while running: move it aside and write the batch into a new one.
        FStore.reset();
        std::string problem;
        bool open = false;
        try {
            open = OpenWriter(problem);
        } catch (const std::exception &error) {
            problem = NotKept + std::string(error.what());
        }
        // The text is also set after a successful open, to report the file that was moved aside.
        if (!problem.empty())
            SetProblem(problem);
        if (!open) {
            FStore.reset();
            std::lock_guard lock(FMutex);
            FState = EState::WithoutMemory;
            return;
        }
        try {
            // The new file has nothing of the failed transaction, so the whole batch is written
            // again.
            rows = WriteBatch(batch);
        } catch (const std::exception &error) {
            SetProblem("Play history: changes lost: " + std::string(error.what()));
            return;
        }
    } catch (const std::exception &e) {
        SetProblem("Play history: changes lost: " + std::string(e.what()));
        return;
    }
    {
        std::lock_guard lock(FMutex);
        ++FStats.Transactions;
        FStats.RowsWritten += rows;
    }
    // The callback comes after the commit, so whoever it tells finds the tables already emptied.
    const bool cleared = std::any_of(batch.begin(), batch.end(),
                                     [](const TChange &c) { return c.Kind == EChange::Clear; });
    if (cleared && FEmptied)
        FEmptied();
}

std::size_t TPlayHistory::WriteWhenFree(const std::list<TChange> &batch)
{
    // The search index writes to the same file: its lock is let go within moments, and what the
    // viewer did is not lost meanwhile. A failed try has rolled its transaction back.
    for (int tries = 1;; ++tries) {
        try {
            return WriteBatch(batch);
        } catch (const TSqliteError &e) {
            // FBusyTries counts attempts, not retries: with 3, two retries are counted and the
            // third failure is thrown.
            if (!e.IsBusy() || tries >= FBusyTries)
                throw;
            std::lock_guard lock(FMutex);
            ++FStats.BusyRetries;
        }
    }
}

std::size_t TPlayHistory::WriteBatch(const std::list<TChange> &batch)
{
    TSqliteTransaction transaction(FStore->Db());
    std::int64_t stamp = FLastStamp;
    for (const TChange &change : batch) {
        switch (change.Kind) {
        case EChange::Play:
            // Stamps must differ and rise, even within one millisecond or after the clock steps
            // back: with 5000 as the last stamp and a clock at 4000, the next two plays get 5001
            // and 5002.
            stamp = std::max(NowMs(), stamp + 1);
            FStore->Record(change.Play, stamp);
            break;
        case EChange::Mark:
            FStore->MarkWatched(change.Play.File, change.Watched);
            break;
        case EChange::Clear:
            FStore->Clear();
            break;
        }
    }
    transaction.Commit();
    // Advanced only after the commit, so a batch that is tried again starts from the same stamp.
    FLastStamp = stamp;
    return batch.size();
}

void TPlayHistory::SetProblem(const std::string &text)
{
    std::lock_guard lock(FMutex);
    FProblem = OneLine(text);
}

template <class TResult, class TQuery> TResult TPlayHistory::Read(TQuery query) const
{
    try {
        {
            std::unique_lock lock(FMutex);
            // Waits out the opening, whichever way it ends; Run() signals FDone after Open() has
            // set the state.
            FDone.wait(lock, [&] { return FState != EState::Opening; });
            if (FState != EState::Open)
                return TResult();
        }
        TReader reader;
        {
            std::lock_guard lock(FReadersMutex);
            if (!FReaders.empty()) {
                reader = std::move(FReaders.back());
                FReaders.pop_back();
            } else {
                // Noted before the file is opened: if the database is replaced in between, the
                // number is out of date and the connection is not pooled.
                reader.Generation = FGeneration;
            }
        }
        if (!reader.Store)
            reader.Store = std::make_unique<THistoryStore>(FFileName, THistoryStore::ERole::Reader);
        TResult result = query(*reader.Store);
        std::lock_guard lock(FReadersMutex);
        // A connection whose query threw never gets here and is closed with `reader`.
        if (reader.Generation == FGeneration)
            FReaders.push_back(std::move(reader));
        return result;
    } catch (const std::exception &e) {
        std::lock_guard lock(FMutex);
        // An earlier problem, such as a file moved aside, is not overwritten by a failed read.
        if (FProblem.empty())
            FProblem = OneLine("Play history: cannot read: " + std::string(e.what()));
        return TResult();
    }
}

std::optional<TPlayProgress> TPlayHistory::Lookup(const TFileIdentity &file) const
{
    // Capturing by reference is enough, since Read runs the query on this thread before it
    // returns.
    return Read<std::optional<TPlayProgress>>(
        [&](THistoryStore &store) { return store.Lookup(file); });
}

std::vector<TPlayProgress> TPlayHistory::ProgressOfFolder(const std::string &dir) const
{
    return Read<std::vector<TPlayProgress>>(
        [&](THistoryStore &store) { return store.ProgressOfFolder(dir); });
}

std::vector<TPlayProgress> TPlayHistory::Recent(int count) const
{
    return Read<std::vector<TPlayProgress>>(
        [&](THistoryStore &store) { return store.Recent(count); });
}

std::vector<TPlayProgress> TPlayHistory::UpNext(int count) const
{
    return Read<std::vector<TPlayProgress>>(
        [&](THistoryStore &store) { return store.UpNext(count); });
}

std::string TPlayHistory::Problem() const
{
    std::lock_guard lock(FMutex);
    return FProblem;
}

bool TPlayHistory::HasMemory() const
{
    // Still opening counts as having memory, since the outcome is not yet known.
    std::lock_guard lock(FMutex);
    return FState != EState::WithoutMemory;
}

THistoryStats TPlayHistory::Stats() const
{
    // Write raises Transactions and RowsWritten under this same lock, so a copy never shows one
    // without the other.
    std::lock_guard lock(FMutex);
    return FStats;
}
