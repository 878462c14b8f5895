// Whole pages compared byte for byte, and the escaping of names and request values in them.
#include "PageTexts.h"
#include "library/u_FileListClasses.h"
#include "web/res_HTML.h"
#include "web/u_VidPageProd.h"

#include <functional>
#include <memory>
#include <regex>
#include <stdexcept>
#include <stop_token>

using namespace pages;

namespace
{

// Compares whole pages with texts put together from PageTexts.h, then tests the escaping of names
// and of values taken from the request. Most tests serve one or two folders, fetch a path through
// Page and compare the returned HTML, so an extra line break is enough to fail them. Page also
// stores the target and command of its latest request in LastTarget and LastCommand, so these have
// to be read before the next call. The later tests follow file links back to their files, make the
// readme unreadable, and stop a page that is produced in parts.
class PageTest : public PagesFixture
{
protected:
    /// A's tree: readme, one video, one other file, sub-directories with and without files.
    void MakeTreeA()
    {
        // 1536 / 1024 = 1.5, which the listing shows as "1.50Kb".
        MakeFile("A/movie.avi", 1536);
        // Not a video, so the listings leave it out, yet a direct request for it still gives a
        // target.
        MakeFile("A/notes.txt", 10);
        Tmp.Write("A/lb_readme.txt", "Welcome <b>here</b>\r\n");
        // 1048576 is 1024 * 1024, shown as "1.00Mb".
        MakeFile("A/Season 1/e01.mpg", 1048576);
        MakeDir("A/Season 1/Extras");
        // Box holds folders and no files, for the page whose list ends right after its
        // sub-directories.
        MakeDir("A/Box/One");
        MakeDir("A/Box/Two");
    }
    std::string Page(const std::string &path, const std::string &nowPlaying = "")
    {
        TVidPageProducer p(path, nowPlaying, Settings);
        LastTarget = p.Target;
        LastCommand = p.Command;
        return p.Html;
    }
    std::string LastTarget;
    // Codes start at 0, so -1 shows that no page has been requested yet.
    int32_t LastCommand = -1;
};

TEST_F(PageTest, RootListingLeavesOutMissingDirectoriesAndKeepsIndexes)
{
    Serve("Films", A);
    Serve("Gone", Tmp.File("missing"));
    Serve("Shows & <i>more</i>", B); // the owner's own HTML, inserted as it is
    // The missing directory 1 has no link, but "Shows" keeps index 2. Renumbering the visible
    // entries would make its link open the wrong directory.
    EXPECT_EQ(Page("/dir/"), Head + Style + Body + RootHeading + RootLink(0, "Films") +
                                 RootLink(2, "Shows & <i>more</i>") + End);
    EXPECT_EQ(LastCommand, 0);
    EXPECT_EQ(LastTarget, "");
}

TEST_F(PageTest, RootListingWithoutServedDirectoriesHoldsOnlyTheHeading)
{
    EXPECT_EQ(Page("/dir/"), Head + Style + Body + RootHeading + End);
    // Entries that all point to missing folders must look the same as no entries at all.
    Serve("Gone", Tmp.File("missing"));
    Serve("Gone too", Tmp.File("missing2"));
    EXPECT_EQ(Page("/dir/"), Head + Style + Body + RootHeading + End);
}

TEST_F(PageTest, OneServedDirectoryIsTheTopPageWithoutNavigationLinks)
{
    MakeTreeA();
    Serve("Films", A);
    // The parts come in a fixed order: heading, navigation paragraph, readme, sub-directories by
    // name, one "<br>", then files. The paragraph stays but is empty, as there is no root listing
    // to go back to and no level above. notes.txt and the readme file itself are not listed.
    const std::string expected = Head + Style + Body + DirHeading("Films", "") + "<p>\r\n</p>\r\n" +
                                 Readme("Welcome <b>here</b>\r\n") +
                                 Joined({{"Box", SubDirLink(0, "Box", "Box")},
                                         {"Season 1", SubDirLink(0, "Season 1", "Season 1")}}) +
                                 "<br>\r\n" + FileLink(0, "movie.avi", "movie", "1.50Kb") + End;
    EXPECT_EQ(Page("/dir/"), expected);
    EXPECT_EQ(Page("/dir/0/"), expected);
}

TEST_F(PageTest, TwoServedDirectoriesAddTheBackToRootLink)
{
    MakeTreeA();
    Serve("Films", A);
    Serve("Shows", B);
    // Differs from the page with one served directory just by the link and spacer inside the
    // navigation paragraph.
    const std::string expected = Head + Style + Body + DirHeading("Films", "") + "<p>\r\n" +
                                 BackToRoot + Spacer + "</p>\r\n" +
                                 Readme("Welcome <b>here</b>\r\n") +
                                 Joined({{"Box", SubDirLink(0, "Box", "Box")},
                                         {"Season 1", SubDirLink(0, "Season 1", "Season 1")}}) +
                                 "<br>\r\n" + FileLink(0, "movie.avi", "movie", "1.50Kb") + End;
    EXPECT_EQ(Page("/dir/0/"), expected);
}

TEST_F(PageTest, SubDirectoryPageHasTheUpLinkAndNoReadme)
{
    MakeTreeA();
    Serve("Films", A);
    Serve("Shows", B);
    // The parent of "Season 1/" is the top, so the up link has an empty path. Entry links carry
    // the folder in front, "Season 1/e01.mpg", because they are relative to the served directory
    // and not to the page. The top folder's readme is not repeated here.
    EXPECT_EQ(Page("/dir/0/Season 1/"),
              Head + Style + Body + DirHeading("Films", "Season 1/") + "<p>\r\n" + BackToRoot +
                  Spacer + UpLink(0, "") + Spacer + "</p>\r\n" +
                  SubDirLink(0, "Season 1/Extras", "Extras") + "<br>\r\n" +
                  FileLink(0, "Season 1/e01.mpg", "e01", "1.00Mb") + End);
    // Two levels down the up link names the level above.
    EXPECT_EQ(Page("/dir/0/Season 1/Extras/"),
              Head + Style + Body + DirHeading("Films", "Season 1/Extras/") + "<p>\r\n" +
                  BackToRoot + Spacer + UpLink(0, "Season 1/") + Spacer + "</p>\r\n" + End);
}

TEST_F(PageTest, SubDirectoriesOnlyEndWithOneListBreak)
{
    MakeTreeA();
    Serve("Films", A);
    // The "<br>" follows the sub-directories even though no file comes after it. Only one
    // directory is served, so the up link stands without a back-to-root link.
    EXPECT_EQ(Page("/dir/0/Box/"), Head + Style + Body + DirHeading("Films", "Box/") + "<p>\r\n" +
                                       UpLink(0, "") + Spacer + "</p>\r\n" +
                                       Joined({{"One", SubDirLink(0, "Box/One", "One")},
                                               {"Two", SubDirLink(0, "Box/Two", "Two")}}) +
                                       "<br>\r\n" + End);
}

TEST_F(PageTest, DescendOffListsFilesOnly)
{
    MakeFile("B/show.wmv", 0);
    MakeDir("B/Sub");
    Serve("Films", A);
    Serve("Shows", B, false);
    // Sub exists on disk but is left out, and with no sub-directories the separating "<br>" goes
    // too. A size of zero is shown as "0" without a unit.
    EXPECT_EQ(Page("/dir/1/"), Head + Style + Body + DirHeading("Shows", "") + "<p>\r\n" +
                                   BackToRoot + Spacer + "</p>\r\n" +
                                   FileLink(1, "show.wmv", "show", "0") + End);
}

TEST_F(PageTest, MissingSubDirectoryGivesHeadingAndNavigationOnly)
{
    Serve("Films", A);
    // A folder that is not there is no error: the page keeps its heading and an up link, so the
    // visitor can get back.
    EXPECT_EQ(Page("/dir/0/Nope/"), Head + Style + Body + DirHeading("Films", "Nope/") + "<p>\r\n" +
                                        UpLink(0, "") + Spacer + "</p>\r\n" + End);
}

TEST_F(PageTest, FileRequestReloadsTheControlFrameAndTargetsAnExistingFile)
{
    MakeTreeA();
    Serve("Films", A);
    // The part after the body tag, shared by the requests below. A file request shows the listing
    // of the file's folder again, and BodyReload is the sole difference.
    const std::string top = DirHeading("Films", "") + "<p>\r\n</p>\r\n" +
                            Readme("Welcome <b>here</b>\r\n") +
                            Joined({{"Box", SubDirLink(0, "Box", "Box")},
                                    {"Season 1", SubDirLink(0, "Season 1", "Season 1")}}) +
                            "<br>\r\n" + FileLink(0, "movie.avi", "movie", "1.50Kb") + End;

    // The command stays 0: a file request reports its file through Target alone.
    EXPECT_EQ(Page("/dir/0/movie.avi"), Head + Style + BodyReload + top);
    EXPECT_EQ(LastTarget, A + "/movie.avi");
    EXPECT_EQ(LastCommand, 0);

    // The page does not depend on whether the file exists; the empty target is what tells the
    // caller there is nothing to play.
    EXPECT_EQ(Page("/dir/0/nothing.avi"), Head + Style + BodyReload + top);
    EXPECT_EQ(LastTarget, "");

    // A directory is no file to play; neither is a file that is no video but exists.
    EXPECT_EQ(Page("/dir/0/Season 1"), Head + Style + BodyReload + top);
    EXPECT_EQ(LastTarget, "");
    Page("/dir/0/notes.txt");
    EXPECT_EQ(LastTarget, A + "/notes.txt");

    Page("/dir/0/Season 1/e01.mpg");
    EXPECT_EQ(LastTarget, A + "/Season 1/e01.mpg");
}

TEST_F(PageTest, ServedDirWithTrailingSlashJoinsTargetsWithOneSlash)
{
    MakeTreeA();
    // Joining with a fixed "/" would give "A//movie.avi" here, which would not equal the path
    // expected below.
    Serve("Films", A + "/");
    Page("/dir/0/movie.avi");
    EXPECT_EQ(LastTarget, A + "/movie.avi");
}

TEST_F(PageTest, EmptyStyleSheetPutsTheBodyTagRightAfterTheHead)
{
    // Without entries the page has no style part at all, not even an empty line.
    Settings.CSS.clear();
    EXPECT_EQ(Page("/dir/"), Head + Body + RootHeading + End);
}

TEST_F(PageTest, ControlPageIsTheSameForEveryWordAndEscapesTheTitle)
{
    EXPECT_EQ(Page("/cmd/"), ControlPage(""));
    EXPECT_NE(Page("/cmd/").find("<span class=\"filename\">&nbsp;</span>\r\n"), std::string::npos);
    // The title comes in raw and must appear escaped once: "&" becomes "&amp;" and "<1>" becomes
    // "&lt;1&gt;". The word "play" changes the command to 1 but not the page.
    EXPECT_EQ(Page("/cmd/play", "Tom & Jerry <1>.avi"),
              ControlPage("Tom &amp; Jerry &lt;1&gt;.avi"));
    EXPECT_EQ(LastCommand, 1);
    EXPECT_EQ(Page("/cmd/nonsense/", "\"q\""), ControlPage("&quot;q&quot;"));
    EXPECT_EQ(LastCommand, 0);
}

TEST_F(PageTest, ControlPageLinksCodesOneToNineteenOnly)
{
    const std::string page = Page("/cmd/");
    for (const res_HTML::TCommandWord &w : res_HTML::CommandWords) {
        // The closing quote is part of the search text; without it "f30" would also match the link
        // for "f300".
        const std::string href = "href=\"/cmd/" + std::string(w.Word) + "\"";
        // Compares two truth values, so it fails both for a missing link up to code 19 and for an
        // unwanted one above it. The route table gives enqdir 20 and r5 21, which therefore have
        // no button.
        EXPECT_EQ(page.find(href) != std::string::npos, w.Code <= 19) << w.Word;
    }
}

TEST_F(PageTest, FramesetPage)
{
    for (const char *path : {"/", "/index.html", "/favicon.ico", ""})
        EXPECT_EQ(Page(path), Frameset) << path;
}

TEST_F(PageTest, NamesAndRequestValuesAreEscaped)
{
    Serve("Films", A);
    // Each pair is the name on disk and the line it must produce, in the order the page lists
    // them. The href and the title are escaped differently: "100%.avi" links to "100%25.avi" but
    // is shown as "100%", and bytes that are not UTF-8 are percent-encoded in the href yet stay
    // raw in the title.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"#1.avi", FileLink(0, "%231.avi", "#1", "0")},
        {"100%.avi", FileLink(0, "100%25.avi", "100%", "0")},
        {"<x>.avi", FileLink(0, "&lt;x&gt;.avi", "&lt;x&gt;", "0")},
        {"a&b.avi", FileLink(0, "a&amp;b.avi", "a&amp;b", "0")},
        {"bad\xff\xc3.avi", FileLink(0, "bad%FF%C3.avi", "bad\xff\xc3", "0")},
        {"caf\xc3\xa9 \xe6\x97\xa5.avi",
         FileLink(0, "caf\xc3\xa9 \xe6\x97\xa5.avi", "caf\xc3\xa9 \xe6\x97\xa5", "0")},
        {"q\"uote.avi", FileLink(0, "q&quot;uote.avi", "q&quot;uote", "0")},
        {"tab\there.avi", FileLink(0, "tab%09here.avi", "tab\there", "0")},
        {"what?.avi", FileLink(0, "what%3F.avi", "what?", "0")},
    };
    // The same table creates the files, so a new row needs no other change, provided it stands at
    // its place in the listing order.
    for (const auto &[name, line] : files)
        MakeFile("A/" + name);
    MakeDir("A/R&D #2");

