// The history's rows on one database connection.
#include "history/u_HistoryStore.h"

#include "history/u_HistorySchema.h"

#include <filesystem>
#include <sqlite3.h>

namespace
{

// Turns play reports and hand-made marks into rows of the progress table, keyed by folder and file
// name, and turns rows back into TPlayProgress. Opening a writer checks, sets up and migrates the
// database before its statements are prepared, since they compile against that schema. Paths are
// normalised and split first, so that writes and reads meet on the same key; size and modification
// time then tell whether a row still describes the same file. The statements are shared by
// successive calls, and the caller supplies any transaction.
constexpr const char *Columns =
    "dir, name, size, mtime_ns, position, duration, last_played, last_finished, watched";

// The old row's values are those before the update: a file whose size or time differs is
// another file, and starts with this play's verdict alone.
constexpr const char *RecordSql = R"sql(
INSERT INTO progress (dir, name, size, mtime_ns, position, duration, last_played, last_finished,
                      watched)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, CASE WHEN ?8 THEN ?7 END, ?8)
ON CONFLICT (dir, name) DO UPDATE SET
    watched = CASE WHEN size = excluded.size AND mtime_ns = excluded.mtime_ns
                   THEN max(watched, excluded.watched) ELSE excluded.watched END,
    last_finished = CASE WHEN excluded.watched THEN excluded.last_played
                         WHEN size = excluded.size AND mtime_ns = excluded.mtime_ns
                         THEN last_finished END,
    size = excluded.size,
    mtime_ns = excluded.mtime_ns,
    position = excluded.position,
    duration = CASE WHEN excluded.duration > 0 THEN excluded.duration
                    WHEN size = excluded.size AND mtime_ns = excluded.mtime_ns THEN duration
                    ELSE 0 END,
    last_played = excluded.last_played
)sql";

// Bare column names mean the stored row, `excluded` the new one. With size 100 and position 300
// stored, marking the unchanged file watched sets position to 0 and keeps duration and both
// stamps; unmarking it keeps position as well. If the size is now 200, what was known of the old
// file goes: position and duration become 0 and both stamps NULL.
constexpr const char *MarkSql = R"sql(
INSERT INTO progress (dir, name, size, mtime_ns, watched) VALUES (?1, ?2, ?3, ?4, ?5)
ON CONFLICT (dir, name) DO UPDATE SET
    position = CASE WHEN excluded.watched = 0 AND size = excluded.size
                         AND mtime_ns = excluded.mtime_ns THEN position ELSE 0 END,
    duration = CASE WHEN size = excluded.size AND mtime_ns = excluded.mtime_ns
                    THEN duration ELSE 0 END,
    last_played = CASE WHEN size = excluded.size AND mtime_ns = excluded.mtime_ns
                       THEN last_played END,
    last_finished = CASE WHEN size = excluded.size AND mtime_ns = excluded.mtime_ns
                         THEN last_finished END,
    size = excluded.size,
    mtime_ns = excluded.mtime_ns,
    watched = excluded.watched
)sql";

// `rest` follows the table name directly, so it may begin with an alias, as the query for UpNext
// does. ReadAll reads columns by number, so a new order in Columns must be matched there.
std::string Select(const char *rest)
{
    return std::string("SELECT ") + Columns + " FROM progress " + rest;
}

TSqliteDb OpenDb(const std::string &fileName, THistoryStore::ERole role)
{
    TSqliteDb db(fileName, role == THistoryStore::ERole::Writer ? TSqliteDb::EMode::ReadWriteCreate
                                                                : TSqliteDb::EMode::ReadOnly);
    if (role == THistoryStore::ERole::Reader)
        return db;
    // A text file or garbage fails here already ("file is not a database").
    const std::string check = db.QueryText("PRAGMA quick_check");
    // quick_check answers "ok" or describes the damage; only the first line goes into the message.
    // Without a line break, find gives npos and substr takes the whole text.
    if (check != "ok")
        throw TSqliteError(SQLITE_CORRUPT, "damaged: " + check.substr(0, check.find('\n')));
    if (db.QueryText("PRAGMA journal_mode = WAL") != "wal")
        throw TSqliteError(SQLITE_CANTOPEN, "cannot keep a write-ahead log for " + fileName);
    // In WAL mode NORMAL loses at most the last commits at a power cut, never the database.
    db.Execute("PRAGMA synchronous = NORMAL");
    // Comes after the check, so that no migration runs on a damaged file, and before the return,
    // so that the statements find their tables.
    MigrateToCurrent(db);
    return db;
}

} // namespace

std::optional<std::pair<std::string, std::string>> SplitFilePath(const std::string &path)
{
    // Purely lexical: the file need not exist and links are not resolved. "/a/./b/../c.mkv" gives
    // "/a" and "c.mkv"; "/a/b/" has an empty file name and gives nothing.
    const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    if (!normal.is_absolute() || !normal.has_filename())
        return std::nullopt;
    return std::make_pair(normal.parent_path().string(), normal.filename().string());
}

