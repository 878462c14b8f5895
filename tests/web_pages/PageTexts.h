// The page texts as a browser must receive them, written out independently of the producer, and
// a small served-directory fixture for the page tests.
#pragma once

#include "config/u_Settings.h"
#include "support/TempDir.h"

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace pages
{

// Holds the expected HTML as literals and small builders, so that a test can put a whole page
// together and compare it byte for byte. A listing page is Head, Style, a body tag, a heading,
// links and End joined with +, while Frameset stands alone and ControlPage builds its page whole.
// The builders escape nothing: a caller passes names, hrefs and titles in the form the page must
// show. PagesFixture supplies the style lines and body colour these literals assume and creates
// folders A and B, which become served directories once a test calls Serve.
inline const std::string Head =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n"
    "<html>\r\n"
    "<head>\r\n"
    "<title>Lumbrel</title>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
    "<meta http-equiv=\"expires\" content=\"0\">\r\n";
// Must match the three CSS entries the fixture sets, each ended by CRLF. Changing one side alone
// breaks the whole-page comparisons.
inline const std::string Style = "<style>\r\nb { color: red; }\r\n</style>\r\n";
inline const std::string Body = "<body bgcolor=\"#003366\">";
// Body tag of a page that answers a file request. frames[0] is the first frame in Frameset, the
// one that loads /cmd/, so opening this page reloads the controls.
inline const std::string BodyReload =
    "<body bgcolor=\"#003366\" onLoad=\"top.frames[0].location.replace('/cmd/')\">";
inline const std::string End = "</body></html>";
inline const std::string RootHeading = "<p class=\"dirname\">Available Directories</p>";
inline const std::string BackToRoot =
    "<a href=\"/dir/\" class=\"navlinks\" onMouseOver=\"(window.status='Click to Navigate'); "
    "return true\" onMouseOut=\"(window.status=''); return true\">back to root</a>";
inline const std::string Spacer =
    "<span class=\"navlinks\" onMouseOver=\"(window.status='Click to Navigate'); return true\" "
    "onMouseOut=\"(window.status=''); return true\">&nbsp;&nbsp;&nbsp;</span>";

// `index` is the position in the settings, not in the visible list: when directory 1 is missing,
// the links run 0, 2. `name` goes in unescaped, because the root listing shows the configured name
// as HTML.
inline std::string RootLink(int index, const std::string &name)
{
    return "<a href=\"/dir/" + std::to_string(index) +
           "/\" class=\"subdirname\" onMouseOver=\"(window.status='Click to Open Dir'); return "
           "true\" onMouseOut=\"(window.status=''); return true\">" +
           name + "</a></p>\r\n";
}
// `rel` is empty for the top of a served directory, so the heading then ends in a lone "/".
// Otherwise it carries its own trailing slash, as in "Season 1/".
inline std::string DirHeading(const std::string &name, const std::string &rel)
{
    return "<p class=\"dirname\">" + name + "&nbsp;&nbsp;&nbsp;/" + rel + "</p>\r\n";
}
// `up` is the parent's path with its trailing slash: "Season 1/" when the page shows "Season
// 1/Extras/", and empty when the parent is the top, which gives "/dir/0/".
inline std::string UpLink(int index, const std::string &up)
{
    return "<a href=\"/dir/" + std::to_string(index) + "/" + up +
           "\" class=\"navlinks\">up one dir</a>";
}
// Adds the closing slash itself, so `href` comes without one. The slash matters to routing:
// "/dir/0/Season 1/" opens the folder, while "/dir/0/Season 1" is taken as a file name in the top
// folder.
inline std::string SubDirLink(int index, const std::string &href, const std::string &title)
{
    return "<a href=\"/dir/" + std::to_string(index) + "/" + href +
           "/\" class=\"subdirname\" onMouseOver=\"(window.status='Click to Open Dir'); return "
           "true\" onMouseOut=\"(window.status=''); return true\">" +
           title + "</a><br>\r\n";
}
// No slash follows `href`, so the request is read as a file. `title` is the name without its
// extension, and `size` is finished text such as "1.50Kb" or "0".
inline std::string FileLink(int index, const std::string &href, const std::string &title,
                            const std::string &size)
{
    return "<a href=\"/dir/" + std::to_string(index) + "/" + href +
           "\" class=\"filename\" onMouseOver=\"(window.status='Click to Play File'); return "
           "true\" onMouseOut=\"(window.status=''); return true\">" +
           title + "</a>&nbsp;&nbsp;<span class=\"filesize\">(" + size + ")</span><br>\r\n";
}
// The text stands unescaped inside the pre element, so markup in a readme reaches the browser as
// markup.
inline std::string Readme(const std::string &text)
{
    return "<pre class=\"readmefile\">" + text + "</pre>\r\n";
}
// The order of the two frames counts: /cmd/ has to come first for the frames[0] reload in
// BodyReload to hit the controls.
inline const std::string Frameset =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\" "
    "\"http://www.w3.org/TR/html4/frameset.dtd\">\r\n"
    "<html>\r\n"
    "<head>\r\n"
    "<title>Lumbrel</title>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
    "<meta http-equiv=\"expires\" content=\"0\">\r\n"
    "</head>\r\n"
    "<frameset rows=\"90,*\" frameborder=\"NO\" border=\"0\" framespacing=\"0\">\r\n"
    "<frame src=\"/cmd/\" name=\"topFrame\" scrolling=\"NO\" noresize >\r\n"
    "<frame src=\"/dir/\" name=\"mainFrame\">\r\n"
    "</frameset>\r\n"
    "<noframes><body>\r\n"
    "</body></noframes>\r\n"
    "</html>";
// `shownTitle` is the now-playing title already HTML-escaped; an empty one leaves just the &nbsp;
// in the last span. Nothing else on the page varies, so the requested command word has no
// influence on it.
inline std::string ControlPage(const std::string &shownTitle)
{
    return Head + Style + Body +
           "<a href=\"/cmd/prev\" class=\"navlinks\">prev</a>&nbsp;&nbsp;"
           "<a href=\"/cmd/rew\" class=\"navlinks\">rew</a>&nbsp;&nbsp;"
           "<a href=\"/cmd/play\" class=\"navlinks\">play</a>&nbsp;&nbsp;"
           "<a href=\"/cmd/pause\" class=\"navlinks\">pause</a>&nbsp;&nbsp;"
           "<a href=\"/cmd/stop\" class=\"navlinks\">stop</a>&nbsp;&nbsp;"
           "<a href=\"/cmd/ff\" class=\"navlinks\">ff</a>&nbsp;&nbsp;"
           "<a href=\"/cmd/next\" class=\"navlinks\">next</a>\r\n"
           "&nbsp;&nbsp;&nbsp;&nbsp; \r\n"
           "<a href=\"/cmd/r300\" class=\"navlinks\">&lt;5m</a>&nbsp;&nbsp;"
           "<a href=\"/cmd/r60\" class=\"navlinks\">&lt;60s</a>&nbsp;&nbsp;"
           "<a href=\"/cmd/r30\" class=\"navlinks\">&lt;30s</a>&nbsp;&nbsp;"
           "<a href=\"/cmd/f30\" class=\"navlinks\">30s&gt;</a>&nbsp;&nbsp;"
           "<a href=\"/cmd/f60\" class=\"navlinks\">60s&gt;</a>&nbsp;&nbsp;"
           "<a href=\"/cmd/f300\" class=\"navlinks\">5m&gt;</a>\r\n"
           "&nbsp;&nbsp;&nbsp;&nbsp; \r\n"
           "<span class=\"navlinks\">volume</span>&nbsp;&nbsp;"
           "<a href=\"/cmd/mute\" class=\"navlinks\">mute</a>&nbsp;&nbsp;"
           "<a href=\"/cmd/vol0\" class=\"navlinks\">0</a>&nbsp;&nbsp;"
           "<a href=\"/cmd/vol50\" class=\"navlinks\">50</a>&nbsp;&nbsp;"
           "<a href=\"/cmd/vol100\" class=\"navlinks\">100</a>&nbsp;&nbsp;"
           "<a href=\"/cmd/voldn\" class=\"navlinks\">&lt;10</a>&nbsp;&nbsp;"
           "<a href=\"/cmd/volup\" class=\"navlinks\">10&gt;</a>\r\n"
           "<br><span class=\"subdirname\">now playing&nbsp;</span><span "
           "class=\"filename\">&nbsp;" +
           shownTitle + "</span>\r\n" + End;
}

/// The texts of `items` (name, text) joined in the order given.
inline std::string Joined(const std::vector<std::pair<std::string, std::string>> &items)
{
    std::string joined;
    // The first member of each pair is a label for the reader and does not affect the order.
    // Nothing is sorted here, so the caller must list the items as the page does.
    for (const auto &item : items)
        joined += item.second;
    return joined;
}

/// Served directories A ("Films", descends) and B ("Shows", does not descend) in a temp dir,
/// with a small style sheet so that the expected pages stay readable.
class PagesFixture : public ::testing::Test
{
protected:
    PagesFixture() : Settings(Tmp.File("lumbrel.ini"))
    {
        A = Tmp.File("A");
        B = Tmp.File("B");
        std::filesystem::create_directories(A);
        std::filesystem::create_directories(B);
        Settings.CSS = {"<style>", "b { color: red; }", "</style>"};
        Settings.BodyColor = "#003366";
    }

    void Serve(const std::string &name, const std::string &dir, bool descend = true)
    {
        // Directories are numbered in the order of the Serve calls, starting at 0, and the tests
        // use these numbers in their paths. `dir` need not exist, which is how the
        // missing-directory cases are set up.
        TVideoDirectory &d = Settings.AddDir();
        d.Name = name;
        d.Dir = dir;
        d.Descend = descend;
    }
    /// Creates `rel` (below the temp dir) as a sparse file of `size` bytes.
    std::string MakeFile(const std::string &rel, std::uintmax_t size = 0)
    {
        const std::string path = Tmp.File(rel);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        {
            // The temporary stream creates the file, or empties an existing one, and closes it at
            // the semicolon, before the size is set.
            std::ofstream(path, std::ios::binary);
        }
        // Sets the length without writing data, so a 1 MiB video costs next to nothing. It throws
        // if the file could not be created, which fails the test at its setup.
        std::filesystem::resize_file(path, size);
        return path;
    }
    void MakeDir(const std::string &rel) { std::filesystem::create_directories(Tmp.File(rel)); }

    // Must stay declared before Settings: members are built in declaration order, and the
    // constructor calls Tmp.File to build Settings.
    TTempDir Tmp;
    TSettings Settings;
    std::string A;
    std::string B;
};

} // namespace pages
