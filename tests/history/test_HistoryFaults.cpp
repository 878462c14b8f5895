// A history database that cannot be used (damaged, no database, a directory in its place, an
// unwritable folder, a newer schema) never stops the program, and one kept from the first
// schema version is read by the current code.
#include "HistorySupport.h"
#include "history/u_HistorySchema.h"
#include "support/HangGuard.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

using THistoryFaults = THistoryTest;

/// Bytes that are no database: a fixed pattern, the same on every run.
std::string Garbage(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 37 + 11) % 251);
    return bytes;
}

/// The files of the folder whose names begin with `prefix`.
std::vector<fs::path> FilesStartingWith(const fs::path &dir, const std::string &prefix)
{
    std::vector<fs::path> found;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path());
    return found;
}

/// Runs `work` on a thread without the capabilities that let root ignore permission bits, so an
/// unwritable folder is unwritable for the test as for any user; the writer thread that `work`
/// starts inherits that. Capabilities belong to a thread: the test's other threads keep theirs.
void AsAnOrdinaryUser(const std::function<void()> &work)
{
    std::thread thread([&] {
        if (::geteuid() == 0) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2]{};
            ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
            for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                data[cap / 32].effective &= ~(1u << (cap % 32));
            ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
        }
        work();
    });
    thread.join();
}

/// A database of the program's with enough rows to span many pages, closed.
void MakeDatabase(const std::string &fileName, int files)
{
    TPlayHistory history(THistoryOptions{fileName, true});
    for (int i = 0; i < files; ++i)
        history.Record(PlayOf(FileAt("/films/a long folder name for more pages/film number " +
                                     std::to_string(i) + ".mkv"),
                              300 + i));
}

struct TBrokenCase {
    const char *Name;
    std::function<void(const std::string &fileName)> Make;
    /// A word of SQLite's or ours that the reason holds.
    const char *Reason;
};

TEST_F(THistoryFaults, BrokenDatabaseIsMovedAsideAndANewOneMade)
{
    const TBrokenCase cases[] = {
        {"garbage bytes",
         [](const std::string &f) { std::ofstream(f, std::ios::binary) << Garbage(8192); },
         "not a database"},
        {"a text file",
         [](const std::string &f) { std::ofstream(f) << "[Settings]\nThis is not a database\n"; },
         "not a database"},
        {"damaged pages",
         [](const std::string &f) {
             MakeDatabase(f, 2000);
             ASSERT_GT(fs::file_size(f), 5 * 4096u);
             // The header stays, so it opens as a database; its table's pages are garbage.
             std::fstream file(f, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(4096);
             file << Garbage(4 * 4096);
         },
         "damaged"},
        {"a directory",
         [](const std::string &f) {
             fs::create_directory(f);
             std::ofstream(f + "/kept.txt") << "mine";
         },
         "directory"},
    };
    for (const TBrokenCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::string fileName = dir.File("library.sqlite3");
        c.Make(fileName);
        const std::string before = fs::is_regular_file(fileName) ? TTempDir::Read(fileName) : "";

        TPlayHistory history(THistoryOptions{fileName, true});
        ASSERT_TRUE(history.Flush(HangGuard));
        EXPECT_TRUE(history.HasMemory());
        const std::string problem = history.Problem();
        EXPECT_NE(problem.find(fileName + " could not be read"), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.Reason), std::string::npos) << problem;
        EXPECT_NE(problem.find("begun anew"), std::string::npos) << problem;
        EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;

        // The old one is kept whole under its new name, which the problem names.
        const auto aside = FilesStartingWith(dir.Path(), "library.sqlite3.bad-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(problem.find(aside[0].string()), std::string::npos) << problem;
        if (fs::is_directory(aside[0])) {
            EXPECT_EQ(TTempDir::Read(aside[0].string() + "/kept.txt"), "mine");
        } else {
            EXPECT_EQ(TTempDir::Read(aside[0].string()), before);
        }

        // The new one works.
        const TFileIdentity film = FileAt("/films/new.mkv");
        history.Record(PlayOf(film, 500));
        ASSERT_TRUE(history.Flush(HangGuard));
        ASSERT_TRUE(history.Lookup(film));
        EXPECT_DOUBLE_EQ(history.Lookup(film)->ResumePoint, 500);
        EXPECT_EQ(RowsOnDisk(fileName), 1);
    }
}

struct TNoMemoryCase {
    const char *Name;
    /// Makes the folder's content; a read-only folder is made so after it.
    std::function<void(const std::string &fileName)> Make;
    bool ReadOnlyFolder;
    const char *Reason;
};

TEST_F(THistoryFaults, WithoutAnyDatabaseItRunsWithoutMemoryAndSaysSo)
{
    const TNoMemoryCase cases[] = {
        {"an unwritable folder", [](const std::string &) {}, true, "unable to open"},
        {"a good database in an unwritable folder",
         [](const std::string &f) { MakeDatabase(f, 3); }, true, "readonly database"},
        {"a database of a newer program",
         [](const std::string &f) {
             MakeDatabase(f, 3);
             TSqliteDb db(f, TSqliteDb::EMode::ReadWriteCreate);
             db.Execute("PRAGMA user_version = 99");
         },
         false, "newer program (schema version 99)"},
        {"a folder that is not there",
         [](const std::string &f) { fs::remove(fs::path(f).parent_path()); }, false,
         "unable to open"},
    };
    for (const TNoMemoryCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::string folder = dir.File("state");
        fs::create_directory(folder);
        const std::string fileName = folder + "/library.sqlite3";
        c.Make(fileName);
        const bool existed = fs::exists(fileName);
        const std::string before = existed ? TTempDir::Read(fileName) : "";
        if (c.ReadOnlyFolder)
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);

        AsAnOrdinaryUser([&] {
            SCOPED_TRACE(c.Name);
            TPlayHistory history(THistoryOptions{fileName, true});
            const TFileIdentity film = FileAt("/films/a.mkv");
            history.Record(PlayOf(film, 500));
            history.MarkWatched(film, true);
            ASSERT_TRUE(history.Flush(HangGuard));
            EXPECT_FALSE(history.HasMemory());
            const std::string problem = history.Problem();
            EXPECT_EQ(problem.rfind("Play history not kept: ", 0), 0u) << problem;
            EXPECT_NE(problem.find(fileName), std::string::npos) << problem;
            EXPECT_NE(problem.find(c.Reason), std::string::npos) << problem;
            EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
            // Every call a no-op, reads empty.
            history.Record(PlayOf(film, 600));
            history.Clear();
            ASSERT_TRUE(history.Flush(HangGuard));
            EXPECT_FALSE(history.Lookup(film));
            EXPECT_TRUE(history.ProgressOfFolder("/films").empty());
            EXPECT_TRUE(history.Recent(10).empty());
            EXPECT_TRUE(history.UpNext(10).empty());
            EXPECT_EQ(history.Stats().RowsWritten, 0u);
        });

        // Nothing was moved or changed.
        if (fs::exists(folder)) {
            EXPECT_TRUE(FilesStartingWith(folder, "library.sqlite3.bad-").empty());
            EXPECT_EQ(fs::exists(fileName), existed);
            if (existed) {
                EXPECT_EQ(TTempDir::Read(fileName), before);
            }
        }
    }
}