    EXPECT_EQ(Page("/dir/0/"), Head + Style + Body + DirHeading("Films", "") + "<p>\r\n</p>\r\n" +
                                   SubDirLink(0, "R&amp;D %232", "R&amp;D #2") + "<br>\r\n" +
                                   Joined(files) + End);

    // Request values: the heading shows the RelPath, the up link names its parent.
    EXPECT_EQ(Page("/dir/0/a<b\"c&d/50%/"),
              Head + Style + Body + DirHeading("Films", "a&lt;b&quot;c&amp;d/50%/") + "<p>\r\n" +
                  UpLink(0, "a&lt;b&quot;c&amp;d/") + Spacer + "</p>\r\n" + End);
    // The same "50%" appears in both forms: plain in the heading, where "%" has no meaning, and as
    // "50%25/" in the up link, where it would otherwise start an escape.
    EXPECT_EQ(Page("/dir/0/50%/#?/"), Head + Style + Body + DirHeading("Films", "50%/#?/") +
                                          "<p>\r\n" + UpLink(0, "50%25/") + Spacer + "</p>\r\n" +
                                          End);
}

TEST_F(PageTest, EntriesOfAFolderWithEscapedCharactersLinkThroughIt)
{
    Serve("Films", A);
    MakeFile("A/R&D #2/x%.avi");
    MakeDir("A/R&D #2/b?");
    // The folder ends in C3 and the file name starts with A9. Together they would be a valid
    // two-byte character, so an escaper that ignored the slash between them could leave both
    // unencoded.
    MakeFile("A/bad\xff\xc3/\xa9.avi");

    // The folder part of each entry link needs escaping as well: "R&D #2" becomes "R&amp;D %232".
    // A bare "#" would cut the link off there, since a browser takes the rest as a fragment.
    EXPECT_EQ(Page("/dir/0/R&D #2/"), Head + Style + Body + DirHeading("Films", "R&amp;D #2/") +
                                          "<p>\r\n" + UpLink(0, "") + Spacer + "</p>\r\n" +
                                          SubDirLink(0, "R&amp;D %232/b%3F", "b?") + "<br>\r\n" +
                                          FileLink(0, "R&amp;D %232/x%25.avi", "x%", "0") + End);
    // The folder's last bytes are no UTF-8 and the name's first is a continuation byte: each is
    // encoded where it stands.
    EXPECT_EQ(Page("/dir/0/bad\xff\xc3/"), Head + Style + Body +
                                               DirHeading("Films", "bad\xff\xc3/") + "<p>\r\n" +
                                               UpLink(0, "") + Spacer + "</p>\r\n" +
                                               FileLink(0, "bad%FF%C3/%A9.avi", "\xa9", "0") + End);
}

