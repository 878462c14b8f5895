// The rules of a play (resume point or watched) and the split of a path into folder and name.
#include "history/u_HistoryStore.h"
#include "history/u_PlayRules.h"
#include "support/TempDir.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>

namespace
{

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

struct TRuleCase {
    double Position;
    double Duration;
    bool ReachedEnd;
    TPlayVerdict Expected;
};

TEST(PlayRules, PositionAndDurationGiveResumePointOrWatched)
{
    const TRuleCase cases[] = {
        {0, 3600, false, {0, false}},
        {59.9, 3600, false, {0, false}},    // the first minute leaves no resume point
        {60, 3600, false, {60, false}},     // from the minute on it does
        {1800, 3600, false, {1800, false}}, // half way
        {3240, 3600, false, {3240, false}}, // exactly 90% is not past it
        {3240.5, 3600, false, {0, true}},   // past 90%: watched, no resume point
        {3600, 3600, false, {0, true}},     // at the end
        {4000, 3600, false, {0, true}},     // past the reported end
        {10, 3600, true, {0, true}},        // the player says it reached the end
        {46, 50, false, {0, true}},         // a short clip past 90%
        {40, 50, false, {0, false}},        // a short clip under a minute, not past 90%
        {120, 0, false, {120, false}},      // unknown duration: only the position counts
        {120, -1, false, {120, false}},     // a nonsense duration is unknown too
        {120, NaN, false, {120, false}},    //
        {NaN, 3600, false, {0, false}},     // no position, no resume point
        {-5, 3600, false, {0, false}},      //
        {0, 0, true, {0, true}},            // the end of a file whose length was never known
    };
    for (const TRuleCase &c : cases) {
        const TPlayVerdict verdict = JudgePlay(c.Position, c.Duration, c.ReachedEnd);
        EXPECT_EQ(verdict, c.Expected)
            << c.Position << " of " << c.Duration << (c.ReachedEnd ? ", at the end" : "")
            << ": got " << verdict.ResumePoint << (verdict.Watched ? ", watched" : "");
    }
}

TEST(PlayRules, IdentityOfAFileIsItsPathSizeAndTime)
{
    TTempDir dir;
    const std::string path = dir.Write("film.mkv", "twelve bytes");
    struct stat st {
    };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const auto identity = IdentityOfFile(path);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->Path, path);
    EXPECT_EQ(identity->Size, 12);
    EXPECT_EQ(identity->MTimeNs, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
    EXPECT_FALSE(IdentityOfFile(dir.File("missing.mkv")));
}

TEST(PlayRules, ALinkIsNoFileWhateverTheWorkingDirectoryHolds)
{
    TTempDir dir;
    // Read as a relative path, the link names this file.
    std::filesystem::create_directories(dir.File("http:/host"));
    dir.Write("http:/host/clip.mp4", "twelve bytes");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.File(""));
    ASSERT_TRUE(std::filesystem::is_regular_file("http://host/clip.mp4"));
    const auto identity = IdentityOfFile("http://host/clip.mp4");
    const auto relative = IdentityOfFile("http:/host/clip.mp4");
    std::filesystem::current_path(before);
    EXPECT_FALSE(identity);
    EXPECT_FALSE(relative) << "only absolute paths name files";
}

struct TSplitCase {
    const char *Path;
    bool Valid;
    const char *Dir;
    const char *Name;
};

TEST(PlayRules, PathSplitsIntoFolderAndName)
{
    const TSplitCase cases[] = {
        {"/a/b/c.mkv", true, "/a/b", "c.mkv"},
        {"/c.mkv", true, "/", "c.mkv"},
        {"/a//b/./c.mkv", true, "/a/b", "c.mkv"},
        {"/a/x/../b/c.mkv", true, "/a/b", "c.mkv"},
        {"a/b/c.mkv", false, "", ""},
        {"/a/b/", false, "", ""},
        {"", false, "", ""},
    };
    for (const TSplitCase &c : cases) {
        const auto parts = SplitFilePath(c.Path);
        ASSERT_EQ(parts.has_value(), c.Valid) << c.Path;
        if (parts) {
            EXPECT_EQ(parts->first, c.Dir) << c.Path;
            EXPECT_EQ(parts->second, c.Name) << c.Path;
        }
    }
}

TEST(PlayRules, FolderKeyHasNoFinalSlash)
{
    const std::pair<const char *, const char *> cases[] = {
        {"/a/b", "/a/b"}, {"/a/b/", "/a/b"}, {"/a//b//", "/a/b"}, {"/", "/"}, {"//", "/"},
        {"a/b", ""},      {"", ""},
    };
    for (const auto &[dir, key] : cases)
        EXPECT_EQ(FolderKey(dir), key) << dir;
}

} // namespace
