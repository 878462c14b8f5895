// Tests of the kept listings against real folders and the kernel's inotify: a listing is kept
// only when every change to it shows in its folder, is dropped at the first change, and never
// outlives the limits.
#include "config/u_Settings.h"
#include "library/u_FileListClasses.h"
#include "library/u_ListingCache.h"
#include "support/TempDir.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

class ListingCacheTest : public ::testing::Test
{
protected:
    ListingCacheTest() : Settings(Tmp.File("lumbrel.ini"))
    {
        Served = Tmp.File("served");
        Write("show/Ep 1.avi", "one");
        Write("show/Ep 2.avi", "two");
        Write("show/Ep 2.srt", "sub");
        fs::create_directories(Served + "/show/extras");
        Write("other/a.avi", "a");
        TVideoDirectory &dir = Settings.AddDir();
        dir.Name = "Films";
        dir.Dir = Served;
    }

    void Write(const std::string &rel, const std::string &text)
    {
        const std::string path = Served + "/" + rel;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    /// Scans `rel` as the listing share does: the watch is taken while the folder is open.
    /// `during` runs after the scan, before Keep: a change that the scan may have missed.
    TListingCache::TList ScanAndKeep(const std::string &rel, bool &kept,
                                     const std::function<void()> &during = {})
    {
        TListingCache::TTicket ticket;
        auto list = std::make_shared<const TFileEntryList>(
            0, rel, Settings, std::string::npos, std::stop_token{},
            [&](int dirFd) { ticket = Cache.Watch(dirFd); });
        if (during)
            during();
        kept = Cache.Keep(rel, std::move(ticket), list);
        return list;
    }

    TListingCache::TList Find(const std::string &rel)
    {
        return Cache.Find(rel, Served + "/" + rel);
    }

    TTempDir Tmp;
    TSettings Settings;
    std::string Served;
    TListingCache Cache;
};

struct TChange {
    const char *Name;
    std::function<void(const std::string &show)> Make;
};

class ListingCacheChange : public ListingCacheTest, public ::testing::WithParamInterface<TChange>
{
};

TEST_P(ListingCacheChange, DropsTheListingAtTheFirstChange)
{
    bool kept = false;
    const auto list = ScanAndKeep("show/", kept);
    ASSERT_TRUE(kept);
    ASSERT_EQ(Find("show/"), list) << "an unchanged folder is answered from its kept listing";
    GetParam().Make(Served + "/show/");
    EXPECT_EQ(Find("show/"), nullptr);
    EXPECT_EQ(Cache.Lists(), 0u);
    EXPECT_EQ(Cache.Entries(), 0u);
    EXPECT_EQ(Cache.Watches(), 0u) << "the watch goes with the last listing that held it";
}

// The file's time put back after it grew: neither the folder's nor the file's time tells.
void GrowKeepingTime(const std::string &path)
{
    struct stat before {
    };
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::ofstream(path, std::ios::binary | std::ios::app) << "more";
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    , ListingCacheChange,
    ::testing::Values(
        TChange{"FileAdded", [](const std::string &show) { std::ofstream(show + "Ep 3.avi"); }},
        TChange{"FileRemoved", [](const std::string &show) { fs::remove(show + "Ep 1.avi"); }},
        TChange{"FileRenamed",
                [](const std::string &show) { fs::rename(show + "Ep 1.avi", show + "Ep 9.avi"); }},
        TChange{"FileGrown", [](const std::string &show) { GrowKeepingTime(show + "Ep 2.avi"); }},
        TChange{"FileTruncated",
                [](const std::string &show) { fs::resize_file(show + "Ep 2.avi", 0); }},
        TChange{"FileTouched",
                [](const std::string &show) {
                    const timespec times[2] = {{1, 0}, {1, 0}};
                    ASSERT_EQ(::utimensat(AT_FDCWD, (show + "Ep 1.avi").c_str(), times, 0), 0);
                }},
        TChange{"ReadmeWritten",
                [](const std::string &show) { std::ofstream(show + "lb_readme.txt") << "hello"; }},
        TChange{"SubfolderRemoved", [](const std::string &show) { fs::remove(show + "extras"); }},
        TChange{"FolderRemoved", [](const std::string &show) { fs::remove_all(show); }},
        // The path names another folder now: the watch on the old one has nothing to tell.
        TChange{"FolderReplaced",
                [](const std::string &show) {
                    const std::string path = show.substr(0, show.size() - 1);
                    fs::rename(path, path + ".old");
                    fs::create_directories(path);
                }},
        TChange{"ParentRenamedAndAnotherPutThere",
                [](const std::string &show) {
                    const fs::path served = fs::path(show).parent_path().parent_path();
                    fs::rename(served, served.string() + ".old");
                    fs::create_directories(served / "show");
                    std::ofstream(served / "show" / "new.avi");
                }}),
    [](const ::testing::TestParamInfo<TChange> &info) { return std::string(info.param.Name); });

TEST_F(ListingCacheTest, AChangeWhileTheFolderIsScannedKeepsNothing)
{
    bool kept = true;
    ScanAndKeep("show/", kept, [&] { std::ofstream(Served + "/show/late.avi"); });
    EXPECT_FALSE(kept);
    EXPECT_EQ(Find("show/"), nullptr);
    EXPECT_EQ(Cache.Watches(), 0u);
    // The next scan sees the change, and is kept.
    const auto list = ScanAndKeep("show/", kept);
    ASSERT_TRUE(kept);
    EXPECT_EQ(list->FileCount(), 3);
    EXPECT_EQ(Find("show/"), list);
}

TEST_F(ListingCacheTest, AChangeInAnotherFolderLeavesTheListing)
{
    bool kept = false;
    const auto show = ScanAndKeep("show/", kept);
    ASSERT_TRUE(kept);
    const auto other = ScanAndKeep("other/", kept);
    ASSERT_TRUE(kept);
    std::ofstream(Served + "/other/b.avi");
    std::ofstream(Served + "/show/extras/inside.avi"); // in a subfolder: not in the listing
    EXPECT_EQ(Find("other/"), nullptr);
    EXPECT_EQ(Find("show/"), show);
    EXPECT_EQ(Cache.Watches(), 1u);
}

TEST_F(ListingCacheTest, AListingReachedThroughLinksOrHardLinksIsNotKept)
{
    const struct {
        const char *Name;
        std::function<void(const std::string &dir)> Make;
    } cases[] = {
        {"a linked file",
         [&](const std::string &dir) {
             ASSERT_EQ(::symlink((Served + "/other/a.avi").c_str(), (dir + "link.avi").c_str()), 0);
         }},
        {"a broken link that could come to name a file",
         [&](const std::string &dir) {
             ASSERT_EQ(::symlink((Served + "/none.avi").c_str(), (dir + "later.avi").c_str()), 0);
         }},
        {"a linked folder",
         [&](const std::string &dir) {
             ASSERT_EQ(::symlink((Served + "/other").c_str(), (dir + "linked").c_str()), 0);
         }},
        {"a file with another hard link",
         [&](const std::string &dir) {
             ASSERT_EQ(::link((Served + "/other/a.avi").c_str(), (dir + "hard.avi").c_str()), 0);
         }},
        {"a linked readme",
         [&](const std::string &dir) {
             std::ofstream(Served + "/readme.txt") << "text";
             ASSERT_EQ(::symlink((Served + "/readme.txt").c_str(), (dir + "lb_readme.txt").c_str()),
                       0);
         }},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string rel = "case" + std::to_string(++n) + "/";
        Write(rel + "plain.avi", "x");
        c.Make(Served + "/" + rel);
        bool kept = true;
        const auto list = ScanAndKeep(rel, kept);
        EXPECT_FALSE(list->ChangesShowInFolder());
        EXPECT_FALSE(kept);
        EXPECT_EQ(Find(rel), nullptr);
    }
    EXPECT_EQ(Cache.Watches(), 0u);
}

TEST(ListingCacheLimits, TheLeastRecentlyAskedForGoFirstAndIdleOnesAreDropped)
{
    TTempDir tmp;
    TSettings settings(tmp.File("lumbrel.ini"));
    const std::string served = tmp.File("served");
    for (const char *folder : {"a", "b", "c"})
        for (int i = 0; i < 3; ++i) {
            fs::create_directories(served + "/" + folder);
            std::ofstream(served + "/" + folder + "/" + std::to_string(i) + ".avi");
        }
    TVideoDirectory &dir = settings.AddDir();
    dir.Dir = served;

    const struct {
        const char *Name;
        TListingCache::TLimits Limits;
        const char *KeptAfter; ///< after a and b kept, a asked for, and c kept
    } cases[] = {
        {"by entries", {7, 256, std::chrono::seconds(60)}, "a c"},
        {"by lists", {1000, 2, std::chrono::seconds(60)}, "a c"},
        {"room for all", {1000, 256, std::chrono::seconds(60)}, "a b c"},
        {"none", {1000, 0, std::chrono::seconds(60)}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TListingCache cache(c.Limits);
        const auto keep = [&](const std::string &rel) {
            TListingCache::TTicket ticket;
            auto list = std::make_shared<const TFileEntryList>(
                0, rel, settings, std::string::npos, std::stop_token{},
                [&](int dirFd) { ticket = cache.Watch(dirFd); });
            cache.Keep(rel, std::move(ticket), list);
        };
        keep("a/");
        keep("b/");
        (void)cache.Find("a/", served + "/a/");
        keep("c/");
        std::string kept;
        for (const char *folder : {"a", "b", "c"})
            if (cache.Find(std::string(folder) + "/", served + "/" + folder + "/"))
                kept += (kept.empty() ? "" : " ") + std::string(folder);
        EXPECT_EQ(kept, c.KeptAfter);
        EXPECT_EQ(cache.Watches(), cache.Lists());
        EXPECT_EQ(cache.Entries(), 3 * cache.Lists());

        // Not dropped before its idle time has passed, dropped after.
        const std::size_t held = cache.Entries();
        EXPECT_EQ(cache.DropIdle(TListingCache::TClock::now()), 0u);
        EXPECT_EQ(cache.Entries(), held);
        EXPECT_EQ(cache.DropIdle(TListingCache::TClock::now() + std::chrono::seconds(61)), held);
        EXPECT_EQ(cache.Lists(), 0u);
        EXPECT_EQ(cache.Watches(), 0u);
    }
}

} // namespace
