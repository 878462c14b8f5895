// Routing: which page, command and target each request path yields, and what hostile paths do.
#include "PageTexts.h"
#include "library/u_FileListClasses.h"
#include "web/u_Route.h"
#include "web/u_VidPageProd.h"

using namespace pages;

namespace
{

using TPage = TPageKind;

// Checks how a request path is turned into a page kind, a command code, a target and a directory
// position. Each TRouteCase is one row of a table; Check expands its placeholders, runs the path
// through Route and then through a TVidPageProducer, and compares both with the row. The expected
// HTML comes from the producer's own builders, so these tests prove which page is chosen, while
// its exact text is tested elsewhere. The hostile paths have no exact answer and are held to
// general rules instead. RoutingTest's constructor lays out the files on disk before each test,
// and the test then picks the served directories.
struct TRouteCase {
    std::string Path; ///< "{A}" stands for served directory 0's Dir, "{T}" for the temp dir
    TPage Page;
    // 0 means no command. It is also what a known word gives when its target is refused, as with
    // "/cmd/play/{A}/../outside.avi".
    int32_t Command = 0;
    std::string Target = "";
    int32_t DirIndex = 0; ///< for TPage::Dir: the route's directory, path and name
    std::string RelPath = "";
    std::string FileName = "";
};

class RoutingTest : public PagesFixture
{
protected:
    RoutingTest()
    {
        MakeFile("A/movie.avi", 1);
        MakeFile("A/Season 1/e01.avi", 1);
        // "AB" starts with the same letters as "A" but is not served, so a plain prefix comparison
        // without the slash would wrongly let it through.
        MakeFile("AB/elsewhere.avi", 1);
        MakeFile("outside.avi", 1);
        // Placed beside the served folders, not in them. A page that climbed one level up and
        // showed this readme would contain the word SECRET, which the hostile-path test searches
        // for.
        Tmp.Write("lb_readme.txt", "SECRET");
    }

    std::string Expand(std::string text) const
    {
        // With A as "/tmp/x/A", "/cmd/play{A}/movie.avi" becomes "/cmd/play/tmp/x/A/movie.avi",
        // while "/cmd/play/{A}/" gets a double slash. The tables use both spellings on purpose of
        // coverage, and both must give the same target.
        for (const auto &[key, value] :
             {std::pair<std::string, std::string>{"{A}", A}, {"{T}", Tmp.Path().string()}}) {
            // The search resumes at the start of the inserted value, so the loop ends because the
            // temp paths do not contain the placeholder themselves.
            for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p))
                text.replace(p, key.size(), value);
        }
        return text;
    }

    /// The page a route must give, built by the builder it must reach.
    std::string ExpectedHtml(const TRouteCase &r)
    {
        // Built for "/" just to reach the builders. Its empty now-playing text has to equal the
        // one Check passes, or the control pages would differ.
        TVidPageProducer ref("/", "", Settings);
        switch (r.Page) {
        case TPage::Frameset:
            return TVidPageProducer::FramesetPage;
        case TPage::Root:
            return ref.BuildRootPage();
        case TPage::Control:
            return ref.BuildControlPage();
        case TPage::Dir:
            return ref.BuildDirPage(r.DirIndex, r.RelPath, r.FileName);
        }
        // Reached when Page matches none of the cases; the empty text then fails the comparison in
        // Check.
        return {};
    }

    /// Each case through Route, and through the producer, which must build the page it names.
    void Check(const std::vector<TRouteCase> &routes)
    {
        for (const TRouteCase &r : routes) {
            const std::string path = Expand(r.Path);
            // Adds the expanded path to each failure message, since every row fails at the same
            // source lines.
            SCOPED_TRACE("request " + path);
            const TRoute route = Route(path, Settings);
            EXPECT_EQ(route.Page, r.Page);
            EXPECT_EQ(route.Command, r.Command);
            EXPECT_EQ(route.Target, Expand(r.Target));
            // For the other page kinds the row's directory fields are just defaults, so comparing
            // them would test nothing the table states.
            if (r.Page == TPage::Dir) {
                EXPECT_EQ(route.DirIndex, r.DirIndex);
                EXPECT_EQ(route.RelPath, r.RelPath);
                EXPECT_EQ(route.FileName, r.FileName);
            }
            // The constructor does the whole job: Html, Command and Target are ready to read once
            // it returns.
            const TVidPageProducer p(path, "", Settings);
            EXPECT_EQ(p.Html, ExpectedHtml(r));
            EXPECT_EQ(p.Command, r.Command);
            EXPECT_EQ(p.Target, Expand(r.Target));
        }
    }
};

