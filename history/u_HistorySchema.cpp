// The history database's schema and its migrations.
#include "history/u_HistorySchema.h"

#include "history/u_Sqlite.h"

#include <string>

namespace
{

// One row per path. `dir` is the folder without a final "/" ("/" itself for the root) and `name`
// the file's name in it: the key (dir, name) lets one indexed query read all of a folder's files,
// and only that folder's. `last_played` and `last_finished` are milliseconds since the epoch
// (NULL: never, as for a file only marked by hand); a play finished when they are equal.
constexpr const char *V1 = R"sql(
CREATE TABLE progress (
    dir TEXT NOT NULL,
    name TEXT NOT NULL,
    size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL,
    position REAL NOT NULL DEFAULT 0,
    duration REAL NOT NULL DEFAULT 0,
    last_played INTEGER,
    last_finished INTEGER,
    watched INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (dir, name)
) WITHOUT ROWID;
CREATE INDEX progress_by_last_played ON progress (last_played);
PRAGMA user_version = 1;
)sql";

// The search index of the served folders; it holds nothing that cannot be found again in them. One
// row per listed file or folder: `dir` is the served directory's index, `path` the path inside it
// without a final "/". `folded` is the name as searches compare it (accents taken off, case
// folded), `words` its words each after two blanks. `search_names` holds both again under the
// entry's id, cut into trigrams, so that a name that starts with, holds, or has a word that starts
// with a text is found without reading every row. The id puts shorter names first (see
// search/u_LibraryIndex.cpp).
constexpr const char *V2 = R"sql(
CREATE TABLE search_entries (
    id INTEGER PRIMARY KEY,
    dir INTEGER NOT NULL,
    path TEXT NOT NULL,
    name TEXT NOT NULL,
    title TEXT NOT NULL,
    folded TEXT NOT NULL,
    words TEXT NOT NULL,
    folder INTEGER NOT NULL,
    size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL,
    UNIQUE (dir, path)
);
CREATE VIRTUAL TABLE search_names USING fts5(folded, words, tokenize = 'trigram');
PRAGMA user_version = 2;
)sql";

// The search index kept from one start to the next. `search_folders` holds each listed folder's
// modification time (-1: to be listed again), so that a start lists only the folders that changed
// while the program was not running; a folder's row is written after its entries, so a walk cut
// short leaves the folders it had not finished to be listed. `search_built` holds the one
// fingerprint of the listing rules (served folders, Descend, file types) that the index was
// built for, and the served folders' paths in the order of `dir` (so that searches made before
// the folders are served again can tell them); without it, or with another, the index is built
// anew.
constexpr const char *V3 = R"sql(
CREATE TABLE search_folders (
    dir INTEGER NOT NULL,
    path TEXT NOT NULL,
    mtime_ns INTEGER NOT NULL,
    PRIMARY KEY (dir, path)
) WITHOUT ROWID;
CREATE TABLE search_built (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    fingerprint TEXT NOT NULL,
    roots TEXT NOT NULL
);
PRAGMA user_version = 3;
)sql";

constexpr TMigration All[] = {{1, V1}, {2, V2}, {3, V3}};

} // namespace

TNewerSchema::TNewerSchema(int found)
    : std::runtime_error("made by a newer program (schema version " + std::to_string(found) + ")"),
      FFound(found)
{
}

std::span<const TMigration> Migrations()
{
    return All;
}

int SchemaVersion()
{
    return All[std::size(All) - 1].Version;
}

void ForgetLibraryIndex(TSqliteDb &db)
{
    db.Execute("DELETE FROM search_built");
    db.Execute("DELETE FROM search_folders");
    db.Execute("DELETE FROM search_entries");
    db.Execute("DELETE FROM search_names");
}

int MigrateToCurrent(TSqliteDb &db)
{
    const int found = static_cast<int>(db.QueryInt("PRAGMA user_version"));
    if (found > SchemaVersion())
        throw TNewerSchema{found};
    for (const TMigration &migration : All) {
        if (migration.Version <= found)
            continue;
        TSqliteTransaction transaction(db);
        // Another connection (the search index's, or a second copy of the program) may have
        // taken this step since the version was read: under the write lock it is read again.
        if (db.QueryInt("PRAGMA user_version") >= migration.Version)
            continue;
        db.Execute(migration.Sql);
        transaction.Commit();
    }
    return found;
}
