// The search index over real folders and a real database file: what a query finds and in which
// order, changes seen through inotify and through rescans, served folders that change, the index
// kept from one start to the next, the play history beside it, and an index that cannot be made.
#include "SearchSupport.h"
#include "history/u_HistorySchema.h"
#include "history/u_PlayHistory.h"
#include "history/u_Sqlite.h"
#include "search/u_LibraryIndex.h"
#include "search/u_NameFold.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{

struct TQueryCase {
    std::string Query;
    std::vector<std::string> Found; ///< in this order
};

class TLibraryIndexTest : public ::testing::Test
{
protected:
    TSearchTree Tree;
    std::string DbFile = Tree.Dir.File("library.sqlite3");

    std::unique_ptr<TLibraryIndex> Make(TIndexOptions options = {})
    {
        options.FileName = DbFile;
        auto index = std::make_unique<TLibraryIndex>(std::move(options));
        index->Serve(Tree.Settings.ListingSnapshot());
        EXPECT_TRUE(WaitFor([&] { return index->Progress().Done; }));
        return index;
    }
};

TEST(NameFold, FoldsAccentsCaseAndCompatibilityForms)
{
    EXPECT_EQ(FoldName("Été"), "ete");
    EXPECT_EQ(FoldName("ÉTÉ à Paris"), "ete a paris");
    EXPECT_EQ(FoldName("ﬁlm"), "film");
    EXPECT_EQ(WordsOf("the.office_s01"), "  the  office  s01");
    EXPECT_EQ(WordsOf("..a -- b."), "  a  b  ");
    EXPECT_EQ(CharCount("été"), 3u);
}

TEST_F(TLibraryIndexTest, QueriesFindWhatTheListingShowsBestMatchFirst)
{
    const auto index = Make();
    const std::vector<TQueryCase> cases = {
        // Starts with it, then a word starts with it, then holds it; shorter names first.
        {"office",
         {"0/Office Memos/", "0/sub/Office Party.avi", "1/Flat Office.mkv",
          "0/The Office S01E01.mkv", "0/sub/deeper/Backoffice.mp4"}},
        {"OFFICE",
         {"0/Office Memos/", "0/sub/Office Party.avi", "1/Flat Office.mkv",
          "0/The Office S01E01.mkv", "0/sub/deeper/Backoffice.mp4"}},
        // Too short for trigrams, found all the same, in the same order.
        {"Of",
         {"0/Office Memos/", "0/sub/Office Party.avi", "1/Flat Office.mkv",
          "0/The Office S01E01.mkv", "0/sub/deeper/Backoffice.mp4"}},
        {"b", {"0/sub/deeper/Backoffice.mp4", "0/sub/"}},
        {"Éte", {"0/Été à Paris.mkv"}},
        {"ete a", {"0/Été à Paris.mkv"}},
        {"ÉTÉ", {"0/Été à Paris.mkv"}},
        // Held inside every name: shorter names first.
        {"ffic",
         {"0/Office Memos/", "0/sub/deeper/Backoffice.mp4", "1/Flat Office.mkv",
          "0/sub/Office Party.avi", "0/The Office S01E01.mkv"}},
        {"memos", {"0/Office Memos/"}},
        {"a.mkv", {"0/Office Memos/a.mkv"}},
        {"s01e01", {"0/The Office S01E01.mkv"}},
        // Characters of LIKE and of the trigram query's syntax are only text.
        {"%", {"0/100%_done.mkv"}},
        {"_", {"0/100%_done.mkv"}},
        {"0%_", {"0/100%_done.mkv"}},
        {"of\"fice", {}},
        // Outside the name's own text, punctuation only parts words.
        {"\"office",
         {"0/Office Memos/", "1/Flat Office.mkv", "0/sub/Office Party.avi",
          "0/The Office S01E01.mkv"}},
        {"../..", {}},
        // Not listed: a file type not served, hidden names, a folder not descended into.
        {"notes", {}},
        {"secret", {}},
        {"hidden", {}},
        {"inner", {}},
        {"deeper", {"0/sub/deeper/"}},
    };
    for (const TQueryCase &c : cases)
        EXPECT_EQ(Named(index->Search(c.Query, 50)), c.Found) << c.Query;
    EXPECT_EQ(Named(index->Search("office", 2)),
              (std::vector<std::string>{"0/Office Memos/", "0/sub/Office Party.avi"}));
    const TIndexProgress progress = index->Progress();
    EXPECT_TRUE(progress.Done);
    EXPECT_EQ(progress.Files, TSearchTree::ListedFiles);
}

