// The page producer: the four pages, built for the route of a request.
#include "web/u_VidPageProd.h"

#include "base/u_Text.h"
#include "config/u_Settings.h"
#include "library/u_FileListClasses.h"
#include "library/u_ListingShare.h"
#include "web/res_HTML.h"
#include "web/u_Route.h"

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <malloc.h>
#include <memory>
#include <utility>
#include <vector>

namespace
{

// Leaves the head element open, because PageStart appends the style text right after it.
const char *const Head =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<html>\r\n<head>\r\n"
    "<title>Lumbrel</title>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
    "<meta http-equiv=\"expires\" content=\"0\">\r\n";
const char *const RootLink =
    "<a href=\"/dir/%d/\" class=\"subdirname\" onMouseOver=\"(window.status='Click to Open "
    "Dir'); return true\" onMouseOut=\"(window.status=''); return true\">%s</a></p>\r\n";
// Holds no placeholder and is appended as it is, like NavSpacer.
const char *const BackToRootLink =
    "<a href=\"/dir/\" class=\"navlinks\" onMouseOver=\"(window.status='Click to Navigate'); "
    "return true\" onMouseOut=\"(window.status=''); return true\">back to root</a>";
const char *const NavSpacer =
    "<span class=\"navlinks\" onMouseOver=\"(window.status='Click to Navigate'); return true\" "
    "onMouseOut=\"(window.status=''); return true\">&nbsp;&nbsp;&nbsp;</span>";
// Has no "/" after the path, unlike SubDirLink: the path put in is empty or brings its own, giving
// "/dir/0/" or "/dir/0/a/".
const char *const UpOneDirLink = "<a href=\"/dir/%d/%s\" class=\"navlinks\">up one dir</a>";
const char *const SubDirLink =
    "<a href=\"/dir/%d/%s/\" class=\"subdirname\" onMouseOver=\"(window.status='Click to Open "
    "Dir'); return true\" onMouseOut=\"(window.status=''); return true\">%s</a><br>\r\n";
// Four placeholders, so TPattern cuts it into five pieces: index, path, title and size go between
// them. SubDirLink has three and makes four pieces.
const char *const FileLink =
    "<a href=\"/dir/%d/%s\" class=\"filename\" onMouseOver=\"(window.status='Click to Play "
    "File'); return true\" onMouseOut=\"(window.status=''); return true\">%s</a>&nbsp;&nbsp;"
    "<span class=\"filesize\">(%s)</span><br>\r\n";

/// Appends `pattern` with each "%s" or "%d" replaced by the next of `args`, in order.
void AppendPattern(std::string &out, std::string_view pattern,
                   std::initializer_list<std::string_view> args)
{
    auto arg = args.begin();
    std::size_t pos = 0;
    for (;;) {
        const std::size_t mark = pattern.find('%', pos);
        // A "%" that is the last character has no kind after it and is copied as text.
        if (mark == std::string_view::npos || mark + 1 >= pattern.size()) {
            out.append(pattern.substr(pos));
            return;
        }
        out.append(pattern.substr(pos, mark - pos));
        const char kind = pattern[mark + 1];
        // The text put in is not searched again, so a file name that holds "%s" stays as it is.
        // The arguments are text already: "%d" and "%s" are treated alike.
        if ((kind == 's' || kind == 'd') && arg != args.end()) {
            out.append(*arg++);
        } else {
            // Any other pair is copied unchanged, so "%%" stays two signs, unlike in printf; so
            // does a placeholder for which no argument is left.
            out.append(pattern.substr(mark, 2));
        }
        pos = mark + 2;
    }
}

/// A pattern cut at its "%s" and "%d" once, for the lines that a page writes once per entry:
/// Piece(i) is the text before placeholder i, and the last piece the text after the last one.
class TPattern
{
public:
    // The pieces are views into `pattern`, which must outlive this object; the string literals
    // used here do.
    explicit TPattern(std::string_view pattern)
    {
        std::size_t pos = 0, start = 0;
        while ((pos = pattern.find('%', pos)) != std::string_view::npos &&
               pos + 1 < pattern.size()) {
            // For "a%sb%dc" the pieces are "a", "b" and "c". With another character after the "%",
            // start stays where it is and the pair remains part of the piece.
            if (pattern[pos + 1] == 's' || pattern[pos + 1] == 'd') {
                FPieces.push_back(pattern.substr(start, pos - start));
                start = pos + 2;
            }
            pos += 2;
        }
        // Added even when empty, so n placeholders give n + 1 pieces and the index of each piece
        // is fixed.
        FPieces.push_back(pattern.substr(start));
    }
    [[nodiscard]] std::string_view Piece(std::size_t i) const { return FPieces.at(i); }

private:
    std::vector<std::string_view> FPieces;
};

/// The byte classes of an href: what HrefEscape copies as it is, what it writes as a character
/// reference, what it percent-encodes, and the start of a multi-byte sequence.
enum class EHrefByte : unsigned char { Plain, Markup, Percent, Multi };

// Worked out at compile time, so AppendHref needs one look-up per byte. In a link "%" would begin
// an escape, "?" a query and "#" a fragment, so these must not stand bare in a path.
constexpr std::array<EHrefByte, 256> HrefBytes = [] {
    std::array<EHrefByte, 256> bytes{};
    for (int b = 0; b < 256; ++b) {
        if (b >= 0x80)
            bytes[b] = EHrefByte::Multi;
        else if (b < 0x20 || b == 0x7F || b == '%' || b == '#' || b == '?')
            bytes[b] = EHrefByte::Percent;
        else if (MarkupReference(static_cast<char>(b)) != nullptr)
            bytes[b] = EHrefByte::Markup;
        else
            bytes[b] = EHrefByte::Plain;
    }
    return bytes;
}();

} // namespace

