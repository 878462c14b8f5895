// The history's rows on one database connection: the writes that a play or a mark makes and the
// questions the program asks, each a prepared statement.
#pragma once

#include "history/u_PlayRules.h"
#include "history/u_Sqlite.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// What the history remembers of one file.
struct TPlayProgress {
    TFileIdentity File;
    /// Where the next play starts, in seconds; 0: from the beginning.
    double ResumePoint = 0;
    /// The length last reported, in seconds; 0 when never known.
    double Duration = 0;
    /// When a play last reported, in milliseconds since the epoch; nothing for a file that was
    /// only marked by hand.
    std::optional<std::int64_t> LastPlayed;
    /// Finished once, or marked watched by hand; stays until cleared by hand or the file changes.
    bool Watched = false;
    /// Its last play went to the end (or past 90%).
    bool FinishedLastPlay = false;

    bool operator==(const TPlayProgress &) const = default;
};

/// The folder and the name of an absolute path ("/a/b/c.mkv": "/a/b" and "c.mkv"; "/c.mkv": "/"
/// and "c.mkv"), after "//", "." and ".." are taken out; nothing for a relative path or one that
/// names no file.
std::optional<std::pair<std::string, std::string>> SplitFilePath(const std::string &path);
/// A folder as the history keys it: absolute, normalised, without a final "/" ("/" itself
/// stays); "" for a relative path.
std::string FolderKey(const std::string &dir);

/// One connection with its statements; one thread at a time. Every method throws TSqliteError.
class THistoryStore
{
public:
    enum class ERole { Writer, Reader };

    /// Writer: opens or creates `fileName`, checks it (a file that is no database or a damaged one
    /// throws a TSqliteError whose IsBrokenFile() holds), turns on WAL and migrates it (throws
    /// TNewerSchema for a newer one). Reader: opens an existing, migrated database read-only.
    THistoryStore(const std::string &fileName, ERole role);

    /// Applies the rules (JudgePlay) to `record` and stores the result, stamped `stampMs`. A file
    /// whose size or modification time changed starts afresh; otherwise a watched mark stays.
    void Record(const TPlayRecord &record, std::int64_t stampMs);
    /// Sets or clears the watched mark by hand; setting it clears the resume point.
    void MarkWatched(const TFileIdentity &file, bool watched);
    /// Forgets everything, the search index's names included.
    void Clear();
    /// The latest stamp stored (0 for none), so that new stamps can follow it.
    [[nodiscard]] std::int64_t LastStamp();

    /// The file's progress, when the history knows this path with this size and time.
    [[nodiscard]] std::optional<TPlayProgress> Lookup(const TFileIdentity &file);
    /// Every remembered file directly in `dir`, by name (byte order), whatever its identity now.
    [[nodiscard]] std::vector<TPlayProgress> ProgressOfFolder(const std::string &dir);
    /// Up to `count` files with a resume point, the latest played first.
    [[nodiscard]] std::vector<TPlayProgress> Recent(int count);
    /// For each folder whose last played file finished its last play: that file, the latest
    /// first, up to `count`.
    [[nodiscard]] std::vector<TPlayProgress> UpNext(int count);

    [[nodiscard]] TSqliteDb &Db() { return FDb; }

private:
    std::vector<TPlayProgress> ReadAll(TSqliteStatement &statement);

    TSqliteDb FDb;
    TSqliteStatement FRecord;
    TSqliteStatement FMark;
    TSqliteStatement FLookup;
    TSqliteStatement FFolder;
    TSqliteStatement FRecent;
    TSqliteStatement FUpNext;
};
