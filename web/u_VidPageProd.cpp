// The page producer: the four pages, built for the route of a request.
#include "web/u_VidPageProd.h"

#include "base/u_Text.h"
#include "config/u_Settings.h"
#include "library/u_FileListClasses.h"
#include "library/u_ListingShare.h"
#include "web/res_HTML.h"
#include "web/u_Route.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <malloc.h>
#include <memory>
#include <utility>

namespace
{

const char *const Head =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<html>\r\n<head>\r\n"
    "<title>Lumbrel</title>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
    "<meta http-equiv=\"expires\" content=\"0\">\r\n";
const char *const RootLink =
    "<a href=\"/dir/%d/\" class=\"subdirname\" onMouseOver=\"(window.status='Click to Open "
    "Dir'); return true\" onMouseOut=\"(window.status=''); return true\">%s</a></p>\r\n";
const char *const BackToRootLink =
    "<a href=\"/dir/\" class=\"navlinks\" onMouseOver=\"(window.status='Click to Navigate'); "
    "return true\" onMouseOut=\"(window.status=''); return true\">back to root</a>";
const char *const NavSpacer =
    "<span class=\"navlinks\" onMouseOver=\"(window.status='Click to Navigate'); return true\" "
    "onMouseOut=\"(window.status=''); return true\">&nbsp;&nbsp;&nbsp;</span>";
const char *const UpOneDirLink = "<a href=\"/dir/%d/%s\" class=\"navlinks\">up one dir</a>";
const char *const SubDirLink =
    "<a href=\"/dir/%d/%s/\" class=\"subdirname\" onMouseOver=\"(window.status='Click to Open "
    "Dir'); return true\" onMouseOut=\"(window.status=''); return true\">%s</a><br>\r\n";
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
        if (mark == std::string_view::npos || mark + 1 >= pattern.size()) {
            out.append(pattern.substr(pos));
            return;
        }
        out.append(pattern.substr(pos, mark - pos));
        const char kind = pattern[mark + 1];
        if ((kind == 's' || kind == 'd') && arg != args.end()) {
            out.append(*arg++);
        } else {
            out.append(pattern.substr(mark, 2));
        }
        pos = mark + 2;
    }
}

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
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    const auto percent = [&](unsigned char b) {
        encoded += '%';
        encoded += Hex[b >> 4];
        encoded += Hex[b & 0x0F];
    };
    for (std::size_t i = 0; i < path.size();) {
        const auto b = static_cast<unsigned char>(path[i]);
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F || b == '%' || b == '#' || b == '?')
                percent(b);
            else
                encoded += static_cast<char>(b);
            ++i;
        } else if (const std::size_t len = Utf8SequenceLength(path, i); len != 0) {
            encoded.append(path.substr(i, len));
            i += len;
        } else {
            // A byte that is not UTF-8 would reach the browser as U+FFFD and the link would ask
            // for another name; percent-encoded it comes back as the very byte.
            percent(b);
            ++i;
        }
    }
    return HtmlEscape(encoded);
}

std::string TVidPageProducer::PageStart(bool reload) const
{
    std::string page = Head;
    page += FSettings.StyleText();
    AppendPattern(page, res_HTML::BodyTag,
                  {FSettings.BodyColor, reload ? res_HTML::ReloadAttribute : ""});
    return page;
}

void TVidPageProducer::ParseRequest()
{
    const TRoute route = Route(Request, FSettings);
    Command = route.Command;
    Target = route.Target;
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
    for (std::string part = parts(); !part.empty(); part = parts())
        page += part;
    return page;
}

std::function<std::string()> TVidPageProducer::DirPageParts(int32_t dirIndex,
                                                            const std::string &relPath,
                                                            const std::string &fileName) const
{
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
        int Written = 0; ///< entries written: the sub-directories, then the files
        bool Ended = false;
    };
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
    state->List = std::move(list);

    return [state]() -> std::string {
        TState &s = *state;
        if (s.Ended)
            return {};
        std::string part = std::exchange(s.First, std::string());
        const TFileEntryList &list = *s.List;
        const int dirs = list.SubDirCount();
        const int entries = dirs + list.FileCount();
        // Only a large page goes in parts; any other is one, as it always was.
        const bool inParts = entries >= StreamAfterEntries;
        const std::size_t limit = inParts ? PartBytes : std::string::npos;
        part.reserve(part.size() +
                     (inParts ? PartBytes + 1024 : 400 * static_cast<std::size_t>(entries)));
        while (s.Written < entries && part.size() < limit) {
            if (s.Written % TFileEntryList::StopCheckEvery == 0 && s.Stop.stop_requested())
                throw TListingStopped(static_cast<uint64_t>(s.Written));
            if (s.Written < dirs) {
                const TFileEntry &e = list.SubDirs(s.Written);
                AppendPattern(part, SubDirLink,
                              {s.Index, HrefEscape(e.RelPath), HtmlEscape(e.Title)});
                if (s.Written == dirs - 1)
                    part += res_HTML::ListBreak;
            } else {
                const TFileEntry &e = list.Files(s.Written - dirs);
                AppendPattern(
                    part, FileLink,
                    {s.Index, HrefEscape(e.RelPath), HtmlEscape(e.Title), HtmlEscape(e.SizeText)});
            }
            ++s.Written;
        }
        if (s.Written == entries) {
            part += res_HTML::PageEnd;
            s.Ended = true;
            // The listing's many small blocks are free now: hand them back.
            const bool large = entries >= TListingShare::TrimAfterEntries;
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
    AppendPattern(page, res_HTML::NowPlayingLine, {HtmlEscape(NowPlaying)});
    page += res_HTML::PageEnd;
    return page;
}
