// The history database's schema: its versions as a list of migrations, and the routine that
// brings a database up to the newest.
#pragma once

#include <span>
#include <stdexcept>

class TSqliteDb;

/// One step of the schema: the SQL that takes a database of version `Version - 1` to `Version`.
/// Its text ends by setting `PRAGMA user_version` to `Version`.
struct TMigration {
    int Version;
    const char *Sql;
};

/// Every migration, oldest first; versions run 1, 2, ... without a gap.
std::span<const TMigration> Migrations();

/// The version the program writes: the last migration's.
int SchemaVersion();

/// Runs each migration newer than the database's `PRAGMA user_version`, each in a transaction of
/// its own, so a database is always at one version or the next. Returns the version found.
/// Throws TSqliteError, and TNewerSchema for a database made by a newer program (left as it is).
int MigrateToCurrent(TSqliteDb &db);

/// Empties the search index's tables, its fingerprint with them, so that the next index of the
/// served folders is built from nothing. Call it inside a transaction; throws TSqliteError.
void ForgetLibraryIndex(TSqliteDb &db);

/// A database whose version is newer than this program knows.
class TNewerSchema : public std::runtime_error
{
public:
    explicit TNewerSchema(int found);
    [[nodiscard]] int Found() const { return FFound; }

private:
    int FFound;
};
