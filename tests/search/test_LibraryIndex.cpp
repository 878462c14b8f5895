// The search index over real folders and a real database file: what a query finds and in which
// order, changes seen through inotify and through rescans, served folders that change, the play
// history beside it, and an index that cannot be made.
#include "SearchSupport.h"
#include "history/u_HistorySchema.h"
#include "history/u_PlayHistory.h"
#include "history/u_Sqlite.h"
#include "search/u_LibraryIndex.h"
#include "search/u_NameFold.h"

#include <filesystem>
#include <gtest/gtest.h>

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

// The index lives beside the play history in one file; clearing the history keeps it, and a
// history of the first schema version gets the index without losing a row.
TEST_F(TLibraryIndexTest, HistoryOfTheFirstVersionGetsTheIndexAndClearingKeepsIt)
{
    {
        TSqliteDb db(DbFile, TSqliteDb::EMode::ReadWriteCreate);
        db.Execute(Migrations()[0].Sql);
        db.Execute("INSERT INTO progress VALUES ('/tv', 'e1.mkv', 1000, 42, 612.5, 1500,"
                   " 1700000000000, NULL, 0)");
    }
    TPlayHistory history({DbFile, true});
    const auto index = Make();
    ASSERT_TRUE(history.Flush(HangGuard));
    EXPECT_EQ(history.Problem(), "");
    ASSERT_TRUE(history.Lookup({"/tv/e1.mkv", 1000, 42}));
    EXPECT_EQ(index->Search("memos", 50).size(), 1u);

    history.Clear();
    ASSERT_TRUE(history.Flush(HangGuard));
    EXPECT_FALSE(history.Lookup({"/tv/e1.mkv", 1000, 42}));
    EXPECT_EQ(index->Search("memos", 50).size(), 1u);
    TSqliteDb db(DbFile, TSqliteDb::EMode::ReadOnly);
    EXPECT_EQ(db.QueryInt("PRAGMA user_version"), 2);
    EXPECT_EQ(db.QueryInt("SELECT count(*) FROM search_entries WHERE folder = 0"),
              TSearchTree::ListedFiles);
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
