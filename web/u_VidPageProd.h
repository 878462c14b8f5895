// The page producer: builds the page that answers one decoded request path, as its route says,
// and reports the player command and target the request asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

class TFileEntryList;
class TSettings;
struct TRoute;

class TVidPageProducer
{
public:
    /// Builds the page for the decoded request path at once; Html, Command and Target are final
    /// when the constructor returns. Throws on file-system errors such as an unreadable readme.
    TVidPageProducer(std::string requestPath, std::string nowPlaying, const TSettings &settings);
    /// Builds the page of `route` at once, for a caller that has routed the request already;
    /// Command and Target are the route's.
    TVidPageProducer(const TRoute &route, std::string nowPlaying, const TSettings &settings);

    /// A producer that builds no page yet, for DirPageParts.
    explicit TVidPageProducer(const TSettings &settings) : FSettings(settings) {}

    /// Routes `Request` (see Route) and sets Command and Target from the route, then Html.
    void ParseRequest();
    /// The page `route` names.
    [[nodiscard]] std::string Render(const TRoute &route) const;
    /// The list of served directories that exist.
    [[nodiscard]] std::string BuildRootPage() const;
    /// The page of `relPath` (empty or ending in "/") in served directory `dirIndex`, or the
    /// root listing for an index that names no existing served directory. A non-empty
    /// `fileName` (a file link's) makes the page send the control frame home.
    [[nodiscard]] std::string BuildDirPage(int32_t dirIndex, const std::string &relPath,
                                           const std::string &fileName) const;
    /// The same page as BuildDirPage, made a part at a time: the directory is listed at once, and
    /// each call of the routine returned gives the next part, then an empty one. A directory of
    /// StreamAfterEntries entries or more comes in parts of about PartBytes; any other in one.
    /// The routine keeps the listing, not this producer: it may outlive it.
    [[nodiscard]] std::function<std::string()>
    DirPageParts(int32_t dirIndex, const std::string &relPath, const std::string &fileName) const;
    /// The same page of a listing made already (of a served directory, with MaxReadmeBytes of
    /// its readme). Once `stop` is requested, the next part ends with TListingStopped (it looks
    /// every TFileEntryList::StopCheckEvery entries): a page cut short is never sent as whole.
    [[nodiscard]] std::function<std::string()>
    DirPageParts(std::shared_ptr<const TFileEntryList> list, const std::string &fileName,
                 std::stop_token stop = {}) const;
    static constexpr int StreamAfterEntries = 10000;
    static constexpr std::size_t PartBytes = 256 * 1024;
    /// The control page with the title now playing.
    [[nodiscard]] std::string BuildControlPage() const;

    /// The most of a directory's readme that its page shows; a note says that the rest was left
    /// out. Whatever the file's size, a page costs no more than this.
    static constexpr std::size_t MaxReadmeBytes = 256 * 1024;

    /// The frameset page that answers "/" and every path whose directory part is "/".
    static const char *const FramesetPage;

    /// `text` with &, <, > and " written as character references.
    [[nodiscard]] static std::string HtmlEscape(std::string_view text);
    /// `path` for an href: %, #, ?, control characters and bytes that are not UTF-8 are
    /// percent-encoded, then the result is HTML-escaped. Everything else, spaces included, stays.
    [[nodiscard]] static std::string HrefEscape(std::string_view path);
    /// Appends HrefEscape(path) to `out`.
    static void AppendHref(std::string &out, std::string_view path);

    std::string Request; ///< the decoded request path
    std::string Html;
    std::string Target;  ///< the route's: a file to play or a confined control target, or empty
    int32_t Command = 0; ///< the route's command code
    std::string NowPlaying;

private:
    /// Head, style text and body tag: the common start of every page but the frameset.
    [[nodiscard]] std::string PageStart(bool reload) const;
    const TSettings &FSettings;
};