struct TChangeCase {
    const char *Name;
    bool UseInotify;
};

class TLibraryIndexChanges : public TLibraryIndexTest,
                             public ::testing::WithParamInterface<TChangeCase>
{
};

TEST_P(TLibraryIndexChanges, AddedRenamedAndRemovedFilesShow)
{
    TIndexOptions options;
    options.UseInotify = GetParam().UseInotify;
    // Without inotify every folder is rescanned as a network mount is, only more often.
    options.RescanEvery = std::chrono::milliseconds(20);
    const auto index = Make(options);
    const auto found = [&](const std::string &query) { return Named(index->Search(query, 50)); };
    using TNames = std::vector<std::string>;

    Tree.Dir.Write("videos/sub/New Clip.mkv", "x");
    ASSERT_TRUE(WaitFor([&] { return found("new clip") == TNames{"0/sub/New Clip.mkv"}; }));

    fs::rename(Tree.Dir.File("videos/sub/New Clip.mkv"),
               Tree.Dir.File("videos/sub/Renamed Clip.mkv"));
    ASSERT_TRUE(WaitFor([&] { return found("renamed") == TNames{"0/sub/Renamed Clip.mkv"}; }));
    EXPECT_EQ(found("new clip"), TNames{});

    fs::remove(Tree.Dir.File("videos/sub/Renamed Clip.mkv"));
    ASSERT_TRUE(WaitFor([&] { return found("renamed").empty(); }));

    // A new folder is walked, and what comes into it later is seen too.
    Tree.Dir.Write("videos/fresh/Fresh One.mkv", "x");
    ASSERT_TRUE(WaitFor([&] { return found("fresh one") == TNames{"0/fresh/Fresh One.mkv"}; }));
    Tree.Dir.Write("videos/fresh/Fresh Two.mkv", "x");
    ASSERT_TRUE(WaitFor([&] { return found("fresh two") == TNames{"0/fresh/Fresh Two.mkv"}; }));

    // A folder moved away takes what it holds with it.
    fs::rename(Tree.Dir.File("videos/fresh"), Tree.Dir.File("gone"));
    ASSERT_TRUE(WaitFor([&] { return found("fresh").empty(); }));
    ASSERT_TRUE(WaitFor([&] { return index->Progress().Files == TSearchTree::ListedFiles; }));
}

INSTANTIATE_TEST_SUITE_P(Watching, TLibraryIndexChanges,
                         ::testing::Values(TChangeCase{"Inotify", true},
                                           TChangeCase{"Rescan", false}),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST_F(TLibraryIndexTest, FoldersNoLongerServedGiveNothing)
{
    const auto index = Make();
    ASSERT_EQ(Named(index->Search("flat office", 50)),
              std::vector<std::string>{"1/Flat Office.mkv"});
    Tree.Settings.ClearDirs();
    TVideoDirectory &videos = Tree.Settings.AddDir();
    videos.Dir = Tree.Dir.File("videos/sub");
    index->Serve(Tree.Settings.ListingSnapshot());
    ASSERT_TRUE(WaitFor([&] {
        const TIndexProgress progress = index->Progress();
        return progress.Done && progress.Files == 2;
    }));
    EXPECT_EQ(Named(index->Search("flat office", 50)), std::vector<std::string>{});
    EXPECT_EQ(Named(index->Search("office", 50)),
              (std::vector<std::string>{"0/Office Party.avi", "0/deeper/Backoffice.mp4"}));
    // Hits carry the folder they were indexed under, so an answer can check it is still served.
    EXPECT_EQ(index->Search("party", 1).at(0).Root, Tree.Dir.File("videos/sub") + "/");
}

// A database of an earlier version gets the kept index's tables without losing a history row;
// what an earlier version held of an index is not trusted (it says nothing of what it was built
// for) and is made anew.
TEST_F(TLibraryIndexTest, DatabaseOfAnEarlierVersionMigrates)
{
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        for (const char *end : {"", "-wal", "-shm"})
            fs::remove(DbFile + end);
        {
            TSqliteDb db(DbFile, TSqliteDb::EMode::ReadWriteCreate);
            for (int i = 0; i < version; ++i)
                db.Execute(Migrations()[static_cast<std::size_t>(i)].Sql);
            db.Execute("INSERT INTO progress VALUES ('/tv', 'e1.mkv', 1000, 42, 612.5, 1500,"
                       " 1700000000000, NULL, 0)");
            if (version == 2) {
                db.Execute("INSERT INTO search_entries VALUES (1, 0, 'Stale Office.mkv',"
                           " 'Stale Office.mkv', 'Stale Office', 'stale office.mkv',"
                           " '  stale  office  mkv', 0, 1, 1)");
                db.Execute("INSERT INTO search_names (rowid, folded, words) VALUES"
                           " (1, 'stale office.mkv', '  stale  office  mkv')");
            }
        }
        const auto index = Make();
        EXPECT_EQ(index->Progress().FoldersRead, TSearchTree::ListedFolders);
        EXPECT_EQ(Named(index->Search("stale", 50)), std::vector<std::string>{});
        EXPECT_EQ(Named(index->Search("memos", 50)), std::vector<std::string>{"0/Office Memos/"});
        TPlayHistory history({DbFile, true});
        EXPECT_TRUE(history.Lookup({"/tv/e1.mkv", 1000, 42}));
        EXPECT_EQ(history.Problem(), "");
        TSqliteDb db(DbFile, TSqliteDb::EMode::ReadOnly);
        EXPECT_EQ(db.QueryInt("PRAGMA user_version"), SchemaVersion());
        EXPECT_EQ(db.QueryInt("SELECT count(*) FROM search_entries WHERE folder = 0"),
                  TSearchTree::ListedFiles);
        EXPECT_EQ(db.QueryInt("SELECT count(*) FROM search_folders"), TSearchTree::ListedFolders);
    }
}