// The first schema version's SQL as it was released: a database made from it stands for one
// that a user kept from then.
constexpr const char *FirstVersionSql = R"sql(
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
INSERT INTO progress VALUES ('/tv/show', 'e1.mkv', 1000, 42, 0, 1500, 1700000000000,
                             1700000000000, 1);
INSERT INTO progress VALUES ('/tv/show', 'e2.mkv', 1000, 42, 612.5, 1500, 1700000100000,
                             NULL, 0);
)sql";

TEST_F(THistoryFaults, DatabaseOfTheFirstVersionIsReadAndKept)
{
    {
        TSqliteDb db(DbFile, TSqliteDb::EMode::ReadWriteCreate);
        db.Execute(FirstVersionSql);
    }
    {
        auto history = Make();
        ASSERT_TRUE(history->Flush(HangGuard));
        EXPECT_EQ(history->Problem(), "");
        const auto e2 = history->Lookup(FileAt("/tv/show/e2.mkv", 1000, 42));
        ASSERT_TRUE(e2);
        EXPECT_DOUBLE_EQ(e2->ResumePoint, 612.5);
        EXPECT_EQ(e2->LastPlayed, 1700000100000);
        EXPECT_EQ(Paths(history->UpNext(5)), std::vector<std::string>{});
        const auto folder = history->ProgressOfFolder("/tv/show");
        ASSERT_EQ(folder.size(), 2u);
        EXPECT_TRUE(folder[0].Watched && folder[0].FinishedLastPlay);
        // New plays are stamped after the kept ones.
        history->Record(PlayOf(FileAt("/tv/show/e3.mkv", 1000, 42), 100));
        ASSERT_TRUE(history->Flush(HangGuard));
        EXPECT_EQ(history->Recent(1).at(0).File.Path, "/tv/show/e3.mkv");
    }
    TSqliteDb db(DbFile, TSqliteDb::EMode::ReadOnly);
    EXPECT_EQ(db.QueryInt("PRAGMA user_version"), SchemaVersion());
    EXPECT_EQ(db.QueryText("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.QueryInt("SELECT count(*) FROM progress"), 3);
}

TEST_F(THistoryFaults, EachMigrationTakesItsVersionInOneStep)
{
    const auto migrations = Migrations();
    ASSERT_FALSE(migrations.empty());
    for (std::size_t i = 0; i < migrations.size(); ++i) {
        EXPECT_EQ(migrations[i].Version, static_cast<int>(i) + 1);
        // Applied one after the other, each leaves the database at its own version.
        TTempDir dir;
        TSqliteDb db(dir.File("steps.sqlite3"), TSqliteDb::EMode::ReadWriteCreate);
        for (std::size_t k = 0; k <= i; ++k)
            db.Execute(migrations[k].Sql);
        EXPECT_EQ(db.QueryInt("PRAGMA user_version"), migrations[i].Version);
    }
    EXPECT_EQ(SchemaVersion(), migrations.back().Version);

    // A new database is made at the newest version, and opening it again migrates nothing.
    TSqliteDb db(DbFile, TSqliteDb::EMode::ReadWriteCreate);
    EXPECT_EQ(MigrateToCurrent(db), 0);
    EXPECT_EQ(db.QueryInt("PRAGMA user_version"), SchemaVersion());
    EXPECT_EQ(MigrateToCurrent(db), SchemaVersion());
}

TEST_F(THistoryFaults, FolderQueryUsesTheKeyIndex)
{
    {
        auto history = Make();
        ASSERT_TRUE(history->Flush(HangGuard));
    }
    TSqliteDb db(DbFile, TSqliteDb::EMode::ReadOnly);
    TSqliteStatement plan =
        db.Prepare("EXPLAIN QUERY PLAN SELECT name FROM progress WHERE dir = ?1 ORDER BY name");
    plan.Bind(1, std::string_view("/a"));
    std::string details;
    while (plan.Step())
        details += plan.Text(3) + "; ";
    EXPECT_NE(details.find("SEARCH progress USING PRIMARY KEY (dir=?)"), std::string::npos)
        << details;
    EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos) << details;
}

} // namespace
