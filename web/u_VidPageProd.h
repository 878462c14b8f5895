// The page producer: splits one decoded request path, picks the page that answers it, builds
// that page and reports the player command and target the request asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TSettings;

class TVidPageProducer
{
public:
    /// Builds the page for the decoded request path at once; Html, Command and Target are final
    /// when the constructor returns. Throws on file-system errors such as an unreadable readme.
    TVidPageProducer(std::string requestPath, std::string nowPlaying, const TSettings &settings);

    /// Splits `Request` at its last "/" (backslashes read as "/") and sets Html, and through
    /// the page builders Command and Target.
    void ParseRequest();
    /// The list of served directories that exist.
    [[nodiscard]] std::string BuildRootPage() const;
    /// The page of `relPath` (empty or ending in "/") in served directory `dirIndex`, or the
    /// root listing for an index that names no existing served directory. A non-empty
    /// `fileName` sets Target to that file when it exists as a regular file.
    std::string BuildDirPage(int32_t dirIndex, const std::string &relPath,
                             const std::string &fileName);
    /// The control page; sets Command from the command word and Target from the text after it,
    /// both cleared when the target lies inside no served directory. "enqdir" gives the root
    /// listing instead.
    std::string BuildControlPage(const std::string &commandText, const std::string &nameText);

    /// How pages and messages name `target` (an absolute path inside a served directory): the
    /// served directory's name, "/", and the path below it; never the path on the host. An empty
    /// text when it lies inside none.
    [[nodiscard]] std::string ShownPath(const std::string &target) const;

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

    std::string Request; ///< the decoded request path
    std::string Html;
    std::string
        Target; ///< absolute file path to play, or the confined control target; may be empty
    int32_t Command = 0;
    std::string NowPlaying;

private:
    /// Head, style text and body tag: the common start of every page but the frameset.
    [[nodiscard]] std::string PageStart(bool reload) const;
    /// True when `target` (absolute, "/" separators) lies inside a served directory.
    [[nodiscard]] bool IsInsideServedDir(const std::string &target) const;
    const TSettings &FSettings;
};