std::string FolderKey(const std::string &dir)
{
    std::filesystem::path normal = std::filesystem::path(dir).lexically_normal();
    if (!normal.is_absolute())
        return {};
    std::string key = normal.string();
    // Normalising keeps a final slash, but SplitFilePath yields folders without one, so "/a/b/"
    // must become "/a/b" to match. The size test keeps "/" from turning into "", which stands for
    // a relative path.
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

// FDb must stay declared before the statements: members are initialised in that order and
// destroyed in reverse, so the connection outlives what was prepared on it.
THistoryStore::THistoryStore(const std::string &fileName, ERole role)
    : FDb(OpenDb(fileName, role)), FRecord(FDb.Prepare(RecordSql)), FMark(FDb.Prepare(MarkSql)),
      FLookup(FDb.Prepare(Select("WHERE dir = ?1 AND name = ?2 AND size = ?3 AND mtime_ns = ?4"))),
      FFolder(FDb.Prepare(Select("WHERE dir = ?1 ORDER BY name"))),
      FRecent(FDb.Prepare(Select("WHERE position > 0 ORDER BY last_played DESC LIMIT ?1"))),
      // The folder's latest play comes from the key's index on dir; the outer scan is of rows
      // whose last play finished.
      FUpNext(FDb.Prepare(Select(R"sql(AS p
          WHERE last_finished = last_played
            AND last_played = (SELECT max(q.last_played) FROM progress AS q WHERE q.dir = p.dir)
          ORDER BY last_played DESC LIMIT ?1)sql")))
{
    if (role == ERole::Reader)
        FDb.Execute("PRAGMA query_only = 1");
}

void THistoryStore::Record(const TPlayRecord &record, std::int64_t stampMs)
{
    const auto parts = SplitFilePath(record.File.Path);
    if (!parts)
        return;
    const TPlayVerdict verdict = JudgePlay(record.Position, record.Duration, record.ReachedEnd);
    // A negative or NaN length becomes 0, which RecordSql takes as unknown: it then keeps the
    // length stored for the same file.
    const double duration = record.Duration > 0 ? record.Duration : 0.0;
    // SQLite refuses new bindings on a statement that was stepped and not reset, so the reset
    // comes first.
    FRecord.Reset();
    FRecord.Bind(1, parts->first)
        .Bind(2, parts->second)
        .Bind(3, record.File.Size)
        .Bind(4, record.File.MTimeNs)
        .Bind(5, verdict.ResumePoint)
        .Bind(6, duration)
        .Bind(7, stampMs)
        .Bind(8, std::int64_t{verdict.Watched});
    FRecord.Run();
}

void THistoryStore::MarkWatched(const TFileIdentity &file, bool watched)
{
    const auto parts = SplitFilePath(file.Path);
    if (!parts)
        return;
    FMark.Reset();
    FMark.Bind(1, parts->first)
        .Bind(2, parts->second)
        .Bind(3, file.Size)
        .Bind(4, file.MTimeNs)
        .Bind(5, std::int64_t{watched});
    FMark.Run();
}

void THistoryStore::Clear()
{
    // There are two deletions, so the caller must hold a transaction: otherwise a failure in the
    // second would leave the history gone and the index still filled.
    FDb.Execute("DELETE FROM progress");
    // The index remembers the names of the served files: the owner's clear forgets them too.
    ForgetLibraryIndex(FDb);
}

std::int64_t THistoryStore::LastStamp()
{
    // max() skips the NULL stamps of files that were only marked by hand.
    return FDb.QueryInt("SELECT max(last_played) FROM progress");
}

std::vector<TPlayProgress> THistoryStore::ReadAll(TSqliteStatement &statement)
{
    std::vector<TPlayProgress> rows;
    while (statement.Step()) {
        TPlayProgress row;
        const std::string dir = statement.Text(0);
        // The root already ends in a slash: "/" and "c.mkv" give "/c.mkv", while "/a" needs one
        // added.
        row.File.Path = (dir == "/" ? dir : dir + "/") + statement.Text(1);
        row.File.Size = statement.Int(2);
        row.File.MTimeNs = statement.Int(3);
        row.ResumePoint = statement.Real(4);
        row.Duration = statement.Real(5);
        if (!statement.IsNull(6))
            row.LastPlayed = statement.Int(6);
        // Both stamps are equal only if the latest play finished. With last_finished 10 and
        // last_played 20 the file was begun again, so this is false although Watched may be true.
        row.FinishedLastPlay = !statement.IsNull(7) && row.LastPlayed == statement.Int(7);
        row.Watched = statement.Int(8) != 0;
        rows.push_back(std::move(row));
    }
    // Ends the statement's read transaction; left open, it would hold this connection to an old
    // snapshot.
    statement.Reset();
    return rows;
}

std::optional<TPlayProgress> THistoryStore::Lookup(const TFileIdentity &file)
{
    const auto parts = SplitFilePath(file.Path);
    if (!parts)
        return std::nullopt;
    FLookup.Reset();
    FLookup.Bind(1, parts->first).Bind(2, parts->second).Bind(3, file.Size).Bind(4, file.MTimeNs);
    // Folder and name are the table's conflict key, so there is at most one row.
    std::vector<TPlayProgress> rows = ReadAll(FLookup);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

std::vector<TPlayProgress> THistoryStore::ProgressOfFolder(const std::string &dir)
{
    const std::string key = FolderKey(dir);
    if (key.empty())
        return {};
    FFolder.Reset();
    FFolder.Bind(1, key);
    return ReadAll(FFolder);
}

std::vector<TPlayProgress> THistoryStore::Recent(int count)
{
    FRecent.Reset();
    // SQLite takes a negative LIMIT as no limit at all.
    FRecent.Bind(1, std::int64_t{count});
    return ReadAll(FRecent);
}

std::vector<TPlayProgress> THistoryStore::UpNext(int count)
{
    // If a folder's file A finished at 10 and B was left halfway at 20, the folder gives nothing:
    // its latest stamp is 20, and B's last_finished does not equal it.
    FUpNext.Reset();
    FUpNext.Bind(1, std::int64_t{count});
    return ReadAll(FUpNext);
}
