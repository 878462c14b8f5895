// A small RAII wrapper over SQLite's C interface.
#include "history/u_Sqlite.h"

#include <sqlite3.h>

namespace
{

// Reads the error state kept on the connection, so it has to run before another SQLite call on
// `db` overwrites it. Without a connection, only `code` is there to describe the failure.
[[noreturn]] void Fail(sqlite3 *db, int code, std::string_view what)
{
    const char *message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    const int extended = db ? sqlite3_extended_errcode(db) : code;
    throw TSqliteError(extended, std::string(what) + ": " + message);
}

/// How long a connection waits for another's lock (another instance of the program writing)
/// before it reports the database busy.
constexpr int BusyTimeoutMs = 5000;

} // namespace

TSqliteError::TSqliteError(int code, const std::string &message)
    : std::runtime_error(message), FCode(code)
{
}

bool TSqliteError::IsBusy() const
{
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff gives 5, SQLITE_BUSY.
    const int primary = FCode & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool TSqliteError::IsBrokenFile() const
{
    const int primary = FCode & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void TSqliteStatement::TFinalizer::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

TSqliteStatement::TSqliteStatement(sqlite3 *db, std::string_view sql) : FDb(db)
{
    sqlite3_stmt *statement = nullptr;
    // The length is passed because a string_view need not end in a NUL. With no tail pointer asked
    // for, text after the first statement is ignored.
    const int rc =
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    FStatement.reset(statement);
    if (rc != SQLITE_OK)
        Fail(db, rc, "prepare");
}

TSqliteStatement &TSqliteStatement::Bind(int index, std::int64_t value)
{
    if (const int rc = sqlite3_bind_int64(FStatement.get(), index, value); rc != SQLITE_OK)
        Fail(FDb, rc, "bind");
    return *this;
}

TSqliteStatement &TSqliteStatement::Bind(int index, double value)
{
    if (const int rc = sqlite3_bind_double(FStatement.get(), index, value); rc != SQLITE_OK)
        Fail(FDb, rc, "bind");
    return *this;
}

TSqliteStatement &TSqliteStatement::Bind(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so `value` need not outlive
    // this call.
    const int rc = sqlite3_bind_text(FStatement.get(), index, value.data(),
                                     static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        Fail(FDb, rc, "bind");
    return *this;
}

TSqliteStatement &TSqliteStatement::BindNull(int index)
{
    if (const int rc = sqlite3_bind_null(FStatement.get(), index); rc != SQLITE_OK)
        Fail(FDb, rc, "bind");
    return *this;
}

bool TSqliteStatement::Step()
{
    const int rc = sqlite3_step(FStatement.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    Fail(FDb, rc, "step");
}

void TSqliteStatement::Run()
{
    // Rows are discarded, but stepping goes on to SQLITE_DONE: a statement left at a row stays
    // active and holds its locks.
    while (Step()) {
    }
}

// Needed before binding again once a statement has been stepped: SQLite refuses new values while
// it is active.
void TSqliteStatement::Reset()
{
    // The result of reset repeats the last step's error, which Step() has already reported.
    sqlite3_reset(FStatement.get());
    // sqlite3_reset keeps the bound values; after this, a parameter not bound again is NULL.
    sqlite3_clear_bindings(FStatement.get());
}

std::int64_t TSqliteStatement::Int(int column) const
{
    // Columns count from 0, unlike parameters. A NULL reads as 0, so only IsNull() tells the two
    // apart.
    return sqlite3_column_int64(FStatement.get(), column);
}

double TSqliteStatement::Real(int column) const
{
    return sqlite3_column_double(FStatement.get(), column);
}

std::string TSqliteStatement::Text(int column) const
{
    const auto *text = sqlite3_column_text(FStatement.get(), column);
    // Asked after the text, since fetching it may convert the value and change its length. The
    // explicit size keeps embedded NUL bytes.
    const int size = sqlite3_column_bytes(FStatement.get(), column);
    return text ? std::string(reinterpret_cast<const char *>(text), static_cast<std::size_t>(size))
                : std::string();
}

bool TSqliteStatement::IsNull(int column) const
{
    // Ask this before reading the column in another type: SQLite leaves the reported type
    // undefined after a conversion.
    return sqlite3_column_type(FStatement.get(), column) == SQLITE_NULL;
}

void TSqliteDb::TCloser::operator()(sqlite3 *db) const
{
    // _v2: a statement still alive keeps the connection until it is finalized, never crashes.
    sqlite3_close_v2(db);
}

// The caller names the file in its own message.
TSqliteDb::TSqliteDb(const std::string &fileName, EMode mode)
{
    const int flags = (mode == EMode::ReadOnly ? SQLITE_OPEN_READONLY
                                               : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOMUTEX;
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(fileName.c_str(), &db, flags, nullptr);
    // SQLite usually hands out a handle even when opening fails. Owning it first lets Fail read
    // its message and still gets it closed when the constructor throws.
    FDb.reset(db);
    if (rc != SQLITE_OK)
        Fail(db, rc, "cannot open");
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, BusyTimeoutMs);
}

void TSqliteDb::Execute(std::string_view sql)
{
    // Several statements in one text: prepare and run them one after the other.
    while (!sql.empty()) {
        sqlite3_stmt *raw = nullptr;
        const char *tail = nullptr;
        const int rc =
            sqlite3_prepare_v2(FDb.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
        if (rc != SQLITE_OK)
            Fail(FDb.get(), rc, "prepare");
        // `tail` points into the same buffer, just past the compiled statement: "BEGIN; COMMIT"
        // loses 6 bytes and leaves " COMMIT". Each statement is compiled only after the previous
        // one ran, so it can use a table created just before. A failure leaves the earlier
        // statements' effects in place.
        sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
        if (!statement)
            continue; // only white space or a comment was left
        int step;
        while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        }
        if (step != SQLITE_DONE)
            Fail(FDb.get(), step, "step");
    }
}

void TSqliteDb::SetBusyTimeout(int ms)
{
    sqlite3_busy_timeout(FDb.get(), ms);
}

TSqliteStatement TSqliteDb::Prepare(std::string_view sql) const
{
    return TSqliteStatement(FDb.get(), sql);
}

std::string TSqliteDb::QueryText(std::string_view sql) const
{
    TSqliteStatement statement = Prepare(sql);
    return statement.Step() ? statement.Text(0) : std::string();
}

std::int64_t TSqliteDb::QueryInt(std::string_view sql) const
{
    TSqliteStatement statement = Prepare(sql);
    return statement.Step() ? statement.Int(0) : 0;
}

TSqliteTransaction::TSqliteTransaction(TSqliteDb &db) : FDb(db)
{
    // If this throws, the destructor does not run, and there is no transaction to roll back.
    FDb.Execute("BEGIN IMMEDIATE");
}

TSqliteTransaction::~TSqliteTransaction()
{
    // Calls SQLite directly and ignores the result, because Execute() could throw out of a
    // destructor.
    if (!FDone)
        sqlite3_exec(FDb.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TSqliteTransaction::Commit()
{
    FDb.Execute("COMMIT");
    // Set only after COMMIT succeeded; if it throws, the destructor still rolls back.
    FDone = true;
}