// A start with the folders of the last run answers from the kept index at once, and its rescan
// lists only the folders that changed while the program was not running.
TEST_F(TLibraryIndexTest, RestartKeepsTheIndexAndListsOnlyChangedFolders)
{
    using TNames = std::vector<std::string>;
    EXPECT_EQ(Make()->Progress().FoldersRead, TSearchTree::ListedFolders);

    const TNames office = {"0/Office Memos/", "0/sub/Office Party.avi", "1/Flat Office.mkv",
                           "0/The Office S01E01.mkv", "0/sub/deeper/Backoffice.mp4"};
    // The rescan of a start is held until the searches below have been answered.
    struct TStart {
        std::unique_ptr<TLibraryIndex> Index;
        std::promise<void> Release;
        std::atomic<bool> Held{false};
    };
    const auto start = [&](TStart &s) {
        TIndexOptions options;
        options.FileName = DbFile;
        options.StoredIndexRead = [&s, released = s.Release.get_future().share()] {
            s.Held = true;
            released.wait_for(HangGuard);
        };
        s.Index = std::make_unique<TLibraryIndex>(std::move(options));
        // Before the folders are served again: the kept index, under the roots it was made for.
        const std::vector<TSearchHit> hits = s.Index->Search("office", 50);
        EXPECT_EQ(Named(hits), office);
        ASSERT_FALSE(hits.empty());
        EXPECT_EQ(hits.front().Root, Tree.Dir.File("videos") + "/");
        s.Index->Serve(Tree.Settings.ListingSnapshot());
        EXPECT_TRUE(WaitFor([&] { return s.Held || s.Index->Progress().Done; }));
        ASSERT_TRUE(s.Held) << "the kept index was not read";
    };
    {
        TStart s;
        start(s);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(s.Index->Progress().Files, TSearchTree::ListedFiles);
        EXPECT_FALSE(s.Index->Progress().Done);
        EXPECT_EQ(Named(s.Index->Search("office", 50)), office);
        s.Release.set_value();
        ASSERT_TRUE(WaitFor([&] { return s.Index->Progress().Done; }));
        EXPECT_EQ(s.Index->Progress().FoldersRead, 0);
        EXPECT_EQ(Named(s.Index->Search("office", 50)), office);
    }

    // While no index runs: one file added, one renamed, one removed, in three folders.
    Tree.Dir.Write("videos/sub/Added Clip.mkv", "x");
    fs::rename(Tree.Dir.File("videos/Office Memos/a.mkv"),
               Tree.Dir.File("videos/Office Memos/b.mkv"));
    fs::remove(Tree.Dir.File("videos/sub/deeper/Backoffice.mp4"));
    TStart s;
    start(s);
    if (HasFatalFailure())
        return;
    // Before the rescan: what the last run saw.
    EXPECT_EQ(Named(s.Index->Search("office", 50)), office);
    EXPECT_EQ(Named(s.Index->Search("added", 50)), TNames{});
    EXPECT_EQ(Named(s.Index->Search("a.mkv", 50)), TNames{"0/Office Memos/a.mkv"});
    s.Release.set_value();
    ASSERT_TRUE(WaitFor([&] { return s.Index->Progress().Done; }));
    const TIndexProgress progress = s.Index->Progress();
    EXPECT_EQ(progress.FoldersRead, 3);
    EXPECT_EQ(progress.Files, TSearchTree::ListedFiles);
    EXPECT_EQ(Named(s.Index->Search("added", 50)), TNames{"0/sub/Added Clip.mkv"});
    EXPECT_EQ(Named(s.Index->Search("a.mkv", 50)), TNames{});
    EXPECT_EQ(Named(s.Index->Search("b.mkv", 50)), TNames{"0/Office Memos/b.mkv"});
    EXPECT_EQ(Named(s.Index->Search("backoffice", 50)), TNames{});
    // And inotify watches the folders that were not listed, as after a full walk.
    Tree.Dir.Write("videos/sub/deeper/Later Clip.mkv", "x");
    EXPECT_TRUE(WaitFor([&] {
        return Named(s.Index->Search("later clip", 50)) == TNames{"0/sub/deeper/Later Clip.mkv"};
    }));
}