TEST_F(RoutingTest, TwoServedDirectories)
{
    // Two directories are served so that "/dir/" means the root listing; with one it would open
    // that directory.
    Serve("Films", A);
    Serve("Shows", B);
    using P = TPage;
    // The part after the last slash is a name, not a folder: "/cmd/enqdir{A}/Season 1" targets
    // "{A}/", and one more slash targets "{A}/Season 1/". Index texts may have a sign or leading
    // zeros ("+0", "001"), but a space, "0x1" or a value outside int32 such as 2147483648 gives
    // the root listing. Percent escapes are not decoded at this level, so "%2e%2e/" is an ordinary
    // folder name, while a real "../" is refused.
    Check({
        {"/", P::Frameset},
        {"", P::Frameset},
        {"/index.html", P::Frameset},
        {"/favicon.ico", P::Frameset},
        {"\\", P::Frameset},
        {"noslash", P::Frameset},
        // control requests
        {"/cmd/", P::Control},
        {"/cmd", P::Frameset}, // directory part "/", name "cmd"
        {"/CMD/PLAY", P::Control, 1},
        {"/cmd/pause", P::Control, 3},
        {"/cmd/pause/", P::Control, 3},
        {"/Cmd/VolUp", P::Control, 19},
        {"/cmd/r5", P::Control, 21},
        {"/cmd/vol100", P::Control, 17},
        {"/cmd/nonsense", P::Control, 0},
        {"\\cmd\\stop", P::Control, 2},
        {"/cmd/play/x/", P::Control, 0},
        {"/cmd/play/{A}/Season 1/", P::Control, 1, "{A}/Season 1/"},
        {"/cmd/play{A}/movie.avi", P::Control, 1, "{A}/"},
        // enqdir gives the root listing, with a confined target or none
        {"/cmd/enqdir", P::Root, 0},
        {"/cmd/enqdir/", P::Root, 0},
        {"/cmd/ENQDIR/{A}/Season 1/", P::Root, 20, "{A}/Season 1/"},
        {"/cmd/enqdir{A}/Season 1/", P::Root, 20, "{A}/Season 1/"},
        {"/cmd/enqdir{A}/Season 1", P::Root, 20, "{A}/"},
        {"/cmd/enqdir{A}/", P::Root, 20, "{A}/"},
        {"/cmd/enqdir\\{A}\\Season 1\\", P::Root, 20, "{A}/Season 1/"},
        {"/cmd/enqdir/etc/", P::Root, 0},
        {"/cmd/enqdir/{T}/", P::Root, 0},
        {"/cmd/enqdir/{T}/AB/", P::Root, 0}, // "/" is the boundary: A is no prefix of AB
        {"/cmd/enqdir/{T}/a/", P::Root, 0},  // case-sensitive
        {"/cmd/enqdir/{A}/../", P::Root, 0},
        {"/cmd/enqdir/{A}/Season 1/../../", P::Root, 0},
        {"/cmd/enqdir/{A}/..", P::Root, 20, "{A}/"}, // ".." is the name part, not the target
        {"/cmd/play/{A}/../outside.avi", P::Control, 0},
        // directory requests
        {"/dir/", P::Root},
        {"/DIR/", P::Root},
        {"/dir/0", P::Root},
        {"/dir/0/", P::Dir, 0, "", 0, ""},
        {"/DIR/0/", P::Dir, 0, "", 0, ""},
        {"/dir/1/", P::Dir, 0, "", 1, ""},
        {"/dir/+0/", P::Dir, 0, "", 0, ""},
        {"/dir/-0/", P::Dir, 0, "", 0, ""},
        {"/dir/001/", P::Dir, 0, "", 1, ""},
        {"/dir/007/", P::Root}, // no served directory 7
        {"/dir/0/Season 1/", P::Dir, 0, "", 0, "Season 1/"},
        {"/dir/0/Season 1/e01.avi", P::Dir, 0, "{A}/Season 1/e01.avi", 0, "Season 1/", "e01.avi"},
        {"/dir/0/movie.avi", P::Dir, 0, "{A}/movie.avi", 0, "", "movie.avi"},
        {"/dir/0/Season 1", P::Dir, 0, "", 0, "", "Season 1"},
        {"/dir/0/nothing.avi", P::Dir, 0, "", 0, "", "nothing.avi"},
        {"/dir/0/..", P::Dir, 0, "", 0, "", ".."},
        {"/dir/0/.", P::Dir, 0, "", 0, "", "."},
        {"/dir/0//", P::Dir, 0, "", 0, "/"},
        {"/dir/0\\Season 1\\", P::Dir, 0, "", 0, "Season 1/"},
        {"0/", P::Dir, 0, "", 0, ""},
        {"/dir/-1/", P::Root},
        {"/dir/-2/", P::Root},
        {"/dir/x/", P::Root},
        {"/dir//", P::Root},
        {"/dir/2/", P::Root},
        {"/dir/99/", P::Root},
        {"/dir/+-0/", P::Root},
        {"/dir/ 0/", P::Root},
        {"/dir/0x1/", P::Root},
        {"/dir/99999999999999/", P::Root},
        {"/dir/2147483648/", P::Root},
        {"/dir/-2147483649/", P::Root},
        {"/dir/0/../", P::Root},
        {"/dir/0/a/../../", P::Root},
        {"/dir/0/..\\", P::Root},
        {"/dir/0/%2e%2e/", P::Dir, 0, "", 0, "%2e%2e/"},
        {"/other/", P::Root},
        {"/5/", P::Root},
        {"/0/", P::Root},
    });
}

