// Resource texts of the settings.
#include "config/const_General.h"

namespace const_General
{

// Stands in when the Settings section has no BodyColor key. A key that is present but empty still
// reads as empty, so this colour does not replace it.
const char *const DefaultBodyColor = "#003366";

// Opens the style element and the HTML comment that only DefaultCSS2 closes, so the two texts must
// be added in this order and both be present. TSettings::Load adds them when the CSS section
// yields no lines. The final CR LF keeps the last line here apart from the first line of
// DefaultCSS2.
const char *const DefaultCSS1 = "<style type=\"text/css\">\r\n"
                                "<!--\r\n"
                                "A:link     { text-decoration: none;      }\r\n"
                                "A:visited  { text-decoration: none;      }\r\n"
                                "A:active   { text-decoration: none;      }\r\n"
                                "A:hover    { text-decoration: underline; }\r\n"
                                ".subdirname {\r\n"
                                "\tfont-family: Verdana, Arial, Helvetica, sans-serif;\r\n"
                                "\tfont-size: 10pt;\r\n"
                                "\tfont-weight: bold;\r\n"
                                "\tcolor: #00CCFF;\r\n"
                                "}\r\n"
                                ".dirname {\r\n"
                                "\tfont-family: Verdana, Arial, Helvetica, sans-serif;\r\n"
                                "\tfont-size: 14pt;\r\n"
                                "\tfont-weight: bold;\r\n"
                                "\tcolor: #FF8888;\r\n"
                                "\tborder: 2px solid #FF8888;\r\n"
                                "\ttext-align: center;\r\n"
                                "}\r\n"
                                ".navlinks {\r\n"
                                "\tfont-family: Verdana, Arial, Helvetica, sans-serif;\r\n"
                                "\tfont-size: 9pt;\r\n"
                                "\ttext-align: center;\r\n"
                                "\tcolor: #99FFFF;\r\n"
                                "\tfont-weight: bold;\r\n"
                                "}\r\n";

const char *const DefaultCSS2 = ".filename {\r\n"
                                "\tfont-family: Verdana, Arial, Helvetica, sans-serif;\r\n"
                                "\tfont-size: 10pt;\r\n"
                                "\tcolor: #33FF00;\r\n"
                                "\tfont-weight: bold;\r\n"
                                "}\r\n"
                                ".filesize {\r\n"
                                "\tfont-family: Verdana, Arial, Helvetica, sans-serif;\r\n"
                                "\tfont-size: 6pt;\r\n"
                                "\tcolor: #33CC00;\r\n"
                                "\tfont-weight: bold;\r\n"
                                "}\r\n"
                                ".readmefile {\r\n"
                                "\tfont-family: Courier New, Courier, mono;\r\n"
                                "\tfont-size: 8pt;\r\n"
                                "\tcolor: #FFFF99;\r\n"
                                "\tfont-weight: bold;\r\n"
                                "}\r\n"
                                "-->\r\n"
                                "</style>\r\n";

// The first five are the program's historic list; then the containers the player plays today.
const char *const DefaultFileTypes =
    "avi\r\nwmv\r\nmpg\r\nmpeg\r\nasf\r\nmkv\r\nmp4\r\nm4v\r\nwebm\r\n"
    "mov\r\nts\r\nm2ts\r\nmts\r\nogv\r\nflv\r\n3gp\r\nvob\r\ndivx";

// Appended directly to DataDir(), so that directory must end in a slash.
const char *const IniFileName = "lumbrel.ini";
const char *const PlaylistFileName = "lbpl.wpl";
const char *const ReadmeFileName = "lb_readme.txt";

// Walks the text from break to break, copying what lies between. Empty lines in the middle are
// kept: "a\r\n\r\nb" gives "a", "" and "b". An empty text gives no lines at all.
std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final break leaves start equal to the size and ends the loop, so "a\n" gives one line,
    // while "\n" alone gives one empty line.
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        // The last line may lack a break, as "divx" does in DefaultFileTypes; it is taken to the
        // end of the text.
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // CR LF is skipped as one break, or each such pair would add an empty line. The size check
        // comes before the look at the next character, for a CR that ends the text. LF followed by
        // CR counts as two breaks.
        start =
            end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

} // namespace const_General