TEST(EscapeTest, HtmlAndHrefEscaping)
{
    // Html is the result for text shown on the page, Href the one for a link, which adds
    // percent-encoding on top of the HTML references.
    struct TCase {
        std::string In, Html, Href;
    };
    // Valid UTF-8 passes through both unchanged. The last rows each break one UTF-8 rule: C0 AF
    // spells "/" in two bytes, ED A0 80 is the surrogate U+D800, E6 97 lacks its third byte, 80
    // has no lead byte, and F4 90 80 80 lies above U+10FFFF. The row with a NUL gives its length,
    // or the text would end after "a".
    const TCase cases[] = {
        {"plain name/x y", "plain name/x y", "plain name/x y"},
        {"&<>\"'", "&amp;&lt;&gt;&quot;'", "&amp;&lt;&gt;&quot;'"},
        {"%#?", "%#?", "%25%23%3F"},
        {std::string("a\0b\x1f\x7f", 5), std::string("a\0b\x1f\x7f", 5), "a%00b%1F%7F"},
        {"\xc3\xa9\xf0\x9f\x8e\xac", "\xc3\xa9\xf0\x9f\x8e\xac", "\xc3\xa9\xf0\x9f\x8e\xac"},
        // Overlong, surrogate, cut-off and stray continuation bytes are no UTF-8.
        {"\xc0\xaf", "\xc0\xaf", "%C0%AF"},
        {"\xed\xa0\x80", "\xed\xa0\x80", "%ED%A0%80"},
        {"\xe6\x97", "\xe6\x97", "%E6%97"},
        {"\x80x", "\x80x", "%80x"},
        {"\xf4\x90\x80\x80", "\xf4\x90\x80\x80", "%F4%90%80%80"},
    };
    for (const TCase &c : cases) {
        EXPECT_EQ(TVidPageProducer::HtmlEscape(c.In), c.Html) << c.In;
        EXPECT_EQ(TVidPageProducer::HrefEscape(c.In), c.Href) << c.In;
    }
}

