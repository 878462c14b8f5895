// The search index of the served folders: a thread of its own walks them with the listing's rules
// into the program's database, inotify (or a rescan where it cannot see) keeps the index current,
// and searches run on the caller's thread on read connections of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class TSettings;

struct TIndexOptions {
    /// The database (HistoryFileName); "" gives no index at all.
    std::string FileName;
    /// false: no folder is watched; every served folder is rescanned as a network mount is.
    bool UseInotify = true;
    /// How often the folders that inotify cannot watch (network mounts: NFS, SMB, FUSE, ...) are
    /// rescanned; a rescan lists again only the folders whose modification time changed.
    std::chrono::milliseconds RescanEvery = std::chrono::minutes(10);
    /// Rows written in one transaction while the index is built.
    std::size_t BatchRows = 5000;
    /// Called on the indexer thread when the index kept from the last run has been read, before
    /// the rescan that brings it up to date begins (tests hold that rescan here).
    std::function<void()> StoredIndexRead = nullptr;
    /// Called on the indexer thread at each of a folder's rows where a walk may be given up, every
    /// TFileEntryList::StopCheckEvery (tests hold the walk there).
    std::function<void()> RowsWritten = nullptr;
};

/// How far the index is: the files it holds, and whether the walk (or rescan) of the served
/// folders that the last Serve asked for has ended.
struct TIndexProgress {
    std::int64_t Files = 0;
    bool Done = false;
    /// The folders listed since the last Serve or Reindex: every folder for an index made anew,
    /// only those whose modification time changed for one kept from the last run.
    std::int64_t FoldersRead = 0;
};

/// One name found: a listed file or folder of a served directory.
struct TSearchHit {
    std::int32_t Dir = 0;
    /// The served directory's Dir (with a final "/") when it was indexed: a hit counts only while
    /// the same folder is served under that index.
    std::string Root;
    /// The path inside the served directory, without a final "/".
    std::string Path;
    std::string Name;
    /// The listing's title (a file's name without its extension).
    std::string Title;
    bool Folder = false;
};

/// The index cannot answer: there is no database, it could not be written, or it is damaged.
class TSearchUnavailable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Threads: every method may be called from any thread and returns without waiting for the disk
/// (Search waits for the database to be open, then reads; an index kept from the last run
/// answers from then on, before any Serve). The indexer thread, started by the
/// constructor at a lower priority (nice 10), opens the database on a connection of its own (WAL,
/// with a busy timeout) and migrates it, then waits for Serve. Its writes never go through the
/// play history's writer: a walk of a large library would hold plays up for seconds, while two
/// connections in WAL mode only take turns for the short moment of each batch's commit.
class TLibraryIndex
{
public:
    explicit TLibraryIndex(TIndexOptions options);
    /// Stops the indexer: a walk in progress ends at its next folder, its last batch not kept.
    ~TLibraryIndex();
    TLibraryIndex(const TLibraryIndex &) = delete;
    TLibraryIndex &operator=(const TLibraryIndex &) = delete;

    /// Indexes the served directories of `settings` (a ListingSnapshot). With the same listing
    /// rules (served directories, Descend, file types) as the index in memory, or, at the first
    /// Serve, as the one the database kept from the last run, that index answers at once and a
    /// rescan by modification time brings it up to date; otherwise the index is made anew (and
    /// a walk in progress given up for it). Progress().Done is false from the call on until
    /// that walk or rescan has ended.
    void Serve(std::unique_ptr<const TSettings> settings);
    /// Opens the database again and makes the index of the directories last served anew, from
    /// nothing: after the database was cleared, or made anew in place of a broken one (which
    /// may have left the index unavailable until then).
    void Reindex();
    /// Rescans every served directory, listing again the folders whose time changed.
    void Rescan();

    [[nodiscard]] TIndexProgress Progress() const;
    /// Why there is no index, in one line; "" while all is well.
    [[nodiscard]] std::string Problem() const;

    /// Up to `limit` names that hold `query` (folded as FoldName folds names): those that start
    /// with it first, then those with a word that starts with it, then the others; shorter
    /// names first, then by name. A query of three characters or more is looked up by its
    /// trigrams; a shorter one reads every name. Throws TSearchUnavailable.
    [[nodiscard]] std::vector<TSearchHit> Search(std::string_view query, int limit) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
