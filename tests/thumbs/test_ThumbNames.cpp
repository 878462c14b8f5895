// The names of the shared thumbnail cache: file URIs, their MD5 names, normalised paths and the
// cache's root.
#include "thumbs/u_ThumbNames.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace
{

// Pins the naming rules of the cache with tables of expected values: FileUri turns a path into a
// URI, ThumbFileName turns that URI into an MD5 name, and DefaultThumbnailsRoot picks the folder
// above them from the environment. The URIs and hashes were worked out apart from the code under
// test, so a change in escaping shows up as a mismatch instead of moving both sides together. The
// root test changes process-wide variables, which TEnvironment puts back after each case.
struct TUriCase {
    const char *Path;
    const char *Uri;     ///< written out by hand
    const char *PngName; ///< the MD5 of Uri, taken with md5sum
};

const TUriCase UriCases[] = {
    // The thumbnail standard's own example.
    {"/home/jens/photos/me.png", "file:///home/jens/photos/me.png",
     "c6ee772d9e49320e97ec29a7eb5b1697.png"},
    {"/home/ann/My Film.mp4", "file:///home/ann/My%20Film.mp4",
     "2fdc0e48b1f27a571ad8850e7ba9d0ee.png"},
    {"/v/#1 take.mkv", "file:///v/%231%20take.mkv", "56cc5cdf0668799c3678c5081ebd84ba.png"},
    {"/v/100% done.mp4", "file:///v/100%25%20done.mp4", "14a9f17ebd6a047408f508c8bda668fe.png"},
    {"/v/caf\xC3\xA9.webm", "file:///v/caf%C3%A9.webm", "6452713654b8ce5bdaee0f6b8d255785.png"},
    {"/v/\xE6\x97\xA5\xE6\x9C\xAC.mp4", "file:///v/%E6%97%A5%E6%9C%AC.mp4",
     "d33d69c777243a1da8a6493346c2e0ce.png"},
    {"/v/keep!$&'()*+,-.:=@_~.mp4", "file:///v/keep!$&'()*+,-.:=@_~.mp4",
     "88ac4de804742ccf6d4b7796e03f8846.png"},
    {"/v/a?b;c[1]{}^`|\\\"<>.mp4", "file:///v/a%3Fb%3Bc%5B1%5D%7B%7D%5E%60%7C%5C%22%3C%3E.mp4",
     "0f0d80723de3f2913bffa47b6a380752.png"},
};

TEST(ThumbNamesTest, AFileUriEscapesWhatDesktopsEscapeAndItsMd5NamesTheThumbnail)
{
    for (const TUriCase &c : UriCases) {
        EXPECT_EQ(FileUri(c.Path), c.Uri) << c.Path;
        // Hashes the URI from the table, not FileUri's result, so that an escaping error does not
        // fail this check as well.
        EXPECT_EQ(ThumbFileName(c.Uri), c.PngName) << c.Uri;
    }
}

TEST(ThumbNamesTest, APathIsMadeAbsoluteWithoutDotsOrExtraSlashes)
{
    // The relative cases depend on where the test is run, so their expected paths are built from
    // the current folder.
    const std::string cwd = std::filesystem::current_path().string();
    const struct {
        std::string Path, Expected;
    } cases[] = {
        {"/v/film.mp4", "/v/film.mp4"},        {"/v/./a/../film.mp4", "/v/film.mp4"},
        {"/v//a///film.mp4", "/v/a/film.mp4"}, {"/v/a/", "/v/a"},
        {"film.mp4", cwd + "/film.mp4"},       {"./a/../film.mp4", cwd + "/film.mp4"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AbsoluteFilePath(c.Path), c.Expected) << c.Path;
}

TEST(ThumbNamesTest, TheSizesAndTheirFolders)
{
    EXPECT_EQ(ThumbPixels(TThumbSize::Normal), 128);
    EXPECT_EQ(ThumbPixels(TThumbSize::Large), 256);
    EXPECT_STREQ(ThumbFolder(TThumbSize::Normal), "normal");
    EXPECT_STREQ(ThumbFolder(TThumbSize::Large), "large");
}

/// Sets an environment variable for one scope (or unsets it), and puts it back.
class TEnvironment
{
public:
    TEnvironment(const char *name, const char *value) : FName(name)
    {
        // The value is copied into a string because setenv below may invalidate the pointer getenv
        // returned. FOld stays empty for a variable that was unset, which differs from one set to
        // "".
        if (const char *old = std::getenv(name))
            FOld = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~TEnvironment()
    {
        if (FOld)
            setenv(FName, FOld->c_str(), 1);
        else
            unsetenv(FName);
    }
    TEnvironment(const TEnvironment &) = delete;
    TEnvironment &operator=(const TEnvironment &) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object; the callers pass literals.
    const char *FName;
    std::optional<std::string> FOld;
};

TEST(ThumbNamesTest, TheRootFollowsXdgCacheHomeElseHome)
{
    const struct {
        // A null CacheHome or Home means the variable is unset, while "" sets it to an empty
        // value.
        const char *CacheHome, *Home, *Expected;
    } cases[] = {
        {"/x/cache", "/home/ann", "/x/cache/thumbnails"},
        {nullptr, "/home/ann", "/home/ann/.cache/thumbnails"},
        {"", "/home/ann", "/home/ann/.cache/thumbnails"},
        // A relative XDG path is to be ignored.
        {"cache", "/home/ann", "/home/ann/.cache/thumbnails"},
        {nullptr, nullptr, ""},
    };
    for (const auto &c : cases) {
        // Both guards end with each pass of the loop, so no case sees the variables of the one
        // before.
        TEnvironment cache("XDG_CACHE_HOME", c.CacheHome);
        TEnvironment home("HOME", c.Home);
        EXPECT_EQ(DefaultThumbnailsRoot(), c.Expected)
            << (c.CacheHome ? c.CacheHome : "(unset)") << " " << (c.Home ? c.Home : "(unset)");
    }
}

} // namespace