/// Undoes what a browser and the server do to an href: HTML references, then percent-escapes.
std::string FollowHref(const std::string &href)
{
    std::string text = href;
    // "&amp;" must come last. Decoded first, "&amp;lt;" would turn into "&lt;" and then into "<",
    // although the name really contained "&lt;".
    for (const auto &[ref, ch] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
        // Continues one past the replaced character, so a decoded "&" cannot become part of a new
        // reference.
        for (std::size_t p = text.find(ref); p != std::string::npos; p = text.find(ref, p + 1))
            text.replace(p, ref.size(), ch);
    }
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The length check makes sure both digits exist before they are read. A "%" without two
        // hex digits behind it is kept as it is.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
            std::isxdigit(text[i + 2])) {
            // For example "%23" gives the digits "23", which is 35 in base 16, the character "#".
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own step moves past the "%".
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

TEST_F(PageTest, EveryFileLinkLeadsBackToItsFile)
{
    Serve("Films", A);
    // "100%25.avi" is the real name of a file here. Its link must read "100%2525.avi", and
    // decoding once leads back to it, while a link left unescaped would end at "100%.avi".
    const std::vector<std::string> names = {"a&b.avi",     "#1.avi",          "100%25.avi",
                                            "what?.avi",   "q\"u<o>te.avi",   "tab\there.avi",
                                            "bad\xff.avi", "caf\xc3\xa9.avi", "sp ace.avi"};
    for (const std::string &n : names)
        MakeFile("A/Dir #1 & more?/" + n, 7);

    const std::string page = Page("/dir/0/Dir #1 & more?/");
    // The first group takes everything up to the next quote. That works because a quote in a name
    // is written as "&quot;" inside the href.
    const std::regex fileHref("<a href=\"([^\"]*)\" class=\"filename\"");
    std::vector<std::string> reached;
    for (std::sregex_iterator it(page.begin(), page.end(), fileHref), end; it != end; ++it) {
        // Requests the decoded link as a browser would, which makes LastTarget the file the server
        // would play.
        Page(FollowHref((*it)[1]));
        reached.push_back(LastTarget);
    }
    std::vector<std::string> expected;
    for (const std::string &n : names)
        expected.push_back(A + "/Dir #1 & more?/" + n);
    // Both lists are sorted because `names` is not in listing order. Comparing them whole also
    // catches a missing, extra or repeated link.
    std::sort(reached.begin(), reached.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reached, expected);
}

TEST_F(PageTest, UnreadableReadmeFailsTheRequest)
{
    Serve("Films", A);
    // On Linux this file can be opened, but reading it from offset 0 fails, even for root. That
    // gives a read error, which taking away permissions would not do for a root user.
    std::filesystem::create_symlink("/proc/self/mem", A + "/lb_readme.txt");
    // The error leaves the constructor as an exception, so no page is delivered with the readme
    // silently missing.
    EXPECT_THROW(Page("/dir/0/"), std::runtime_error);
    // The root listing and the control page do not read it.
    EXPECT_NO_THROW(Page("/cmd/"));
}

} // namespace

