// Resource texts of the web pages.
#include "web/res_HTML.h"

#include "base/u_Text.h"

namespace res_HTML
{

// Holds the fixed HTML text that pages are put together from, and turns the command word of a link
// back into a player code. The link rows carry their words as plain text, and CommandOfWord
// searches CommandWords for them, so the two must agree for a link to work. Here the second
// placeholder follows the closing quote directly: an attribute put there must bring its own
// leading space, as ReloadAttribute does, and an empty text leaves a plain tag.
const char *const BodyTag = "<body bgcolor=\"%s\"%s>";
// The control frame is sent to "/cmd/" rather than reloaded: a reload would ask again for the
// last command link it showed and carry that command out once more on the new file.
const char *const ReloadAttribute = " onLoad=\"top.frames[0].location.replace('/cmd/')\"";
const char *const PageEnd = "</body></html>";
const char *const RootHeading = "<p class=\"dirname\">Available Directories</p>";
const char *const DirHeading = "<p class=\"dirname\">%s&nbsp;&nbsp;&nbsp;/%s</p>\r\n";
const char *const NavOpen = "<p>\r\n";
const char *const NavClose = "</p>\r\n";
const char *const ReadmeOpen = "<pre class=\"readmefile\">";
const char *const ReadmeClose = "</pre>\r\n";
// A paragraph of its own, so it belongs after ReadmeClose and not inside the preformatted block.
const char *const ReadmeCutNote =
    "<p class=\"readmefile\">(The rest of this readme was left out: it is %s long.)</p>\r\n";
const char *const ListBreak = "<br>\r\n";
const char *const TransportRow = "<a href=\"/cmd/prev\" class=\"navlinks\">prev</a>&nbsp;&nbsp;"
                                 "<a href=\"/cmd/rew\" class=\"navlinks\">rew</a>&nbsp;&nbsp;"
                                 "<a href=\"/cmd/play\" class=\"navlinks\">play</a>&nbsp;&nbsp;"
                                 "<a href=\"/cmd/pause\" class=\"navlinks\">pause</a>&nbsp;&nbsp;"
                                 "<a href=\"/cmd/stop\" class=\"navlinks\">stop</a>&nbsp;&nbsp;"
                                 "<a href=\"/cmd/ff\" class=\"navlinks\">ff</a>&nbsp;&nbsp;"
                                 "<a href=\"/cmd/next\" class=\"navlinks\">next</a>\r\n";
// The numbers in the links are seconds while the labels may be minutes: r300 is shown as 5m. The
// leading non-breaking spaces set the row off from links before it, since a browser shows the line
// break as a mere space.
const char *const SeekRow = "&nbsp;&nbsp;&nbsp;&nbsp; \r\n"
                            "<a href=\"/cmd/r300\" class=\"navlinks\">&lt;5m</a>&nbsp;&nbsp;"
                            "<a href=\"/cmd/r60\" class=\"navlinks\">&lt;60s</a>&nbsp;&nbsp;"
                            "<a href=\"/cmd/r30\" class=\"navlinks\">&lt;30s</a>&nbsp;&nbsp;"
                            "<a href=\"/cmd/f30\" class=\"navlinks\">30s&gt;</a>&nbsp;&nbsp;"
                            "<a href=\"/cmd/f60\" class=\"navlinks\">60s&gt;</a>&nbsp;&nbsp;"
                            "<a href=\"/cmd/f300\" class=\"navlinks\">5m&gt;</a>\r\n";
const char *const VolumeRow = "&nbsp;&nbsp;&nbsp;&nbsp; \r\n"
                              "<span class=\"navlinks\">volume</span>&nbsp;&nbsp;"
                              "<a href=\"/cmd/mute\" class=\"navlinks\">mute</a>&nbsp;&nbsp;"
                              "<a href=\"/cmd/vol0\" class=\"navlinks\">0</a>&nbsp;&nbsp;"
                              "<a href=\"/cmd/vol50\" class=\"navlinks\">50</a>&nbsp;&nbsp;"
                              "<a href=\"/cmd/vol100\" class=\"navlinks\">100</a>&nbsp;&nbsp;"
                              "<a href=\"/cmd/voldn\" class=\"navlinks\">&lt;10</a>&nbsp;&nbsp;"
                              "<a href=\"/cmd/volup\" class=\"navlinks\">10&gt;</a>\r\n";
// Starts with its own line break because the link rows end without one.
const char *const NowPlayingLine = "<br><span class=\"subdirname\">now playing&nbsp;</span>"
                                   "<span class=\"filename\">&nbsp;%s</span>\r\n";

// ReloadAttribute and the link rows spell this prefix out themselves, so a change here must be
// made there too.
const char *const CmdPrefix = "/cmd";
const char *const DirPrefix = "/dir";

int32_t CommandOfWord(std::string_view word)
{
    // Words are compared whole and numbers in them are not parsed: f45 finds a code only if the
    // table lists it.
    for (const TCommandWord &w : CommandWords)
        if (SameText(w.Word, word))
            return w.Code;
    return 0;
}

} // namespace res_HTML
