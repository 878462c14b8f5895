// A small RAII wrapper over SQLite's C interface: a connection, its prepared statements and a
// transaction, each released on every path.
//
// The C interface rather than Qt SQL: the storage layer needs no Qt driver plugin at run time, and
// it decides itself which thread uses which connection (each connection is opened without SQLite's
// own mutex and used by one thread at a time) and how the journal is kept (WAL, so that readers
// run beside the one writer).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

/// An error reported by SQLite: the message names the file or the step, `Code` is SQLite's
/// extended result code (SQLITE_CORRUPT, SQLITE_NOTADB, ...).
class TSqliteError : public std::runtime_error
{
public:
    TSqliteError(int code, const std::string &message);
    [[nodiscard]] int Code() const { return FCode; }
    /// Whether the code says the file is no database or a damaged one (as opposed to a busy,
    /// full, unreadable or unwritable one, which may well be fine).
    [[nodiscard]] bool IsBrokenFile() const;
    /// Another connection holds the write lock (SQLITE_BUSY, SQLITE_LOCKED): worth trying again.
    [[nodiscard]] bool IsBusy() const;

private:
    int FCode;
};

/// One prepared statement. Values are bound to its parameters (numbered from 1), never formatted
/// into its text. Throws TSqliteError on any failure.
class TSqliteStatement
{
public:
    TSqliteStatement(sqlite3 *db, std::string_view sql);

    TSqliteStatement &Bind(int index, std::int64_t value);
    TSqliteStatement &Bind(int index, double value);
    TSqliteStatement &Bind(int index, std::string_view value);
    TSqliteStatement &BindNull(int index);
    /// Runs to the next row: true when there is one, false when the statement is done.
    bool Step();
    /// Steps a statement that yields no rows.
    void Run();
    /// Makes the statement ready to run again, its bindings cleared.
    void Reset();

    [[nodiscard]] std::int64_t Int(int column) const;
    [[nodiscard]] double Real(int column) const;
    [[nodiscard]] std::string Text(int column) const;
    [[nodiscard]] bool IsNull(int column) const;

private:
    struct TFinalizer {
        void operator()(sqlite3_stmt *statement) const;
    };
    sqlite3 *FDb;
    std::unique_ptr<sqlite3_stmt, TFinalizer> FStatement;
};

/// One connection. Throws TSqliteError on any failure.
class TSqliteDb
{
public:
    enum class EMode { ReadWriteCreate, ReadOnly };

    /// Opens `fileName`; a connection for one thread at a time (no SQLite mutex). ReadWriteCreate
    /// creates the file when it is missing.
    TSqliteDb(const std::string &fileName, EMode mode);

    /// How long a statement waits for another connection's write lock before SQLITE_BUSY.
    void SetBusyTimeout(int ms);
    /// Runs SQL text of the program's own (schema, pragmas): it carries no values.
    void Execute(std::string_view sql);
    [[nodiscard]] TSqliteStatement Prepare(std::string_view sql) const;
    /// The first column of the first row of `sql` as text ("" when there is no row).
    [[nodiscard]] std::string QueryText(std::string_view sql) const;
    [[nodiscard]] std::int64_t QueryInt(std::string_view sql) const;
    [[nodiscard]] sqlite3 *Handle() const { return FDb.get(); }

private:
    struct TCloser {
        void operator()(sqlite3 *db) const;
    };
    std::unique_ptr<sqlite3, TCloser> FDb;
};

/// BEGIN IMMEDIATE on construction (the write lock at once, so a busy database shows here and
/// not half-way); rolled back on destruction unless Commit() was called.
class TSqliteTransaction
{
public:
    explicit TSqliteTransaction(TSqliteDb &db);
    ~TSqliteTransaction();
    TSqliteTransaction(const TSqliteTransaction &) = delete;
    TSqliteTransaction &operator=(const TSqliteTransaction &) = delete;

    void Commit();

private:
    TSqliteDb &FDb;
    bool FDone = false;
};