// A folder whose time is not yet behind the clock (changed a moment ago, or by a machine whose
// clock is ahead) may still change within the same tick: the next start lists it again.
TEST_F(TLibraryIndexTest, ANewServeEndsTheWalkWithinAFolderOfManyFiles)
{
    for (int i = 0; i < 3000; ++i)
        Tree.Dir.Write("big/Take " + std::to_string(i) + ".mkv", "");
    TSettings big(Tree.Dir.File("big.ini"));
    big.ClearDirs();
    TVideoDirectory &dir = big.AddDir();
    dir.Name = "Big";
    dir.Dir = Tree.Dir.File("big");

    // The walk is held at the first check within the big folder's rows until the next Serve.
    std::promise<void> release;
    std::atomic<int> checks{0};
    TIndexOptions options;
    options.FileName = DbFile;
    options.RowsWritten = [&checks, released = release.get_future().share()] {
        if (++checks == 1)
            released.wait_for(HangGuard);
    };
    TLibraryIndex index(std::move(options));
    index.Serve(big.ListingSnapshot());
    ASSERT_TRUE(WaitFor([&] { return checks > 0; }));
    index.Serve(Tree.Settings.ListingSnapshot());
    release.set_value();
    ASSERT_TRUE(WaitFor([&] { return index.Progress().Done; }));
    // The folder's other rows (eleven more checks) were never written: the walk ended there.
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(index.Progress().Files, TSearchTree::ListedFiles);
    EXPECT_EQ(Named(index.Search("take", 50)), std::vector<std::string>{});
}

TEST_F(TLibraryIndexTest, WhatWasWalkedIsFoundWhileABigFolderIsIndexed)
{
    Tree.Dir.Write("small/Early Bird.mkv", "x");
    for (int i = 0; i < 4000; ++i)
        Tree.Dir.Write("big/A long take of the day, number " + std::to_string(i) + ".mkv", "");
    struct stat st {
    };
    ASSERT_EQ(::stat(Tree.Dir.File("big").c_str(), &st), 0);
    ASSERT_GT(st.st_size, 64 * 1024) << "the file system tells of a big folder by its size";
    TSettings two(Tree.Dir.File("two.ini"));
    two.ClearDirs();
    for (const char *name : {"small", "big"}) {
        TVideoDirectory &dir = two.AddDir();
        dir.Name = name;
        dir.Dir = Tree.Dir.File(name);
    }

    // Held within the big folder's rows, after its listing.
    std::promise<void> release;
    std::atomic<bool> held{false};
    TIndexOptions options;
    options.FileName = DbFile;
    options.RowsWritten = [&held, released = release.get_future().share()] {
        if (!held.exchange(true))
            released.wait_for(HangGuard);
    };
    TLibraryIndex index(std::move(options));
    index.Serve(two.ListingSnapshot());
    ASSERT_TRUE(WaitFor([&] { return held.load(); }));
    // Committed before the big folder was listed: searchable, and the lock was free meanwhile.
    EXPECT_EQ(Named(index.Search("early", 50)), std::vector<std::string>{"0/Early Bird.mkv"});
    release.set_value();
    ASSERT_TRUE(WaitFor([&] { return index.Progress().Done; }));
    EXPECT_EQ(index.Progress().Files, 4001);
}