const char *const TVidPageProducer::FramesetPage =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\" "
    "\"http://www.w3.org/TR/html4/frameset.dtd\">\r\n<html>\r\n<head>\r\n"
    "<title>Lumbrel</title>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
    "<meta http-equiv=\"expires\" content=\"0\">\r\n</head>\r\n"
    "<frameset rows=\"90,*\" frameborder=\"NO\" border=\"0\" framespacing=\"0\">\r\n"
    "<frame src=\"/cmd/\" name=\"topFrame\" scrolling=\"NO\" noresize >\r\n"
    "<frame src=\"/dir/\" name=\"mainFrame\">\r\n</frameset>\r\n"
    "<noframes><body>\r\n</body></noframes>\r\n</html>";

// NowPlaying and FSettings are set before the body runs, which matters because the page built
// there may read both. Only a reference to the settings is kept: they must outlive the producer.
TVidPageProducer::TVidPageProducer(std::string requestPath, std::string nowPlaying,
                                   const TSettings &settings)
    : Request(std::move(requestPath)), NowPlaying(std::move(nowPlaying)), FSettings(settings)
{
    ParseRequest();
}

TVidPageProducer::TVidPageProducer(const TRoute &route, std::string nowPlaying,
                                   const TSettings &settings)
    : Target(route.Target), Command(route.Command), NowPlaying(std::move(nowPlaying)),
      FSettings(settings)
{
    Html = Render(route);
}

std::string TVidPageProducer::HtmlEscape(std::string_view text)
{
    return EscapeMarkup(text);
}

std::string TVidPageProducer::HrefEscape(std::string_view path)
{
    std::string escaped;
    escaped.reserve(path.size() + 16);
    AppendHref(escaped, path);
    return escaped;
}

void TVidPageProducer::AppendHref(std::string &out, std::string_view path)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    // Most names need nothing: copy the runs between the bytes that do whole. The percent-encoded
    // bytes never hold a character that markup escapes, so one pass does both.
    std::size_t run = 0;
    for (std::size_t i = 0; i < path.size();) {
        const auto b = static_cast<unsigned char>(path[i]);
        const EHrefByte kind = HrefBytes[b];
        if (kind == EHrefByte::Plain) {
            ++i;
            continue;
        }
        // A valid multi-byte sequence is stepped over whole and stays in the run. A length of 0
        // marks a byte that starts none: that byte alone is encoded, and the scan goes on with the
        // next.
        std::size_t len = 1;
        if (kind == EHrefByte::Multi) {
            len = Utf8SequenceLength(path, i);
            if (len != 0) {
                i += len;
                continue;
            }
            len = 1;
        }
        // Writes what was passed over since the last escape. For "a#b" this appends "a", then
        // "%23" follows, and run moves to 2, so that the append after the loop adds "b".
        out.append(path.substr(run, i - run));
        if (kind == EHrefByte::Markup) {
            out += MarkupReference(static_cast<char>(b));
        } else {
            // A byte that is not UTF-8 would reach the browser as U+FFFD and the link would ask
            // for another name; percent-encoded it comes back as the very byte.
            const char encoded[] = {'%', Hex[b >> 4], Hex[b & 0x0F]};
            out.append(encoded, sizeof encoded);
        }
        i += len;
        run = i;
    }
    out.append(path.substr(run));
}