TEST_F(RoutingTest, OneServedDirectory)
{
    Serve("Films", A);
    using P = TPage;
    // With one served directory "/dir/" opens it directly, and a name after it is dropped:
    // "/dir/anything.avi" yields no FileName and no Target. The row with "/DIR/" pins that this
    // shortcut depends on the case of the letters.
    Check({
        {"/dir/", P::Dir, 0, "", 0, ""},
        {"/dir/anything.avi", P::Dir, 0, "", 0, ""},
        {"/DIR/", P::Root},
        {"/dir/0/", P::Dir, 0, "", 0, ""},
        {"/dir/1/", P::Root},
    });
}

TEST_F(RoutingTest, MissingServedDirectoryAndEmptyDirAreNeverEntered)
{
    // Neither entry can be entered: the first names a folder that was not created, the second has
    // no path. Both still take up an index, so 0 and 1 are in range and must be turned down for
    // another reason.
    Serve("Gone", Tmp.File("missing"));
    Serve("Empty", "");
    using P = TPage;
    Check({
        {"/dir/0/", P::Root},
        {"/dir/1/", P::Root},
        {"/dir/1/etc/passwd", P::Root},
        // An empty Dir confines nothing: it does not stand for "/".
        {"/cmd/enqdir/etc/", P::Root, 0},
        {"/cmd/play/{T}/outside.avi/", P::Control, 0},
    });
}

