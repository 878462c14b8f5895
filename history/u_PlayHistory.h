// The program's memory of what was played: one writer thread that keeps the history database
// up to date without the caller ever waiting for the disk, and reads on the caller's thread.
#pragma once

#include "history/u_HistoryStore.h"
#include "history/u_PlayRules.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct THistoryOptions {
    /// The database's full name (HistoryFileName); "" runs without memory.
    std::string FileName;
    /// false: nothing is written or even opened; every call is a no-op and reads are empty.
    bool Remember = true;
    /// Called on the writer thread when the database was emptied: once a Clear is on disk, and
    /// when a broken file was moved aside and a new one begun (the search index then builds
    /// itself anew, in the new file). It must not wait for this history.
    std::function<void()> Emptied = nullptr;
    /// How long one write waits for the lock that another connection (the search index) holds
    /// before it is tried again; a change waits for BusyTries of them before it is lost.
    std::chrono::milliseconds BusyWait = std::chrono::seconds(5);
    int BusyTries = 12;
};

/// What the writer has done: for tests and the status, to show how much work was coalesced.
struct THistoryStats {
    /// Committed transactions, one per batch taken from the queue.
    std::uint64_t Transactions = 0;
    /// Statements written (a play, a mark, a clear each count one).
    std::uint64_t RowsWritten = 0;
    /// Batches tried again because another connection held the database's write lock.
    std::uint64_t BusyRetries = 0;
};

/// Threads: every method may be called from any thread. Record, MarkWatched and Clear only queue
/// their change and return: the writer thread, started by the constructor, opens the database,
/// then takes all that is queued in one transaction at a time. Record calls for one file that are
/// still queued are coalesced: only the last is written. Reads (Lookup, ProgressOfFolder, Recent,
/// UpNext) run on the caller's thread on a read connection of their own, beside the writer; they
/// see what is on disk, so a change still queued is seen only after Flush(). A read first waits
/// for the database to be open. Nothing throws.
///
/// A database that cannot be used because it is no database, is damaged, or is a directory is
/// moved aside as "<file>.bad-<UTC time>" and a new one is made. Where none can be made (an
/// unwritable folder, a database of a newer program, no place at all) the object runs without
/// memory: changes are dropped and reads are empty. Either way Problem() says why in one line.
class TPlayHistory
{
public:
    explicit TPlayHistory(THistoryOptions options);
    /// Writes everything queued (holds notwithstanding), then stops the writer.
    ~TPlayHistory();
    TPlayHistory(const TPlayHistory &) = delete;
    TPlayHistory &operator=(const TPlayHistory &) = delete;

    /// Queues a report of the player; the rules of JudgePlay decide what is kept, the writer
    /// stamps it with the time it is written (later writes, later stamps).
    void Record(const TPlayRecord &record);
    /// Queues a mark set or cleared by hand.
    void MarkWatched(const TFileIdentity &file, bool watched);
    /// Queues forgetting everything, the search index's names included; what was queued before
    /// it is dropped.
    void Clear();
    /// Returns once the database is open and everything queued before the call is on disk (or,
    /// without memory, dropped). Blocks: not for the main thread except at exit.
    void Flush();
    /// Flush(), waiting at most `within`: false when the writer is not done by then (a disk that
    /// hangs), so that an exit or a test need not wait for ever.
    [[nodiscard]] bool Flush(std::chrono::milliseconds within);

    /// While a hold lives the writer leaves the queue alone, so a burst that the caller knows of
    /// is gathered into one write; Flush() and the destructor write all the same. A hold must not
    /// outlive its history.
    class THold
    {
    public:
        THold(THold &&other) noexcept;
        THold &operator=(THold &&) = delete;
        ~THold();

    private:
        friend class TPlayHistory;
        explicit THold(TPlayHistory *history) : FHistory(history) {}
        TPlayHistory *FHistory;
    };
    [[nodiscard]] THold Hold();

    /// The file's progress, when the history knows this path with this size and time.
    [[nodiscard]] std::optional<TPlayProgress> Lookup(const TFileIdentity &file) const;
    /// Every remembered file directly in `dir` (not in its sub-folders), by name; the caller
    /// matches each against its listing's size and time. One indexed query.
    [[nodiscard]] std::vector<TPlayProgress> ProgressOfFolder(const std::string &dir) const;
    /// Up to `count` files started and not finished (with a resume point), newest first.
    [[nodiscard]] std::vector<TPlayProgress> Recent(int count) const;
    /// For each folder whose last played file finished its last play, that file, newest first,
    /// up to `count`: the caller picks the folder's next unwatched file in name order.
    [[nodiscard]] std::vector<TPlayProgress> UpNext(int count) const;

    /// Why the history is not as it should be, in one line ("" when all is well or while the
    /// database is still being opened): a database moved aside, or no memory at all.
    [[nodiscard]] std::string Problem() const;
    /// false once it is known that nothing will be remembered (Remember=false, no database).
    [[nodiscard]] bool HasMemory() const;
    [[nodiscard]] THistoryStats Stats() const;

private:
    enum class EState { Opening, Open, WithoutMemory };
    enum class EChange { Play, Mark, Clear };
    struct TChange {
        EChange Kind;
        TPlayRecord Play;
        bool Watched = false;
    };
    struct TReader {
        std::unique_ptr<THistoryStore> Store;
        std::uint64_t Generation;
    };

    void Queue(TChange change);
    void Release();
    void Run();
    void Open();
    /// Opens the writer's store, moving a broken file aside once; the problem text, if any.
    bool OpenWriter(std::string &problem);
    void Write(const std::list<TChange> &batch);
    /// WriteBatch, tried again while another connection holds the write lock.
    std::size_t WriteWhenFree(const std::list<TChange> &batch);
    std::size_t WriteBatch(const std::list<TChange> &batch);
    void SetProblem(const std::string &text);

    template <class TResult, class TQuery> TResult Read(TQuery query) const;

    const std::string FFileName;
    const std::function<void()> FEmptied;
    const std::chrono::milliseconds FBusyWait;
    const int FBusyTries;

    mutable std::mutex FMutex;
    std::condition_variable FWake;
    mutable std::condition_variable FDone;
    std::list<TChange> FQueue;
    /// The queued play of each file, to be overwritten by a later one.
    std::unordered_map<std::string, std::list<TChange>::iterator> FQueuedPlay;
    std::uint64_t FQueued = 0;
    std::uint64_t FWritten = 0;
    std::uint64_t FFlushWanted = 0;
    int FHolds = 0;
    bool FStop = false;
    EState FState = EState::Opening;
    mutable std::string FProblem;
    THistoryStats FStats;

    /// Idle read connections; a database made anew (after a broken one) makes a new generation.
    mutable std::mutex FReadersMutex;
    mutable std::vector<TReader> FReaders;
    std::uint64_t FGeneration = 0;

    /// The writer thread's own.
    std::unique_ptr<THistoryStore> FStore;
    std::int64_t FLastStamp = 0;

    std::thread FThread;
};