std::string TVidPageProducer::PageStart(bool reload) const
{
    std::string page = Head;
    page += FSettings.StyleText();
    // Without a reload the second argument is empty text and not left out, since AppendPattern
    // would otherwise leave its placeholder in the page.
    AppendPattern(page, res_HTML::BodyTag,
                  {FSettings.BodyColor, reload ? res_HTML::ReloadAttribute : ""});
    return page;
}

void TVidPageProducer::ParseRequest()
{
    const TRoute route = Route(Request, FSettings);
    Command = route.Command;
    Target = route.Target;
    // If Render throws, Command and Target are already those of the new route while Html still
    // holds what it held before.
    Html = Render(route);
}

std::string TVidPageProducer::Render(const TRoute &route) const
{
    switch (route.Page) {
    case TPageKind::Frameset:
        break;
    case TPageKind::Control:
        return BuildControlPage();
    case TPageKind::Root:
        return BuildRootPage();
    case TPageKind::Dir:
        return BuildDirPage(route.DirIndex, route.RelPath, route.FileName);
    }
    return FramesetPage;
}

std::string TVidPageProducer::BuildRootPage() const
{
    std::string page = PageStart(false);
    page += res_HTML::RootHeading;
    // The link carries the directory's position in the settings, not its place on the page: if
    // directory 1 of three is skipped, the links are /dir/0/ and /dir/2/.
    for (int i = 0; i < FSettings.DirCount(); ++i)
        if (const TVideoDirectory *dir = ServedDir(FSettings, i))
            AppendPattern(page, RootLink, {std::to_string(i), dir->Name});
    page += res_HTML::PageEnd;
    return page;
}

std::string TVidPageProducer::BuildDirPage(int32_t dirIndex, const std::string &relPath,
                                           const std::string &fileName) const
{
    const std::function<std::string()> parts = DirPageParts(dirIndex, relPath, fileName);
    std::string page = parts();
    // An empty part is the only sign of the end, so the routine must not return one earlier.
    for (std::string part = parts(); !part.empty(); part = parts())
        page += part;
    return page;
}

std::function<std::string()> TVidPageProducer::DirPageParts(int32_t dirIndex,
                                                            const std::string &relPath,
                                                            const std::string &fileName) const
{
    // The root page is complete already: the first call moves it out and leaves an empty string,
    // which the second call returns as the end.
    if (!ServedDir(FSettings, dirIndex))
        return [page = BuildRootPage()]() mutable { return std::exchange(page, std::string()); };
    return DirPageParts(
        std::make_shared<const TFileEntryList>(dirIndex, relPath, FSettings, MaxReadmeBytes),
        fileName);
}