TEST_F(TLibraryIndexTest, AFolderOfATimeNotYetPastIsListedAgain)
{
    fs::last_write_time(Tree.Dir.File("videos/sub"),
                        fs::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_EQ(Make()->Progress().FoldersRead, TSearchTree::ListedFolders);
    EXPECT_EQ(Make()->Progress().FoldersRead, 1);
}

struct TSettingCase {
    const char *Name;
    std::function<void(TSettings &)> Change;
    std::int64_t Folders;
    std::string Query;
    std::size_t Found;
    friend void PrintTo(const TSettingCase &c, std::ostream *out) { *out << c.Name; }
};

class TLibraryIndexSettings : public TLibraryIndexTest,
                              public ::testing::WithParamInterface<TSettingCase>
{
};

// Other listing rules at a start make the index anew, from nothing.
TEST_P(TLibraryIndexSettings, AChangedSettingRebuilds)
{
    EXPECT_EQ(Make()->Progress().FoldersRead, TSearchTree::ListedFolders);
    GetParam().Change(Tree.Settings);
    std::atomic<bool> read{false};
    TIndexOptions options;
    options.StoredIndexRead = [&read] { read = true; };
    const auto index = Make(options);
    EXPECT_FALSE(read);
    EXPECT_EQ(index->Progress().FoldersRead, GetParam().Folders);
    EXPECT_EQ(index->Search(GetParam().Query, 50).size(), GetParam().Found);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TLibraryIndexSettings,
    ::testing::Values(
        TSettingCase{"Descend", [](TSettings &s) { s.Dirs(1).Descend = true; }, 6, "inner", 2},
        TSettingCase{"FileTypes", [](TSettings &s) { s.FileTypes.push_back("txt"); }, 5, "notes",
                     1},
        TSettingCase{"FolderRemoved",
                     [](TSettings &s) {
                         const std::string videos = s.Dirs(0).Dir;
                         s.ClearDirs();
                         s.AddDir().Dir = videos;
                     },
                     4, "flat", 0},
        TSettingCase{"FolderAdded", [](TSettings &s) { s.AddDir().Dir = s.Dirs(0).Dir + "/sub"; },
                     7, "party", 2},
        TSettingCase{"FolderMoved", [](TSettings &s) { s.Dirs(0).Dir = s.Dirs(0).Dir + "/sub"; }, 3,
                     "memos", 0}),
    [](const auto &info) { return std::string(info.param.Name); });

// The owner's clear of the history forgets the index's names too: a running index is made anew,
// and one cleared while the program was not running is made anew at the next start.
TEST_F(TLibraryIndexTest, ClearingTheHistoryClearsTheIndex)
{
    {
        const auto index = Make();
        TPlayHistory history({DbFile, true, [&index] { index->Reindex(); }});
        history.Record({{"/tv/e1.mkv", 1000, 42}, 60, 1500, false});
        ASSERT_TRUE(history.Flush(HangGuard));
        ASSERT_TRUE(history.Lookup({"/tv/e1.mkv", 1000, 42}));
        Tree.Dir.Write("videos/sub/Unwatched Clip.mkv", "x");
        ASSERT_TRUE(WaitFor([&] { return index->Search("unwatched", 50).size() == 1; }));

        history.Clear();
        ASSERT_TRUE(history.Flush(HangGuard));
        EXPECT_FALSE(history.Lookup({"/tv/e1.mkv", 1000, 42}));
        // Reindex has made Done false before the flush returned: this waits for the new walk.
        ASSERT_TRUE(WaitFor([&] { return index->Progress().Done; }));
        EXPECT_EQ(index->Progress().FoldersRead, TSearchTree::ListedFolders);
        EXPECT_EQ(index->Search("unwatched", 50).size(), 1u);
        EXPECT_EQ(index->Progress().Files, TSearchTree::ListedFiles + 1);
    }
    {
        // As the command line clears it while the program runs: the index's next pass sees it.
        const auto index = Make();
        TPlayHistory other({DbFile, true});
        other.Clear();
        ASSERT_TRUE(other.Flush(HangGuard));
        index->Rescan();
        ASSERT_TRUE(WaitFor([&] {
            const TIndexProgress progress = index->Progress();
            return progress.Done && progress.FoldersRead == TSearchTree::ListedFolders;
        }));
        EXPECT_EQ(index->Search("unwatched", 50).size(), 1u);
    }
    {
        // As the command line clears it, with no index running.
        TPlayHistory history({DbFile, true});
        history.Clear();
        ASSERT_TRUE(history.Flush(HangGuard));
        TSqliteDb db(DbFile, TSqliteDb::EMode::ReadOnly);
        EXPECT_EQ(db.QueryInt("SELECT count(*) FROM search_entries"), 0);
        EXPECT_EQ(db.QueryInt("SELECT count(*) FROM search_names"), 0);
    }
    const auto index = Make();
    EXPECT_EQ(index->Progress().FoldersRead, TSearchTree::ListedFolders);
    EXPECT_EQ(index->Search("unwatched", 50).size(), 1u);
}

// A kept index that makes no sense is made anew; a file that is no database leaves search
// unavailable, while the play history beside it moves it aside and goes on remembering, and the
// index is then made in the history's new file.
TEST_F(TLibraryIndexTest, ADamagedDatabaseNeverStopsTheHistory)
{
    (void)Make();
    {
        TSqliteDb db(DbFile, TSqliteDb::EMode::ReadWriteCreate);
        db.Execute("UPDATE search_entries SET name = 'elsewhere.mkv' WHERE name = 'a.mkv'");
    }
    {
        const auto index = Make();
        EXPECT_EQ(index->Progress().FoldersRead, TSearchTree::ListedFolders);
        EXPECT_EQ(Named(index->Search("a.mkv", 50)),
                  std::vector<std::string>{"0/Office Memos/a.mkv"});
        EXPECT_EQ(index->Search("elsewhere", 50).size(), 0u);
    }
    {
        // Entries below a folder whose own entry went (a run that ended between two batches of
        // its removal) are dropped without a walk.
        TSqliteDb db(DbFile, TSqliteDb::EMode::ReadWriteCreate);
        const std::int64_t id = (std::int64_t{17} << 32) | 1000;
        db.Execute("INSERT INTO search_entries VALUES (" + std::to_string(id) +
                   ", 0, 'gone/Orphan Office.mkv', 'Orphan Office.mkv', 'Orphan Office',"
                   " 'orphan office.mkv', '  orphan  office  mkv', 0, 1, 1)");
        db.Execute("INSERT INTO search_names (rowid, folded, words) VALUES (" + std::to_string(id) +
                   ", 'orphan office.mkv', '  orphan  office  mkv')");
        db.Execute("INSERT INTO search_folders VALUES (0, 'gone/', 1)");
    }
    {
        const auto index = Make();
        EXPECT_EQ(index->Progress().FoldersRead, 0);
        EXPECT_EQ(index->Progress().Files, TSearchTree::ListedFiles);
        EXPECT_EQ(index->Search("orphan", 50).size(), 0u);
    }
    for (const char *end : {"", "-wal", "-shm"})
        fs::remove(DbFile + end);
    Tree.Dir.Write("library.sqlite3", std::string(8192, 'x'));
    TLibraryIndex index({DbFile});
    index.Serve(Tree.Settings.ListingSnapshot());
    EXPECT_THROW((void)index.Search("office", 50), TSearchUnavailable);
    EXPECT_NE(index.Problem(), "");
    TPlayHistory history({DbFile, true, [&index] { index.Reindex(); }});
    history.Record({{"/tv/e1.mkv", 1000, 42}, 60, 1500, false});
    ASSERT_TRUE(history.Flush(HangGuard));
    EXPECT_TRUE(history.Lookup({"/tv/e1.mkv", 1000, 42}));
    EXPECT_NE(history.Problem().find("begun anew"), std::string::npos) << history.Problem();
    // The new file the history began has the index made anew in it.
    ASSERT_TRUE(WaitFor([&] { return index.Progress().Done; }));
    EXPECT_EQ(index.Problem(), "");
    EXPECT_EQ(Named(index.Search("memos", 50)), std::vector<std::string>{"0/Office Memos/"});
    EXPECT_EQ(index.Progress().Files, TSearchTree::ListedFiles);
}

TEST_F(TLibraryIndexTest, WithoutADatabaseSearchIsUnavailable)
{
    Tree.Dir.Write("a-file", "x");
    for (const std::string &fileName : {Tree.Dir.File("a-file/library.sqlite3"), std::string()}) {
        TLibraryIndex index({fileName});
        index.Serve(Tree.Settings.ListingSnapshot());
        EXPECT_THROW((void)index.Search("office", 50), TSearchUnavailable) << fileName;
        EXPECT_NE(index.Problem(), "");
        EXPECT_FALSE(index.Progress().Done);
    }
}

} // namespace
