// Links to media on the network; see u_StreamUrl.h.
#include "base/u_StreamUrl.h"

#include "base/u_Text.h"

#include <algorithm>
#include <array>

namespace
{

// Judges links by their text alone. StreamUrlRefusal runs its checks in order and returns the
// first reason that applies, an empty string meaning the link is taken; IsStreamUrl reduces that
// to yes or no. LooksLikeMediaAddress is a separate question that does not repeat those checks.
// SchemeOf and WithoutQuery do the splitting for them, and no state is kept between calls.
constexpr std::array<std::string_view, 5> Schemes = {"http", "https", "rtsp", "rtmp", "rtmps"};

/// The scheme before "://", lower case; empty when `text` does not begin with one.
std::string SchemeOf(std::string_view text)
{
    // Only the colon is looked for: "mailto:x" gives "mailto". StreamUrlRefusal tests for the "//"
    // itself.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isAlpha(text[0]))
        return {};
    for (const char c : text.substr(0, colon))
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return {};
    return AsciiLowerCase(text.substr(0, colon));
}

/// True for a control character at byte `i`: C0, DEL, or C1 (U+0080 to U+009F in UTF-8).
bool ControlAt(std::string_view text, std::size_t i)
{
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f)
        return true;
    // C1 takes two bytes in UTF-8, C2 80 to C2 9F; C2 A0, the no-break space, is let through.
    return c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[i + 1]) <= 0x9f;
}

/// The address up to its query or fragment.
std::string_view WithoutQuery(std::string_view url)
{
    // npos is the largest value, so min picks whichever mark comes first, and without either the
    // whole address stays.
    return url.substr(0, std::min(url.find('?'), url.find('#')));
}

} // namespace

std::string StreamUrlRefusal(std::string_view text)
{
    if (text.empty())
        return "The link is empty";
    if (text.size() > MaxStreamUrl)
        return "A link is at most " + std::to_string(MaxStreamUrl / 1024) + " KiB long";
    for (std::size_t i = 0; i < text.size(); ++i)
        if (ControlAt(text, i))
            return "A link has no control characters";
    // SchemeOf would turn down these openings as well, since a scheme starts with a letter;
    // testing them first gives a more telling answer.
    if (text.front() == '-')
        return "A link does not begin with '-'";
    if (text.front() == '/' || text.front() == '~' || text.front() == '.')
        return "Files on this computer are played from the folders, not as links";
    const std::string scheme = SchemeOf(text);
    if (scheme.empty())
        return "Not a link: it begins with no scheme such as https://";
    if (std::find(Schemes.begin(), Schemes.end(), scheme) == Schemes.end())
        return "Only http, https, rtsp, rtmp and rtmps links are played, not " + scheme + ":";
    const std::string_view rest = text.substr(scheme.size() + 1);
    if (!rest.starts_with("//"))
        return "A link names its host after \"" + scheme + "://\"";
    std::string_view authority = rest.substr(2);
    authority = authority.substr(
        0, std::min({authority.find('/'), authority.find('?'), authority.find('#')}));
    // The last '@' ends the user part, which may hold one itself: "u:p@x@host:80" gives the host
    // "host:80".
    const std::size_t at = authority.rfind('@');
    const std::string_view host =
        at == std::string_view::npos ? authority : authority.substr(at + 1);
    // ":80" is a port with no host before it.
    if (host.empty() || host.front() == ':')
        return "A link names its host after \"" + scheme + "://\"";
    if (authority.find('\\') != std::string_view::npos || host.find(' ') != std::string_view::npos)
        return "The link's host is not a host name";
    return {};
}

bool IsStreamUrl(std::string_view text)
{
    // A playlist's files, asked for each title, without making the refusal's text.
    if (!text.empty() && text.front() == '/')
        return false;
    return StreamUrlRefusal(text).empty();
}

std::string_view StreamAddressTitle(std::string_view url)
{
    return WithoutQuery(url);
}

bool LooksLikeMediaAddress(std::string_view url)
{
    const std::string scheme = SchemeOf(url);
    // Schemes is not consulted here, so any scheme but http and https answers true.
    if (scheme != "http" && scheme != "https")
        return !scheme.empty();
    const std::string_view address = WithoutQuery(url);
    const std::size_t hostStart = scheme.size() + 3;
    const std::size_t slash = address.find('/', std::min(hostStart, address.size()));
    if (slash == std::string_view::npos)
        return false;
    const std::string_view path = address.substr(slash);
    const std::size_t dot = path.rfind('.');
    // A dot followed by a slash belongs to a folder, as in "/v1.2/clip", and is no extension.
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
        return false;
    const std::string type = AsciiLowerCase(path.substr(dot + 1));
    static constexpr std::string_view Types[] = {
        "3gp", "aac", "avi", "flac", "flv",  "m2ts", "m3u", "m3u8", "m4a",
        "m4v", "mka", "mkv", "mov",  "mp3",  "mp4",  "mpd", "mpeg", "mpg",
        "mts", "oga", "ogg", "ogv",  "opus", "ts",   "wav", "webm", "wmv"};
    return std::find(std::begin(Types), std::end(Types), type) != std::end(Types);
}