std::function<std::string()>
TVidPageProducer::DirPageParts(std::shared_ptr<const TFileEntryList> list,
                               const std::string &fileName, std::stop_token stop) const
{
    const TVideoDirectory &dir = FSettings.Dirs(list->DirIndex);
    const std::string &relPath = list->RelPath;

    /// What the parts after the first are made of: the listing and how far it was written.
    struct TState {
        std::string First; ///< the page up to the first entry
        std::string Index;
        std::shared_ptr<const TFileEntryList> List;
        std::stop_token Stop;
        std::string LinkStart; ///< the folder's path as its entries' hrefs start
        int Written = 0;       ///< entries written: the sub-directories, then the files
        bool Ended = false;
    };
    // Shared, because std::function needs a routine that can be copied; all copies advance the
    // same state, so each part is given out once.
    auto state = std::make_shared<TState>();
    state->Index = std::to_string(list->DirIndex);
    state->Stop = std::move(stop);
    const std::string &index = state->Index;

    std::string &page = state->First;
    page = PageStart(!fileName.empty());
    AppendPattern(page, res_HTML::DirHeading, {dir.Name, HtmlEscape(relPath)});
    page += res_HTML::NavOpen;
    if (FSettings.DirCount() > 1) {
        page += BackToRootLink;
        page += NavSpacer;
    }
    // The test also protects size() - 1 and back() below, which need at least one character. A
    // path without a final "/" leaves upPath empty and links to the top.
    if (!relPath.empty()) {
        // a/b/ goes up to a/, and a/ to the top of the served directory.
        std::string upPath;
        const std::string_view trimmed = std::string_view(relPath).substr(0, relPath.size() - 1);
        if (relPath.back() == '/') {
            if (const std::size_t b = trimmed.rfind('/'); b != std::string_view::npos)
                upPath = relPath.substr(0, b) + "/";
        }
        AppendPattern(page, UpOneDirLink, {index, HrefEscape(upPath)});
        page += NavSpacer;
    }
    page += res_HTML::NavClose;

    if (!list->ReadmeText.empty()) {
        page += res_HTML::ReadmeOpen;
        page += list->ReadmeText;
        page += res_HTML::ReadmeClose;
        if (list->ReadmeSize > static_cast<int64_t>(list->ReadmeText.size()))
            AppendPattern(page, res_HTML::ReadmeCutNote,
                          {TFileEntryList::FormatSize(list->ReadmeSize)});
    }
    // Moved only now, after the last use of `list`. relPath stays valid, as the listing itself
    // does not move and the state keeps it alive.
    state->List = std::move(list);

    return [state]() -> std::string {
        static const TPattern subDirLink(SubDirLink), fileLink(FileLink);
        TState &s = *state;
        // Must come before the listing is touched: the last part has released it.
        if (s.Ended)
            return {};
        // Only the first call finds text here. It counts towards the limit, so in a large
        // directory a start of PartBytes or more goes out alone, without entries.
        std::string part = std::exchange(s.First, std::string());
        const TFileEntryList &list = *s.List;
        const int dirs = list.SubDirCount();
        const int entries = dirs + list.FileCount();
        // Only a large page goes in parts; any other is one, as it always was.
        const bool inParts = entries >= StreamAfterEntries;
        const std::size_t limit = inParts ? PartBytes : std::string::npos;
        // Room to avoid regrowing, not a bound: the limit is looked at between entries, so a part
        // may exceed PartBytes by its last entry. A page of 100 entries reserves 40000 bytes
        // beyond its start.
        part.reserve(part.size() +
                     (inParts ? PartBytes + 1024 : 400 * static_cast<std::size_t>(entries)));
        // Every entry's href starts with the folder's path: escaped once for the page. (A path
        // without its final "/" could end in half a character that the name completes.)
        const bool linkStartApart = list.RelPath.empty() || list.RelPath.back() == '/';
        if (s.Written == 0 && linkStartApart)
            s.LinkStart = HrefEscape(list.RelPath);
        while (s.Written < entries && part.size() < limit) {
            // Looks before entry 0 as well, so a stop requested early ends the page before any
            // entry is written. Written does not move on a throw, so a further call throws again.
            // A default stop token never asks for a stop.
            if (s.Written % TFileEntryList::StopCheckEvery == 0 && s.Stop.stop_requested())
                throw TListingStopped(static_cast<uint64_t>(s.Written));
            const bool isDir = s.Written < dirs;
            // Written counts through both lists: with 2 sub-directories, 3 is Files(1).
            const TFileEntry &e = isDir ? list.SubDirs(s.Written) : list.Files(s.Written - dirs);
            const TPattern &link = isDir ? subDirLink : fileLink;
            part += link.Piece(0);
            part += s.Index;
            part += link.Piece(1);
            if (linkStartApart) {
                // Escaping folder and name apart gives the same text as escaping the whole path,
                // because the cut lies after a "/", never inside a character.
                part += s.LinkStart;
                AppendHref(part, e.Name());
            } else {
                AppendHref(part, e.RelPath);
            }
            part += link.Piece(2);
            AppendEscapedMarkup(part, e.Title);
            part += link.Piece(3);
            if (isDir) {
                // Follows the last sub-directory even if no file comes after it; a folder without
                // sub-directories gets no break.
                if (s.Written == dirs - 1)
                    part += res_HTML::ListBreak;
            } else {
                AppendEscapedMarkup(part, e.SizeText);
                part += link.Piece(4);
            }
            ++s.Written;
        }
        // Checked in the same call that writes the last entry, so every part before the end holds
        // some text. An empty directory gets here on the first call, with the loop never entered.
        if (s.Written == entries) {
            part += res_HTML::PageEnd;
            s.Ended = true;
            // The listing's memory is free now: hand it back.
            const bool large = entries >= TListingShare::TrimAfterEntries;
            // Gives up this routine's share only; the memory is freed if no one else holds the
            // listing. The reference `list` must not be used from here on, which is why `large` is
            // worked out before.
            s.List.reset();
            if (large)
                ::malloc_trim(0);
        }
        return part;
    };
}

std::string TVidPageProducer::BuildControlPage() const
{
    std::string page = PageStart(false);
    page += res_HTML::TransportRow;
    page += res_HTML::SeekRow;
    page += res_HTML::VolumeRow;
    // Escaped, since a title may hold "&" or "<", which would otherwise be read as markup.
    AppendPattern(page, res_HTML::NowPlayingLine, {HtmlEscape(NowPlaying)});
    page += res_HTML::PageEnd;
    return page;
}