TEST_F(PageTest, AStopEndsALargeFolderPageAtItsNextPartInsteadOfSendingItWhole)
{
    Serve("Films", A);
    // Creates as many empty videos as the StreamAfterEntries limit, so the test follows that
    // constant when it changes.
    for (int i = 0; i < TVidPageProducer::StreamAfterEntries; ++i)
        MakeFile("A/f" + std::to_string(i) + ".avi");
    auto list =
        std::make_shared<const TFileEntryList>(0, "", Settings, TVidPageProducer::MaxReadmeBytes);
    std::stop_source stop;
    // The producer is a temporary that is gone after this statement, so `parts` must not depend on
    // it when it is called later.
    const std::function<std::string()> parts =
        TVidPageProducer(Settings).DirPageParts(list, "", stop.get_token());
    // Drops the test's own reference. From here on the list lives only as long as `parts` shares
    // its ownership.
    list.reset();
    // The first part is fetched before the stop and must already hold an entry, which shows that
    // the page had really begun.
    const std::string first = parts();
    EXPECT_NE(first.find("f0.avi"), std::string::npos);
    stop.request_stop();
    // The stop must surface as an exception and not as an empty or shortened text, which a caller
    // could take for the normal end of the page.
    EXPECT_THROW((void)parts(), TListingStopped);
}
