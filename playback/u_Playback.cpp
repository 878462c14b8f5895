// The player routines: command codes to player calls, file playback with its now-playing title,
// and the directory playlist lbpl.wpl.
#include "playback/u_Playback.h"

#include "base/u_FileSystem.h"
#include "base/u_Text.h"
#include "config/u_Settings.h"
#include "playback/u_Commands.h"
#include "playback/u_Player.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

const char *const EnqueuedTitle = "Enquequed Directory";

const char *const PlaylistHead[] = {
    "<?wpl version=\"1.0\"?>",
    "<smil>",
    "<head>",
    "<meta name=\"Generator\" content=\"Microsoft Windows Media Player -- 9.0.0.3008\"/>",
    "<title>Lumbrel Playlist</title>",
    "</head>",
    "<body>",
    "<seq>",
};
const char *const PlaylistTail[] = {"</seq>", "</body>", "</smil>"};

/// Length of the UTF-8 sequence starting at text[i] when it is one XML may hold, else 0.
std::size_t XmlCharLength(std::string_view text, std::size_t i)
{
    const std::size_t len = Utf8SequenceLength(text, i);
    const auto c = static_cast<unsigned char>(text[i]);
    if (len == 1)
        return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
    // U+FFFE and U+FFFF are not characters.
    if (len == 3 && c == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        static_cast<unsigned char>(text[i + 2]) >= 0xBE)
        return 0;
    return len;
}

/// `text` as an XML attribute value between double quotes; false when the bytes are not text
/// XML can carry (invalid UTF-8, control characters), which no reader could give back.
bool AppendXmlAttribute(std::string &out, std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = XmlCharLength(text, i);
        if (len == 0)
            return false;
        if (const char *reference = MarkupReference(text[i]))
            out += reference;
        // A reader would turn these into spaces unless they are written as references.
        else if (text[i] == '\t')
            out += "&#9;";
        else if (text[i] == '\n')
            out += "&#10;";
        else if (text[i] == '\r')
            out += "&#13;";
        else
            out.append(text.substr(i, len));
        i += len;
    }
    return true;
}

/// Plain, visible files of `dir` that count as video, in the order the directory gives them.
std::vector<std::string> VideoFilesOf(const std::string &dir, const TSettings &settings)
{
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        std::error_code statError;
        if (!it->is_regular_file(statError) || statError)
            continue;
        if (settings.IsVideoFile(name))
            names.push_back(name);
    }
    return names;
}

} // namespace

TPlaybackController::TPlaybackController(IPlayer &player,
                                         std::function<const TSettings &()> settings,
                                         std::string playlistFileName)
    : FPlayer(player), FSettings(std::move(settings)),
      FPlaylistFileName(std::move(playlistFileName))
{
}

void TPlaybackController::ExecuteCommand()
{
    Execute(FRequestCommand, FRequestPath);
}

void TPlaybackController::ExecuteKeyCommand(int32_t code)
{
    FRequestCommand = code;
    // A shortcut carries no path: enqueue the directory of the file now loaded, if any.
    std::string dir;
    if (!FCurrentPath.empty() && FCurrentPath != FPlaylistFileName) {
        const auto slash = FCurrentPath.rfind('/');
        if (slash != std::string::npos)
            dir = FCurrentPath.substr(0, slash + 1);
    }
    Execute(code, dir);
}

void TPlaybackController::Execute(int32_t code, const std::string &enqueuePath)
{
    const double p = FPlayer.CurrentPosition();
    const int v = FPlayer.Volume();
    switch (code) {
    case cmd::Play:
        FPlayer.Play();
        break;
    case cmd::Stop:
        FPlayer.Stop();
        break;
    case cmd::Pause:
        FPlayer.Pause();
        break;
    case cmd::FastForward:
        FPlayer.FastForward();
        break;
    case cmd::FastReverse:
        FPlayer.FastReverse();
        break;
    case cmd::Next:
        FPlayer.Next();
        break;
    case cmd::Previous:
        FPlayer.Previous();
        break;
    case cmd::Rewind5m:
        FPlayer.SetCurrentPosition(p - 300);
        break;
    case cmd::Rewind1m:
        FPlayer.SetCurrentPosition(p - 60);
        break;
    case cmd::Rewind30s:
        FPlayer.SetCurrentPosition(p - 30);
        break;
    case cmd::Forward30s:
        FPlayer.SetCurrentPosition(p + 30);
        break;
    case cmd::Forward1m:
        FPlayer.SetCurrentPosition(p + 60);
        break;
    case cmd::Forward5m:
        FPlayer.SetCurrentPosition(p + 300);
        break;
    case cmd::Mute:
        FPlayer.SetMute(!FPlayer.Mute());
        break;
    case cmd::Volume0:
        FPlayer.SetVolume(0);
        break;
    case cmd::Volume50:
        FPlayer.SetVolume(50);
        break;
    case cmd::Volume100:
        FPlayer.SetVolume(100);
        break;
    case cmd::VolumeDown:
        FPlayer.SetVolume(v - 10);
        break;
    case cmd::VolumeUp:
        FPlayer.SetVolume(v + 10);
        break;
    case cmd::EnqueueDir:
        EnqueueDirectory(enqueuePath);
        break;
    case cmd::Back5s:
        FPlayer.SetCurrentPosition(p - 5);
        break;
    default:
        break;
    }
}

void TPlaybackController::PlayRequestedFile()
{
    if (FRequestPath.empty())
        return;
    if (FRequestPath == FCurrentPath) {
        if (FPlayer.PlayState() == IPlayer::psPlaying)
            FPlayer.Pause();
        else
            FPlayer.Play();
        return;
    }
    FCurrentPath = FRequestPath;
    SetNowPlaying(TitleOf(FCurrentPath));

    FPlayer.Stop();
    try {
        FPlayer.SetURL(FRequestPath);
    } catch (...) {
        // Nothing is loaded, so asking for the same file again must try again, not toggle.
        FCurrentPath.clear();
        throw;
    }
    FPlayer.Play();
    FPlayer.SetFocus();
}

void TPlaybackController::EnqueueDirectory(const std::string &dir)
{
    if (dir.empty())
        return;
    FPlayer.Stop();
    // `dir` may be FRequestPath itself, which is replaced below: only the copy is used.
    std::string d = dir;
    if (d.back() != '/')
        d += '/';
    SetNowPlaying({});

    std::string text;
    for (const char *line : PlaylistHead)
        text.append(line).append("\r\n");
    for (const std::string &name : VideoFilesOf(d, FSettings())) {
        std::string line = "<media src=\"";
        // A name XML cannot carry would make the whole playlist unreadable: leave it out.
        if (!AppendXmlAttribute(line, d + name))
            continue;
        text.append(line).append("\"/>\r\n");
    }
    for (const char *line : PlaylistTail)
        text.append(line).append("\r\n");

    WriteFileAtomically(FPlaylistFileName, text);

    FRequestPath = FPlaylistFileName;
    FCurrentPath = FPlaylistFileName;
    SetNowPlaying(EnqueuedTitle);
    FPlayer.SetURL(FPlaylistFileName);
    FPlayer.Play();
}

std::string TPlaybackController::TitleOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

std::string TPlaybackController::NowPlaying() const
{
    std::lock_guard lock(FNowPlayingLock);
    return FNowPlaying;
}

void TPlaybackController::SetNowPlaying(std::string title)
{
    std::lock_guard lock(FNowPlayingLock);
    FNowPlaying = std::move(title);
}