TEST_F(RoutingTest, HostilePathsStayInsideTheServedDirectories)
{
    Serve("Films", A);
    Serve("Shows", B);
    const std::string big(64 * 1024, 'a');
    std::string longDots;
    // Adds three bytes at a time and stops at the first length of 64 KiB or more: 21846 rounds,
    // 65538 bytes.
    while (longDots.size() < 64 * 1024)
        longDots += "../";
    // Paths with a NUL byte are built with an explicit length, because a plain literal would be
    // cut at the first NUL: "/dir/0/..\0/" needs the 11 to keep its last two bytes. A.substr(1)
    // drops the leading slash of the path, as the text before it already ends in one.
    const std::vector<std::string> paths = {
        "/dir/0/" + big + "/",
        "/dir/0/" + longDots,
        "/dir/0/" + big,
        "/cmd/enqdir/" + big + "/",
        "/cmd/" + big,
        "/dir/" + std::string(5000, '9') + "/",
        "/dir/" + std::string(5000, '/'),
        std::string(64 * 1024, '/'),
        std::string(64 * 1024, '\\'),
        std::string("/dir/0/..\0/", 11),
        std::string("/dir/0/\0../", 11),
        std::string("/dir/0/..\0/lb_readme.txt", 24),
        std::string("/dir/0/\0/../outside.avi", 24),
        std::string("/dir/0/Season 1\0/../../outside.avi", 35),
        std::string("/dir/0/..\0", 10),
        std::string("/cmd/enqdir/") + A.substr(1) + std::string("/..\0/", 5),
        std::string("/cmd/play/") + A.substr(1) + std::string("/\0/../../outside.avi/", 21),
        "/dir/0/%2e%2e/%2e%2e/",
        "/dir/0/\\..\\..\\outside.avi",
        "////dir////0////",
        "/dir/0/\xff\xfe\x80/",
        "/dir/0/\xc0\xae\xc0\xae/",
        "/dir/\xef\xbc\x90/",
        "/dir/0/<script>alert(1)</script>/",
        "/cmd/enqdir//" + A.substr(1) + "/Season 1/",
    };
    const std::string outsideFile = Tmp.File("outside.avi");
    for (const std::string &path : paths) {
        // Shows the length and the first 60 bytes, as some of the paths are 64 KiB long.
        SCOPED_TRACE("request of " + std::to_string(path.size()) + " bytes: " + path.substr(0, 60));
        const TVidPageProducer p(path, "", Settings);
        ASSERT_FALSE(p.Html.empty());
        // rfind with position 0 looks at the start alone, so this is a starts-with test that does
        // not scan the page.
        EXPECT_TRUE(p.Html.rfind(Head, 0) == 0 || p.Html == Frameset);
        // A listing heading repeats the requested folder path, so this catches a refused path that
        // is echoed as well as a listing of the wrong folder.
        EXPECT_EQ(p.Html.find("outside"), std::string::npos);
        EXPECT_EQ(p.Html.find("SECRET"), std::string::npos);
        EXPECT_EQ(p.Html.find("<script>"), std::string::npos);
        EXPECT_GE(p.Command, 0);
        // 21 is the highest code the route table expects, the one for "/cmd/r5".
        EXPECT_LE(p.Command, 21);
        // An empty target is a valid answer to a hostile path. One that is set must be free of NUL
        // and "..", and must start with a served folder plus "/", so a sibling such as "AB/" would
        // fail.
        if (!p.Target.empty()) {
            EXPECT_EQ(p.Target.find('\0'), std::string::npos);
            EXPECT_FALSE(TFileEntryList::IsUnsafeRelPath(p.Target));
            EXPECT_TRUE(p.Target.rfind(A + "/", 0) == 0 || p.Target.rfind(B + "/", 0) == 0)
                << p.Target;
        }
    }
}

TEST_F(RoutingTest, AFileLinkNamesOnlyARegularFileInsideItsServedDirectory)
{
    Serve("Films", A);
    EXPECT_EQ(Route("/dir/0/movie.avi", Settings).Target, A + "/movie.avi");
    EXPECT_EQ(Route("/dir/0/Season 1", Settings).Target, "") << "a directory is no file";
    EXPECT_EQ(Route("/dir/0/../outside.avi", Settings).Target, "");
    // Code that treats the path as a C string would stop at the NUL and find the existing
    // movie.avi. The count of 18 takes in the NUL and the "x" after it.
    EXPECT_EQ(Route(std::string("/dir/0/movie.avi\0x", 18), Settings).Target, "");
    // The one rule the route and the remote share.
    EXPECT_EQ(TFileEntryList::ServedFile(Settings, 0, "../outside.avi"), "");
    // ServedFile takes the path relative to the served directory and returns the full path, or an
    // empty string when it refuses.
    EXPECT_EQ(TFileEntryList::ServedFile(Settings, 0, "movie.avi"), A + "/movie.avi");
}

TEST_F(RoutingTest, AServedDirectoryIsOneThatExists)
{
    Serve("Films", A);
    Serve("Gone", Tmp.File("missing"));
    Serve("Empty", "");
    EXPECT_NE(ServedDir(Settings, 0), nullptr);
    EXPECT_EQ(ServedDir(Settings, 0)->Name, "Films");
    // One index for each way to be refused: negative, a folder that does not exist, an empty Dir,
    // and one past the last entry.
    for (const int32_t index : {-1, 1, 2, 3})
        EXPECT_EQ(ServedDir(Settings, index), nullptr) << index;
}

} // namespace
